// --trace: the lines of the calls and of what the platform does (see
// trace.h), where they go, and which of them are said.

#include "trace.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "frame.h"
#include "frame_internal.h"
#include "trace_events.h"
#include "units/user_input.h"

namespace kavron::sim {
namespace {

// --- groups ------------------------------------------------------------------

struct Group {
    const char *name;
    unsigned first;
    unsigned capacity;
};

const Group kGroups[] = {
#define KV_GROUP(name, first_slot, capacity) {#name, first_slot, capacity},
#include "catalogue/groups.def"
};
constexpr unsigned kGroupCount = sizeof kGroups / sizeof kGroups[0];
static_assert(kGroupCount <= 64, "a group is a bit of a 64-bit mask");
constexpr unsigned kSlots = 885;

std::uint64_t g_include = ~std::uint64_t{0};
std::uint64_t g_exclude = 0;
bool g_shown[kSlots];  // this session: the slot's calls are said

int group_of_name(const char *name);

bool group_shown(unsigned group) { return group < kGroupCount && ((g_include & ~g_exclude) >> group & 1) != 0; }

std::string group_names() {
    std::string out;
    for (const Group &g : kGroups) out += (out.empty() ? "" : ", ") + std::string(g.name);
    return out;
}

// --- where the lines go ----------------------------------------------------------

// To a file: whole lines gathered in a buffer, written when it is full, when
// a line comes a fifth of a second (of the wall clock) after the last write,
// and at the end of the run; a run that dies at once loses at most that.
// To standard error: each line at once, in order with the application's
// output.
int g_fd = -1;
std::string g_path;
std::mutex g_out_mutex;
char g_buffer[64 * 1024];
std::size_t g_used = 0;
std::chrono::steady_clock::time_point g_written;  // the last write

void write_all(int fd, const char *data, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        data += w;
        n -= static_cast<std::size_t>(w);
    }
}

// `line` without its newline.
void emit(const char *line, std::size_t n) {
    if (g_fd < 0) {
        say("%s", line);
        return;
    }
    std::lock_guard<std::mutex> lk(g_out_mutex);
    if (g_used + n + 1 > sizeof g_buffer) {
        write_all(g_fd, g_buffer, g_used);
        g_used = 0;
        if (n + 1 > sizeof g_buffer) {
            write_all(g_fd, line, n);
            write_all(g_fd, "\n", 1);
            return;
        }
    }
    std::memcpy(g_buffer + g_used, line, n);
    g_used += n;
    g_buffer[g_used++] = '\n';
    const auto now = std::chrono::steady_clock::now();
    if (now - g_written >= std::chrono::milliseconds(200)) {
        write_all(g_fd, g_buffer, g_used);
        g_used = 0;
        g_written = now;
    }
}

// --- values ----------------------------------------------------------------------

constexpr std::size_t kTextShown = 64;  // bytes of text shown, then "..."

// Copies `n` bytes at `p` that lie in one page, or fails where reading them
// would fault: the bytes go through a pipe, whose write() says EFAULT
// rather than faulting.  Raw system calls: the bytes past a string's NUL
// in the same page are readable but belong to nothing, which a sanitizer's
// interception of write() would take for an overflow.
bool copy_in_page(const char *p, std::size_t n, char *out) {
    static std::mutex m;
    static int fds[2] = {-1, -1};
    std::lock_guard<std::mutex> lk(m);
    if (fds[0] < 0 && ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    const long w = ::syscall(SYS_write, fds[1], p, n);
    if (w <= 0) return false;
    std::size_t got = 0;
    while (got < static_cast<std::size_t>(w)) {
        const long r = ::syscall(SYS_read, fds[0], out + got, static_cast<std::size_t>(w) - got);
        if (r <= 0) return false;
        got += static_cast<std::size_t>(r);
    }
    return got == n;
}

// The text at `address` as the line shows it: quoted, escaped, cut after
// kTextShown bytes.  Read as a service reads a string, up to its NUL (and
// one byte past what is shown); an address that cannot be read is shown as
// the address.
void append_text(std::string &out, std::uint64_t address) {
    if (address == 0) {
        out += "null";
        return;
    }
    static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    char text[kTextShown + 1];
    std::size_t have = 0;
    bool ended = false;
    const char *p = reinterpret_cast<const char *>(static_cast<std::uintptr_t>(address));
    while (have < sizeof text && !ended) {
        const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(p + have);
        const std::size_t to_page_end = page - at % page;
        const std::size_t n = std::min(sizeof text - have, to_page_end);
        if (!copy_in_page(p + have, n, text + have)) {
            if (have == 0) {
                char buf[32];
                std::snprintf(buf, sizeof buf, "0x%" PRIx64, address);
                out += buf;
                return;
            }
            break;  // the string runs into what cannot be read: shown so far
        }
        const void *nul = std::memchr(text + have, '\0', n);
        if (nul != nullptr) {
            have = static_cast<std::size_t>(static_cast<const char *>(nul) - text);
            ended = true;
        } else {
            have += n;
        }
    }
    const bool cut = have > kTextShown;
    if (cut) have = kTextShown;
    out += '"';
    for (std::size_t i = 0; i < have; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c >= 0x7f) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\x%02x", c);
                    out += hex;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    if (cut) out += "...";
}

void append(std::string &out, const TraceValue &v) {
    char buf[40];
    switch (v.kind) {
        case TraceValue::Signed: std::snprintf(buf, sizeof buf, "%" PRId64, v.i); break;
        case TraceValue::Unsigned: std::snprintf(buf, sizeof buf, "%" PRIu64, v.u); break;
        case TraceValue::Pointer:
            if (v.u == 0)
                std::snprintf(buf, sizeof buf, "null");
            else
                std::snprintf(buf, sizeof buf, "0x%" PRIx64, v.u);
            break;
        case TraceValue::Real: std::snprintf(buf, sizeof buf, "%g", v.d); break;
        case TraceValue::Record: std::snprintf(buf, sizeof buf, "{...}"); break;
        case TraceValue::Text: append_text(out, v.u); return;
        case TraceValue::Enum:
            for (unsigned k = 0; k < v.count; ++k)
                if (v.names[k].value == v.i) {
                    out += v.names[k].name;
                    return;
                }
            std::snprintf(buf, sizeof buf, "%" PRId64, v.i);
            break;
    }
    out += buf;
}

double session_seconds() {
    now_ticks();  // under --realtime, brings the clock up to the wall clock
    return now_seconds();
}

// Calls in progress on this thread: only the outermost one is the
// application's.
thread_local unsigned tl_depth = 0;
// The line of this thread's outermost call, built at its start.
thread_local std::string tl_line;

}  // namespace

// --- calls -----------------------------------------------------------------

void trace_started(TraceCall &call, const TraceValue *args, std::size_t count) {
    timeline_call_started(current_task());
    call.shown = tl_depth == 0 && tracing() && call.slot < kSlots && g_shown[call.slot] && !dying();
    ++tl_depth;
    call.started = session_seconds();
    if (!call.shown) return;
    std::string &line = tl_line;
    line.clear();
    line += call.name;
    line += '(';
    for (std::size_t i = 0; i < count; ++i) {
        if (i != 0) line += ", ";
        append(line, args[i]);
    }
    line += ')';
}

void trace_returned(TraceCall &call, const TraceValue *result) {
    timeline_call_returned(current_task(), call.name);
    if (tl_depth > 0) --tl_depth;
    if (!call.shown || dying()) return;
    const double now = session_seconds();
    Task *const task = current_task();
    char head[96];
    std::snprintf(head, sizeof head, "%.3f s %s: ", now, task != nullptr ? task_name(task) : "platform");
    std::string line = head;
    line += tl_line;
    if (result != nullptr) {
        line += " -> ";
        append(line, *result);
    }
    if (now - call.started >= 0.0005) {
        char buf[48];
        std::snprintf(buf, sizeof buf, " (after %.3f s)", now - call.started);
        line += buf;
    }
    emit(line.data(), line.size());
}

// --- other lines -------------------------------------------------------------

void trace_note(const char *group, const char *fmt, ...) {
    if (!tracing()) return;
    if (group != nullptr) {
        const int g = group_of_name(group);
        if (g < 0 || !group_shown(static_cast<unsigned>(g))) return;
    }
    char text[512];
    std::va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    char line[sizeof text + 32];
    const int n = std::snprintf(line, sizeof line, "%.3f s %s", now_seconds(), text);
    emit(line, std::min(static_cast<std::size_t>(n), sizeof line - 1));
}

namespace {
int group_of_name(const char *name) {
    for (unsigned g = 0; g < kGroupCount; ++g)
        if (std::strcmp(kGroups[g].name, name) == 0) return static_cast<int>(g);
    return -1;
}
}  // namespace

unsigned slot_group(unsigned slot) {
    for (unsigned g = 0; g < kGroupCount; ++g)
        if (slot >= kGroups[g].first && slot < kGroups[g].first + kGroups[g].capacity) return g;
    return kGroupCount;
}

// The timeline shows every call; the trace, those of the groups it shows.
bool trace_wants_slot(unsigned slot) {
    return frame_options().timeline || (tracing() && slot < kSlots && g_shown[slot]);
}

// --- options and the session ---------------------------------------------------------

bool trace_select_groups(const char *list, bool exclude, std::string &error) {
    const char *option = exclude ? "--trace-exclude" : "--trace";
    std::uint64_t mask = 0;
    const std::string text = list != nullptr ? list : "";
    std::size_t at = 0;
    for (;;) {
        const std::size_t comma = text.find(',', at);
        const std::string name = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        const int g = group_of_name(name.c_str());
        if (g < 0) {
            error = option + std::string(": ") +
                    (name.empty() ? std::string("a group name is missing") : "unknown group " + quoted(name)) +
                    " (the groups: " + group_names() + ")";
            return false;
        }
        mask |= std::uint64_t{1} << g;
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    if (exclude) {
        g_exclude |= mask;
    } else {
        // The first list replaces "every group"; later ones add to it.
        if (g_include == ~std::uint64_t{0}) g_include = 0;
        g_include |= mask;
    }
    return true;
}

bool trace_to_file(const char *path, std::string &error) {
    if (path == nullptr || *path == '\0') {
        error = "--trace-file wants the name of a file";
        return false;
    }
    if (g_fd >= 0) ::close(g_fd);
    g_fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
    if (g_fd < 0) {
        error = "--trace-file: cannot write " + quoted(path) + ": " + std::strerror(errno);
        return false;
    }
    // Non-blocking only to open a FIFO without waiting for its reader.
    ::fcntl(g_fd, F_SETFL, O_APPEND);
    g_path = path;
    return true;
}

void trace_session_reset() {
    trace_session_end();
    g_include = ~std::uint64_t{0};
    g_exclude = 0;
}

void trace_session_begin(bool continuing) {
    g_used = 0;
    if (g_fd >= 0 && !continuing) (void)::ftruncate(g_fd, 0);
    for (unsigned s = 0; s < kSlots; ++s) g_shown[s] = group_shown(slot_group(s));
    tl_depth = 0;
}

void trace_session_end() {
    if (g_fd < 0) return;
    {
        std::lock_guard<std::mutex> lk(g_out_mutex);
        write_all(g_fd, g_buffer, g_used);
        g_used = 0;
    }
    ::close(g_fd);
    g_fd = -1;
    g_path.clear();
}

void trace_flush() {
    if (g_fd < 0) return;
    const std::size_t n = g_used;
    g_used = 0;
    write_all(g_fd, g_buffer, n);
}

}  // namespace kavron::sim

// The binding library's own bookkeeping (the simulator's build of it says
// where it starts and ends): the calls it makes meanwhile are internal.
extern "C" void kavron_sim_binding_own_calls(int delta) {
    if (delta > 0)
        ++kavron::sim::tl_depth;
    else if (kavron::sim::tl_depth > 0)
        --kavron::sim::tl_depth;
}
