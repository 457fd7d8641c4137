// The application update service in whole simulated sessions: packages made
// by the project's packaging tool `crc` written through kAPI_AppPackageOpen/
// Write/Close, checked by kAPI_AppPackageCrc, installed at the next boot, and
// what a power cut, a full partition and bad arguments do to them; the
// firmware image.
#include "api.h"
#include "kavron_sim.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string &path, const std::string &data) { std::ofstream(path, std::ios::binary) << data; }

// The packaged image's checksum, bit by bit: the reflected CRC-32 register
// without the final inversion.
unsigned checksum(const std::string &data) {
    unsigned crc = 0xFFFFFFFFu;
    for (unsigned char b : data) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc;
}

std::string payload(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 13 + seed) & 0xFF);
    return s;
}

// A fresh directory of this test program.
std::string fresh_dir(const char *name) {
    static int count = 0;
    const std::string dir =
        testing::TempDir() + "ota" + std::to_string(getpid()) + "-" + std::to_string(++count) + "-" + name;
    std::system(("rm -rf '" + dir + "'").c_str());
    mkdir(dir.c_str(), 0755);
    return dir;
}

// A package made by the packaging tool from `image`.
struct Package {
    std::string image, file;
};
Package make_package(const std::string &image, const std::string &dir, const char *name) {
    const std::string in = dir + "/" + name + ".img", out = dir + "/" + name + ".bin";
    write_file(in, image);
    const std::string cmd = std::string("'") + KAVRON_CRC + "' '" + in + "' '" + out + "' >/dev/null";
    EXPECT_EQ(0, std::system(cmd.c_str())) << cmd;
    return {image, read_file(out)};
}

std::vector<std::string> g_args;
int run(void (*entry)(void *), std::vector<std::string> args) {
    std::vector<std::string> all{"sim-ota-test", "--time-limit", "60"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : all) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    return kavron_sim_run(static_cast<int>(all.size()), argv.data(), entry);
}

char *cs(const std::string &s) { return const_cast<char *>(s.c_str()); }

// Writes `file` as a package in pieces of `piece` bytes: the result of Close
// (-2 when a write failed).
int write_package(const std::string &file, std::size_t piece) {
    if (kAPI_AppPackageOpen(cs("w")) != 0) return -3;
    bool wrote = true;
    for (std::size_t at = 0; at < file.size(); at += piece) {
        const unsigned n = static_cast<unsigned>(std::min(piece, file.size() - at));
        if (kAPI_AppPackageWrite(const_cast<char *>(file.data() + at), n) != static_cast<int>(n)) wrote = false;
    }
    const int closed = kAPI_AppPackageClose();
    return wrote ? closed : -2;
}

std::string read_package() {
    std::string out;
    if (kAPI_AppPackageOpen(cs("r")) != 0) return "(no package)";
    char buf[700];
    int n;
    while ((n = kAPI_AppPackageRead(buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    EXPECT_EQ(0, n);
    EXPECT_EQ(0, kAPI_AppPackageClose());
    return out;
}

struct Info {
    int result, has;
    unsigned size, crc;
};
Info crc_info() {
    KVAppPackageInfo i{-5, 77, 77};
    const int r = kAPI_AppPackageCrc(&i);
    return {r, i.hasPackage, i.binSize, i.crcValue};
}

// The application of the current test, and what it found.
std::function<void()> g_app;
void app(void *table) {
    get_kAPI(table);
    g_app();
}

// --- A package written and checked ------------------------------------------------

TEST(SimOta, WrittenPackageIsCheckedAndReadBack) {
    const std::string dir = fresh_dir("good");
    const Package p = make_package(payload(5000, 1), dir, "p");
    ASSERT_EQ(5008u, p.file.size());
    Info none{}, after{};
    std::string back;
    g_app = [&] {
        none = crc_info();
        EXPECT_EQ(0, write_package(p.file, 512));
        after = crc_info();
        back = read_package();
    };
    ASSERT_EQ(0, run(app, {"--fs-root", dir + "/root"}));
    EXPECT_EQ(0, none.result);
    EXPECT_EQ(0, none.has);
    EXPECT_EQ(0u, none.size);
    EXPECT_EQ(0, after.result);
    EXPECT_EQ(1, after.has);
    EXPECT_EQ(5000u, after.size);
    EXPECT_EQ(checksum(p.image), after.crc);
    EXPECT_TRUE(back == p.file);
}

// Damaged packages are written like any other, and reported as damaged.
TEST(SimOta, DamagedPackagesAreReported) {
    const std::string dir = fresh_dir("damaged");
    const Package good = make_package(payload(3000, 2), dir, "p");
    std::string flipped = good.file;
    flipped[8 + 1234] = static_cast<char>(flipped[8 + 1234] ^ 0x10);
    std::string bad_header = good.file;
    bad_header[5] = static_cast<char>(bad_header[5] ^ 1);
    const struct {
        const char *what;
        std::string file;
    } cases[] = {
        {"one payload byte flipped", flipped},
        {"one checksum byte flipped", bad_header},
        {"cut short", good.file.substr(0, 2000)},
        {"header only, cut", good.file.substr(0, 5)},
        {"more bytes than the header says", good.file + "x"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Info info{};
        int closed = 99;
        g_app = [&] {
            closed = write_package(c.file, 1000);
            info = crc_info();
        };
        testing::internal::CaptureStderr();
        ASSERT_EQ(0, run(app, {"--fs-root", fresh_dir("case") + "/root"}));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(0, closed);
        EXPECT_EQ(-1, info.result);
        EXPECT_EQ(0, info.has);
        EXPECT_EQ(0u, info.size);
        EXPECT_EQ(0u, info.crc);
        EXPECT_NE(std::string::npos, err.find("the stored package is damaged")) << err;
    }
}

// --- The boot after a package -------------------------------------------------------

TEST(SimOta, ResetAfterAPackageReportsTheUpdate) {
    const std::string dir = fresh_dir("reset");
    const Package p = make_package(payload(4096, 3), dir, "p");
    std::vector<int> reasons;
    std::vector<Info> infos;
    int boot = 0;
    g_app = [&] {
        ++boot;
        reasons.push_back(kAPI_GetPowerUpEvent());
        infos.push_back(crc_info());
        if (boot == 1) {
            EXPECT_EQ(0, write_package(p.file, 4096));
            kAPI_SysReset();
        } else if (boot == 2) {
            kAPI_SysReset();  // an ordinary reset: nothing new to install
        }
    };
    testing::internal::CaptureStderr();
    ASSERT_EQ(0, run(app, {"--fs-root", dir + "/root"}));
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(3u, reasons.size());
    EXPECT_EQ(POWER_UP_POWER_KEY, reasons[0]);
    EXPECT_EQ(KAVRON_SIM_POWER_UP_UPDATE, reasons[1]);
    EXPECT_EQ(POWER_UP_SOFTWARE_RESET, reasons[2]);
    for (int i : {1, 2}) {
        EXPECT_EQ(1, infos[i].has);
        EXPECT_EQ(4096u, infos[i].size);
        EXPECT_EQ(checksum(p.image), infos[i].crc);
    }
    const std::string line = "update: package of 4096 bytes";
    const std::size_t at = err.find(line);
    ASSERT_NE(std::string::npos, at) << err;
    EXPECT_EQ(std::string::npos, err.find(line, at + 1)) << "said twice:\n" << err;

    // A new run on the same storage keeps the package and installs nothing.
    reasons.clear();
    infos.clear();
    boot = 2;
    testing::internal::CaptureStderr();
    ASSERT_EQ(0, run(app, {"--fs-root", dir + "/root"}));
    const std::string again = testing::internal::GetCapturedStderr();
    EXPECT_EQ(POWER_UP_POWER_KEY, reasons.at(0));
    EXPECT_EQ(1, infos.at(0).has);
    EXPECT_EQ(checksum(p.image), infos.at(0).crc);
    EXPECT_EQ(std::string::npos, again.find("update:")) << again;
}

// A package committed and then the run ends: the next run's first boot
// installs it.  A damaged one is not installed, and says so.
TEST(SimOta, NextRunInstallsACommittedPackage) {
    const std::string dir = fresh_dir("nextrun");
    const Package p = make_package(payload(777, 4), dir, "p");
    std::string damaged = p.file;
    damaged[100] = static_cast<char>(damaged[100] ^ 0xFF);
    for (bool sound : {true, false}) {
        SCOPED_TRACE(sound ? "sound" : "damaged");
        const std::string root = fresh_dir("root") + "/root";
        g_app = [&] { EXPECT_EQ(0, write_package(sound ? p.file : damaged, 100)); };
        ASSERT_EQ(0, run(app, {"--fs-root", root}));
        int reason = 0;
        g_app = [&] { reason = kAPI_GetPowerUpEvent(); };
        testing::internal::CaptureStderr();
        ASSERT_EQ(0, run(app, {"--fs-root", root}));
        const std::string err = testing::internal::GetCapturedStderr();
        if (sound) {
            EXPECT_EQ(KAVRON_SIM_POWER_UP_UPDATE, reason);
            EXPECT_NE(std::string::npos, err.find("update: package of 777 bytes")) << err;
        } else {
            EXPECT_EQ(POWER_UP_POWER_KEY, reason);
            EXPECT_NE(std::string::npos, err.find("the package written is damaged")) << err;
            EXPECT_EQ(std::string::npos, err.find("installed at this boot")) << err;
        }
    }
}

// --- Power loss and a full partition --------------------------------------------------

// The network timeline cuts the power while the second package is written:
// the first one stays, whole and reported as it was.
TEST(SimOta, PowerCutWhileWritingKeepsThePackageBefore) {
    const std::string dir = fresh_dir("cut");
    const Package a = make_package(payload(3000, 5), dir, "a");
    const Package b = make_package(payload(60000, 6), dir, "b");
    const std::string root = dir + "/root";
    g_app = [&] { EXPECT_EQ(0, write_package(a.file, 3000)); };
    ASSERT_EQ(0, run(app, {"--fs-root", root}));

    write_file(dir + "/cut.net", "at 1s power cut\n");
    int boot = 0, pieces = 0, reason = 0;
    Info after{};
    std::string back;
    g_app = [&] {
        if (++boot == 1) {
            // 1000-byte pieces, 100 ms apart: about 6 s for the whole package.
            ASSERT_EQ(0, kAPI_AppPackageOpen(cs("w")));
            for (std::size_t at = 0; at < b.file.size(); at += 1000) {
                const unsigned n = static_cast<unsigned>(std::min<std::size_t>(1000, b.file.size() - at));
                ASSERT_EQ(static_cast<int>(n), kAPI_AppPackageWrite(const_cast<char *>(b.file.data() + at), n));
                ++pieces;
                kAPI_TaskSleep(100 / 5);
            }
            ADD_FAILURE() << "the power cut did not come";
            return;
        }
        reason = kAPI_GetPowerUpEvent();
        after = crc_info();
        back = read_package();
    };
    testing::internal::CaptureStderr();
    ASSERT_EQ(0, run(app, {"--fs-root", root, "--network-script", dir + "/cut.net"}));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("power cut")) << err;
    EXPECT_EQ(2, boot);
    EXPECT_GT(pieces, 3);
    EXPECT_LT(pieces, 60);
    // The first run's package was installed at the start of this run: the
    // boot after the cut has nothing new.
    EXPECT_EQ(POWER_UP_POWER_KEY, reason);
    EXPECT_EQ(0, after.result);
    EXPECT_EQ(1, after.has);
    EXPECT_EQ(3000u, after.size);
    EXPECT_EQ(checksum(a.image), after.crc);
    EXPECT_TRUE(back == a.file);
}

// A package larger than the package partition (as large as the application
// partition) fails at the write that does not fit, and Close keeps the
// package before.
TEST(SimOta, PackageLargerThanThePartitionFails) {
    const std::string dir = fresh_dir("full");
    const Package small = make_package(payload(2000, 7), dir, "s");
    const Package big = make_package(payload(9000, 8), dir, "b");
    std::vector<int> writes;
    int closed = 99;
    Info info{};
    g_app = [&] {
        EXPECT_EQ(0, write_package(small.file, 2008));
        ASSERT_EQ(0, kAPI_AppPackageOpen(cs("w")));
        for (std::size_t at = 0; at < big.file.size(); at += 3000) {
            const unsigned n = static_cast<unsigned>(std::min<std::size_t>(3000, big.file.size() - at));
            writes.push_back(kAPI_AppPackageWrite(const_cast<char *>(big.file.data() + at), n));
        }
        closed = kAPI_AppPackageClose();
        info = crc_info();
    };
    testing::internal::CaptureStderr();
    ASSERT_EQ(0, run(app, {"--fs-root", dir + "/root", "--flash-app-size", "8K"}));
    const std::string err = testing::internal::GetCapturedStderr();
    // 3000 + 3000 fit 8192 bytes, the third piece does not; nothing after it is taken.
    EXPECT_EQ((std::vector<int>{3000, 3000, -1, -1}), writes);
    EXPECT_EQ(-1, closed);
    EXPECT_EQ(1, info.has);
    EXPECT_EQ(2000u, info.size);
    EXPECT_EQ(checksum(small.image), info.crc);
    EXPECT_NE(std::string::npos, err.find("do not fit the package partition")) << err;
}

// A package left open for writing is dropped by a reset and by the end of
// the session: the next boot and the next session start with none open and
// the package before.
TEST(SimOta, PackageLeftOpenIsDroppedAtResetAndEnd) {
    const std::string dir = fresh_dir("left");
    const Package a = make_package(payload(1500, 11), dir, "a");
    const std::string root = dir + "/root";
    g_app = [&] { EXPECT_EQ(0, write_package(a.file, 1508)); };
    ASSERT_EQ(0, run(app, {"--fs-root", root}));
    int boot = 0;
    std::vector<Info> infos;
    std::vector<int> opens;
    g_app = [&] {
        infos.push_back(crc_info());
        opens.push_back(kAPI_AppPackageOpen(cs("w")));
        char junk[100] = {1, 2, 3};
        kAPI_AppPackageWrite(junk, sizeof junk);
        if (++boot == 1) kAPI_SysReset();
    };
    ASSERT_EQ(0, run(app, {"--fs-root", root}));
    ASSERT_EQ(0, run(app, {"--fs-root", root}));
    ASSERT_EQ(3u, infos.size());
    EXPECT_EQ((std::vector<int>{0, 0, 0}), opens);
    for (const Info &i : infos) {
        EXPECT_EQ(1, i.has);
        EXPECT_EQ(checksum(a.image), i.crc);
    }
    struct stat sb;
    EXPECT_NE(0, stat((root + "/flash/package.tmp").c_str(), &sb)) << "a part of a package is left behind";
}

// --- Bad arguments and the order of calls ----------------------------------------------

TEST(SimOta, BadArgumentsFailWithoutHarm) {
    const std::string dir = fresh_dir("args");
    const Package p = make_package(payload(100, 9), dir, "p");
    std::vector<std::pair<const char *, int>> got;
    Info last{};
    g_app = [&] {
        char buf[16] = {0};
        auto call = [&](const char *what, int result) { got.emplace_back(what, result); };
        call("Write without Open", kAPI_AppPackageWrite(buf, 4));
        call("Read without Open", kAPI_AppPackageRead(buf, 4));
        call("Close without Open", kAPI_AppPackageClose());
        call("Open(null)", kAPI_AppPackageOpen(nullptr));
        call("Open(\"x\")", kAPI_AppPackageOpen(cs("x")));
        call("Open(\"r\") with no package", kAPI_AppPackageOpen(cs("r")));
        call("Crc(null)", kAPI_AppPackageCrc(nullptr));
        call("Open(\"w\")", kAPI_AppPackageOpen(cs("w")));
        call("Open(\"w\") again", kAPI_AppPackageOpen(cs("w")));
        call("Open(\"r\") while writing", kAPI_AppPackageOpen(cs("r")));
        call("Write(null, 4)", kAPI_AppPackageWrite(nullptr, 4));
        call("Read while writing", kAPI_AppPackageRead(buf, 4));
        call("Write(buf, 0)", kAPI_AppPackageWrite(buf, 0));
        call("Write(buf, 0xFFFFFFFF)", kAPI_AppPackageWrite(buf, 0xFFFFFFFFu));
        call("Close after a failed write", kAPI_AppPackageClose());
        call("Close twice", kAPI_AppPackageClose());
        call("a package written", write_package(p.file, 50));
        call("Open(\"rb\")", kAPI_AppPackageOpen(cs("rb")));
        call("Write while reading", kAPI_AppPackageWrite(buf, 4));
        call("Read(null, 4)", kAPI_AppPackageRead(nullptr, 4));
        call("Read(buf, 0)", kAPI_AppPackageRead(buf, 0));
        call("Read(buf, 8)", kAPI_AppPackageRead(buf, 8));
        call("Close", kAPI_AppPackageClose());
        call("Close again", kAPI_AppPackageClose());
        KVAppDownloadPram d{};
        call("Download(null)", kAPI_AppDownload(nullptr));
        call("Download with a null url", kAPI_AppDownload(&d));
        d.mod = static_cast<KVAppDownloadMod>(2);
        static char url[] = "http://127.0.0.1/p.bin";
        d.url = reinterpret_cast<INT8 *>(url);
        call("Download with mode 2", kAPI_AppDownload(&d));
        std::memset(&d.mod, 0xFF, sizeof d.mod);  // a byte no mode has
        call("Download with mode 0xFF", kAPI_AppDownload(&d));
        call("FotaImageWrite(null)", kAPI_FotaImageWrite(nullptr, 4, 0));
        call("FotaImageWrite(length -1)", kAPI_FotaImageWrite(buf, -1, 0));
        call("FotaImageWrite(offset -1)", kAPI_FotaImageWrite(buf, 4, -1));
        call("FotaImageVerify(0) with no image", kAPI_FotaImageVerify(0));
        call("FotaImageVerify(100) with no image", kAPI_FotaImageVerify(100));
        last = crc_info();
    };
    ASSERT_EQ(0, run(app, {"--fs-root", dir + "/root"}));
    const std::vector<std::pair<const char *, int>> want = {
        {"Write without Open", -1},
        {"Read without Open", -1},
        {"Close without Open", -1},
        {"Open(null)", -1},
        {"Open(\"x\")", -1},
        {"Open(\"r\") with no package", -1},
        {"Crc(null)", -1},
        {"Open(\"w\")", 0},
        {"Open(\"w\") again", -1},
        {"Open(\"r\") while writing", -1},
        {"Write(null, 4)", -1},
        {"Read while writing", -1},
        {"Write(buf, 0)", 0},
        {"Write(buf, 0xFFFFFFFF)", -1},
        {"Close after a failed write", -1},
        {"Close twice", -1},
        {"a package written", 0},
        {"Open(\"rb\")", 0},
        {"Write while reading", -1},
        {"Read(null, 4)", -1},
        {"Read(buf, 0)", 0},
        {"Read(buf, 8)", 8},
        {"Close", 0},
        {"Close again", -1},
        {"Download(null)", KV_APP_DOWNLOAD_PARAM_INVALID},
        {"Download with a null url", KV_APP_DOWNLOAD_PARAM_INVALID},
        {"Download with mode 2", KV_APP_DOWNLOAD_PARAM_INVALID},
        {"Download with mode 0xFF", KV_APP_DOWNLOAD_PARAM_INVALID},
        {"FotaImageWrite(null)", -1},
        {"FotaImageWrite(length -1)", -1},
        {"FotaImageWrite(offset -1)", -1},
        {"FotaImageVerify(0) with no image", -1},
        {"FotaImageVerify(100) with no image", -1},
    };
    ASSERT_EQ(want.size(), got.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(want[i].second, got[i].second) << want[i].first;
    // The failed writes left the package that was written whole.
    EXPECT_EQ(1, last.has);
    EXPECT_EQ(100u, last.size);
    EXPECT_EQ(checksum(p.image), last.crc);
}

// A download needs the internet services, and in builds with them packet data.
TEST(SimOta, DownloadWithoutPacketDataOrInternet) {
    int result = -1;
    g_app = [&] {
        KVAppDownloadPram d{};
        d.mod = KV_APP_DOWNLOAD_HTTP_MOD;
        static char url[] = "http://127.0.0.1:1/p.bin";
        d.url = reinterpret_cast<INT8 *>(url);
        result = kAPI_AppDownload(&d);
        EXPECT_EQ(result, kAPI_AppDownload(&d));
    };
    testing::internal::CaptureStderr();
    ASSERT_EQ(0, run(app, {}));
    const std::string err = testing::internal::GetCapturedStderr();
#if KAVRON_TEST_INTERNET
    EXPECT_EQ(KV_APP_DOWNLOAD_PDP_ACTIVE_FAIL, result);
#else
    EXPECT_EQ(KV_APP_DOWNLOAD_FAIL, result);
    const std::string why = "no internet services";
    const std::size_t at = err.find(why);
    ASSERT_NE(std::string::npos, at) << err;
    EXPECT_EQ(std::string::npos, err.find(why, at + 1)) << "said twice:\n" << err;
#endif
}

// --- The firmware image -------------------------------------------------------------------

TEST(SimOta, FirmwareImageIsWrittenAndVerified) {
    const std::string dir = fresh_dir("fota");
    const Package p = make_package(payload(10000, 10), dir, "f");
    std::vector<int> got;
    g_app = [&] {
        char *f = const_cast<char *>(p.file.data());
        const int n = static_cast<int>(p.file.size());
        got.push_back(kAPI_FotaServiceBegin(nullptr));
        got.push_back(kAPI_FotaImageWrite(f, 4000, 0));
        got.push_back(kAPI_FotaImageWrite(f + 6000, 100, 6000));  // a gap
        got.push_back(kAPI_FotaImageVerify(n));                   // not all written
        got.push_back(kAPI_FotaImageWrite(f + 4000, n - 4000, 4000));
        got.push_back(kAPI_FotaImageVerify(n - 1));
        got.push_back(kAPI_FotaImageVerify(n));
        char flipped = static_cast<char>(f[500] ^ 4);
        got.push_back(kAPI_FotaImageWrite(&flipped, 1, 500));
        got.push_back(kAPI_FotaImageVerify(n));
        got.push_back(kAPI_FotaImageWrite(f, n, 0));  // a new image from the start
        got.push_back(kAPI_FotaImageVerify(n));
    };
    ASSERT_EQ(0, run(app, {"--fs-root", dir + "/root"}));
    const int n = static_cast<int>(p.file.size());
    EXPECT_EQ((std::vector<int>{0, 4000, -1, -1, n - 4000, -1, 0, 1, -1, n, 0}), got);
}

}  // namespace
