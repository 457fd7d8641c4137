// Host side of the simulated file system: every name is resolved below the
// root directory's descriptor, one component at a time, never following a
// symbolic link; content is committed by renaming a hidden file over the
// name (see files_host.h).
// 64-bit file offsets and inode numbers in the 32-bit build as well (the
// host's directories may hold inode numbers that do not fit 32 bits).
#define _FILE_OFFSET_BITS 64

#include "files_host.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kavron::sim {

namespace {

// Every directory is opened with these flags: O_NOFOLLOW with O_DIRECTORY makes a symbolic link or
// a non-directory fail the open, which keeps each walk inside the root.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool is_pending_name(const char *name) {
    // Uncommitted content lives in files named with this prefix; split_path refuses such names,
    // and listings and the tree count skip them.
    return std::strncmp(name, FileStore::kPendingPrefix, std::strlen(FileStore::kPendingPrefix)) == 0;
}

// Whether uncommitted content belongs to another process that still runs
// (another simulator on the same storage): its name carries the process
// number. This process's own, from an earlier image or store, is stale.
bool pending_of_live_process(const char *name) {
    const char *p = name + std::strlen(FileStore::kPendingPrefix);
    long pid = 0;
    while (*p >= '0' && *p <= '9' && pid < 100000000) pid = pid * 10 + (*p++ - '0');
    // The name must be prefix, digits, '-'; a name without that shape, or carrying this process's
    // own number, counts as stale.
    if (*p != '-' || pid <= 0 || pid == ::getpid()) return false;
    // kill with signal 0 only probes: success or any error other than ESRCH (such as EPERM) means
    // the process exists.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

// A regular file that belongs to this tree alone: a second link could share
// it with a place outside the root.
bool plain_file(const struct stat &st) { return S_ISREG(st.st_mode) && st.st_nlink == 1; }

// Splits a module path into its names, resolving "." and ".." by name.
// False when it climbs above the root, holds an empty path, a name that is
// too long or one of the store's own names.
bool split_path(const char *path, std::vector<std::string> &out) {
    out.clear();
    // An empty or null path fails; '/' alone gives an empty list, meaning the root.
    if (path == nullptr || *path == '\0') return false;
    const char *p = path;
    while (*p != '\0') {
        while (*p == '/') ++p;
        const char *start = p;
        while (*p != '\0' && *p != '/') ++p;
        const std::size_t len = static_cast<std::size_t>(p - start);
        // Only a trailing slash leaves an empty name, and it ends the walk.
        if (len == 0) break;
        if (len > FileStore::kMaxName) return false;
        std::string name(start, len);
        if (name == ".") continue;
        // '..' pops the previous name: '/a/./b/../c' gives {a, c}, while '../x' fails at once.
        if (name == "..") {
            if (out.empty()) return false;
            out.pop_back();
            continue;
        }
        // The store's own pending names can never be reached from the module side.
        if (is_pending_name(name.c_str())) return false;
        out.push_back(std::move(name));
    }
    return true;
}

// C library fopen modes: after the first letter only 'b', 't' or '+' may follow, in any order, so
// 'rw' fails. 'r' reads, 'w' creates and truncates, 'a' creates and writes at the end; '+' adds
// the other direction.
bool parse_mode(const char *mode, int &flags, bool &append, bool &readable, bool &writable) {
    if (mode == nullptr || mode[0] == '\0') return false;
    bool plus = false;
    for (const char *m = mode + 1; *m != '\0'; ++m) {
        if (*m == '+')
            plus = true;
        else if (*m != 'b' && *m != 't')
            return false;
    }
    append = false;
    switch (mode[0]) {
        case 'r':
            flags = 0;
            readable = true;
            writable = plus;
            break;
        case 'w':
            flags = O_CREAT | O_TRUNC;
            readable = plus;
            writable = true;
            break;
        case 'a':
            flags = O_CREAT;
            readable = plus;
            writable = true;
            append = true;
            break;
        default: return false;
    }
    return true;
}

// 0 when the descriptor is invalid or fstat fails.
std::uint64_t size_of(int fd) {
    struct stat st;
    return fd >= 0 && ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// Rounds up to whole blocks: one byte past a multiple of kBlock costs a full extra block, and 0
// costs nothing.
std::uint64_t blocks_up(std::uint64_t size) {
    return (size + FileStore::kBlock - 1) / FileStore::kBlock * FileStore::kBlock;
}

// Writes at absolute offsets with pwrite, retrying on EINTR; a zero-byte write counts as failure
// so the loop cannot spin, and done reports how far it got.
bool write_all(int fd, const unsigned char *p, std::size_t n, std::uint64_t at, std::size_t &done) {
    done = 0;
    while (done < n) {
        const ssize_t w = ::pwrite(fd, p + done, n - done, static_cast<off_t>(at + done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += static_cast<std::size_t>(w);
    }
    return true;
}

// Copies the first `n` bytes of `from` into the empty file `to`.
bool copy_prefix(int from, int to, std::uint64_t n) {
    unsigned char buf[16384];
    std::uint64_t at = 0;
    while (at < n) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, n - at));
        // A source shorter than n ends with a zero read and fails the copy.
        const ssize_t r = ::pread(from, buf, want, static_cast<off_t>(at));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        std::size_t done = 0;
        if (!write_all(to, buf, static_cast<std::size_t>(r), at, done)) return false;
        at += static_cast<std::uint64_t>(r);
    }
    return true;
}

// True also when the two are equal, so renaming a directory moves handles at its own path and
// below it.
bool is_prefix(const std::vector<std::string> &prefix, const std::vector<std::string> &path) {
    return prefix.size() <= path.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

}  // namespace

// An empty file still takes one block, as does each directory.
std::uint64_t FileStore::file_cost(std::uint64_t size) { return size == 0 ? kBlock : blocks_up(size); }

std::uint64_t FileStore::cost(const File &f, std::uint64_t size) const {
    // Uncommitted content takes the blocks it fills; the file's own first
    // block is counted with its committed content.
    return f.pending >= 0 ? blocks_up(size) : file_cost(size);
}

FileStore::~FileStore() { close_root(); }

bool FileStore::open_root(const std::string &root, std::uint64_t capacity, std::string &error) {
    // Closing first drops any earlier root with its handles, so reopening starts clean.
    close_root();
    if (::mkdir(root.c_str(), 0755) != 0 && errno != EEXIST) {
        error = "cannot create " + root + ": " + std::strerror(errno);
        return false;
    }
    const int fd = ::open(root.c_str(), kDirFlags);
    if (fd < 0) {
        error = errno == ELOOP || errno == ENOTDIR ? root + " is not a directory (a symbolic link is refused)"
                                                   : "cannot open " + root + ": " + std::strerror(errno);
        return false;
    }
    root_fd_ = fd;
    // Capacity is rounded down to whole blocks; used_ is measured from the disk, not kept between
    // runs.
    capacity_ = capacity / kBlock * kBlock;
    used_ = count_tree();
    return true;
}

void FileStore::close_all() {
    // Uncommitted content is thrown away; committed files stay as they are.
    for (auto &f : files_) {
        discard(f.second);
        release(f.second);
    }
    files_.clear();
    dirs_.clear();
}

void FileStore::close_root() {
    close_all();
    if (root_fd_ >= 0) ::close(root_fd_);
    root_fd_ = -1;
    used_ = 0;
}

int FileStore::new_handle() {
    // Handles count up and are never reused; when they run out, opens fail.
    if (next_handle_ == INT32_MAX) return -1;
    return next_handle_++;
}

int FileStore::open_parent(const std::vector<std::string> &names, std::string &leaf) {
    if (root_fd_ < 0) return -1;
    // A fresh descriptor of the root, so the caller can always close what it gets back.
    int dir = ::openat(root_fd_, ".", kDirFlags);
    if (dir < 0) return -1;
    leaf.clear();
    // No names: the root itself, with an empty leaf.
    if (names.empty()) return dir;
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        // Each intermediate name must be a real directory: a link, a file or a missing name ends
        // the walk with -1; the leaf itself is not opened.
        const int next = ::openat(dir, names[i].c_str(), kDirFlags);
        ::close(dir);
        if (next < 0) return -1;
        dir = next;
    }
    leaf = names.back();
    return dir;
}

int FileStore::parent_of(const char *path, std::string &leaf) {
    std::vector<std::string> names;
    if (root_fd_ < 0 || !split_path(path, names)) return -1;
    return open_parent(names, leaf);
}

// The blocks of the whole tree, at any depth: one directory descriptor is
// open at a time, the walk climbs back through "..". Uncommitted content left
// by a process that was killed is removed on the way.
std::uint64_t FileStore::count_tree() {
    struct Level {
        std::vector<std::string> subdirs;
        std::size_t next;
    };
    std::uint64_t sum = 0;
    // dup, because fdopendir takes over the descriptor it is given and closedir closes it, while
    // dirfd is still needed for fstatat and for opening subdirectories.
    const auto scan = [&sum](int dirfd) {
        Level level{{}, 0};
        const int fd = ::dup(dirfd);
        DIR *d = fd >= 0 ? ::fdopendir(fd) : nullptr;
        if (d == nullptr) {
            if (fd >= 0) ::close(fd);
            return level;
        }
        while (const dirent *e = ::readdir(d)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            struct stat st;
            // Links are examined, not followed; pending copies, plain files and directories are
            // told apart below, and anything else is ignored.
            if (::fstatat(dirfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (is_pending_name(e->d_name)) {
                if (S_ISREG(st.st_mode) && !pending_of_live_process(e->d_name)) ::unlinkat(dirfd, e->d_name, 0);
            } else if (plain_file(st)) {
                // Files with a second link are not counted, as everywhere else in the store.
                sum += file_cost(static_cast<std::uint64_t>(st.st_size));
            } else if (S_ISDIR(st.st_mode)) {
                // Each directory costs one block and its name is queued for a later descent.
                sum += kBlock;
                level.subdirs.push_back(e->d_name);
            }
        }
        ::closedir(d);
        return level;
    };
    // Depth-first, holding only cur open: descend into the next subdirectory, and when a level is
    // done, climb back through '..'.
    int cur = ::openat(root_fd_, ".", kDirFlags);
    if (cur < 0) return 0;
    std::vector<Level> stack;
    stack.push_back(scan(cur));
    while (!stack.empty()) {
        Level &top = stack.back();
        if (top.next < top.subdirs.size()) {
            // next is advanced before push_back, which may move the stack's elements and
            // invalidate top; a subdirectory that cannot be opened is skipped.
            const int sub = ::openat(cur, top.subdirs[top.next++].c_str(), kDirFlags);
            if (sub < 0) continue;
            ::close(cur);
            cur = sub;
            stack.push_back(scan(cur));
        } else {
            stack.pop_back();
            if (stack.empty()) break;
            // Each entered directory was opened without following links, so its '..' is the
            // directory scanned one level up.
            const int up = ::openat(cur, "..", kDirFlags);
            ::close(cur);
            cur = up;
            // On failure the walk ends with the blocks counted so far.
            if (cur < 0) return sum;
        }
    }
    ::close(cur);
    return sum;
}

FileStore::File *FileStore::file(int h) {
    auto it = files_.find(h);
    return it == files_.end() ? nullptr : &it->second;
}

int FileStore::fopen(const char *path, const char *mode) {
    int flags = 0;
    bool append = false, readable = false, writable = false;
    std::vector<std::string> names;
    // A path that names the root itself is refused.
    if (!parse_mode(mode, flags, append, readable, writable) || root_fd_ < 0 || !split_path(path, names) ||
        names.empty())
        return -1;
    std::string leaf;
    const int dir = open_parent(names, leaf);
    if (dir < 0) return -1;
    const int rw = writable ? O_RDWR : O_RDONLY;
    int fd = -1;
    struct stat st;
    // An existing name opens only as a plain file; a directory, link or shared file leaves fd at
    // -1.
    if (::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (plain_file(st)) fd = ::openat(dir, leaf.c_str(), rw | O_NOFOLLOW | O_CLOEXEC);
    } else if (errno == ENOENT && (flags & O_CREAT) != 0 && free_bytes() >= file_cost(0)) {
        // A new name holds an empty file from now on, as on the module.
        fd = ::openat(dir, leaf.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        // The new empty file is charged at once, one block.
        if (fd >= 0) used_ += file_cost(0);
    }
    ::close(dir);
    if (fd < 0) return -1;
    // Checked again on the open descriptor: the name may have changed between the fstatat and the
    // openat.
    if (::fstat(fd, &st) != 0 || !plain_file(st)) {
        ::close(fd);
        return -1;
    }
    const int h = new_handle();
    if (h < 0) {
        ::close(fd);
        return -1;
    }
    // pos starts at 0 for every mode; appending moves it to the end at each write.
    File f{std::move(names), fd, -1, std::string(), append, readable, writable, false, 0};
    // Truncation is a new, empty content that replaces the old one at commit.
    if ((flags & O_TRUNC) != 0 && !make_pending(f, 0)) {
        ::close(fd);
        return -1;
    }
    files_.emplace(h, std::move(f));
    return h;
}

// Makes the handle's private copy, holding the first keep bytes of the committed content (all of
// it for UINT64_MAX); does nothing when a copy already exists. The copy lives in the root
// directory, so the commit's renameat can move it to any directory of the tree.
bool FileStore::make_pending(File &f, std::uint64_t keep) {
    if (f.pending >= 0) return true;
    const std::uint64_t committed = size_of(f.fd);
    keep = std::min(keep, committed);
    // The copied blocks must fit in the free space first.
    if (blocks_up(keep) > free_bytes()) return false;
    std::string name;
    int fd = -1;
    // Names carry the process number and a counter; an existing name is skipped, up to 100 tries,
    // and any other error fails at once.
    for (int tries = 0; fd < 0 && tries < 100; ++tries) {
        name = std::string(kPendingPrefix) + std::to_string(::getpid()) + "-" + std::to_string(next_pending_++);
        fd = ::openat(root_fd_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;
    // A failed copy leaves no file behind.
    if (!copy_prefix(f.fd, fd, keep)) {
        ::close(fd);
        ::unlinkat(root_fd_, name.c_str(), 0);
        return false;
    }
    f.pending = fd;
    f.pending_name = name;
    used_ += blocks_up(keep);
    return true;
}

void FileStore::discard(File &f) {
    if (f.pending < 0) return;
    // min() keeps used_ from going below zero when the counts disagree.
    used_ -= std::min(used_, blocks_up(size_of(f.pending)));
    ::close(f.pending);
    ::unlinkat(root_fd_, f.pending_name.c_str(), 0);
    f.pending = -1;
    f.pending_name.clear();
}

void FileStore::release(File &f) {
    discard(f);
    if (f.fd >= 0) ::close(f.fd);
    f.fd = -1;
}

bool FileStore::commit(File &f) {
    // Without a copy the writes went straight to the committed file, so syncing it is enough; a
    // read-only handle has nothing to commit.
    if (f.pending < 0) return !f.writable || ::fsync(f.fd) == 0;  // appended in place, or nothing
    if (f.removed) return true;                                   // kept by the handle until it closes, then dropped
    if (::fsync(f.pending) != 0) return false;
    std::string leaf;
    // The parent is looked up by the handle's current path, which rename() keeps up to date.
    const int dir = open_parent(f.path, leaf);
    if (dir < 0) return false;
    struct stat st;
    std::uint64_t old_cost = 0;
    if (::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // A directory or link now at the name is never replaced.
        if (!plain_file(st)) {
            ::close(dir);
            return false;
        }
        old_cost = file_cost(static_cast<std::uint64_t>(st.st_size));
    }
    // renameat replaces the committed file in one step: a reader sees the old content or the new,
    // never a mix.
    if (::renameat(root_fd_, f.pending_name.c_str(), dir, leaf.c_str()) != 0) {
        ::close(dir);
        return false;
    }
    (void)::fsync(dir);
    ::close(dir);
    const std::uint64_t size = size_of(f.pending);
    // The old file's cost and the copy's blocks leave the count and the committed file's cost
    // comes in: a 1-byte file replaced by an empty copy goes from one block plus zero to
    // file_cost(0), one block.
    used_ -= std::min(used_, old_cost + blocks_up(size));
    used_ += file_cost(size);
    // Other handles of the file read the new content from now on.
    for (auto &other : files_) {
        File &o = other.second;
        if (&o == &f || o.removed || o.path != f.path) continue;
        // Each other handle gets its own descriptor of the new content; positions are per handle,
        // so they stay.
        const int dup = ::fcntl(f.pending, F_DUPFD_CLOEXEC, 0);
        if (dup < 0) continue;
        ::close(o.fd);
        o.fd = dup;
    }
    ::close(f.fd);
    // The copy becomes the committed file; the next write that needs a copy makes a fresh one.
    f.fd = f.pending;
    f.pending = -1;
    f.pending_name.clear();
    return true;
}

int FileStore::fclose(int h) {
    File *f = file(h);
    if (f == nullptr) return -1;
    // The handle is released and erased even when the commit fails; only the result reports it.
    const bool ok = commit(*f);
    release(*f);
    files_.erase(h);
    return ok ? 0 : -1;
}

std::size_t FileStore::fread(void *buf, std::size_t size, std::size_t count, int h) {
    File *f = file(h);
    if (f == nullptr || !f->readable || buf == nullptr || size == 0 || count == 0) return 0;
    // Rejects a size * count that would overflow.
    if (count > SIZE_MAX / size) return 0;
    const std::size_t want = size * count;
    std::size_t got = 0;
    auto *p = static_cast<unsigned char *>(buf);
    while (got < want) {
        // pread at the handle's own position, so handles of one file never share an offset.
        const ssize_t n = ::pread(view(*f), p + got, want - got, static_cast<off_t>(f->pos + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    // Like the C library: whole items count, the position moves over every byte read.
    f->pos += got;
    // size 4, count 3 with 10 bytes left: got is 10, the result 2, and pos moves by 10.
    return got / size;
}

std::size_t FileStore::fwrite(const void *buf, std::size_t size, std::size_t count, int h) {
    File *f = file(h);
    if (f == nullptr || !f->writable || buf == nullptr || size == 0 || count == 0) return 0;
    if (count > SIZE_MAX / size) return 0;
    // Appending adds to the committed file in place; any other write, and any
    // write to a file that was removed or replaced (its content is the
    // handle's own, dropped at close), goes to the uncommitted copy.
    if ((!f->append || f->removed) && !make_pending(*f, UINT64_MAX)) return 0;
    const int fd = view(*f);
    const std::uint64_t cur = size_of(fd);
    // Every append goes to the current end, whatever fseek set.
    if (f->append) f->pos = cur;
    // A write stops, on whole items, where the file system is full.
    const std::uint64_t limit = cost(*f, cur) + free_bytes();
    const std::uint64_t room = f->pos >= limit ? 0 : limit - f->pos;
    // Whole items only: room 10 with size 4 writes 2 items, 8 bytes.
    const std::size_t items = static_cast<std::size_t>(std::min<std::uint64_t>(count, room / size));
    std::size_t done = 0;
    // A failed write leaves done at what was written; the count and pos follow it.
    write_all(fd, static_cast<const unsigned char *>(buf), items * size, f->pos, done);
    const std::uint64_t end = f->pos + done;
    // Only growth changes the count; overwriting inside the file costs nothing.
    if (end > cur) {
        used_ -= std::min(used_, cost(*f, cur));
        used_ += cost(*f, end);
    }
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
        base = static_cast<std::int64_t>(size_of(view(*f)));
    } else if (whence != 0) {
        return -1;
    }
    // Compared before adding: an offset near the limits of long must not overflow.
    if (offset < -base || offset > INT32_MAX - base) return -1;
    const std::int64_t to = base + offset;
    // Positions range from 0 to INT32_MAX; beyond the end is allowed, and a later write there
    // leaves a gap that reads as zeros.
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
    if (f == nullptr || ::fstat(view(*f), &st) != 0) return -1;
    return st.st_size;
}

int FileStore::fsync(int h) {
    File *f = file(h);
    if (f == nullptr) return -1;
    return commit(*f) ? 0 : -1;
}

int FileStore::ftruncate(int h, std::uint64_t length) {
    File *f = file(h);
    // Truncation works on the copy: make_pending keeps only length bytes (fewer if the file is
    // shorter), and ftruncate then sets the exact size, extending with zeros.
    if (f == nullptr || !f->writable || length > INT32_MAX || !make_pending(*f, length)) return -1;
    const std::uint64_t cur = size_of(f->pending);
    // Only the blocks beyond the current ones need free space.
    if (blocks_up(length) > blocks_up(cur) && blocks_up(length) - blocks_up(cur) > free_bytes()) return -1;
    if (::ftruncate(f->pending, static_cast<off_t>(length)) != 0) return -1;
    used_ -= std::min(used_, blocks_up(cur));
    used_ += blocks_up(length);
    return 0;
}

int FileStore::mkdir(const char *path) {
    std::string leaf;
    const int dir = parent_of(path, leaf);
    if (dir < 0) return -1;
    // The root path gives an empty leaf and fails; a new directory needs one free block.
    const int rc = leaf.empty() || free_bytes() < kBlock ? -1 : ::mkdirat(dir, leaf.c_str(), 0755);
    ::close(dir);
    if (rc != 0) return -1;
    used_ += kBlock;
    return 0;
}

int FileStore::remove(const char *path) {
    std::vector<std::string> names;
    std::string leaf;
    if (root_fd_ < 0 || !split_path(path, names)) return -1;
    const int dir = open_parent(names, leaf);
    if (dir < 0) return -1;
    int rc = -1;
    struct stat st;
    if (!leaf.empty() && ::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(st.st_mode)) {
            // AT_REMOVEDIR removes only an empty directory.
            rc = ::unlinkat(dir, leaf.c_str(), AT_REMOVEDIR);
            if (rc == 0) used_ -= std::min(used_, kBlock);
        } else if (plain_file(st)) {
            rc = ::unlinkat(dir, leaf.c_str(), 0);
            if (rc == 0) {
                used_ -= std::min(used_, file_cost(static_cast<std::uint64_t>(st.st_size)));
                // Open handles of the file keep their content privately: their later writes go to
                // a copy that commit() never renames back.
                for (auto &f : files_)
                    if (f.second.path == names) f.second.removed = true;
            }
        }
    }
    ::close(dir);
    return rc == 0 ? 0 : -1;
}

int FileStore::rename(const char *from, const char *to) {
    std::vector<std::string> na, nb;
    // Neither side may be the root.
    if (root_fd_ < 0 || !split_path(from, na) || !split_path(to, nb) || na.empty() || nb.empty()) return -1;
    std::string a, b;
    const int da = open_parent(na, a);
    if (da < 0) return -1;
    const int db = open_parent(nb, b);
    int rc = -1;
    struct stat sa, sb;
    if (db >= 0 && ::fstatat(da, a.c_str(), &sa, AT_SYMLINK_NOFOLLOW) == 0 && (plain_file(sa) || S_ISDIR(sa.st_mode))) {
        std::uint64_t replaced = 0;
        bool ok = true;
        if (::fstatat(db, b.c_str(), &sb, AT_SYMLINK_NOFOLLOW) == 0) {
            // The same inode under the same names is a no-op that succeeds; under other names it
            // fails.
            if (sb.st_dev == sa.st_dev && sb.st_ino == sa.st_ino)
                ok = na == nb;  // the same name: nothing to do
            else if (plain_file(sb))
                replaced = file_cost(static_cast<std::uint64_t>(sb.st_size));
            else if (S_ISDIR(sb.st_mode))
                replaced = kBlock;
            else
                ok = false;  // links and devices are not part of the module's file system
        }
        // rc stays -1 when the destination is a link or device, or when either side cannot be
        // examined.
        if (ok && na == nb)
            rc = 0;
        else if (ok)
            rc = ::renameat(da, a.c_str(), db, b.c_str());
        if (rc == 0 && na != nb) {
            used_ -= std::min(used_, replaced);
            for (auto &h : files_) {
                File &f = h.second;
                // A handle open on the destination keeps its old content privately; handles on the
                // source or below it follow to the new path: moving {a} to {b} turns {a, x} into
                // {b, x}.
                if (f.path == nb) {
                    f.removed = true;  // its file was replaced
                } else if (is_prefix(na, f.path)) {
                    std::vector<std::string> moved = nb;
                    moved.insert(moved.end(), f.path.begin() + static_cast<std::ptrdiff_t>(na.size()), f.path.end());
                    f.path = std::move(moved);
                }
            }
        }
    }
    ::close(da);
    if (db >= 0) ::close(db);
    return rc == 0 ? 0 : -1;
}

// The mode is ignored: success means the name is a plain file or a directory.
int FileStore::access(const char *path, int /*mode*/) {
    Entry e;
    return stat(path, e);
}

int FileStore::stat(const char *path, Entry &out) {
    std::string leaf;
    const int dir = parent_of(path, leaf);
    if (dir < 0) return -1;
    struct stat st;
    // The root is examined as '.' and reported as a directory named '/'.
    const int rc = ::fstatat(dir, leaf.empty() ? "." : leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW);
    ::close(dir);
    if (rc != 0) return -1;
    if (plain_file(st)) {
        out = Entry{kFile, static_cast<std::uint64_t>(st.st_size), leaf};
    } else if (S_ISDIR(st.st_mode)) {
        out = Entry{kDir, 0, leaf.empty() ? "/" : leaf};
    } else {
        return -1;  // links, shared files and devices are not part of the module's file system
    }
    return 0;
}

// The listing is read whole at open and sorted by name, so later changes to the directory are not
// seen and positions are stable indexes.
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
        // Names the module could not use and pending copies are left out; links and shared files
        // fail the checks below.
        if (std::strlen(e->d_name) > kMaxName || is_pending_name(e->d_name)) continue;
        struct stat st;
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (plain_file(st))
            listing.entries.push_back(Entry{kFile, static_cast<std::uint64_t>(st.st_size), e->d_name});
        else if (S_ISDIR(st.st_mode))
            listing.entries.push_back(Entry{kDir, 0, e->d_name});
    }
    ::closedir(d);
    std::sort(
        listing.entries.begin(), listing.entries.end(), [](const Entry &x, const Entry &y) { return x.name < y.name; });
    const int h = new_handle();
    if (h < 0) return -1;
    dirs_[h] = std::move(listing);
    return h;
}

int FileStore::closedir(int h) { return dirs_.erase(h) == 1 ? 0 : -1; }

const FileStore::Entry *FileStore::readdir(int h) {
    auto it = dirs_.find(h);
    if (it == dirs_.end() || it->second.pos >= it->second.entries.size()) return nullptr;
    // The pointer stays valid until the handle closes: the listing is not changed after opendir.
    return &it->second.entries[it->second.pos++];
}

int FileStore::seekdir(int h, std::uint64_t pos) {
    auto it = dirs_.find(h);
    // pos may equal the entry count, the end of the listing.
    if (it == dirs_.end() || pos > it->second.entries.size()) return -1;
    it->second.pos = static_cast<std::size_t>(pos);
    return 0;
}

std::int64_t FileStore::telldir(int h) {
    auto it = dirs_.find(h);
    return it == dirs_.end() ? -1 : static_cast<std::int64_t>(it->second.pos);
}

// --- AddressArena -----------------------------------------------------------

AddressArena::~AddressArena() {
    // One mapping holds every record address; unmapping it ends them all.
    if (base_ != nullptr) ::munmap(base_, reserve_);
}

void *AddressArena::take(std::size_t size) {
    if (base_ == nullptr) {
        // Address space only: pages become writable as records are placed.
        if (reserve_ == 0) reserve_ = sizeof(void *) > 4 ? (std::size_t{1} << 30) : (std::size_t{1} << 28);
        const long page = ::sysconf(_SC_PAGESIZE);
        page_ = page > 0 ? static_cast<std::size_t>(page) : 4096;
        reserve_ = (reserve_ + page_ - 1) / page_ * page_;
        void *p = ::mmap(nullptr, reserve_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) return nullptr;
        base_ = static_cast<unsigned char *>(p);
    }
    // Records are 16-byte aligned: sizes round up, so 1 takes 16 and 17 takes 32.
    size = (std::max<std::size_t>(size, 1) + 15) / 16 * 16;
    // next_ only grows, so no address is handed out twice.
    if (size > reserve_ - next_) return nullptr;
    const std::size_t at = next_;
    // Pages become writable in order as records reach them.
    if (at + size > writable_) {
        const std::size_t end = (at + size + page_ - 1) / page_ * page_;
        if (::mprotect(base_ + writable_, end - writable_, PROT_READ | PROT_WRITE) != 0) return nullptr;
        writable_ = end;
    }
    // Each page counts the live records that touch it; a record across a page boundary counts in
    // both.
    for (std::size_t p = at / page_; p <= (at + size - 1) / page_; ++p) ++live_[p];
    next_ = at + size;
    std::memset(base_ + at, 0, size);
    return base_ + at;
}

void AddressArena::give_back(void *ptr, std::size_t size) {
    auto *p = static_cast<unsigned char *>(ptr);
    // Pointers outside the handed-out range are ignored.
    if (p == nullptr || base_ == nullptr || p < base_ || p >= base_ + next_) return;
    size = (std::max<std::size_t>(size, 1) + 15) / 16 * 16;
    const std::size_t at = static_cast<std::size_t>(p - base_);
    for (std::size_t page = at / page_; page <= (at + size - 1) / page_; ++page) {
        auto it = live_.find(page);
        if (it == live_.end()) continue;
        if (--it->second == 0) {
            live_.erase(it);
            retire_if_unused(page);
        }
    }
}

void AddressArena::retire_if_unused(std::size_t page) {
    // Only a page that no future record can reach, and that holds no live one.
    if ((page + 1) * page_ > next_ || live_.count(page) != 0) return;
    // Its memory is released and access removed, so a stale pointer into it faults instead of
    // reading memory.
    unsigned char *p = base_ + page * page_;
    ::madvise(p, page_, MADV_DONTNEED);
    ::mprotect(p, page_, PROT_NONE);
}

}  // namespace kavron::sim
