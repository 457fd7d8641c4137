// The file store on a host directory: the module's file operations, the
// capacity, and the sandbox that keeps everything inside the root.
// 64-bit file offsets and inode numbers in the 32-bit build as well (the
// host's directories may hold inode numbers that do not fit 32 bits).
#define _FILE_OFFSET_BITS 64

#include "files_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using kavron::sim::AddressArena;
using kavron::sim::FileStore;

namespace {

std::string read_host(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every name below `dir` with its kind and contents, to compare before and after.
void snapshot(const std::string &dir, std::vector<std::string> &out) {
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return;
    std::vector<std::string> names;
    while (dirent *e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const auto &n : names) {
        const std::string p = dir + "/" + n;
        struct stat st;
        lstat(p.c_str(), &st);
        if (S_ISDIR(st.st_mode)) {
            out.push_back("dir " + p);
            snapshot(p, out);
        } else {
            out.push_back("file " + p + " mode " + std::to_string(st.st_mode) + " = " + read_host(p));
        }
    }
}

// Sixteen blocks of 4 KiB.
constexpr std::uint64_t kBlock = 4096;
constexpr std::uint64_t kCapacity = 16 * kBlock;

class FileStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kavron-fs-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        base_ = tmpl;
        root_ = base_ + "/root";
        outside_ = base_ + "/outside";
        ASSERT_EQ(mkdir(outside_.c_str(), 0755), 0);
        std::ofstream(outside_ + "/secret") << "keep out";
        std::string error;
        ASSERT_TRUE(fs_.open_root(root_, kCapacity, error)) << error;
    }
    void TearDown() override {
        fs_.close_root();
        std::string cmd = "chmod -R u+w '" + base_ + "' && rm -rf '" + base_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    int put(const char *path, const std::string &data) {
        const int h = fs_.fopen(path, "w");
        if (h < 0) return -1;
        const std::size_t n = fs_.fwrite(data.data(), 1, data.size(), h);
        fs_.fclose(h);
        return static_cast<int>(n);
    }
    std::string get(const char *path) {
        const int h = fs_.fopen(path, "r");
        if (h < 0) return "<none>";
        char buf[256];
        const std::size_t n = fs_.fread(buf, 1, sizeof buf, h);
        fs_.fclose(h);
        return std::string(buf, n);
    }
    std::string base_, root_, outside_;
    FileStore fs_;
};

TEST_F(FileStoreTest, WriteReadSeekAppendTruncate) {
    const int h = fs_.fopen("/log.txt", "w+");
    ASSERT_GT(h, 0);
    EXPECT_EQ(fs_.fwrite("hello world", 1, 11, h), 11u);
    EXPECT_EQ(fs_.ftell(h), 11);
    EXPECT_EQ(fs_.fsize(h), 11);
    EXPECT_EQ(fs_.fseek(h, 6, 0), 0);
    char buf[16] = {};
    EXPECT_EQ(fs_.fread(buf, 1, sizeof buf, h), 5u);
    EXPECT_STREQ(buf, "world");
    EXPECT_EQ(fs_.fseek(h, -5, 2), 0);
    EXPECT_EQ(fs_.fwrite("W", 1, 1, h), 1u);
    EXPECT_EQ(fs_.fseek(h, -1, 0), -1) << "before the start";
    EXPECT_EQ(fs_.fseek(h, 0, 7), -1) << "no such origin";
    EXPECT_EQ(fs_.ftruncate(h, 5), 0);
    EXPECT_EQ(fs_.fsize(h), 5);
    EXPECT_EQ(fs_.fsync(h), 0);
    EXPECT_EQ(fs_.fclose(h), 0);
    EXPECT_EQ(read_host(root_ + "/log.txt"), "hello");

    // Append mode writes at the end wherever the position is; "r" cannot write.
    const int a = fs_.fopen("log.txt", "a+");
    ASSERT_GT(a, 0);
    EXPECT_EQ(fs_.fseek(a, 0, 0), 0);
    EXPECT_EQ(fs_.fwrite("!!", 1, 2, a), 2u);
    fs_.fclose(a);
    EXPECT_EQ(get("log.txt"), "hello!!");
    const int r = fs_.fopen("log.txt", "rb");
    EXPECT_EQ(fs_.fwrite("x", 1, 1, r), 0u);
    fs_.fclose(r);
    // Whole items: 7 bytes are three items of 2.
    const int i = fs_.fopen("log.txt", "r");
    char items[8];
    EXPECT_EQ(fs_.fread(items, 2, 4, i), 3u);
    fs_.fclose(i);
}

// Offsets at the limits of a 64-bit long, from every origin of a file
// neither empty nor at its start: refused, the position kept.
TEST_F(FileStoreTest, SeekToOffsetsAtTheLimitsFailsAndKeepsThePosition) {
    const int h = fs_.fopen("/edge.txt", "w+");
    ASSERT_GT(h, 0);
    ASSERT_EQ(fs_.fwrite("0123456789", 1, 10, h), 10u);
    ASSERT_EQ(fs_.fseek(h, 4, 0), 0);
    const std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    const std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    const struct {
        std::int64_t offset;
        int whence;
    } cases[] = {{kMax, 0}, {kMax, 1}, {kMax, 2}, {kMax - 3, 1}, {kMin, 0}, {kMin, 1}, {kMin, 2}, {-5, 1}, {-11, 2}};
    for (const auto &c : cases) {
        EXPECT_EQ(fs_.fseek(h, c.offset, c.whence), -1) << c.offset << " from origin " << c.whence;
        EXPECT_EQ(fs_.ftell(h), 4) << c.offset << " from origin " << c.whence;
    }
    EXPECT_EQ(fs_.fseek(h, -10, 2), 0) << "to the start from the end";
    EXPECT_EQ(fs_.ftell(h), 0);
    fs_.fclose(h);
}

TEST_F(FileStoreTest, OpenModesAndMissingFiles) {
    EXPECT_EQ(fs_.fopen("missing", "r"), -1);
    EXPECT_EQ(fs_.fopen("missing", "r+"), -1);
    EXPECT_EQ(fs_.fopen("nodir/file", "w"), -1);
    for (const char *bad : {"", "x", "rw", "r+x", "wq"}) EXPECT_EQ(fs_.fopen("f", bad), -1) << bad;
    EXPECT_EQ(fs_.fopen("f", nullptr), -1);
    EXPECT_EQ(fs_.fopen(nullptr, "w"), -1);
    EXPECT_EQ(fs_.fopen("", "w"), -1);
    EXPECT_EQ(fs_.fopen("/", "w"), -1);
    ASSERT_EQ(fs_.mkdir("d"), 0);
    EXPECT_EQ(fs_.fopen("d", "r"), -1) << "a directory is not a file";
    EXPECT_EQ(put("f", "abc"), 3);
    EXPECT_EQ(put("f", "x"), 1) << "w truncates";
    EXPECT_EQ(get("f"), "x");
}

TEST_F(FileStoreTest, BadHandlesFailWithoutHarm) {
    const int h = fs_.fopen("f", "w");
    ASSERT_GT(h, 0);
    ASSERT_EQ(fs_.fclose(h), 0);
    char buf[4];
    for (int bad : {h, 0, -1, 12345}) {
        EXPECT_EQ(fs_.fclose(bad), -1);
        EXPECT_EQ(fs_.fread(buf, 1, 4, bad), 0u);
        EXPECT_EQ(fs_.fwrite(buf, 1, 4, bad), 0u);
        EXPECT_EQ(fs_.fseek(bad, 0, 0), -1);
        EXPECT_EQ(fs_.ftell(bad), -1);
        EXPECT_EQ(fs_.fsize(bad), -1);
        EXPECT_EQ(fs_.fsync(bad), -1);
        EXPECT_EQ(fs_.ftruncate(bad, 0), -1);
        EXPECT_EQ(fs_.closedir(bad), -1);
        EXPECT_EQ(fs_.readdir(bad), nullptr);
        EXPECT_EQ(fs_.seekdir(bad, 0), -1);
        EXPECT_EQ(fs_.telldir(bad), -1);
    }
}

TEST_F(FileStoreTest, DirectoriesNamesAndListing) {
    ASSERT_EQ(fs_.mkdir("/logs"), 0);
    EXPECT_EQ(fs_.mkdir("logs"), -1) << "exists";
    EXPECT_EQ(put("logs/b.txt", "bb"), 2);
    EXPECT_EQ(put("/logs/./a.txt", "a"), 1);
    ASSERT_EQ(fs_.mkdir("logs/sub"), 0);

    FileStore::Entry e;
    ASSERT_EQ(fs_.stat("logs/b.txt", e), 0);
    EXPECT_EQ(e.type, FileStore::kFile);
    EXPECT_EQ(e.size, 2u);
    EXPECT_EQ(e.name, "b.txt");
    ASSERT_EQ(fs_.stat("logs/sub/..", e), 0);
    EXPECT_EQ(e.type, FileStore::kDir);
    EXPECT_EQ(fs_.stat("logs/none", e), -1);
    EXPECT_EQ(fs_.access("logs/a.txt", 0), 0);
    EXPECT_EQ(fs_.access("logs/none", 0), -1);

    const int d = fs_.opendir("logs");
    ASSERT_GT(d, 0);
    std::vector<std::string> seen;
    while (const FileStore::Entry *x = fs_.readdir(d))
        seen.push_back(x->name + (x->type == FileStore::kDir ? "/" : ""));
    EXPECT_EQ(seen, (std::vector<std::string>{"a.txt", "b.txt", "sub/"}));
    EXPECT_EQ(fs_.telldir(d), 3);
    EXPECT_EQ(fs_.seekdir(d, 1), 0);
    ASSERT_NE(fs_.readdir(d), nullptr);
    EXPECT_EQ(fs_.telldir(d), 2);
    EXPECT_EQ(fs_.seekdir(d, 4), -1);
    EXPECT_EQ(fs_.closedir(d), 0);
    EXPECT_EQ(fs_.opendir("logs/a.txt"), -1);
    EXPECT_EQ(fs_.opendir("nowhere"), -1);
    const int top = fs_.opendir("/");
    ASSERT_GT(top, 0);
    fs_.closedir(top);

    EXPECT_EQ(fs_.rename("logs/a.txt", "logs/sub/c.txt"), 0);
    EXPECT_EQ(get("logs/sub/c.txt"), "a");
    EXPECT_EQ(fs_.rename("logs/none", "x"), -1);
    EXPECT_EQ(fs_.remove("logs"), -1) << "not empty";
    EXPECT_EQ(fs_.remove("logs/sub/c.txt"), 0);
    EXPECT_EQ(fs_.remove("logs/sub"), 0);
    EXPECT_EQ(fs_.remove("logs/sub"), -1);
    EXPECT_EQ(fs_.remove("/"), -1);
}

TEST_F(FileStoreTest, NamesLongerThanTheModuleHoldsAreRefused) {
    const std::string fits(254, 'n'), too_long(255, 'n');
    EXPECT_EQ(put(fits.c_str(), "x"), 1);
    EXPECT_EQ(fs_.fopen(too_long.c_str(), "w"), -1);
    EXPECT_EQ(fs_.mkdir(too_long.c_str()), -1);
    EXPECT_EQ(fs_.rename(fits.c_str(), too_long.c_str()), -1);
    EXPECT_EQ(access((root_ + "/" + too_long).c_str(), F_OK), -1);
}

TEST_F(FileStoreTest, CapacityIsAFullFlash) {
    EXPECT_EQ(fs_.capacity(), kCapacity);
    EXPECT_EQ(fs_.free_bytes(), kCapacity);
    const std::string k(1000, 'k');
    const int h = fs_.fopen("big", "w");
    for (int i = 0; i < 6; ++i) ASSERT_EQ(fs_.fwrite(k.data(), 1, k.size(), h), k.size());
    ASSERT_EQ(fs_.fclose(h), 0);
    EXPECT_EQ(fs_.used(), 2 * kBlock) << "6000 bytes fill two blocks";
    // Rewriting in place takes no space once committed.
    const int r = fs_.fopen("big", "r+");
    EXPECT_EQ(fs_.fwrite(k.data(), 1, k.size(), r), k.size());
    ASSERT_EQ(fs_.fclose(r), 0);
    EXPECT_EQ(fs_.used(), 2 * kBlock);
    EXPECT_EQ(read_host(root_ + "/big").substr(0, 1000), k);
    // A second file fills the rest: whole items that fit, then nothing. While
    // it is written, its new content takes blocks beside the block of the
    // empty file that "w" made.
    const int g = fs_.fopen("more", "w");
    EXPECT_EQ(fs_.used(), 3 * kBlock);
    const std::string lots(60000, 'f');
    EXPECT_EQ(fs_.fwrite(k.data(), 1000, 1, g), 1u);
    EXPECT_EQ(fs_.fwrite(lots.data(), 1000, 60, g), 52u) << "13 blocks hold 53248 bytes: 52 more items";
    EXPECT_EQ(fs_.fwrite(lots.data(), 1, 1000, g), 248u) << "the rest of the last block";
    EXPECT_EQ(fs_.free_bytes(), 0u);
    EXPECT_EQ(fs_.fwrite(k.data(), 1, 1, g), 0u);
    EXPECT_EQ(fs_.ftruncate(g, 14 * kBlock), -1) << "growing by truncate takes space too";
    ASSERT_EQ(fs_.fclose(g), 0);
    EXPECT_EQ(read_host(root_ + "/more").size(), 13 * kBlock);
    EXPECT_EQ(fs_.used(), 15 * kBlock) << "the empty file's block is free again";
    ASSERT_EQ(fs_.mkdir("d"), 0);
    EXPECT_EQ(fs_.mkdir("e"), -1) << "a directory takes a block";
    EXPECT_EQ(fs_.fopen("empty", "w"), -1) << "so does an empty file";
    EXPECT_EQ(fs_.remove("d"), 0);
    // Space comes back by removing, truncating and overwriting with "w".
    EXPECT_EQ(fs_.remove("more"), 0);
    EXPECT_EQ(fs_.free_bytes(), 14 * kBlock);
    EXPECT_EQ(put("big", "x"), 1);
    EXPECT_EQ(fs_.used(), kBlock);
    EXPECT_EQ(put("b2", std::string(kBlock + 1, 'b')), static_cast<int>(kBlock + 1));
    EXPECT_EQ(fs_.rename("b2", "big"), 0) << "replaces big";
    EXPECT_EQ(fs_.used(), 2 * kBlock);
    ASSERT_EQ(fs_.mkdir("d"), 0);
    EXPECT_EQ(fs_.used(), 3 * kBlock);
    // What a previous run left counts when the root opens again.
    std::string error;
    ASSERT_TRUE(fs_.open_root(root_, kCapacity, error));
    EXPECT_EQ(fs_.used(), 3 * kBlock);
    // Capacity is whole blocks.
    ASSERT_TRUE(fs_.open_root(root_, 3 * kBlock + 100, error));
    EXPECT_EQ(fs_.capacity(), 3 * kBlock);
}

TEST_F(FileStoreTest, NothingOutsideTheRootIsReadCreatedOrChanged) {
    ASSERT_EQ(symlink("../outside", (root_ + "/dirlink").c_str()), 0);
    ASSERT_EQ(symlink("../outside/secret", (root_ + "/filelink").c_str()), 0);
    ASSERT_EQ(symlink(outside_.c_str(), (root_ + "/abslink").c_str()), 0);
    ASSERT_EQ(symlink("../outside/new", (root_ + "/dangling").c_str()), 0);
    ASSERT_EQ(fs_.mkdir("inner"), 0);
    std::vector<std::string> before;
    snapshot(outside_, before);

    const std::string abs_secret = outside_ + "/secret";
    const std::string abs_new = outside_ + "/new";
    const std::vector<std::string> escapes = {
        "../outside/secret",
        "/../outside/secret",
        "inner/../../outside/secret",
        "../../../../../../../" + abs_secret,
        "dirlink/secret",
        "abslink/secret",
        "filelink",
        "dangling",
        "inner/../dirlink/secret",
        abs_secret,
        abs_new,
        "../outside/new",
        "dirlink/new",
        "abslink/new",
        "../outside",
        "dirlink",
    };
    for (const std::string &p : escapes) {
        SCOPED_TRACE(p);
        for (const char *mode : {"r", "r+", "w", "a", "w+", "a+"}) EXPECT_EQ(fs_.fopen(p.c_str(), mode), -1) << mode;
        FileStore::Entry e;
        EXPECT_EQ(fs_.stat(p.c_str(), e), -1);
        EXPECT_EQ(fs_.access(p.c_str(), 0), -1);
        EXPECT_EQ(fs_.opendir(p.c_str()), -1);
        EXPECT_EQ(fs_.mkdir((p + "/made").c_str()), -1);
        EXPECT_EQ(fs_.rename(p.c_str(), "inner/took"), -1);
    }
    // A file of the root may not be moved out, nor anything outside be removed.
    EXPECT_EQ(put("mine", "mine"), 4);
    for (const char *to : {"../outside/mine", "dirlink/mine", "abslink/mine"})
        EXPECT_EQ(fs_.rename("mine", to), -1) << to;
    for (const char *p : {"../outside/secret", "dirlink/secret", "abslink/secret", "../outside"})
        EXPECT_EQ(fs_.remove(p), -1) << p;
    EXPECT_EQ(fs_.mkdir("../made"), -1);
    EXPECT_EQ(fs_.mkdir("dirlink/made"), -1);

    std::vector<std::string> after;
    snapshot(outside_, after);
    EXPECT_EQ(after, before);
    EXPECT_EQ(access((base_ + "/made").c_str(), F_OK), -1);
    // The listing of the root shows neither the links nor what they point at.
    const int d = fs_.opendir("/");
    std::vector<std::string> seen;
    while (const FileStore::Entry *x = fs_.readdir(d)) seen.push_back(x->name);
    fs_.closedir(d);
    EXPECT_EQ(seen, (std::vector<std::string>{"inner", "mine"}));
}

}  // namespace

namespace {

// A file of the tree that is also linked from outside (a hard link planted
// before the run) is no file of the module's: it cannot be read, appended
// to, truncated, renamed or removed through the store.
TEST_F(FileStoreTest, FilesSharedWithAPlaceOutsideAreNotPartOfIt) {
    ASSERT_EQ(link((outside_ + "/secret").c_str(), (root_ + "/shared").c_str()), 0);
    std::string error;
    ASSERT_TRUE(fs_.open_root(root_, kCapacity, error));
    EXPECT_EQ(fs_.used(), 0u) << "not counted either";
    for (const char *mode : {"r", "r+", "w", "a", "w+", "a+"}) EXPECT_EQ(fs_.fopen("shared", mode), -1) << mode;
    FileStore::Entry e;
    EXPECT_EQ(fs_.stat("shared", e), -1);
    EXPECT_EQ(fs_.access("shared", 0), -1);
    EXPECT_EQ(fs_.rename("shared", "mine"), -1);
    EXPECT_EQ(fs_.remove("shared"), -1);
    EXPECT_EQ(put("other", "x"), 1);
    EXPECT_EQ(fs_.rename("other", "shared"), -1) << "not replaced either";
    const int d = fs_.opendir("/");
    std::vector<std::string> seen;
    while (const FileStore::Entry *x = fs_.readdir(d)) seen.push_back(x->name);
    fs_.closedir(d);
    EXPECT_EQ(seen, (std::vector<std::string>{"other"}));
    EXPECT_EQ(read_host(outside_ + "/secret"), "keep out");

    // Nor is a root that is itself a symbolic link followed.
    ASSERT_EQ(symlink(outside_.c_str(), (base_ + "/linked").c_str()), 0);
    EXPECT_FALSE(fs_.open_root(base_ + "/linked", kCapacity, error));
    EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
}

// Blocks of 4 KiB as a flash file system allocates them, counted exactly:
// whatever the depth, across renames and removals, and for files that are
// still open.
TEST_F(FileStoreTest, SpaceIsCountedExactlyAtAnyDepth) {
    // A chain of 100 directories with a file of 2 blocks at the bottom, on
    // 128 blocks.
    std::string error;
    ASSERT_TRUE(fs_.open_root(root_, 128 * kBlock, error));
    std::string path;
    for (int i = 0; i < 100; ++i) {
        path += "/d";
        ASSERT_EQ(fs_.mkdir(path.c_str()), 0) << i;
    }
    EXPECT_EQ(put((path + "/deep").c_str(), std::string(kBlock + 1, 'x')), static_cast<int>(kBlock + 1));
    const std::uint64_t tree = 102 * kBlock;
    EXPECT_EQ(fs_.used(), tree);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(fs_.open_root(root_, 128 * kBlock, error));
        EXPECT_EQ(fs_.used(), tree) << "counted when the root opens";
        ASSERT_EQ(fs_.rename("d", round == 0 ? "e" : "d"), 0);
        EXPECT_EQ(fs_.used(), tree) << "a rename changes nothing";
        ASSERT_EQ(fs_.rename(round == 0 ? "e" : "d", "d"), 0);
    }
    // Only what fits the rest: 26 blocks, one of them the new file's own
    // while its content is written beside it.
    const std::string more(27 * kBlock, 'm');
    EXPECT_EQ(put("m", more), static_cast<int>(25 * kBlock));
    EXPECT_EQ(fs_.free_bytes(), kBlock);
}

TEST_F(FileStoreTest, AFileRemovedWhileOpenLeavesNothingCounted) {
    const std::uint64_t before = fs_.used();
    struct Case {
        const char *name;
        const char *mode;
        bool replace;
    };
    for (const Case &c : {Case{"new", "w", false}, Case{"old", "r+", false}, Case{"old", "a", false},
             Case{"old", "w", true}, Case{"old", "a", true}}) {
        SCOPED_TRACE(std::string(c.mode) + (c.replace ? " replaced" : " removed"));
        if (std::strcmp(c.name, "old") == 0) {
            ASSERT_EQ(put("old", "old"), 3);
        }
        const int h = fs_.fopen(c.name, c.mode);
        ASSERT_GT(h, 0);
        if (c.replace) {
            ASSERT_EQ(put("other", "other"), 5);
            ASSERT_EQ(fs_.rename("other", c.name), 0);
        } else {
            ASSERT_EQ(fs_.remove(c.name), 0);
        }
        const std::string data(3 * kBlock, 'w');
        EXPECT_EQ(fs_.fwrite(data.data(), 1, data.size(), h), data.size()) << "the handle still works";
        EXPECT_EQ(fs_.fclose(h), 0);
        if (c.replace) {
            EXPECT_EQ(get(c.name), "other") << "the replacement stays";
            EXPECT_EQ(fs_.remove(c.name), 0);
        } else {
            FileStore::Entry e;
            EXPECT_EQ(fs_.stat(c.name, e), -1) << "not made again";
        }
        EXPECT_EQ(fs_.used(), before);
        std::string error;
        ASSERT_TRUE(fs_.open_root(root_, kCapacity, error));
        EXPECT_EQ(fs_.used(), before) << "and the host directory agrees";
    }
}

TEST_F(FileStoreTest, EveryFileTakesABlockHoweverSmall) {
    // Sixteen blocks: fifteen empty files and a directory, then nothing more.
    for (int i = 0; i < 15; ++i) {
        const int h = fs_.fopen(("f" + std::to_string(i)).c_str(), i % 2 == 0 ? "w" : "a");
        ASSERT_GT(h, 0) << i;
        if (i % 3 == 0) {
            EXPECT_EQ(fs_.fwrite("z", 1, 1, h), 1u);
        }
        ASSERT_EQ(fs_.fclose(h), 0);
    }
    ASSERT_EQ(fs_.mkdir("dir"), 0);
    EXPECT_EQ(fs_.free_bytes(), 0u);
    EXPECT_EQ(fs_.fopen("one-more", "w"), -1);
    EXPECT_EQ(fs_.mkdir("dir/sub"), -1);
    EXPECT_EQ(access((root_ + "/one-more").c_str(), F_OK), -1);
    EXPECT_EQ(fs_.remove("f0"), 0);
    EXPECT_EQ(fs_.free_bytes(), kBlock);
}

// Names of the store's own, and everything in the root that is hidden.
std::vector<std::string> host_names(const std::string &dir) {
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    while (dirent *e = d != nullptr ? readdir(d) : nullptr)
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    if (d != nullptr) closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// Copy-on-write: the old content stays, on the host's disk too, until the
// handle commits (close or sync); uncommitted content is dropped when every
// handle is forgotten (a restart) and when a killed run left it behind.
TEST_F(FileStoreTest, NewContentReplacesTheOldOnlyAtCommit) {
    ASSERT_EQ(put("cfg", "old content"), 11);
    struct Case {
        const char *mode;
        const char *write;
        std::int64_t seek;
        const char *now;
    };
    for (const Case &c : {Case{"w", "new", 0, "new"}, Case{"w+", "new", 0, "new"}, Case{"r+", "NEW", 0, "NEW content"},
             Case{"r+", "!", 11, "old content!"}}) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(put("cfg", "old content"), 11);
        const int h = fs_.fopen("cfg", c.mode);
        ASSERT_GT(h, 0);
        ASSERT_EQ(fs_.fseek(h, c.seek, 0), 0);
        ASSERT_EQ(fs_.fwrite(c.write, 1, std::strlen(c.write), h), std::strlen(c.write));
        EXPECT_EQ(read_host(root_ + "/cfg"), "old content") << "nothing on disk yet";
        EXPECT_EQ(get("cfg"), "old content") << "another handle reads what is committed";
        EXPECT_EQ(fs_.fsize(h), static_cast<std::int64_t>(std::strlen(c.now))) << "the handle sees its own writes";
        if (std::strchr(c.mode, '+') != nullptr) {
            char buf[32] = {};
            ASSERT_EQ(fs_.fseek(h, 0, 0), 0);
            EXPECT_EQ(fs_.fread(buf, 1, sizeof buf - 1, h), std::strlen(c.now));
            EXPECT_STREQ(buf, c.now);
        }
        const int reader = fs_.fopen("cfg", "r");
        ASSERT_EQ(fs_.fsync(h), 0);
        EXPECT_EQ(read_host(root_ + "/cfg"), c.now) << "committed by sync";
        char buf[32] = {};
        EXPECT_EQ(fs_.fread(buf, 1, sizeof buf - 1, reader), std::strlen(c.now)) << "open handles read it from now on";
        EXPECT_STREQ(buf, c.now);
        fs_.fclose(reader);
        // Written after the sync: pending again until the close.
        ASSERT_EQ(fs_.fseek(h, 0, 0), 0);
        ASSERT_EQ(fs_.fwrite("X", 1, 1, h), 1u);
        EXPECT_EQ(read_host(root_ + "/cfg"), c.now);
        ASSERT_EQ(fs_.fclose(h), 0);
        EXPECT_EQ(read_host(root_ + "/cfg"), "X" + std::string(c.now).substr(1));
    }
    EXPECT_EQ(host_names(root_), (std::vector<std::string>{"cfg"})) << "nothing else left on the host";

    // A restart forgets the handles: what they did not commit is gone.
    ASSERT_EQ(put("cfg", "old content"), 11);
    const std::uint64_t used = fs_.used();
    const int w = fs_.fopen("cfg", "w");
    const int n = fs_.fopen("fresh", "w");
    const std::string big(2 * kBlock, 'b');
    ASSERT_EQ(fs_.fwrite(big.data(), 1, big.size(), w), big.size());
    ASSERT_EQ(fs_.fwrite("n", 1, 1, n), 1u);
    fs_.close_all();
    EXPECT_EQ(get("cfg"), "old content");
    EXPECT_EQ(get("fresh"), "") << "the name was made at open, empty";
    EXPECT_EQ(fs_.used(), used + kBlock);
    EXPECT_EQ(host_names(root_), (std::vector<std::string>{"cfg", "fresh"}));

    // A killed run leaves its uncommitted content behind: it is removed, and
    // never counted, listed or reachable. That of a process still running (a
    // second simulator on the same root) is left alone.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    const std::string own = std::string(FileStore::kPendingPrefix) + std::to_string(child) + "-1";
    const std::string left = root_ + "/" + own;
    const std::string live = root_ + "/" + FileStore::kPendingPrefix + std::to_string(getppid()) + "-1";
    std::ofstream(left) << "half written";
    std::ofstream(live) << "being written";
    std::string error;
    ASSERT_TRUE(fs_.open_root(root_, kCapacity, error));
    EXPECT_EQ(access(left.c_str(), F_OK), -1);
    EXPECT_EQ(read_host(live), "being written");
    EXPECT_EQ(fs_.used(), used + kBlock);
    std::ofstream(left) << "half written";
    EXPECT_EQ(fs_.fopen(own.c_str(), "r"), -1);
    EXPECT_EQ(fs_.fopen(own.c_str(), "w"), -1);
    EXPECT_EQ(fs_.mkdir(("sub/" + own).c_str()), -1);
    const int d = fs_.opendir("/");
    std::vector<std::string> seen;
    while (const FileStore::Entry *x = fs_.readdir(d)) seen.push_back(x->name);
    fs_.closedir(d);
    EXPECT_EQ(seen, (std::vector<std::string>{"cfg", "fresh"}));
}

// Appending adds each write to the file at once, so that every record
// already written survives whatever comes next; ftruncate still waits for the
// commit. A handle follows its file through renames.
TEST_F(FileStoreTest, AppendsAreCommittedAtOnceAndHandlesFollowRenames) {
    ASSERT_EQ(fs_.mkdir("logs"), 0);
    const int h = fs_.fopen("logs/run.log", "a+");
    ASSERT_GT(h, 0);
    ASSERT_EQ(fs_.fwrite("one\n", 1, 4, h), 4u);
    EXPECT_EQ(read_host(root_ + "/logs/run.log"), "one\n");
    ASSERT_EQ(fs_.rename("logs", "old-logs"), 0);
    ASSERT_EQ(fs_.fwrite("two\n", 1, 4, h), 4u);
    EXPECT_EQ(read_host(root_ + "/old-logs/run.log"), "one\ntwo\n");
    ASSERT_EQ(fs_.ftruncate(h, 4), 0);
    EXPECT_EQ(fs_.fsize(h), 4);
    EXPECT_EQ(read_host(root_ + "/old-logs/run.log"), "one\ntwo\n") << "truncation waits for the commit";
    ASSERT_EQ(fs_.fwrite("2\n", 1, 2, h), 2u);
    ASSERT_EQ(fs_.rename("old-logs/run.log", "run.log"), 0);
    ASSERT_EQ(fs_.fclose(h), 0);
    EXPECT_EQ(read_host(root_ + "/run.log"), "one\n2\n");
    EXPECT_EQ(host_names(root_ + "/old-logs"), std::vector<std::string>{});
    EXPECT_EQ(fs_.used(), 2 * kBlock);
}

// The records' addresses: never handed out twice, even once every record
// was given back; the reserve running out is a failure, not a reuse.
TEST(AddressArenaTest, AnAddressIsNeverHandedOutTwice) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    AddressArena arena(2 * page);
    std::vector<unsigned char *> seen;
    for (int round = 0;; ++round) {
        auto *p = static_cast<unsigned char *>(arena.take(round % 2 == 0 ? 60 : 312));
        if (p == nullptr) break;
        ASSERT_LT(seen.size(), 2 * page / 16) << "more records than the reserve holds";
        for (std::size_t i = 0; i < (round % 2 == 0 ? 60u : 312u); ++i) ASSERT_EQ(p[i], 0) << "zeroed";
        std::memset(p, 0xAB, round % 2 == 0 ? 60 : 312);  // writable
        seen.push_back(p);
        arena.give_back(p, round % 2 == 0 ? 60 : 312);  // at once: its address stays taken
    }
    EXPECT_GT(seen.size(), 10u);
    std::vector<unsigned char *> sorted = seen;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    EXPECT_EQ(arena.take(312), nullptr) << "used up, nothing reused";
}

}  // namespace
