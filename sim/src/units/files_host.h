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
// found in the tree is never followed, and a regular file with more than one
// link (a hard link that may share it with a place outside) is not part of
// the file system either: the application can neither read nor create nor
// change anything outside its root.
//
// Space is counted in blocks of kBlock bytes, as a flash file system
// allocates it: a file takes its size rounded up to whole blocks, at least
// one; a directory other than the root takes one block. The count is kept
// exact as files grow, shrink, are replaced, renamed and removed.
//
// Writes are copy-on-write: what a handle writes goes to a hidden file in the
// root directory and replaces the file's content, atomically also on the
// host's disk, only when the handle is closed or synced (commit). Until then
// the old content stays, and the new content takes blocks of its own. The
// handle itself reads what it wrote; other handles read the committed
// content. A handle opened for appending ("a", "a+") adds each write to the
// end of the committed file at once, in one host write, so that every
// appended record survives whatever comes next; after ftruncate it too
// works on a copy until commit. Closing every handle without commit
// (close_all, close_root) drops what was not committed; hidden files left by
// a process that was killed are removed when the root is opened (their names
// carry the process number: those of another process that still runs are
// left alone).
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
    static constexpr std::uint64_t kBlock = 4096;
    // Names that start with this are the store's own (uncommitted content):
    // never listed, counted or reachable by the application.
    static constexpr const char *kPendingPrefix = ".kavron-pending-";
    enum EntryType : std::uint8_t { kFile = 1, kDir = 2 };
    struct Entry {
        std::uint8_t type;
        std::uint64_t size;
        std::string name;
    };

    FileStore() = default;
    ~FileStore();
    FileStore(const FileStore &) = delete;
    FileStore &operator=(const FileStore &) = delete;

    // Opens (and creates when missing) `root` as the file system's root with
    // `capacity` bytes (rounded down to whole blocks); false and `error` when
    // it cannot, or when `root` is a symbolic link. Closes a previous root.
    bool open_root(const std::string &root, std::uint64_t capacity, std::string &error);
    void close_root();  // closes every handle too, dropping what was not committed
    void close_all();   // every file and directory handle, dropping what was not committed (a restart)
    bool is_open() const { return root_fd_ >= 0; }

    // Files. Handles are positive integers, never handed out twice by one
    // store; -1 is a failure.
    int fopen(const char *path, const char *mode);
    int fclose(int h);  // commits; -1 when the handle is bad or the commit failed
    // Whole items read or written (the C library's convention).
    std::size_t fread(void *buf, std::size_t size, std::size_t count, int h);
    std::size_t fwrite(const void *buf, std::size_t size, std::size_t count, int h);
    int fseek(int h, std::int64_t offset, int whence);  // whence 0 set, 1 cur, 2 end
    std::int64_t ftell(int h);
    std::int64_t fsize(int h);
    int fsync(int h);  // commits, the handle stays open
    int ftruncate(int h, std::uint64_t length);

    // Names.
    int mkdir(const char *path);
    int remove(const char *path);  // a file, or an empty directory
    int rename(const char *from, const char *to);
    int access(const char *path, int mode);  // 0 exists (mode: F_OK/R_OK/W_OK/X_OK bits, all granted)
    int stat(const char *path, Entry &out);

    // Directories: a listing taken when opened, in name order, without "." and "..".
    int opendir(const char *path);
    int closedir(int h);
    const Entry *readdir(int h);  // nullptr at the end or for a bad handle
    int seekdir(int h, std::uint64_t pos);
    std::int64_t telldir(int h);

    std::uint64_t capacity() const { return capacity_; }
    std::uint64_t used() const { return used_; }
    std::uint64_t free_bytes() const { return used_ >= capacity_ ? 0 : capacity_ - used_; }
    std::size_t open_files() const { return files_.size(); }
    std::size_t open_dirs() const { return dirs_.size(); }

    // Blocks taken by a file of `size` bytes, in bytes.
    static std::uint64_t file_cost(std::uint64_t size);

private:
    struct File {
        std::vector<std::string> path;  // follows renames
        int fd;                         // the committed content as this handle last saw it
        int pending;                    // uncommitted content, or -1
        std::string pending_name;       // its name in the root directory
        bool append, readable, writable;
        bool removed;  // the name was removed or replaced: nothing to commit to
        std::uint64_t pos;
    };
    struct Dir {
        std::vector<Entry> entries;
        std::size_t pos;
    };
    // Opens the directory that holds the last name of `names`; the name goes
    // to `leaf` ("" for the root itself). -1 when the path is refused.
    int open_parent(const std::vector<std::string> &names, std::string &leaf);
    int parent_of(const char *path, std::string &leaf);
    std::uint64_t count_tree();
    File *file(int h);
    int view(const File &f) const { return f.pending >= 0 ? f.pending : f.fd; }
    std::uint64_t cost(const File &f, std::uint64_t size) const;
    bool make_pending(File &f, std::uint64_t keep);
    bool commit(File &f);
    void discard(File &f);
    void release(File &f);
    int new_handle();

    int root_fd_ = -1;
    std::uint64_t capacity_ = 0;
    std::uint64_t used_ = 0;
    int next_handle_ = 1;
    std::uint64_t next_pending_ = 0;
    std::map<int, File> files_;
    std::map<int, Dir> dirs_;
};

// Addresses for the records handed to the application (open files and
// directories), each one never handed out again by this process: a record
// that was given back keeps its address reserved (its memory is returned to
// the host a page at a time), so that a stale pointer can never name a
// record opened later.
class AddressArena {
public:
    // `reserve` bytes of address space (0: a default that suits the build).
    explicit AddressArena(std::size_t reserve = 0) : reserve_(reserve) {}
    ~AddressArena();
    AddressArena(const AddressArena &) = delete;
    AddressArena &operator=(const AddressArena &) = delete;
    // `size` zeroed bytes at a fresh address; nullptr when the reserve is used up.
    void *take(std::size_t size);
    void give_back(void *p, std::size_t size);

private:
    void retire_if_unused(std::size_t page);
    unsigned char *base_ = nullptr;
    std::size_t reserve_ = 0;
    std::size_t next_ = 0;      // first byte never handed out
    std::size_t writable_ = 0;  // bytes below this are (or were) writable
    std::size_t page_ = 4096;
    std::map<std::size_t, int> live_;  // records alive per page
};

// The files unit: the whole content of a module file (the other units' way
// into the file system, with the processor held).  false when it cannot be
// read or holds more than `limit` bytes.
bool read_module_file(const std::string &path, std::size_t limit, std::string &out);

}  // namespace kavron::sim

#endif
