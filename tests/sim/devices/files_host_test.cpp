// The file store on a host directory: the module's file operations, the
// capacity, and the sandbox that keeps everything inside the root.
// 64-bit file offsets and inode numbers in the 32-bit build as well (the
// host's directories may hold inode numbers that do not fit 32 bits).
#define _FILE_OFFSET_BITS 64

#include "files_host.h"

#include <gtest/gtest.h>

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
#include <unistd.h>
#include <vector>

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
    ASSERT_TRUE(fs_.open_root(root_, 10000, error)) << error;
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
  while (const FileStore::Entry *x = fs_.readdir(d)) seen.push_back(x->name + (x->type == FileStore::kDir ? "/" : ""));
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
  EXPECT_EQ(fs_.capacity(), 10000u);
  EXPECT_EQ(fs_.free_bytes(), 10000u);
  const std::string k(1000, 'k');
  const int h = fs_.fopen("big", "w");
  for (int i = 0; i < 6; ++i) ASSERT_EQ(fs_.fwrite(k.data(), 1, k.size(), h), k.size());
  EXPECT_EQ(fs_.used(), 6000u);
  // Rewriting in place takes no space.
  ASSERT_EQ(fs_.fseek(h, 0, 0), 0);
  EXPECT_EQ(fs_.fwrite(k.data(), 1, k.size(), h), k.size());
  EXPECT_EQ(fs_.used(), 6000u);
  fs_.fclose(h);
  // A second file fills the rest: whole items that fit, then nothing.
  const int g = fs_.fopen("more", "w");
  EXPECT_EQ(fs_.fwrite(k.data(), 1000, 1, g), 1u);
  const std::string five(5000, 'f');
  EXPECT_EQ(fs_.fwrite(five.data(), 1, five.size(), g), 3000u);
  EXPECT_EQ(fs_.free_bytes(), 0u);
  EXPECT_EQ(fs_.fwrite(k.data(), 1, 1, g), 0u);
  EXPECT_EQ(fs_.ftruncate(g, 5000), -1) << "growing by truncate takes space too";
  fs_.fclose(g);
  EXPECT_EQ(read_host(root_ + "/more").size(), 4000u);
  // Space comes back by removing, truncating and overwriting with "w".
  EXPECT_EQ(fs_.remove("more"), 0);
  EXPECT_EQ(fs_.free_bytes(), 4000u);
  EXPECT_EQ(put("big", "x"), 1);
  EXPECT_EQ(fs_.used(), 1u);
  EXPECT_EQ(put("b2", k), 1000);
  EXPECT_EQ(fs_.rename("b2", "big"), 0) << "replaces big";
  EXPECT_EQ(fs_.used(), 1000u);
  // What a previous run left counts when the root opens again.
  std::string error;
  ASSERT_TRUE(fs_.open_root(root_, 10000, error));
  EXPECT_EQ(fs_.used(), 1000u);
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
      "../outside/secret", "/../outside/secret", "inner/../../outside/secret", "../../../../../../../" + abs_secret,
      "dirlink/secret", "abslink/secret", "filelink", "dangling", "inner/../dirlink/secret",
      abs_secret, abs_new, "../outside/new", "dirlink/new", "abslink/new", "../outside", "dirlink",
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
  for (const char *to : {"../outside/mine", "dirlink/mine", "abslink/mine"}) EXPECT_EQ(fs_.rename("mine", to), -1) << to;
  for (const char *p : {"../outside/secret", "dirlink/secret", "abslink/secret", "../outside"}) EXPECT_EQ(fs_.remove(p), -1) << p;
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
