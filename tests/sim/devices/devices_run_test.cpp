// Whole simulated sessions: an application uses the files, flash, pins,
// clock and power services through its entry points, as on the module.
// 64-bit file offsets and inode numbers in the 32-bit build as well (the
// host's directories may hold inode numbers that do not fit 32 bits).
#define _FILE_OFFSET_BITS 64

#include "api.h"
#include "kavron_sim.h"
#include "session_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// mkdtemp replaces the X's with a unique name and creates the directory; on failure the empty
// string makes SetUp stop the test.
std::string temp_dir() {
    char tmpl[] = "/tmp/kavron-simdev-XXXXXX";
    return mkdtemp(tmpl) != nullptr ? std::string(tmpl) : std::string();
}

// Reads a host file whole, byte for byte; a missing file reads as an empty string.
std::string read_host(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The names in a host directory, sorted (the kit's `struct dirent` takes the
// host's name here).
std::vector<std::string> host_names(const std::string &dir) {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error_code overload a missing directory gives an empty list instead of throwing.
    for (const auto &e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs entry as the application of one simulated session with args as its options and returns the
// session's status. The tests below expect 0 on a normal end, 2 when options, storage or a script
// are refused before anything runs, and 5 on a reset loop.
int run(std::vector<std::string> args, void (*entry)(void *)) { return simtest::run_session({"app"}, entry, args); }

class SimDevices : public ::testing::Test {
protected:
    // Each test gets a fresh host directory; the ASSERT ends the test if none could be made.
    void SetUp() override {
        dir_ = temp_dir();
        ASSERT_FALSE(dir_.empty());
    }
    // Removes the whole tree, including whatever a session created in it, and fails the test if rm
    // reports an error.
    void TearDown() override { ASSERT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0); }
    std::string dir_;
};

// --- files ----------------------------------------------------------------

struct FileResults {
    // Each field records one call's result inside files_app and is read back by the test once the
    // session has ended. The record is global because the entry point receives only the table.
    int wrote, read, fsize, stat_rc, stat_type;
    unsigned long stat_size;
    std::string stat_name;
    char text[32];
    int escape_open, escape_mkdir, bad_close, closed_read;
    std::vector<std::string> listing;
    long long free_before, free_after, total, used;
} g_files;

void files_app(void *table) {
    // Every application entry below hands its table to get_kAPI before making any kAPI_ call.
    get_kAPI(table);
    FileResults &r = g_files;
    // Read before anything exists, so the test can compare it with the whole size.
    r.free_before = kAPI_GetFreeSize(nullptr);
    kAPI_mkdir("/logs", 0);
    KVFILE *f = kAPI_fopen("/logs/today.txt", "w+");
    r.wrote = kAPI_fwrite("temperature 21", 1, 14, f);
    // Back to offset 0 after the write, so the read sees the 14 bytes just written.
    kAPI_frewind(f);
    // Zero fill plus a read of at most 31 bytes keeps text a terminated string for EXPECT_STREQ.
    std::memset(r.text, 0, sizeof r.text);
    r.read = kAPI_fread(r.text, 1, sizeof r.text - 1, f);
    r.fsize = kAPI_fsize(f);
    kAPI_fclose(f);
    // Taken after the close; the test expects one 4 KiB block for /logs and one for the file.
    r.free_after = kAPI_GetFsFreeSize(nullptr);
    r.total = kAPI_GetFsSize(nullptr);
    r.used = kAPI_GetUsedSize(nullptr);
    struct dirent d;
    // 0x55 in every byte makes any field that stat leaves unwritten show up as a wrong value
    // instead of a lucky zero. The name is measured with strnlen so an unterminated name cannot
    // run past the array.
    std::memset(&d, 0x55, sizeof d);
    // No leading slash; the test expects this path to resolve from the root, the same as
    // "/logs/today.txt".
    r.stat_rc = kAPI_stat("logs/today.txt", &d);
    r.stat_type = d.type;
    r.stat_size = d.size;
    r.stat_name.assign(d.name, strnlen(d.name, sizeof d.name));
    // A second file gives the listing two entries; the test expects b before today.txt, both of
    // type 1, the type stat reported for a file.
    KVFILE *other = kAPI_fopen("/logs/b", "w");
    kAPI_fclose(other);
    KVDIR *dir = kAPI_opendir("/logs");
    while (struct dirent *e = kAPI_readdir(dir))
        r.listing.push_back(std::string(e->name) + ":" + std::to_string(e->type));
    kAPI_closedir(dir);
    // Paths that climb above the root are refused: fopen gives null, mkdir gives -1, and the test
    // finds nothing created inside, beside or above the storage.
    r.escape_open = kAPI_fopen("../escaped", "w") != nullptr;
    r.escape_mkdir = kAPI_mkdir("/../escaped-dir", 0);
    // Closing or reading again through an already-closed pointer must fail (-1 and 0 bytes) and
    // must not touch any file.
    r.bad_close = kAPI_fclose(f);  // closed already
    char c;
    r.closed_read = kAPI_fread(&c, 1, 1, f);
}

TEST_F(SimDevices, FilesLiveUnderTheRootAndStayThere) {
    const std::string root = dir_ + "/store";
    // --fs-size 64K makes the total 65536 bytes; the application's files live under root/files on
    // the host.
    ASSERT_EQ(run({"--fs-root", root, "--fs-size", "64K"}, files_app), 0);
    const FileResults &r = g_files;
    EXPECT_EQ(r.wrote, 14);
    EXPECT_EQ(r.read, 14);
    EXPECT_STREQ(r.text, "temperature 21");
    EXPECT_EQ(r.fsize, 14);
    EXPECT_EQ(r.total, 65536);
    EXPECT_EQ(r.free_before, 65536);
    // Blocks of 4 KiB: one for the directory, one for the file.
    EXPECT_EQ(r.free_after, 65536 - 8192);
    EXPECT_EQ(r.used, 8192);
    EXPECT_EQ(r.stat_rc, 0);
    EXPECT_EQ(r.stat_type, 1);
    EXPECT_EQ(r.stat_size, 14u);
    EXPECT_EQ(r.stat_name, "today.txt");
    EXPECT_EQ(r.listing, (std::vector<std::string>{"b:1", "today.txt:1"}));
    EXPECT_EQ(r.escape_open, 0);
    EXPECT_EQ(r.escape_mkdir, -1);
    EXPECT_EQ(r.bad_close, -1);
    EXPECT_EQ(r.closed_read, 0);
    EXPECT_EQ(read_host(root + "/files/logs/today.txt"), "temperature 21");
    struct stat st;
    // None of the escape attempts left a file or directory at the root or beside it.
    EXPECT_NE(stat((root + "/escaped").c_str(), &st), 0);
    EXPECT_NE(stat((dir_ + "/escaped").c_str(), &st), 0);
    EXPECT_NE(stat((root + "/escaped-dir").c_str(), &st), 0);
}

// A storage directory whose files/ or flash/ was made a symbolic link before
// the run would put the application's files somewhere else: refused before
// anything runs, and nothing appears at the link's target.
bool g_storage_app_ran;
// The test only checks that this entry never ran; the file and flash writes would leave traces
// behind the links if it had.
void storage_app(void *table) {
    get_kAPI(table);
    g_storage_app_ran = true;
    KVFILE *f = kAPI_fopen("/made.txt", "w");
    kAPI_fwrite("x", 1, 1, f);
    kAPI_fclose(f);
    char b[4] = {0, 0, 0, 0};
    kAPI_WriteFlash(0, b, 4);
}

TEST_F(SimDevices, StorageDirectoryWhoseFoldersAreLinksIsRefused) {
    const std::string outside = dir_ + "/outside";
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    struct Case {
        const char *folder;
        bool link;
    };
    // Four setups: files/ or flash/ is either a symbolic link to the outside directory or a plain
    // file. Each must end with status 2 and an error that starts with "kavron-sim: " and names
    // that path, before the application runs.
    for (const Case &c : {Case{"files", true}, Case{"flash", true}, Case{"files", false}, Case{"flash", false}}) {
        SCOPED_TRACE(std::string(c.folder) + (c.link ? " is a link" : " is a file"));
        const std::string root = dir_ + "/root-" + c.folder + (c.link ? "-link" : "-file");
        ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
        const std::string folder = root + "/" + c.folder;
        if (c.link) {
            ASSERT_EQ(symlink(outside.c_str(), folder.c_str()), 0);
        } else {
            // A regular file where the folder should be.
            std::ofstream(folder) << "not a folder";
        }
        g_storage_app_ran = false;
        ::testing::internal::CaptureStderr();
        const int status = run({"--fs-root", root}, storage_app);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, 2) << err;
        EXPECT_EQ(err.rfind("kavron-sim: ", 0), 0u) << err;
        EXPECT_NE(err.find(folder), std::string::npos) << err;
        EXPECT_FALSE(g_storage_app_ran);
    }
    // After all four runs the outside directory is still empty, so no link was followed.
    EXPECT_EQ(host_names(outside), std::vector<std::string>{});
}

// A hard link to an outside file, planted in files/ or flash/, is neither
// read nor changed.
struct SharedResults {
    int opened_r, opened_a, opened_w, write_flash, read_flash;
    char flash[4];
} g_shared;
void shared_app(void *table) {
    get_kAPI(table);
    SharedResults &r = g_shared;
    // /shared is a second hard link to a file outside the storage; opening it for reading,
    // appending or writing must each fail.
    r.opened_r = kAPI_fopen("/shared", "r") != nullptr;
    r.opened_a = kAPI_fopen("/shared", "a") != nullptr;
    r.opened_w = kAPI_fopen("/shared", "w") != nullptr;
    char z[4] = {0, 0, 0, 0};
    // flash/cusdata.bin is the same outside file, so the flash write and read both return -1 and
    // the buffer stays zero.
    r.write_flash = kAPI_WriteFlash(0, z, 4);
    std::memset(r.flash, 0, sizeof r.flash);
    r.read_flash = kAPI_ReadFlash(0, r.flash, 4);
}

TEST_F(SimDevices, HardLinksToOutsideFilesAreNeitherReadNorChanged) {
    const std::string secret = dir_ + "/secret";
    std::ofstream(secret) << "keep";
    ASSERT_EQ(mkdir((dir_ + "/root").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir_ + "/root/files").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir_ + "/root/flash").c_str(), 0755), 0);
    // link() gives the outside inode a second name inside files/ and flash/; no symbolic link is
    // involved.
    ASSERT_EQ(link(secret.c_str(), (dir_ + "/root/files/shared").c_str()), 0);
    ASSERT_EQ(link(secret.c_str(), (dir_ + "/root/flash/cusdata.bin").c_str()), 0);
    ::testing::internal::CaptureStderr();
    const int status = run({"--fs-root", dir_ + "/root"}, shared_app);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The run itself ends normally: each access is refused, and stderr mentions "other links".
    ASSERT_EQ(status, 0) << err;
    const SharedResults &r = g_shared;
    EXPECT_EQ(r.opened_r, 0);
    EXPECT_EQ(r.opened_a, 0);
    EXPECT_EQ(r.opened_w, 0);
    EXPECT_EQ(r.write_flash, -1);
    EXPECT_EQ(r.read_flash, -1);
    EXPECT_EQ(std::string(r.flash, 4), std::string(4, '\0'));
    // Neither the opens with "w" and "a" nor the flash write at offset 0 changed the outside file.
    EXPECT_EQ(read_host(secret), "keep");
    EXPECT_NE(err.find("other links"), std::string::npos) << err;
}

// A closed file's pointer never reaches a file opened later.
struct StaleResults {
    int stale_write, stale_read, stale_close, stale_dir_close;
    bool unique;
} g_stale;
void stale_app(void *table) {
    get_kAPI(table);
    StaleResults &r = g_stale;
    KVFILE *a = kAPI_fopen("/a.txt", "w");
    kAPI_fclose(a);
    KVFILE *b = kAPI_fopen("/b.txt", "w+");
    // a was closed before b was opened, so if a's pointer were handed out again it would reach
    // b.txt. Here the write and the read must move 0 bytes, and the second close must return -1.
    r.stale_write = kAPI_fwrite("STALE", 1, 5, a);
    char c;
    r.stale_read = kAPI_fread(&c, 1, 1, a);
    r.stale_close = kAPI_fclose(a);
    kAPI_fclose(b);
    KVDIR *d = kAPI_opendir("/");
    kAPI_closedir(d);
    // d is closed and e is opened in its place; closing d again must fail and leave e open for its
    // own close below.
    KVDIR *e = kAPI_opendir("/");
    r.stale_dir_close = kAPI_closedir(d);
    kAPI_closedir(e);
    // Many opens and closes: every address is new.
    std::vector<const void *> seen;
    // 300 rounds give 600 pointers. After sorting, adjacent_find finds a pair only if some address
    // came back twice, and two failed opens would also match as equal nulls.
    for (int i = 0; i < 300; ++i) {
        KVFILE *f = kAPI_fopen("/a.txt", "r");
        KVDIR *g = kAPI_opendir("/");
        seen.push_back(f);
        seen.push_back(g);
        kAPI_fclose(f);
        kAPI_closedir(g);
    }
    std::sort(seen.begin(), seen.end());
    r.unique = std::adjacent_find(seen.begin(), seen.end()) == seen.end() && seen.front() != nullptr;
}

TEST_F(SimDevices, ClosedHandlesNeverReachAnotherFile) {
    ASSERT_EQ(run({"--fs-root", dir_}, stale_app), 0);
    const StaleResults &r = g_stale;
    EXPECT_EQ(r.stale_write, 0);
    EXPECT_EQ(r.stale_read, 0);
    EXPECT_EQ(r.stale_close, -1);
    EXPECT_EQ(r.stale_dir_close, -1);
    EXPECT_TRUE(r.unique);
    // Both host files are empty: b.txt never received "STALE", and a.txt was only created and
    // closed.
    EXPECT_EQ(read_host(dir_ + "/files/b.txt"), "");
    EXPECT_EQ(read_host(dir_ + "/files/a.txt"), "");
}

// A restart, like a power cut, loses what open files hold and was not
// closed or synced; what was synced stays.
std::vector<std::string> g_cow_seen;
// The session runs this entry twice: the first boot writes and resets, and the second, seeing a
// software reset, reads back what survived.
void cow_reset_app(void *table) {
    get_kAPI(table);
    auto read_all = [](const char *name) {
        char text[32] = {};
        KVFILE *f = kAPI_fopen(name, "r");
        if (f == nullptr) return std::string("<none>");
        kAPI_fread(text, 1, sizeof text - 1, f);
        kAPI_fclose(f);
        return std::string(text);
    };
    if (kAPI_GetPowerUpEvent() == POWER_UP_SOFTWARE_RESET) {
        g_cow_seen = {read_all("/cfg"), read_all("/synced"), read_all("/log")};
        return;
    }
    // Closed, so "old" is committed.
    KVFILE *f = kAPI_fopen("/cfg", "w");
    kAPI_fwrite("old", 1, 3, f);
    kAPI_fclose(f);
    // Reopened with "w" and left open: after the reset /cfg must still read "old", not "new" and
    // not the empty file the truncation would give.
    f = kAPI_fopen("/cfg", "w");
    kAPI_fwrite("new", 1, 3, f);
    KVFILE *s = kAPI_fopen("/synced", "w");
    kAPI_fwrite("kept", 1, 4, s);
    // fsync commits "kept"; the " and lost" written after it is still uncommitted at the reset.
    kAPI_fsync(s);
    kAPI_fwrite(" and lost", 1, 9, s);
    // Never closed or synced, yet the test expects the appended line to be there after the reset.
    KVFILE *l = kAPI_fopen("/log", "a");
    kAPI_fwrite("line\n", 1, 5, l);
    // The reset starts the entry again in the same session, which then takes the branch above.
    kAPI_SysReset();
}

TEST_F(SimDevices, ARestartDropsWhatWasNotCommitted) {
    g_cow_seen.clear();
    ASSERT_EQ(run({"--fs-root", dir_}, cow_reset_app), 0);
    // Only the three names are in files/, with no extra files left by the uncommitted writes.
    EXPECT_EQ(g_cow_seen, (std::vector<std::string>{"old", "kept", "line\n"}));
    EXPECT_EQ(host_names(dir_ + "/files"), (std::vector<std::string>{"cfg", "log", "synced"}))
        << "nothing uncommitted left behind";
}

// Without --fs-root each run makes its storage in the temporary directory,
// named after its process and locked while it runs; a run removes what
// killed runs left, and nothing else.
std::string g_temp_storage;
// While the session still runs, looks in TMPDIR for a name that starts with "kavron-sim-" plus
// this process's id; the session runs in the test process, so that id is the run's. The last match
// wins.
void temp_storage_app(void *table) {
    get_kAPI(table);
    KVFILE *f = kAPI_fopen("/x", "w");
    kAPI_fclose(f);
    g_temp_storage.clear();
    const std::string mine = "kavron-sim-" + std::to_string(getpid()) + "-";
    for (const std::string &name : host_names(std::getenv("TMPDIR")))
        if (name.rfind(mine, 0) == 0) g_temp_storage = name;
}

TEST_F(SimDevices, StorageLeftByKilledRunsIsRemovedAndLiveOnesKept) {
    // A process that is gone for sure.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    const std::string gone = std::to_string(child);
    const std::string tmp = dir_ + "/tmp";
    ASSERT_EQ(mkdir(tmp.c_str(), 0755), 0);
    // Builds a storage-like directory with files/data holding "data", and an empty lock file when
    // asked.
    auto make = [&](const std::string &name, bool lock_file) {
        const std::string p = tmp + "/" + name;
        EXPECT_EQ(mkdir(p.c_str(), 0700), 0);
        EXPECT_EQ(mkdir((p + "/files").c_str(), 0700), 0);
        std::ofstream(p + "/files/data") << "data";
        if (lock_file) std::ofstream(p + "/lock");
        return p;
    };
    // Six entries: a dead run's storage with a lock file, one without, one whose lock this test
    // holds, one named after the live parent, one without a process id in its name, and a symbolic
    // link named like a dead run's storage.
    const std::string stale = make("kavron-sim-" + gone + "-aaaaaa", true);
    const std::string stale_unlocked = make("kavron-sim-" + gone + "-bbbbbb", false);
    const std::string held = make("kavron-sim-" + gone + "-cccccc", true);  // its lock is held
    const std::string alive = make("kavron-sim-" + std::to_string(getppid()) + "-dddddd", true);
    const std::string other = make("kavron-sim-QWERTY", false);  // not named after a process
    const std::string target = make("target", false);
    ASSERT_EQ(symlink(target.c_str(), (tmp + "/kavron-sim-" + gone + "-eeeeee").c_str()), 0);
    // The lock on held's lock file is kept through the whole run, so held counts as in use even
    // though its process is gone.
    const int lock = open((held + "/lock").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);

    // TMPDIR points at tmp only for this run; afterwards it is put back, or unset if it was unset,
    // before any ASSERT can end the test.
    const char *was = std::getenv("TMPDIR");
    const std::string saved = was != nullptr ? was : "";
    setenv("TMPDIR", tmp.c_str(), 1);
    const int status = run({}, temp_storage_app);
    if (was != nullptr)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    // Releases the lock only after the run is over.
    close(lock);
    ASSERT_EQ(status, 0);

    struct stat st;
    EXPECT_NE(stat(stale.c_str(), &st), 0) << "left by a killed run";
    EXPECT_NE(stat(stale_unlocked.c_str(), &st), 0) << "left by a killed run before it locked";
    EXPECT_EQ(read_host(held + "/files/data"), "data") << "locked by a live run";
    EXPECT_EQ(read_host(alive + "/files/data"), "data") << "its process lives";
    EXPECT_EQ(read_host(other + "/files/data"), "data") << "not one of ours";
    EXPECT_EQ(read_host(target + "/files/data"), "data") << "a link is not followed";
    // lstat shows the link itself was left in place too, not only its target.
    EXPECT_EQ(lstat((tmp + "/kavron-sim-" + gone + "-eeeeee").c_str(), &st), 0);
    EXPECT_FALSE(g_temp_storage.empty()) << "named after the run's process";
    // The run's own storage was found while it ran and is gone once it has ended.
    EXPECT_NE(stat((tmp + "/" + g_temp_storage).c_str(), &st), 0) << "removed at the end";
}

// --- flash ----------------------------------------------------------------

struct FlashResults {
    // Return codes and readings from flash_app, checked after the session.
    int erase_rc, write_rc, again_rc, read_rc, out_of_range, unaligned;
    unsigned char got[4];
    unsigned cus_size, app_size, bin_size;
    char type[8];
} g_flash;

void flash_app(void *table) {
    get_kAPI(table);
    FlashResults &r = g_flash;
    r.cus_size = kAPI_GetCusdataPartitionSize();
    r.app_size = kAPI_GetAppPartitionSize();
    r.bin_size = kAPI_AppPartitionBinSize();
    // Copies at most 7 characters of the flash type into the fixed buffer.
    std::snprintf(r.type, sizeof r.type, "%s", kAPI_GetFlashType());
    char a[4] = {0x0F, 0x0F, 0x0F, 0x0F};
    char b[4] = {static_cast<char>(0xF1), static_cast<char>(0xF2), static_cast<char>(0xF3), static_cast<char>(0xF4)};
    // Erases the 4 KiB sector at 4096 so the first write lands on erased bytes.
    r.erase_rc = kAPI_EraseFlashSector(4096, 4096);
    r.write_rc = kAPI_WriteFlash(4096, a, 4);
    // Programming can only clear bits, so the result is the AND of both writes: 0x0F & 0xF1 = 0x01
    // up to 0x0F & 0xF4 = 0x04, which the test reads back.
    r.again_rc = kAPI_WriteFlash(4096, b, 4);  // over programmed data: AND, and a warning
    // Fills 4100 to 4103, so every byte from 4104 on must still be erased.
    kAPI_WriteFlash(4100, b, 4);               // a second time: no second warning
    r.read_rc = kAPI_ReadFlash(4096, reinterpret_cast<char *>(r.got), 4);
    // An offset equal to the partition size is one past its end and is refused.
    r.out_of_range = kAPI_WriteFlashNvmPartition(kAPI_GetCusdataPartitionSize(), a, 4);
    // Offset 100 is not on a 4 KiB sector boundary, so the erase is refused and nvm.bin stays
    // erased.
    r.unaligned = kAPI_EraseFlashNvmPartition(100, 4096);
}

TEST_F(SimDevices, FlashPartitionsAreNorFiles) {
    ::testing::internal::CaptureStderr();
    // Both partitions are 64 KiB; the application partition keeps a size of 1 MiB, which the test
    // checks.
    const int status = run({"--fs-root", dir_, "--flash-cusdata-size", "64K", "--flash-nvm-size", "64K"}, flash_app);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(status, 0) << err;
    const FlashResults &r = g_flash;
    EXPECT_EQ(r.cus_size, 65536u);
    EXPECT_EQ(r.app_size, 1024u * 1024);
    EXPECT_EQ(r.bin_size, 0u) << "an erased application partition holds nothing";
    EXPECT_STREQ(r.type, "NOR");
    EXPECT_EQ(r.erase_rc, 0);
    EXPECT_EQ(r.write_rc, 0);
    EXPECT_EQ(r.again_rc, 0);
    EXPECT_EQ(r.read_rc, 0);
    EXPECT_EQ(r.got[0], 0x01);
    EXPECT_EQ(r.got[3], 0x04);
    EXPECT_EQ(r.out_of_range, -1);
    EXPECT_EQ(r.unaligned, -1);
    const std::string warning = "not erased";
    // The warning must appear exactly once: a search from just past the first find must come up
    // empty.
    const std::size_t first = err.find(warning);
    EXPECT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.find(warning, first + 1), std::string::npos) << "once per run:\n" << err;
    const std::string part = read_host(dir_ + "/flash/cusdata.bin");
    ASSERT_EQ(part.size(), 65536u);
    // From 4104 to the end every byte still reads 0xFF, the erased value.
    EXPECT_EQ(part.substr(4104), std::string(65536 - 4104, '\xFF'));
    EXPECT_EQ(read_host(dir_ + "/flash/nvm.bin"), std::string(65536, '\xFF')) << "refused calls left it alone";
}

struct NorResults {
    int erase, block_unaligned, sector_unaligned, past_end, id_rc, list_rc, write_rc, read_rc;
    unsigned char id[3];
    char list[32];
    unsigned char got[4];
} g_nor;

void nor_app(void *table) {
    get_kAPI(table);
    NorResults &r = g_nor;
    kAPI_ExtNorFlashInit();
    // 8192 and 4096 are both sector multiples, so this erase succeeds.
    r.erase = kAPI_ExtNorFlashSectorErase(8192, 4096);
    // A 64 KiB block erase must start on a 64 KiB boundary, and 4096 does not.
    r.block_unaligned = kAPI_ExtNorFlashBlock64kErase(4096, 65536);
    // A length of 100 is not a whole sector.
    r.sector_unaligned = kAPI_ExtNorFlashSectorErase(8192, 100);
    // Offset 1 MiB is the end of a 1 MiB device.
    r.past_end = kAPI_ExtNorFlashSectorErase(1024 * 1024, 4096);
    r.id_rc = kAPI_ExtNorFlashReadID(r.id);
    r.list_rc = kAPI_ExtNorFlashShowSupportList(r.list, sizeof r.list);
    static unsigned char data[4] = {1, 2, 3, 4};
    // The buffer's address travels in an int, as on the module.
    r.write_rc = kAPI_ExtNorFlashWrite(8192, static_cast<int>(reinterpret_cast<std::uintptr_t>(data)), 4);
    r.read_rc = kAPI_ExtNorFlashRead(8192, static_cast<int>(reinterpret_cast<std::uintptr_t>(r.got)), 4);
}

TEST_F(SimDevices, ExternalNorFlash) {
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(run({"--fs-root", dir_, "--spi-nor-size", "1M"}, nor_app), 0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    const NorResults &r = g_nor;
    EXPECT_EQ(r.erase, KV_SPI_RC_OK);
    EXPECT_EQ(static_cast<signed char>(r.block_unaligned), KV_SPI_RC_ERROR);
    EXPECT_EQ(static_cast<signed char>(r.sector_unaligned), KV_SPI_RC_ERROR);
    EXPECT_EQ(static_cast<signed char>(r.past_end), KV_SPI_RC_ERROR);
    EXPECT_EQ(r.id_rc, KV_SPI_RC_OK);
    EXPECT_EQ(r.id[1], 0x40);
    // The last ID byte is the size as a power of two.
    EXPECT_EQ(r.id[2], 20) << "1 MiB is 2^20 bytes";
    EXPECT_EQ(r.list_rc, KV_SPI_RC_OK);
    EXPECT_GT(std::strlen(r.list), 0u);
    EXPECT_EQ(read_host(dir_ + "/flash/spinor.bin").size(), 1024u * 1024);
    // The branch follows the pointer width of the build.
    if (sizeof(void *) == sizeof(int)) {
        EXPECT_EQ(r.write_rc, KV_SPI_RC_OK);
        EXPECT_EQ(r.read_rc, KV_SPI_RC_OK);
        EXPECT_EQ(r.got[3], 4);
    } else {
        // A 64-bit build cannot carry the address in an int: refused, said once.
        EXPECT_EQ(static_cast<signed char>(r.write_rc), KV_SPI_RC_ERROR);
        EXPECT_EQ(static_cast<signed char>(r.read_rc), KV_SPI_RC_ERROR);
        EXPECT_NE(err.find("32-bit build"), std::string::npos) << err;
    }
}

// --- pins -----------------------------------------------------------------

std::vector<unsigned> g_edge_ticks;
// Records the tick at which each edge callback ran.
void on_edge() { g_edge_ticks.push_back(kAPI_GetTicks()); }

int g_pin_rc[4];
void pins_app(void *table) {
    get_kAPI(table);
    g_edge_ticks.clear();
    // Pin 12 is set up for rising-edge interrupts, which makes writing its value fail with
    // KV_GPIORC_WRITE_TO_INPUT.
    g_pin_rc[0] = kAPI_GpioConfigInterrupt(12, KV_GPIO_RISE_EDGE, on_edge);
    g_pin_rc[1] = kAPI_GpioSetValue(12, 1);  // an input cannot be written
    g_pin_rc[2] = kAPI_GpioSetDirection(5, KV_GPIO_OUT_PIN);
    kAPI_GpioSetValue(5, 1);
    // Pin 40 is past the last pin, so the read returns KV_GPIORC_INVALID_PIN_NUM.
    g_pin_rc[3] = kAPI_GpioGetValue(40);
    // At 5 ms a tick this runs past the script's last step at 3 s; 1.5 s and 3 s are ticks 300 and
    // 600.
    kAPI_TaskSleep(1000);  // 5 s
}

TEST_F(SimDevices, ScriptedEdgeCallsTheCallbackAtItsSimulatedTime) {
    const std::string script = dir_ + "/pins.txt";
    std::ofstream(script) << "at 1.5s pin 12 high\nat 2s pin 12 low\nat 3s pin 12 high\n";
    ASSERT_EQ(run({"--gpio-script", script}, pins_app), 0);
    // Ticks of 5 ms: rising edges at 1.5 s and 3 s; the falling one calls nothing.
    EXPECT_EQ(g_edge_ticks, (std::vector<unsigned>{300, 600}));
    EXPECT_EQ(g_pin_rc[0], KV_GPIORC_OK);
    EXPECT_EQ(static_cast<signed char>(g_pin_rc[1]), KV_GPIORC_WRITE_TO_INPUT);
    EXPECT_EQ(g_pin_rc[2], KV_GPIORC_OK);
    EXPECT_EQ(static_cast<signed char>(g_pin_rc[3]), KV_GPIORC_INVALID_PIN_NUM);
    // Read after the session: pin 12 is where the script's 3 s step left it, and pin 34 is out of
    // range, so -1.
    EXPECT_EQ(kavron_sim_gpio_get(5), 1) << "the output as the application left it";
    EXPECT_EQ(kavron_sim_gpio_get(12), 1);
    EXPECT_EQ(kavron_sim_gpio_get(34), -1);
}

TEST_F(SimDevices, BadScriptEndsBeforeAnythingRuns) {
    const std::string script = dir_ + "/pins.txt";
    std::ofstream(script) << "at 1.5s pin 12 high\nat soon pin 3 low\n";
    ::testing::internal::CaptureStderr();
    // A bad line ends the run with status 2, naming the option, the script path and the line; a
    // script that does not exist does too.
    EXPECT_EQ(run({"--gpio-script", script}, pins_app), 2);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("kavron-sim: --gpio-script: " + script + ": line 2: bad time"), std::string::npos) << err;
    EXPECT_EQ(run({"--gpio-script", dir_ + "/none"}, pins_app), 2);
}

void driven_app(void *table) {
    get_kAPI(table);
    g_edge_ticks.clear();
    kAPI_GpioConfigInterrupt(7, KV_GPIO_TWO_EDGE, on_edge);
    kAPI_TaskSleep(10);
    // The two-edge interrupt makes both this rise and the later fall call on_edge.
    kavron_sim_gpio_set(7, 1);  // from a task: takes effect in platform context
    kAPI_TaskSleep(10);
    // Setting the level it already has makes no edge; the fall that follows makes the second.
    kavron_sim_gpio_set(7, 1);  // no change, no edge
    kavron_sim_gpio_set(7, 0);
    kAPI_TaskSleep(10);
}

TEST_F(SimDevices, PinsDrivenThroughTheCApi) {
    ASSERT_EQ(run({}, driven_app), 0);
    EXPECT_EQ(g_edge_ticks.size(), 2u);
}

// The timeline counts from the start of the run, through resets.
std::vector<std::pair<int, unsigned>> g_boot_edges;
int g_boot;
// Records which boot saw the edge and that boot's tick.
void on_boot_edge() { g_boot_edges.emplace_back(g_boot, kAPI_GetTicks()); }

// The first boot resets after 2 s; the second, with the same interrupt set up again, runs on for 4
// s in all.
void pins_reset_app(void *table) {
    get_kAPI(table);
    ++g_boot;
    kAPI_GpioConfigInterrupt(4, KV_GPIO_TWO_EDGE, on_boot_edge);
    kAPI_TaskSleep(400);  // 2 s
    if (g_boot == 1) kAPI_SysReset();
    kAPI_TaskSleep(400);
}

TEST_F(SimDevices, PinTimelineGoesOnThroughAReset) {
    const std::string script = dir_ + "/pins.txt";
    std::ofstream(script) << "at 1s pin 4 high\nat 1.5s pin 4 low\nat 3s pin 4 high\n";
    g_boot = 0;
    g_boot_edges.clear();
    // Ticks restart at 0 each boot, so the 3 s step falls 1 s into boot 2, at tick 200; boot 1 saw
    // the 1 s and 1.5 s steps at ticks 200 and 300.
    ASSERT_EQ(run({"--gpio-script", script}, pins_reset_app), 0);
    // Boot 2 starts at 2 s of the run: its only step is the one at 3 s.
    EXPECT_EQ(g_boot_edges, (std::vector<std::pair<int, unsigned>>{{1, 200}, {1, 300}, {2, 200}}));
}

// --- power and reset -------------------------------------------------------

std::vector<int> g_power_up;
// A boot count kept in the file "boots" across resets; each boot adds one and resets until the
// count reaches 3.
void counter_app(void *table) {
    get_kAPI(table);
    g_power_up.push_back(kAPI_GetPowerUpEvent());
    int boots = 0;
    // On the first boot the file is missing, fopen gives null and the count stays 0.
    if (KVFILE *f = kAPI_fopen("boots", "r")) {
        char text[16] = {};
        kAPI_fread(text, 1, sizeof text - 1, f);
        boots = std::atoi(text);
        kAPI_fclose(f);
    }
    ++boots;
    char text[16];
    std::snprintf(text, sizeof text, "%d", boots);
    KVFILE *f = kAPI_fopen("boots", "w");
    kAPI_fwrite(text, 1, std::strlen(text), f);
    kAPI_fclose(f);  // left open, it would be forgotten by the reset anyway
    // Boots 1 and 2 reset and boot 3 ends the run: one power-key start, then two software resets.
    if (boots < 3) kAPI_SysReset();
}

TEST_F(SimDevices, ResetKeepsFilesAndReportsTheReset) {
    g_power_up.clear();
    ASSERT_EQ(run({"--fs-root", dir_}, counter_app), 0);
    // Each boot's closed write survived its reset, ending at "3".
    EXPECT_EQ(read_host(dir_ + "/files/boots"), "3");
    EXPECT_EQ(g_power_up, (std::vector<int>{POWER_UP_POWER_KEY, POWER_UP_SOFTWARE_RESET, POWER_UP_SOFTWARE_RESET}));
}

int g_boots_seen;
void reset_always(void *table) {
    get_kAPI(table);
    ++g_boots_seen;
    kAPI_TaskSleep(1);
    // Resets on every boot; only --max-resets ends the run.
    kAPI_SysReset();
}

TEST_F(SimDevices, ResetLoopEndsWithStatusFive) {
    g_boots_seen = 0;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run({"--max-resets", "2"}, reset_always), 5);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // A limit of 2 allows two resets, and the third ends the run with status 5.
    EXPECT_EQ(g_boots_seen, 3) << "two resets allowed, the third ends the run";
    EXPECT_NE(err.find("reset loop"), std::string::npos) << err;
    g_boots_seen = 0;
    // With 0 allowed, the first reset already ends the run.
    EXPECT_EQ(run({"--max-resets", "0"}, reset_always), 5);
    EXPECT_EQ(g_boots_seen, 1);
    g_boots_seen = 0;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run({"--max-resets", "many"}, reset_always), 2);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("kavron-sim: --max-resets: \"many\" is not a number"),
        std::string::npos);
    // A limit that is not a number ends the run with status 2 before the application starts.
    EXPECT_EQ(g_boots_seen, 0) << "nothing ran";
}

bool g_after_power_off;
unsigned g_vbat, g_adc[2];
void power_off_app(void *table) {
    get_kAPI(table);
    g_after_power_off = false;
    g_vbat = kAPI_ReadVbat();
    g_adc[0] = kAPI_ReadAdc(0);
    g_adc[1] = kAPI_ReadAdc(3);
    // Power off does not return to the task, so the flag set after it stays false.
    kAPI_SysPowerOff();
    g_after_power_off = true;
}

TEST_F(SimDevices, PowerOffEndsTheRunAndReadingsAreConfigurable) {
    ::testing::internal::CaptureStderr();
    // --vbat sets the battery reading and --adc 3=1234 sets channel 3; channel 0 was not set and
    // reads 0. "--adc 3" without a value is refused with status 2.
    EXPECT_EQ(run({"--vbat", "3312", "--adc", "3=1234"}, power_off_app), 0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("powered off"), std::string::npos) << err;
    EXPECT_FALSE(g_after_power_off);
    EXPECT_EQ(g_vbat, 3312u);
    EXPECT_EQ(g_adc[0], 0u);
    EXPECT_EQ(g_adc[1], 1234u);
    EXPECT_EQ(run({"--adc", "3"}, power_off_app), 2);
}

t_rtc g_rtc_boot[2];
void clock_reset_app(void *table) {
    get_kAPI(table);
    const bool first = kAPI_GetPowerUpEvent() != POWER_UP_SOFTWARE_RESET;
    kAPI_TaskSleep(2000);  // 10 s
    // Boot 1 fills entry 0 and boot 2 fills entry 1.
    kAPI_GetRealTimeClock(&g_rtc_boot[first ? 0 : 1]);
    if (first) kAPI_SysReset();
}

TEST_F(SimDevices, ClockRunsOnThroughAReset) {
    // Each boot sleeps 10 s; the clock goes on through the reset, reading 08:00:10 on boot 1 and
    // 08:00:20 on boot 2.
    ASSERT_EQ(run({"--start-time", "2026-06-01T08:00:00Z"}, clock_reset_app), 0);
    EXPECT_EQ(g_rtc_boot[0].tm_hour, 8);
    EXPECT_EQ(g_rtc_boot[0].tm_min, 0);
    EXPECT_EQ(g_rtc_boot[0].tm_sec, 10);
    EXPECT_EQ(g_rtc_boot[1].tm_hour, 8);
    EXPECT_EQ(g_rtc_boot[1].tm_min, 0);
    EXPECT_EQ(g_rtc_boot[1].tm_sec, 20);
}

// Power cuts.  In a session run in the calling process the application
// restarts in place (its globals stay; a program with the simulator's main
// starts again as a new image instead).
struct CutBoot {
    int power_up;
    unsigned ticks;  // kAPI_GetTicks at the start of the boot
};
std::vector<CutBoot> g_cut_boots;
std::vector<std::string> g_cut_log;

// What each boot does depends on how many boots came before; g_cut_boots survives the restarts
// because the application restarts in place.
void power_cut_app(void *table) {
    get_kAPI(table);
    g_cut_boots.push_back({kAPI_GetPowerUpEvent(), kAPI_GetTicks()});
    switch (g_cut_boots.size()) {
        case 1:  // 0 s: cut from the task itself, which goes no further
            kAPI_TaskSleep(200);
            // The cut does not return to this task: neither the check nor the log line runs, and
            // the log never holds "after the cut". 200 ticks of 5 ms put it at 1 s of the run.
            EXPECT_EQ(kavron_sim_power_cut(), 0);
            g_cut_log.push_back("after the cut");
            break;
        // A cut counts as a new power-up, so this boot reports the power key; its reset at 2 s of
        // the run is the only one the limit of 1 allows.
        case 2:  // 1 s: a reset, the one --max-resets 1 allows
            kAPI_TaskSleep(200);
            kAPI_SysReset();
            break;
        case 3:  // 2 s: a cut on the timeline at 3.25 s of the run, mid-loop
            // 3250 ms of the run is 1.25 s into this boot, which began at 2 s. Sleeps of 100 ticks
            // (0.5 s) wake at ticks 100 and 200, and the wake due at 1.5 s comes after the cut.
            EXPECT_EQ(kavron_sim_power_cut_at(3250), 0);
            for (;;) {
                kAPI_TaskSleep(100);
                g_cut_log.push_back("wake at " + std::to_string(kAPI_GetTicks()));
            }
        // Boot 4 starts at the second cut and powers off at once, still at 3.25 s.
        default: kAPI_SysPowerOff();
    }
}

TEST_F(SimDevices, PowerCutsRestartTheApplicationWithoutCountingAsResets) {
    g_cut_boots.clear();
    g_cut_log.clear();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run({"--max-resets", "1"}, power_cut_app), 0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(g_cut_boots.size(), 4u) << err;
    // Cuts do not count against --max-resets 1: four boots, and only boot 3 follows a reset.
    const int expected_up[] = {POWER_UP_POWER_KEY, POWER_UP_POWER_KEY, POWER_UP_SOFTWARE_RESET, POWER_UP_POWER_KEY};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(g_cut_boots[i].power_up, expected_up[i]) << "boot " << i + 1;
        EXPECT_EQ(g_cut_boots[i].ticks, 0u) << "boot " << i + 1;
    }
    // Boot 3 began at 2 s: its loop woke at 0.5 s and 1 s of the boot, and the
    // cut at 3.25 s of the run came before the wake at 1.5 s.
    EXPECT_EQ(g_cut_log, (std::vector<std::string>{"wake at 100", "wake at 200"}));
    EXPECT_NE(err.find("kavron-sim: power cut at 1.000 s; the application starts again"), std::string::npos) << err;
    EXPECT_NE(err.find("kavron-sim: reset 1 by kAPI_SysReset"), std::string::npos) << err;
    EXPECT_NE(err.find("kavron-sim: power cut at 3.250 s; the application starts again"), std::string::npos) << err;
    EXPECT_NE(err.find("kavron-sim: powered off at 3.250 s"), std::string::npos) << err;
}

// Atomic because the cutter thread reads it while the session thread writes it.
std::atomic<int> g_outside_boot{0};

void cut_from_outside_app(void *table) {
    get_kAPI(table);
    const int boot = ++g_outside_boot;
    // Boot 1 only sleeps in a loop, so the cut from the other thread is what ends it; boot 2
    // powers off.
    if (boot > 1) {
        kAPI_SysPowerOff();
        return;
    }
    for (;;) kAPI_TaskSleep(1);
}

TEST_F(SimDevices, AnotherThreadCutsThePowerOfARunningSession) {
    // With no session running the call returns -1.
    EXPECT_EQ(kavron_sim_power_cut(), -1) << "no session runs";
    g_outside_boot = 0;
    std::thread cutter([] {
        while (g_outside_boot.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Waits until boot 1 has started, then 20 ms more, before cutting.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(kavron_sim_power_cut(), 0);
    });
    ::testing::internal::CaptureStderr();
    const int status = run({"--realtime"}, cut_from_outside_app);
    // Joined before the captured stderr is read, so the cutter's check has finished.
    cutter.join();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 0) << err;
    // One boot before the cut and one after it.
    EXPECT_EQ(g_outside_boot.load(), 2);
    EXPECT_NE(err.find("kavron-sim: power cut at"), std::string::npos) << err;
    EXPECT_NE(err.find("kavron-sim: powered off"), std::string::npos) << err;
}

// --- clock ----------------------------------------------------------------

t_rtc g_rtc_after;
KVsysTime_t g_local_after;
unsigned g_alarm_tick;
int g_bad_set, g_null_get;
unsigned long g_time_after, g_time_moved;
kTimeval g_tv_after;
void on_alarm() { g_alarm_tick = kAPI_GetTicks(); }

void clock_app(void *table) {
    get_kAPI(table);
    g_alarm_tick = 0;
    // The run starts at 23:59:50, so after 10 s the clock reads midnight of the new year.
    kAPI_TaskSleep(2000);  // 10 s
    kAPI_GetRealTimeClock(&g_rtc_after);
    g_time_after = kAPI_Time(nullptr);
    kAPI_Gettimeofday(&g_tv_after, nullptr);
    // An alarm at 00:01:00, a minute from now.
    t_rtc alarm = g_rtc_after;
    // Minute 1 and second 0 of the same day make the alarm 60 s after the reading above.
    alarm.tm_min = 1;
    alarm.tm_sec = 0;
    kAPI_RtcRegisterCB(on_alarm);
    kAPI_RtcSetAlarm(&alarm);
    kAPI_RtcEnableAlarm(1);
    // 100 s covers the alarm at 60 s.
    kAPI_TaskSleep(20000);  // 100 s
    // Moves the clock to 23:59:58 at +00 in the modem form; 3 s later it reads 00:00:01 on the
    // next day, the first of month 6 (July).
    kAPI_SetSysLocalTime(const_cast<char *>("27/06/30,23:59:58+00"));
    kAPI_TaskSleep(600);  // 3 s
    kAPI_GetSysLocalTime(&g_local_after);
    g_time_moved = kAPI_Time(nullptr);
    t_rtc bad = g_rtc_after;
    // Month 12 is past December, counted from 0, so the set is refused.
    bad.tm_mon = 12;
    g_bad_set = kAPI_SetRealTimeClock(&bad);
    // A null output is refused.
    g_null_get = kAPI_GetRealTimeClock(nullptr);
}

TEST_F(SimDevices, ClockFollowsSimulatedTimeAndTheAlarmFires) {
    ASSERT_EQ(run({"--start-time", "2026-12-31T23:59:50Z"}, clock_app), 0);
    EXPECT_EQ(g_rtc_after.tm_year, 127);
    EXPECT_EQ(g_rtc_after.tm_mon, 0);
    EXPECT_EQ(g_rtc_after.tm_mday, 1);
    EXPECT_EQ(g_rtc_after.tm_hour, 0);
    EXPECT_EQ(g_rtc_after.tm_min, 0);
    EXPECT_EQ(g_rtc_after.tm_sec, 0);
    EXPECT_EQ(g_rtc_after.tm_wday, 5) << "1 January 2027 is a Friday";
    // The alarm fired 60 s after tick 2000, at 200 ticks a second.
    EXPECT_EQ(g_alarm_tick, 2000u + 60 * 200);
    EXPECT_EQ(g_local_after.tm_year, 127);
    EXPECT_EQ(g_local_after.tm_mon, 6);
    EXPECT_EQ(g_local_after.tm_mday, 1);
    EXPECT_EQ(g_local_after.tm_sec, 1);
    EXPECT_EQ(g_bad_set, -1);
    EXPECT_EQ(g_null_get, -1);
    // The time of day is the same clock: it starts at --start-time and moves
    // when the local time is set.
    EXPECT_EQ(g_time_after, 1798761600ul) << "2027-01-01T00:00:00Z";
    EXPECT_EQ(g_tv_after.tv_sec, 1798761600);
    // 1798761600 plus the 181 days of January to June (15638400 s) is 1814400000, plus the 1 s
    // past midnight.
    EXPECT_EQ(g_time_moved, 1814400001ul) << "2027-07-01T00:00:01Z";
    // An unreadable --start-time is refused with status 2.
    EXPECT_EQ(run({"--start-time", "yesterday"}, clock_app), 2);
}

// --- serial ports without an attachment -----------------------------------

struct SerialResults {
    // Return codes from serial_app, checked after the session.
    int write, write_bad_port, read, read_bad_port, set_bad, set_ok, get_ok, printf_rc, usb_write, usb_read;
    int rx_status, vbus, control_close, write_closed, control_open;
    KVuartConfiguration got;
} g_serial;

void serial_app(void *table) {
    get_kAPI(table);
    SerialResults &r = g_serial;
    unsigned char buf[8];
    // With nothing attached, a write reports all 7 bytes and a read returns 0; port 7 and
    // KV_UART_MAX are refused with -1.
    r.write = kAPI_UartWrite(KV_UART2, (UINT8 *)"dropped", 7);
    r.write_bad_port = kAPI_UartWrite(static_cast<KV_Uart_Port_Number>(7), (UINT8 *)"x", 1);
    r.read = kAPI_UartRead(KV_UART2, buf, sizeof buf);
    r.read_bad_port = kAPI_UartRead(KV_UART_MAX, buf, sizeof buf);
    KVuartConfiguration c{};
    // 12345 is not one of the rates the enumeration names, so the set fails; 9600 baud with 7 data
    // bits and even parity is then set on KV_UART3 and read back.
    c.BaudRate = static_cast<KV_UART_BaudRates>(12345);
    c.DataBits = KV_UART_WORD_LEN_8;
    r.set_bad = kAPI_UartSetConfig(KV_UART, &c);
    c.BaudRate = KV_UART_BAUD_9600;
    c.DataBits = KV_UART_WORD_LEN_7;
    c.ParityBit = KV_UART_EVEN_PARITY_SELECT;
    r.set_ok = kAPI_UartSetConfig(KV_UART3, &c);
    r.get_ok = kAPI_UartGetConfig(KV_UART3, &r.got);
    // With nothing attached, printf still returns OK.
    r.printf_rc = kAPI_UartPrintf("%d %s\n", 42, "lost");
    r.rx_status = kAPI_UartRxStatus(KV_UART, 0);
    r.vbus = kAPI_UsbVbusDetect();
    // With no USB attached VBUS reads low, a write takes all 3 bytes and a read returns 0.
    r.usb_write = kAPI_UsbVcomWrite((unsigned char *)"abc", 3);
    r.usb_read = kAPI_UsbVcomRead(buf, sizeof buf);
    // A write to the closed port returns -1, and opening it again succeeds.
    r.control_close = kAPI_UartControl(KV_UART, KV_UART_CLOSE);
    r.write_closed = kAPI_UartWrite(KV_UART, (UINT8 *)"x", 1);
    r.control_open = kAPI_UartControl(KV_UART, KV_UART_OPEN);
}

TEST_F(SimDevices, UnattachedPortsDropWhatIsWrittenAndNeverReceive) {
    ASSERT_EQ(run({}, serial_app), 0);
    const SerialResults &r = g_serial;
    EXPECT_EQ(r.write, 7);
    EXPECT_EQ(r.write_bad_port, -1);
    EXPECT_EQ(r.read, 0);
    EXPECT_EQ(r.read_bad_port, -1);
    EXPECT_EQ(static_cast<signed char>(r.set_bad), KV_UART_RETURN_CODE_ERROR);
    EXPECT_EQ(r.set_ok, KV_UART_RETURN_CODE_OK);
    EXPECT_EQ(r.get_ok, KV_UART_RETURN_CODE_OK);
    EXPECT_EQ(r.got.BaudRate, KV_UART_BAUD_9600);
    EXPECT_EQ(r.got.DataBits, KV_UART_WORD_LEN_7);
    EXPECT_EQ(r.got.ParityBit, KV_UART_EVEN_PARITY_SELECT);
    EXPECT_EQ(r.printf_rc, KV_UART_RETURN_CODE_OK);
    EXPECT_EQ(r.rx_status, KV_UART_RX_IDEL);
    EXPECT_EQ(r.vbus, USB_VBUS_LOW);
    EXPECT_EQ(r.usb_write, 3);
    EXPECT_EQ(r.usb_read, 0);
    EXPECT_EQ(r.control_close, KV_UART_RETURN_CODE_OK);
    EXPECT_EQ(r.write_closed, -1);
    EXPECT_EQ(r.control_open, KV_UART_RETURN_CODE_OK);
    // Each of these options is refused with status 2; 99999 is above 65535.
    EXPECT_EQ(run({"--uart", "4=pty"}, serial_app), 2);
    EXPECT_EQ(run({"--uart", "1=serial"}, serial_app), 2);
    EXPECT_EQ(run({"--usb", "tcp:99999"}, serial_app), 2);
}

// --- scripted serial input ---------------------------------------------------

struct ScriptArrival {
    // One chunk read from KV_UART2: the boot it came in, the tick within that boot, and the bytes.
    unsigned boot;
    unsigned tick;  // of its boot
    std::string bytes;
    // EXPECT_EQ on the vectors compares arrivals field by field.
    bool operator==(const ScriptArrival &o) const { return boot == o.boot && tick == o.tick && bytes == o.bytes; }
};
std::vector<ScriptArrival> g_script_arrivals;
unsigned g_script_boot;
int g_write_closed;
kMsgQRef g_script_queue;

// Only queues the port number; the application's loop does the read and the echo.
void script_port_callback(KV_Uart_Port_Number port, void *) {
    KAV_MSG_T m{};
    m.msg_id = port;
    kAPI_MsgQSend(g_script_queue, &m);
}

// Echoes what comes on KV_UART2 (announced through the plain callback);
// "reset" resets, "close" closes the port for 1 s, "end" ends.
void script_port_app(void *table) {
    get_kAPI(table);
    ++g_script_boot;
    // A fresh queue each boot, holding up to 8 messages of one KAV_MSG_T each.
    kAPI_MsgQCreate(&g_script_queue, nullptr, sizeof(KAV_MSG_T), 8, 0);
    kAPI_UartRegisterCallback(KV_UART2, script_port_callback);
    for (;;) {
        KAV_MSG_T m;
        // Any result other than KV_SUCCESS ends the application.
        if (kAPI_MsgQRecv(g_script_queue, &m, 0xFFFFFFFFu) != KV_SUCCESS) return;
        unsigned char buf[64];
        // At most 64 bytes per arrival; a negative count gives empty text.
        const int n = kAPI_UartRead(KV_UART2, buf, sizeof buf);
        const std::string text(reinterpret_cast<char *>(buf), n > 0 ? static_cast<std::size_t>(n) : 0);
        g_script_arrivals.push_back({g_script_boot, kAPI_GetTicks(), text});
        kAPI_UartWrite(KV_UART2, buf, static_cast<UINT32>(text.size()));
        if (text == "reset") kAPI_SysReset();
        if (text == "end") return;
        // The port stays closed for 200 ticks (1 s); the write in between must return -1.
        if (text == "close") {
            kAPI_UartControl(KV_UART2, KV_UART_CLOSE);
            kAPI_TaskSleep(200);
            g_write_closed = kAPI_UartWrite(KV_UART2, buf, 1);
            kAPI_UartControl(KV_UART2, KV_UART_OPEN);
        }
    }
}

TEST_F(SimDevices, SerialScriptGoesOnThroughAResetAndIsRecorded) {
    const std::string script = dir_ + "/uart2.txt";
    const std::string record = dir_ + "/uart2.rec";
    std::ofstream(script) << "at 1s \"one\"\n"
                             "at 2s \"reset\"\n"
                             "at 3s \"two\"\n"
                             "at 4s \"close\"\n"
                             "at 4500ms \"held\"   # while the port is closed\n"
                             "at 6s \"end\"\n";
    // The earlier content must be replaced, not appended to, as the expected record shows.
    std::ofstream(record) << "an earlier run's record\n";
    g_script_arrivals.clear();
    g_script_boot = 0;
    g_write_closed = 0;
    // --uart 2=script: feeds the script's lines to KV_UART2 at their run times, and --uart-record
    // 2= writes what arrived.
    ASSERT_EQ(run({"--uart", "2=script:" + script, "--uart-record", "2=" + record}, script_port_app), 0);
    // Boot 2 starts at 2 s of the run; "held" is announced when the port opens
    // again, 200 ticks after "close".
    EXPECT_EQ(g_script_arrivals, (std::vector<ScriptArrival>{{1, 200, "one"}, {1, 400, "reset"}, {2, 200, "two"},
                                     {2, 400, "close"}, {2, 600, "held"}, {2, 800, "end"}}));
    // The write while the port was closed was refused.
    EXPECT_EQ(g_write_closed, -1);
    // Times are run times in ms of delivery: "held", scripted at 4.5 s, is recorded at 5000 ms,
    // when the port opened again.
    EXPECT_EQ(read_host(record),
        "at 1000ms \"one\"\n"
        "at 2000ms \"reset\"\n"
        "at 3000ms \"two\"\n"
        "at 4000ms \"close\"\n"
        "at 5000ms \"held\"\n"
        "at 6000ms \"end\"\n");
}

}  // namespace
