// The simulated module's file system, kept in a directory of the host.
//
// Neutral header: plain integers, byte buffers and std types only, so that
// both the module-side file unit (which sees the kit's records) and the
// host-side implementation (which sees <fcntl.h> & co.) can include it.
//
// Paths are the module's: '/' separates names, a leading '/' is the root of
// the module's file system (never the host's), "." and ".." are resolved by
// name and may not climb above the root. Every name is opened component by
// component below the root directory with O_NOFOLLOW, so a symbolic link
// found in the tree is never followed: the application can neither read nor
// create nor change anything outside its root.
#ifndef KAVRON_SIM_FILES_HOST_H
#define KAVRON_SIM_FILES_HOST_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kavron::sim {

class FileStore {
public:
  // One name (one path component) must fit the module's 255-byte name
  // fields together with its terminating zero.
  static constexpr std::size_t kMaxName = 254;
  enum EntryType : std::uint8_t { kFile = 1, kDir = 2 };
  struct Entry { std::uint8_t type; std::uint64_t size; std::string name; };

  FileStore() = default;
  ~FileStore();
  FileStore(const FileStore &) = delete;
  FileStore &operator=(const FileStore &) = delete;

  // Opens (and creates when missing) `root` as the file system's root with
  // `capacity` bytes; false and `error` when it cannot. Closes a previous root.
  bool open_root(const std::string &root, std::uint64_t capacity, std::string &error);
  void close_root();   // closes every handle too
  void close_all();    // every file and directory handle (a reset)
  bool is_open() const { return root_fd_ >= 0; }

  // Files. Handles are small positive integers; -1 is a failure.
  int fopen(const char *path, const char *mode);
  int fclose(int h);
  // Whole items read or written (the C library's convention).
  std::size_t fread(void *buf, std::size_t size, std::size_t count, int h);
  std::size_t fwrite(const void *buf, std::size_t size, std::size_t count, int h);
  int fseek(int h, std::int64_t offset, int whence);   // whence 0 set, 1 cur, 2 end
  std::int64_t ftell(int h);
  std::int64_t fsize(int h);
  int fsync(int h);
  int ftruncate(int h, std::uint64_t length);

  // Names.
  int mkdir(const char *path);
  int remove(const char *path);   // a file, or an empty directory
  int rename(const char *from, const char *to);
  int access(const char *path, int mode);   // 0 exists (mode: F_OK/R_OK/W_OK/X_OK bits, all granted)
  int stat(const char *path, Entry &out);

  // Directories: a listing taken when opened, in name order, without "." and "..".
  int opendir(const char *path);
  int closedir(int h);
  const Entry *readdir(int h);   // nullptr at the end or for a bad handle
  int seekdir(int h, std::uint64_t pos);
  std::int64_t telldir(int h);

  std::uint64_t capacity() const { return capacity_; }
  std::uint64_t used() const { return used_; }
  std::uint64_t free_bytes() const { return used_ >= capacity_ ? 0 : capacity_ - used_; }
  std::size_t open_files() const { return files_.size(); }
  std::size_t open_dirs() const { return dirs_.size(); }

private:
  struct File { int fd; bool append; bool readable; bool writable; std::uint64_t pos; };
  struct Dir { std::vector<Entry> entries; std::size_t pos; };
  // Opens the directory that holds the last name of `path`; the name goes to
  // `leaf` ("" for the root itself). -1 when the path is refused.
  int parent_of(const char *path, std::string &leaf);
  void recount();
  std::uint64_t sum_tree(int dirfd, int depth);
  File *file(int h);

  int root_fd_ = -1;
  std::uint64_t capacity_ = 0;
  std::uint64_t used_ = 0;
  int next_handle_ = 1;
  std::map<int, File> files_;
  std::map<int, Dir> dirs_;
};

}  // namespace kavron::sim

#endif
