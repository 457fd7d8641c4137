// Host side of the simulated file system: every name is resolved below the
// root directory's descriptor, one component at a time, never following a
// symbolic link (see files_host.h).
// 64-bit file offsets and inode numbers in the 32-bit build as well (the
// host's directories may hold inode numbers that do not fit 32 bits).
#define _FILE_OFFSET_BITS 64

#include "files_host.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kavron::sim {

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int kMaxDepth = 64;

// Splits a module path into its names, resolving "." and ".." by name.
// False when it climbs above the root, holds an empty path or a name that is
// too long.
bool split_path(const char *path, std::vector<std::string> &out) {
  out.clear();
  if (path == nullptr || *path == '\0') return false;
  const char *p = path;
  while (*p != '\0') {
    while (*p == '/') ++p;
    const char *start = p;
    while (*p != '\0' && *p != '/') ++p;
    const std::size_t len = static_cast<std::size_t>(p - start);
    if (len == 0) break;
    if (len > FileStore::kMaxName) return false;
    std::string name(start, len);
    if (name == ".") continue;
    if (name == "..") {
      if (out.empty()) return false;
      out.pop_back();
      continue;
    }
    out.push_back(std::move(name));
  }
  return true;
}

bool parse_mode(const char *mode, int &flags, bool &append, bool &readable, bool &writable) {
  if (mode == nullptr || mode[0] == '\0') return false;
  bool plus = false;
  for (const char *m = mode + 1; *m != '\0'; ++m) {
    if (*m == '+') plus = true;
    else if (*m != 'b' && *m != 't') return false;
  }
  append = false;
  switch (mode[0]) {
    case 'r': flags = plus ? O_RDWR : O_RDONLY; readable = true; writable = plus; break;
    case 'w': flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; readable = plus; writable = true; break;
    case 'a': flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT; readable = plus; writable = true; append = true; break;
    default: return false;
  }
  return true;
}

}  // namespace

FileStore::~FileStore() { close_root(); }

bool FileStore::open_root(const std::string &root, std::uint64_t capacity, std::string &error) {
  close_root();
  if (::mkdir(root.c_str(), 0755) != 0 && errno != EEXIST) {
    error = "cannot create " + root + ": " + std::strerror(errno);
    return false;
  }
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open " + root + ": " + std::strerror(errno);
    return false;
  }
  root_fd_ = fd;
  capacity_ = capacity;
  recount();
  return true;
}

void FileStore::close_all() {
  for (auto &f : files_) ::close(f.second.fd);
  files_.clear();
  dirs_.clear();
}

void FileStore::close_root() {
  close_all();
  if (root_fd_ >= 0) ::close(root_fd_);
  root_fd_ = -1;
  used_ = 0;
  next_handle_ = 1;
}

int FileStore::parent_of(const char *path, std::string &leaf) {
  std::vector<std::string> names;
  if (root_fd_ < 0 || !split_path(path, names)) return -1;
  int dir = ::openat(root_fd_, ".", kDirFlags);
  if (dir < 0) return -1;
  leaf.clear();
  if (names.empty()) return dir;
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    const int next = ::openat(dir, names[i].c_str(), kDirFlags);
    ::close(dir);
    if (next < 0) return -1;
    dir = next;
  }
  leaf = names.back();
  return dir;
}

std::uint64_t FileStore::sum_tree(int dirfd, int depth) {
  if (depth > kMaxDepth) return 0;
  const int fd = ::openat(dirfd, ".", kDirFlags);
  if (fd < 0) return 0;
  DIR *d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return 0;
  }
  std::uint64_t sum = 0;
  while (const dirent *e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    struct stat st;
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      sum += static_cast<std::uint64_t>(st.st_size);
    } else if (S_ISDIR(st.st_mode)) {
      const int sub = ::openat(fd, e->d_name, kDirFlags);
      if (sub >= 0) {
        sum += sum_tree(sub, depth + 1);
        ::close(sub);
      }
    }
  }
  ::closedir(d);
  return sum;
}

void FileStore::recount() { used_ = root_fd_ >= 0 ? sum_tree(root_fd_, 0) : 0; }

FileStore::File *FileStore::file(int h) {
  auto it = files_.find(h);
  return it == files_.end() ? nullptr : &it->second;
}

int FileStore::fopen(const char *path, const char *mode) {
  int flags = 0;
  bool append = false, readable = false, writable = false;
  if (!parse_mode(mode, flags, append, readable, writable)) return -1;
  std::string leaf;
  const int dir = parent_of(path, leaf);
  if (dir < 0) return -1;
  int fd = -1;
  if (!leaf.empty()) {
    struct stat st;
    const bool exists = ::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists || S_ISREG(st.st_mode)) {
      fd = ::openat(dir, leaf.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd >= 0 && exists && (flags & O_TRUNC) != 0) used_ -= std::min<std::uint64_t>(used_, st.st_size);
    }
  }
  ::close(dir);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  const int h = next_handle_++;
  files_[h] = File{fd, append, readable, writable, 0};
  return h;
}

int FileStore::fclose(int h) {
  File *f = file(h);
  if (f == nullptr) return -1;
  ::close(f->fd);
  files_.erase(h);
  return 0;
}

std::size_t FileStore::fread(void *buf, std::size_t size, std::size_t count, int h) {
  File *f = file(h);
  if (f == nullptr || !f->readable || buf == nullptr || size == 0 || count == 0) return 0;
  if (count > SIZE_MAX / size) return 0;
  const std::size_t want = size * count;
  std::size_t got = 0;
  auto *p = static_cast<unsigned char *>(buf);
  while (got < want) {
    const ssize_t n = ::pread(f->fd, p + got, want - got, static_cast<off_t>(f->pos + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Like the C library: whole items count, the position moves over every byte read.
  f->pos += got;
  return got / size;
}

std::size_t FileStore::fwrite(const void *buf, std::size_t size, std::size_t count, int h) {
  File *f = file(h);
  if (f == nullptr || !f->writable || buf == nullptr || size == 0 || count == 0) return 0;
  if (count > SIZE_MAX / size) return 0;
  struct stat st;
  if (::fstat(f->fd, &st) != 0) return 0;
  const std::uint64_t cur = static_cast<std::uint64_t>(st.st_size);
  if (f->append) f->pos = cur;
  // Only growth of the file takes space; a write stops, on whole items, where
  // the file system is full.
  const std::uint64_t limit = cur + free_bytes();
  const std::uint64_t room = f->pos >= limit ? 0 : limit - f->pos;
  const std::size_t items = static_cast<std::size_t>(std::min<std::uint64_t>(count, room / size));
  const std::size_t want = items * size;
  std::size_t done = 0;
  const auto *p = static_cast<const unsigned char *>(buf);
  while (done < want) {
    const ssize_t n = ::pwrite(f->fd, p + done, want - done, static_cast<off_t>(f->pos + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  const std::uint64_t end = f->pos + done;
  if (end > cur) used_ += end - cur;
  f->pos = end;
  return done / size;
}

int FileStore::fseek(int h, std::int64_t offset, int whence) {
  File *f = file(h);
  if (f == nullptr) return -1;
  std::int64_t base = 0;
  if (whence == 1) {
    base = static_cast<std::int64_t>(f->pos);
  } else if (whence == 2) {
    struct stat st;
    if (::fstat(f->fd, &st) != 0) return -1;
    base = st.st_size;
  } else if (whence != 0) {
    return -1;
  }
  // Compared before adding: an offset near the limits of long must not overflow.
  if (offset < -base || offset > INT32_MAX - base) return -1;
  const std::int64_t to = base + offset;
  f->pos = static_cast<std::uint64_t>(to);
  return 0;
}

std::int64_t FileStore::ftell(int h) {
  File *f = file(h);
  return f == nullptr ? -1 : static_cast<std::int64_t>(f->pos);
}

std::int64_t FileStore::fsize(int h) {
  File *f = file(h);
  struct stat st;
  if (f == nullptr || ::fstat(f->fd, &st) != 0) return -1;
  return st.st_size;
}

int FileStore::fsync(int h) {
  File *f = file(h);
  if (f == nullptr) return -1;
  return ::fsync(f->fd) == 0 ? 0 : -1;
}

int FileStore::ftruncate(int h, std::uint64_t length) {
  File *f = file(h);
  struct stat st;
  if (f == nullptr || !f->writable || ::fstat(f->fd, &st) != 0) return -1;
  const std::uint64_t cur = static_cast<std::uint64_t>(st.st_size);
  if (length > cur && length - cur > free_bytes()) return -1;
  if (length > INT32_MAX || ::ftruncate(f->fd, static_cast<off_t>(length)) != 0) return -1;
  if (length > cur) used_ += length - cur;
  else used_ -= std::min<std::uint64_t>(used_, cur - length);
  return 0;
}

int FileStore::mkdir(const char *path) {
  std::string leaf;
  const int dir = parent_of(path, leaf);
  if (dir < 0) return -1;
  const int rc = leaf.empty() ? -1 : ::mkdirat(dir, leaf.c_str(), 0755);
  ::close(dir);
  return rc == 0 ? 0 : -1;
}

int FileStore::remove(const char *path) {
  std::string leaf;
  const int dir = parent_of(path, leaf);
  if (dir < 0) return -1;
  int rc = -1;
  struct stat st;
  if (!leaf.empty() && ::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) {
      rc = ::unlinkat(dir, leaf.c_str(), AT_REMOVEDIR);
    } else if (S_ISREG(st.st_mode)) {
      rc = ::unlinkat(dir, leaf.c_str(), 0);
      if (rc == 0) used_ -= std::min<std::uint64_t>(used_, st.st_size);
    }
  }
  ::close(dir);
  return rc == 0 ? 0 : -1;
}

int FileStore::rename(const char *from, const char *to) {
  std::string a, b;
  const int da = parent_of(from, a);
  if (da < 0) return -1;
  const int db = parent_of(to, b);
  int rc = -1;
  struct stat st;
  if (db >= 0 && !a.empty() && !b.empty() &&
      ::fstatat(da, a.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
    rc = ::renameat(da, a.c_str(), db, b.c_str());
  }
  ::close(da);
  if (db >= 0) ::close(db);
  if (rc == 0) recount();   // a file may have been replaced
  return rc == 0 ? 0 : -1;
}

int FileStore::access(const char *path, int /*mode*/) {
  Entry e;
  return stat(path, e);
}

int FileStore::stat(const char *path, Entry &out) {
  std::string leaf;
  const int dir = parent_of(path, leaf);
  if (dir < 0) return -1;
  struct stat st;
  const int rc = ::fstatat(dir, leaf.empty() ? "." : leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW);
  ::close(dir);
  if (rc != 0) return -1;
  if (S_ISREG(st.st_mode)) {
    out = Entry{kFile, static_cast<std::uint64_t>(st.st_size), leaf};
  } else if (S_ISDIR(st.st_mode)) {
    out = Entry{kDir, 0, leaf.empty() ? "/" : leaf};
  } else {
    return -1;   // links and devices are not part of the module's file system
  }
  return 0;
}

int FileStore::opendir(const char *path) {
  std::string leaf;
  const int parent = parent_of(path, leaf);
  if (parent < 0) return -1;
  const int fd = leaf.empty() ? ::openat(parent, ".", kDirFlags) : ::openat(parent, leaf.c_str(), kDirFlags);
  ::close(parent);
  if (fd < 0) return -1;
  DIR *d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return -1;
  }
  Dir listing{{}, 0};
  while (const dirent *e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    if (std::strlen(e->d_name) > kMaxName) continue;
    struct stat st;
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode)) listing.entries.push_back(Entry{kFile, static_cast<std::uint64_t>(st.st_size), e->d_name});
    else if (S_ISDIR(st.st_mode)) listing.entries.push_back(Entry{kDir, 0, e->d_name});
  }
  ::closedir(d);
  std::sort(listing.entries.begin(), listing.entries.end(),
            [](const Entry &x, const Entry &y) { return x.name < y.name; });
  const int h = next_handle_++;
  dirs_[h] = std::move(listing);
  return h;
}

int FileStore::closedir(int h) { return dirs_.erase(h) == 1 ? 0 : -1; }

const FileStore::Entry *FileStore::readdir(int h) {
  auto it = dirs_.find(h);
  if (it == dirs_.end() || it->second.pos >= it->second.entries.size()) return nullptr;
  return &it->second.entries[it->second.pos++];
}

int FileStore::seekdir(int h, std::uint64_t pos) {
  auto it = dirs_.find(h);
  if (it == dirs_.end() || pos > it->second.entries.size()) return -1;
  it->second.pos = static_cast<std::size_t>(pos);
  return 0;
}

std::int64_t FileStore::telldir(int h) {
  auto it = dirs_.find(h);
  return it == dirs_.end() ? -1 : static_cast<std::int64_t>(it->second.pos);
}

}  // namespace kavron::sim
