// 64-bit file offsets and inode numbers in the 32-bit build as well (the
// host's directories may hold inode numbers that do not fit 32 bits).
#define _FILE_OFFSET_BITS 64

#include "flash_host.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kavron::sim {

namespace {

// Retries on EINTR and continues after short reads. An error, or a 0 at end of file, returns
// false, so a read past the file's end fails.
bool pread_all(int fd, unsigned char *p, std::size_t n, off_t at) {
    while (n > 0) {
        const ssize_t r = ::pread(fd, p, n, at);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
        at += r;
    }
    return true;
}

// Same loop as pread_all: retries on EINTR and returns false on a 0 or negative result.
bool pwrite_all(int fd, const unsigned char *p, std::size_t n, off_t at) {
    while (n > 0) {
        const ssize_t r = ::pwrite(fd, p, n, at);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
        at += r;
    }
    return true;
}

// Writes 0xFF over [from, to) in chunks of up to 4 KiB. For example, from 0 to 10000 writes 4096,
// 4096 and then 1808 bytes.
bool fill_erased(int fd, std::uint32_t from, std::uint32_t to) {
    const std::vector<unsigned char> ff(NorPartition::kSector, 0xFF);
    while (from < to) {
        const std::uint32_t n = std::min<std::uint32_t>(to - from, NorPartition::kSector);
        if (!pwrite_all(fd, ff.data(), n, static_cast<off_t>(from))) return false;
        from += n;
    }
    return true;
}

}  // namespace

NorPartition::~NorPartition() { close(); }

// AT_FDCWD makes openat resolve the path relative to the current directory.
bool NorPartition::open(const std::string &path, std::uint32_t size, std::string &error) {
    return open_at(AT_FDCWD, path, size, error);
}

bool NorPartition::open_in(const std::string &dir, const std::string &name, std::uint32_t size, std::string &error) {
    close();
    // O_NOFOLLOW refuses a directory whose last name is a symbolic link. dirfd is used only for
    // the openat below and is closed right after it.
    const int dirfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirfd < 0) {
        error = "cannot open " + dir + " (a symbolic link is refused): " + std::strerror(errno);
        return false;
    }
    const bool ok = open_at(dirfd, name, size, error);
    ::close(dirfd);
    if (!ok) error = dir + "/" + error;
    return ok;
}

bool NorPartition::open_at(int dirfd, const std::string &name, std::uint32_t size, std::string &error) {
    // Closing first means a failed open always leaves the partition closed.
    close();
    const std::string &path = name;  // for the messages
    if (size % kSector != 0) {
        error = path + ": partition size must be a multiple of 4096";
        return false;
    }
    const int fd = ::openat(dirfd, name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return false;
    }
    // A file with more than one hard link is refused, so a partition cannot share its data with
    // another name.
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
        error = S_ISREG(st.st_mode) ? path + " has other links: a partition file must be its own"
                                    : path + " is not a regular file";
        ::close(fd);
        return false;
    }
    // Grows a short file with erased bytes from its current end up to the size; a larger file is
    // left as it is.
    if (static_cast<std::uint64_t>(st.st_size) < size &&
        !fill_erased(fd, static_cast<std::uint32_t>(st.st_size), size)) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    // fd_ and size_ change only on success, so is_open() is true only for a fully prepared file.
    fd_ = fd;
    size_ = size;
    return true;
}

void NorPartition::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    size_ = 0;
}

bool NorPartition::read(std::uint32_t offset, void *buf, std::uint32_t length) {
    // A null buffer is accepted only with length 0. in_range refuses any range that would reach
    // past size_.
    if (fd_ < 0 || (buf == nullptr && length > 0) || !in_range(offset, length)) return false;
    return pread_all(fd_, static_cast<unsigned char *>(buf), length, static_cast<off_t>(offset));
}

// Reads the current bytes, ANDs the new data into them and writes the result back. For example,
// old 0xF0 programmed with 0x0F stores 0x00 and sets overwrote, because bits 0-3 wanted 1.
bool NorPartition::program(std::uint32_t offset, const void *buf, std::uint32_t length, bool &overwrote) {
    overwrote = false;
    if (fd_ < 0 || (buf == nullptr && length > 0) || !in_range(offset, length)) return false;
    std::vector<unsigned char> cell(length);
    if (!pread_all(fd_, cell.data(), length, static_cast<off_t>(offset))) return false;
    const auto *in = static_cast<const unsigned char *>(buf);
    for (std::uint32_t i = 0; i < length; ++i) {
        if ((in[i] & ~cell[i]) != 0) overwrote = true;
        cell[i] &= in[i];
    }
    return pwrite_all(fd_, cell.data(), length, static_cast<off_t>(offset));
}

bool NorPartition::erase(std::uint32_t offset, std::uint32_t length, std::uint32_t unit) {
    // A unit of 0 is refused before the modulo operations divide by it. in_range ensures
    // offset+length does not overflow.
    if (fd_ < 0 || unit == 0 || offset % unit != 0 || length % unit != 0 || !in_range(offset, length)) return false;
    return fill_erased(fd_, offset, offset + length);
}

// Scans each sector backward from its end for its last byte that is not 0xFF, so later sectors
// override earlier ones. A failed read stops the scan and keeps the end found so far. A closed
// partition has size_ 0, which gives 0.
std::uint32_t NorPartition::data_end() {
    std::vector<unsigned char> buf(kSector);
    std::uint32_t end = 0;
    for (std::uint32_t at = 0; at < size_; at += kSector) {
        if (!pread_all(fd_, buf.data(), kSector, static_cast<off_t>(at))) break;
        for (std::uint32_t i = kSector; i > 0; --i) {
            if (buf[i - 1] != 0xFF) {
                end = at + i;
                break;
            }
        }
    }
    return end;
}

}  // namespace kavron::sim
