// Restarts of a program built with the simulator's main(): the process
// starts a new image of itself, so that the application's static data is as
// at program start again, as on the module, whose start routine copies .data
// and zeroes .bss at every start.
//
// What goes on through the restart (the run's clock and boots, what the units
// keep) is a small text record in an unnamed file left open across the
// exec; the variable KAVRON_SIM_RESTART names it as "PID:FD".  The record
// only ever restores state: what runs is always this program with its
// original arguments.  A record is taken only by the process that wrote it
// (same process id, as an exec keeps it) and only from an unlinked file.

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "frame.h"
#include "frame_internal.h"
#include "scheduler.h"
#include "trace.h"

namespace kavron::sim {

namespace {

constexpr const char *kVariable = "KAVRON_SIM_RESTART";
constexpr const char *kFirstLine = "kavron-sim restart 1";
constexpr std::size_t kLargestRecord = std::size_t{64} << 20;

std::vector<std::pair<std::string, std::function<std::string()>>> g_writers;
std::map<std::string, std::string> g_kept;
bool g_continuing = false;
std::vector<std::string> g_args;
std::vector<std::string> g_program_args;  // restart_with_arguments

// The emulator that runs a program of this architecture where the kernel
// cannot (the emulator hands an exec to the kernel).
#if defined(__arm__)
constexpr const char *kEmulator = "qemu-arm";
#else
constexpr const char *kEmulator = "qemu-i386";
#endif

bool plain(unsigned char c) { return c > ' ' && c < 0x7F && c != '%'; }

std::string escape(const std::string &v) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(v.size());
    for (unsigned char c : v) {
        if (plain(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool unescape(const std::string &v, std::string &out) {
    out.clear();
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] != '%') {
            out += v[i];
            continue;
        }
        if (i + 2 >= v.size()) return false;
        const int hi = hex_digit(v[i + 1]), lo = hex_digit(v[i + 2]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return true;
}

bool parse_record(const std::string &text, std::map<std::string, std::string> &out) {
    std::size_t at = 0;
    bool first = true;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) return false;
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (first) {
            if (line != kFirstLine) return false;
            first = false;
            continue;
        }
        const std::size_t space = line.find(' ');
        if (space == std::string::npos || space == 0) return false;
        std::string value;
        if (!unescape(line.substr(space + 1), value)) return false;
        out[line.substr(0, space)] = value;
    }
    return !first;
}

// The record this process left itself before its exec, or false.
bool read_record(std::map<std::string, std::string> &out) {
    const char *v = std::getenv(kVariable);
    if (v == nullptr) return false;
    const std::string given = v;
    ::unsetenv(kVariable);  // the application never sees it
    const std::size_t colon = given.find(':');
    if (colon == std::string::npos) return false;
    char *end = nullptr;
    const long pid = std::strtol(given.c_str(), &end, 10);
    if (end != given.c_str() + colon || pid != static_cast<long>(::getpid())) return false;
    const char *fd_text = given.c_str() + colon + 1;
    const long fd = std::strtol(fd_text, &end, 10);
    if (end == fd_text || *end != '\0' || fd < 3 || fd > INT_MAX) return false;
    struct stat st;
    if (::fstat(static_cast<int>(fd), &st) != 0) return false;
    bool ok = S_ISREG(st.st_mode) && st.st_nlink == 0 && st.st_uid == ::getuid() &&
              static_cast<std::uint64_t>(st.st_size) <= kLargestRecord;
    std::string text;
    if (ok) {
        text.resize(static_cast<std::size_t>(st.st_size));
        std::size_t got = 0;
        while (got < text.size()) {
            const ssize_t n = ::pread(static_cast<int>(fd), &text[got], text.size() - got, static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        ok = got == text.size() && parse_record(text, out);
    }
    ::close(static_cast<int>(fd));
    return ok;
}

bool write_all(int fd, const std::string &text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// An unlinked file that stays open across exec (no close-on-exec).
int record_file() {
    int fd = ::memfd_create("kavron-sim-restart", 0);
    if (fd >= 0) return fd;
    const char *dir = std::getenv("TMPDIR");
    std::string tmpl = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/kavron-sim-restart-XXXXXX";
    fd = ::mkstemp(&tmpl[0]);
    if (fd >= 0) ::unlink(tmpl.c_str());
    return fd;
}

}  // namespace

void keep_across_restart(const char *key, std::function<std::string()> writer) {
    for (auto &w : g_writers)
        if (w.first == key) {
            w.second = std::move(writer);
            return;
        }
    g_writers.emplace_back(key, std::move(writer));
}

const std::string *kept(const char *key) {
    auto it = g_kept.find(key);
    return it == g_kept.end() ? nullptr : &it->second;
}

bool continuing_run() { return g_continuing; }

// The run's clock (the "run" line of the record) carries the run's start
// from image to image, so the boots before this one need no record of the
// units' own.
std::uint64_t run_ms_before_boot() {
    const std::int64_t d = start_wall_ms() - run_start_wall_ms();
    return d > 0 ? static_cast<std::uint64_t>(d) : 0;
}

void restart_session_start() { g_writers.clear(); }

void restart_session_end() {
    g_kept.clear();
    g_continuing = false;
}

void restart_with_arguments(int argc, char **argv) {
    g_program_args.clear();
    for (int i = 0; i < argc; ++i) g_program_args.emplace_back(argv[i] != nullptr ? argv[i] : "");
}

bool restart_take_record(int argc, char **argv) {
    g_args.clear();
    for (int i = 0; i < argc; ++i) g_args.emplace_back(argv[i] != nullptr ? argv[i] : "");
    if (!g_program_args.empty()) g_args = g_program_args;
    g_kept.clear();
    g_continuing = false;
    std::map<std::string, std::string> record;
    if (!read_record(record)) return false;
    auto run = record.find("run");
    if (run == record.end()) return false;
    unsigned long long now = 0;
    unsigned boots = 0, cut = 0;
    long long wall = 0, offset = 0;
    if (std::sscanf(run->second.c_str(), "%llu %u %lld %lld %u", &now, &boots, &wall, &offset, &cut) != 5) return false;
    g_kept = std::move(record);
    g_continuing = true;
    return true;
}

void restart_continue_clock() {
    const std::string *run = kept("run");
    if (run == nullptr) return;
    unsigned long long now = 0;
    unsigned boots = 0, cut = 0;
    long long wall = 0, offset = 0;
    std::sscanf(run->c_str(), "%llu %u %lld %lld %u", &now, &boots, &wall, &offset, &cut);
    RunClock c;
    c.now = now;
    c.boots = boots;
    c.start_wall_ms = wall;
    c.clock_offset_ms = offset;
    c.after_cut = cut != 0;
    scheduler_continue(c);
}

void restart_new_image() {
    const RunClock c = scheduler_clock();
    char run[160];
    std::snprintf(run, sizeof run, "%llu %u %lld %lld %u", static_cast<unsigned long long>(c.now), c.boots,
        static_cast<long long>(c.start_wall_ms), static_cast<long long>(c.clock_offset_ms), c.after_cut ? 1u : 0u);
    std::string text = std::string(kFirstLine) + "\n";
    text += "run " + escape(run) + "\n";
    for (auto &w : g_writers) text += w.first + " " + escape(w.second()) + "\n";

    const int fd = record_file();
    if (fd < 0 || !write_all(fd, text)) {
        say("cannot keep the run's state for the restart: %s", std::strerror(errno));
        if (fd >= 0) ::close(fd);
        return;
    }
    const std::string handle = std::to_string(::getpid()) + ":" + std::to_string(fd);
    ::setenv(kVariable, handle.c_str(), 1);
    trace_flush();
    std::fflush(nullptr);

    std::vector<char *> args;
    for (auto &a : g_args) args.push_back(&a[0]);
    args.push_back(nullptr);
    ::execv("/proc/self/exe", args.data());
    int err = errno;
    std::string how = "cannot start the program again";
    if (err == ENOEXEC) {
        // A program the kernel cannot run itself, started under qemu-i386 or
        // qemu-arm (the emulator hands an exec to the kernel): start it the
        // same way again.
        char path[PATH_MAX];
        const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
        if (n > 0) {
            path[n] = '\0';
            std::string emulator = kEmulator, flag = "-0", argv0 = g_args.empty() ? path : g_args[0];
            std::vector<char *> q{&emulator[0], &flag[0], &argv0[0], path};
            for (std::size_t i = 1; i < g_args.size(); ++i) q.push_back(&g_args[i][0]);
            q.push_back(nullptr);
            ::execvp(kEmulator, q.data());
            err = errno;
        }
        how = std::string("cannot start the program again under ") + kEmulator;
    }
    say("%s: %s", how.c_str(), std::strerror(err));
    ::unsetenv(kVariable);
    ::close(fd);
}

}  // namespace kavron::sim
