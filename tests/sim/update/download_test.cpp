// kAPI_AppDownload against real servers that this test starts on the
// loopback address and stops again (web_servers.py of the internet tests:
// Python's http.server, pyftpdlib), serving packages made by the packaging
// tool `crc`, a damaged one among them.
#include "api.h"
#include "kavron_sim.h"
#include "web_server.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace {

const std::string kWebTests = KAVRON_WEB_TEST_DIR;

// A server of web_servers.py, from start to the end of the test.
struct Server : inettest::WebServer {
    explicit Server(std::vector<std::string> args) : WebServer(kWebTests, std::move(args)) {}
};

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string &path, const std::string &data) { std::ofstream(path, std::ios::binary) << data; }

// The packaged image's checksum, bit by bit.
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

// Makes `name` in `dir` from `image` with the packaging tool.
std::string make_package(const std::string &image, const std::string &dir, const std::string &name) {
    const std::string in = dir + "/" + name + ".img", out = dir + "/" + name;
    write_file(in, image);
    const std::string cmd = std::string("'") + KAVRON_CRC + "' '" + in + "' '" + out + "' >/dev/null";
    EXPECT_EQ(0, std::system(cmd.c_str())) << cmd;
    return read_file(out);
}

int run(void (*entry)(void *), std::vector<std::string> args) {
    std::vector<std::string> all{"sim-ota-download-test", "--time-limit", "300"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : all) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    return kavron_sim_run(static_cast<int>(all.size()), argv.data(), entry);
}

struct Case {
    KVAppDownloadMod mod;
    std::string url;
    KVAppDwonLoadReturnCode result;
    unsigned crc_after;  // the package's checksum afterwards
};
std::vector<Case> g_cases;
std::vector<std::pair<int, unsigned>> g_got;  // result, checksum afterwards
int g_boot = 0, g_reason_after = 0;

void download_app(void *table) {
    get_kAPI(table);
    if (++g_boot == 2) {
        g_reason_after = kAPI_GetPowerUpEvent();
        return;
    }
    ASSERT_EQ(0, kAPI_TcpipPdpActive(1, 0));
    for (const Case &c : g_cases) {
        KVAppDownloadPram p{};
        p.mod = c.mod;
        p.url = reinterpret_cast<INT8 *>(const_cast<char *>(c.url.c_str()));
        p.recvtimeout = 20;
        const int r = kAPI_AppDownload(&p);
        KVAppPackageInfo info{};
        kAPI_AppPackageCrc(&info);
        g_got.emplace_back(r, info.crcValue);
    }
    kAPI_SysReset();
}

TEST(SimOtaDownload, HttpAndFtp) {
    const std::string dir = testing::TempDir() + "ota-download-" + std::to_string(getpid());
    mkdir(dir.c_str(), 0755);
    const std::string serve = dir + "/serve";
    mkdir(serve.c_str(), 0755);
    const std::string one = payload(5000, 1), two = payload(7000, 2), big = payload(70000, 3);
    make_package(one, serve, "one.bin");
    make_package(two, serve, "two.bin");
    make_package(big, serve, "big.bin");
    std::string damaged = make_package(payload(6000, 4), dir, "damaged.bin");
    damaged[3000] = static_cast<char>(damaged[3000] ^ 1);
    write_file(serve + "/damaged.bin", damaged);

    Server http({"http", "--root", serve});
    Server ftp({"ftp", serve});
    ASSERT_NE(0, http.port());
    ASSERT_NE(0, ftp.port());
    int gone_port = 0;
    {
        Server gone({"http"});
        gone_port = gone.port();
    }  // stopped: nobody listens on its port now
    const std::string h = "http://127.0.0.1:" + std::to_string(http.port()) + "/files/";
    const std::string f = "ftp://user:pass@127.0.0.1:" + std::to_string(ftp.port()) + "/";
    const unsigned c1 = checksum(one), c2 = checksum(two);
    const auto H = KV_APP_DOWNLOAD_HTTP_MOD, F = KV_APP_DOWNLOAD_FTP_MOD;
    g_cases = {
        {H, h + "one.bin", KV_APP_DOWNLOAD_SUCESSED, c1}, {H, h + "missing.bin", KV_APP_DOWNLOAD_FILE_NOT_EXIST, c1},
        {H, h + "damaged.bin", KV_APP_DOWNLOAD_FAIL, c1},
        {H, h + "big.bin", KV_APP_DOWNLOAD_WRITE_PARTITION_FAIL, c1},  // more than the 64K partition
        {H, "http://no-such-host.invalid/one.bin", KV_APP_DOWNLOAD_DOMAIN_UNKNOWN, c1},
        {H, "http://127.0.0.1:" + std::to_string(gone_port) + "/one.bin", KV_APP_DOWNLOAD_CONN_REJECT, c1},
        {H, f + "one.bin", KV_APP_DOWNLOAD_PARAM_INVALID, c1},  // an FTP address in HTTP mode
        {F, f + "two.bin", KV_APP_DOWNLOAD_SUCESSED, c2}, {F, f + "missing.bin", KV_APP_DOWNLOAD_FILE_NOT_EXIST, c2},
        {F, f + "damaged.bin", KV_APP_DOWNLOAD_FAIL, c2},
        {F, "ftp://user:wrong@127.0.0.1:" + std::to_string(ftp.port()) + "/one.bin", KV_APP_DOWNLOAD_CONN_REJECT, c2},
        {F, h + "one.bin", KV_APP_DOWNLOAD_PARAM_INVALID, c2},  // an HTTP address in FTP mode
    };
    testing::internal::CaptureStderr();
    ASSERT_EQ(0, run(download_app, {"--fs-root", dir + "/root", "--flash-app-size", "64K"}));
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(g_cases.size(), g_got.size()) << err;
    for (std::size_t i = 0; i < g_cases.size(); ++i) {
        SCOPED_TRACE(g_cases[i].url);
        EXPECT_EQ(g_cases[i].result, g_got[i].first);
        EXPECT_EQ(g_cases[i].crc_after, g_got[i].second);
    }
    EXPECT_NE(std::string::npos, err.find("the package fetched is damaged")) << err;
    // The package fetched last is installed at the reset.
    EXPECT_EQ(2, g_boot);
    EXPECT_EQ(KAVRON_SIM_POWER_UP_UPDATE, g_reason_after);
    EXPECT_NE(std::string::npos, err.find("update: package of 7000 bytes")) << err;
}

}  // namespace
