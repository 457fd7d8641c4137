// 64-bit file offsets and inode numbers in the 32-bit build as well (the
// host's directories may hold inode numbers that do not fit 32 bits).
#define _FILE_OFFSET_BITS 64

#include "device_options.h"

#include "user_input.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kavron::sim {

bool parse_bytes(const char *text, std::uint64_t min, std::uint64_t max, std::uint64_t &out, std::string &error) {
    const std::string t = text != nullptr ? text : "";
    std::string why;
    if (parse_byte_size(t, min, max, out, why)) return true;
    error = quoted(t) + " is not a size from " + std::to_string(min) + " to " + std::to_string(max) +
            " bytes (a number, optionally with K, M or G)";
    return false;
}

bool parse_number(const char *text, std::int64_t min, std::int64_t max, std::int64_t &out, std::string &error) {
    const std::string t = text != nullptr ? text : "";
    std::uint64_t v = 0;
    std::string why;
    // Decimal digits only: never below 0, whatever `min` says.
    if (max >= 0 &&
        parse_whole(t, static_cast<std::uint64_t>(min > 0 ? min : 0), static_cast<std::uint64_t>(max), v, why)) {
        out = static_cast<std::int64_t>(v);
        return true;
    }
    error = quoted(t) + " is not a number from " + std::to_string(min) + " to " + std::to_string(max);
    return false;
}

namespace {

int remove_one(const char *path, const struct stat *, int, struct FTW *) {
    (void)::remove(path);
    return 0;
}

constexpr char kTempPrefix[] = "kavron-sim-";
int g_temp_lock = -1;

std::string temp_base() {
    const char *base = std::getenv("TMPDIR");
    return base != nullptr && *base != '\0' ? base : "/tmp";
}

// Removes the storage of earlier runs without --fs-root that ended without
// cleaning up (killed, aborted): only a directory of this user whose name
// carries the number of a process that is gone and whose lock nobody holds.
void remove_stale_temp_storage(const std::string &base) {
    DIR *d = ::opendir(base.c_str());
    if (d == nullptr) return;
    std::vector<std::string> stale;
    while (const dirent *e = ::readdir(d)) {
        const char *name = e->d_name;
        if (std::strncmp(name, kTempPrefix, sizeof kTempPrefix - 1) != 0) continue;
        const char *p = name + sizeof kTempPrefix - 1;
        long pid = 0;
        while (*p >= '0' && *p <= '9' && pid < 100000000) pid = pid * 10 + (*p++ - '0');
        if (p == name + sizeof kTempPrefix - 1 || *p != '-' || pid <= 0) continue;
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // still running
        const std::string path = base + "/" + name;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
        stale.push_back(path);
    }
    ::closedir(d);
    for (const std::string &path : stale) {
        const int lock = ::open((path + "/lock").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
            ::close(lock);
            continue;  // some process holds it: not stale
        }
        remove_tree(path);
        if (lock >= 0) ::close(lock);
    }
}

}  // namespace

std::string make_temp_storage() {
    const std::string base = temp_base();
    remove_stale_temp_storage(base);
    std::string tmpl = base + "/" + kTempPrefix + std::to_string(::getpid()) + "-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) return std::string();
    // Held until remove_temp_storage; closed (and so released) if the process
    // replaces its image or ends in any way.
    const int lock = ::open((tmpl + "/lock").c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        if (lock >= 0) ::close(lock);
        remove_tree(tmpl);
        return std::string();
    }
    if (g_temp_lock >= 0) ::close(g_temp_lock);
    g_temp_lock = lock;
    return tmpl;
}

std::string adopt_temp_storage(const std::string &dir) {
    // Only a directory that make_temp_storage() of this process made: this
    // user's, not a link, named for this process id (kept across the exec).
    const std::string prefix = temp_base() + "/" + kTempPrefix + std::to_string(::getpid()) + "-";
    if (dir.size() != prefix.size() + 6 || dir.compare(0, prefix.size(), prefix) != 0 ||
        dir.find('/', prefix.size()) != std::string::npos)
        return std::string();
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return std::string();
    const int lock = ::open((dir + "/lock").c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        if (lock >= 0) ::close(lock);
        return std::string();
    }
    if (g_temp_lock >= 0) ::close(g_temp_lock);
    g_temp_lock = lock;
    return dir;
}

void remove_temp_storage(const std::string &dir) {
    remove_tree(dir);
    if (g_temp_lock >= 0) ::close(g_temp_lock);
    g_temp_lock = -1;
}

bool check_storage_dir(const std::string &dir, std::string &error) {
    for (const char *sub : {"files", "flash"}) {
        const std::string path = dir + "/" + sub;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT) continue;
            error = "cannot examine " + path + ": " + std::strerror(errno);
            return false;
        }
        if (S_ISLNK(st.st_mode)) {
            error = path + " is a symbolic link: the module's storage stays inside " + dir;
            return false;
        }
        if (!S_ISDIR(st.st_mode)) {
            error = path + " is not a directory";
            return false;
        }
    }
    return true;
}

void make_dir(const std::string &path) { ::mkdir(path.c_str(), 0755); }

bool ensure_dir(const std::string &path, std::string &error) {
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || ::access(path.c_str(), R_OK | W_OK | X_OK) != 0) {
        error = path + " is not a directory this program can write";
        return false;
    }
    return true;
}

void remove_tree(const std::string &path) {
    if (!path.empty()) ::nftw(path.c_str(), remove_one, 16, FTW_DEPTH | FTW_PHYS);
}

namespace {
std::string &storage() {
    static std::string dir;
    return dir;
}
}  // namespace

const std::string &storage_dir() { return storage(); }
void set_storage_dir(const std::string &dir) { storage() = dir; }

}  // namespace kavron::sim
