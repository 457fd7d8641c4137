// The host half of the application update unit (ota_host.h).
#define _FILE_OFFSET_BITS 64

#include "ota_host.h"

#include "package.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kavron::sim::ota {

namespace {

// Returns the part before the last slash, so "flash/package.new" gives "flash"; a bare name with
// no slash gives ".", the current folder.
std::string folder_of(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// A rename only changes the folder's entries, so the folder itself is fsynced to make the change
// reach the disk; false when the folder cannot be opened or synced.
bool sync_folder(const std::string &dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

// lstat is used, so a symbolic link counts as present but fails as not a regular file. A missing
// file gives present false, sound false and an empty why. Only the first line of the package
// reader's message is kept.
Check check_file(const std::string &path) {
    Check c;
    struct stat sb;
    if (::lstat(path.c_str(), &sb) != 0) return c;
    c.present = true;
    if (!S_ISREG(sb.st_mode)) {
        c.why = path + " is not a regular file";
        return c;
    }
    kavron_package pkg;
    char why[1024];
    if (kavron_package_read(path.c_str(), &pkg, why, sizeof why) != 0) {
        c.why = why;
        const std::size_t nl = c.why.find('\n');
        if (nl != std::string::npos) c.why.erase(nl);
        return c;
    }
    c.sound = true;
    c.length = pkg.length;
    c.checksum = pkg.checksum;
    kavron_package_free(&pkg);
    return c;
}

std::string tmp_path(const std::string &dir) { return dir + "/package.tmp"; }
std::string new_path(const std::string &dir) { return dir + "/package.new"; }
std::string bin_path(const std::string &dir) { return dir + "/package.bin"; }
std::string fota_path(const std::string &dir) { return dir + "/fota.bin"; }

bool exists(const std::string &path) {
    struct stat sb;
    return ::lstat(path.c_str(), &sb) == 0;
}

// package.new wins over package.bin: a package committed since the last boot is newer than the
// installed one it will replace.
std::string current_package(const std::string &dir) {
    if (exists(new_path(dir))) return new_path(dir);
    if (exists(bin_path(dir))) return bin_path(dir);
    return std::string();
}

// unlink's result is ignored, so a missing file is not an error.
void remove_file(const std::string &path) { ::unlink(path.c_str()); }

// rename replaces `to` in one step. When the rename works but the folder sync fails, the file is
// already moved and false is still returned.
bool rename_durably(const std::string &from, const std::string &to, std::string &error) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        error = "cannot rename " + from + ": " + std::strerror(errno);
        return false;
    }
    if (!sync_folder(folder_of(to))) {
        error = "cannot sync " + folder_of(to) + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

Writer::~Writer() { close(); }

// Any file already open is closed first, so one Writer can be opened again. O_NOFOLLOW refuses a
// symbolic link, and O_CREAT makes a missing file with mode 0644.
bool Writer::open(const std::string &path, bool truncate, std::string &error) {
    close();
    const int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (truncate ? O_TRUNC : 0);
    fd_ = ::open(path.c_str(), flags, 0644);
    if (fd_ < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// Partial writes go on from where they stopped: for 10 bytes at offset 0 with pwrite writing 6,
// the next call writes 4 at offset 6. EINTR retries, and a return of 0 is reported as ENOSPC so
// the loop cannot spin.
bool Writer::write_at(std::uint64_t offset, const void *data, std::size_t n, std::string &error) {
    const auto *p = static_cast<const unsigned char *>(data);
    auto at = static_cast<off_t>(offset);
    while (n > 0) {
        const ssize_t r = ::pwrite(fd_, p, n, at);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            error = std::string("cannot write: ") + std::strerror(r < 0 ? errno : ENOSPC);
            return false;
        }
        p += r;
        at += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// The file is closed whether or not fsync worked, so the descriptor is never left open; the result
// reflects fsync alone.
bool Writer::finish(std::string &error) {
    const bool ok = ::fsync(fd_) == 0;
    if (!ok) error = std::string("cannot sync: ") + std::strerror(errno);
    close();
    return ok;
}

void Writer::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// 0 when closed or when fstat fails, which cannot be told apart from an empty file.
std::uint64_t Writer::size() const {
    struct stat sb;
    return fd_ >= 0 && ::fstat(fd_, &sb) == 0 ? static_cast<std::uint64_t>(sb.st_size) : 0;
}

Reader::~Reader() { close(); }

bool Reader::open(const std::string &path) {
    close();
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    return fd_ >= 0;
}

// EINTR retries the read; otherwise read's own result comes back: a count, 0 at the end, -1 on an
// error.
long Reader::read(void *buf, std::size_t n) {
    for (;;) {
        const ssize_t r = ::read(fd_, buf, n);
        if (r < 0 && errno == EINTR) continue;
        return static_cast<long>(r);
    }
}

void Reader::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace kavron::sim::ota
