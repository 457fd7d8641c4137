// --timeline: the Trace Event file (see trace_events.h).
//
// Written as the run goes: events are put into a buffer that goes to the
// file every 64 KiB, each event on a line of its own; the file is made whole
// JSON ("]}" after the last event) when the session ends, however it ends.
// A restart of the program (a new image of the process) hands the file on:
// the new image appends to it, so a run with resets is one timeline, the
// restarts in it as instants.
//
// Slices are complete events ("X"), written when they end (a viewer orders
// them by time), so that a task's track nests properly: "running" slices and
// the waits between them side by side, the calls inside the running slices.

#include "trace_events.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "frame.h"
#include "frame_internal.h"
#include "scheduler.h"

namespace kavron::sim {

bool g_timeline_on = false;

namespace {

constexpr int kPid = 1;
constexpr int kPlatformTid = 1;
constexpr std::size_t kFlushAt = std::size_t{64} << 10;
constexpr const char *kKeptKey = "timeline";

// One slice a task is in on its track.
struct Segment {
    std::uint64_t index;
    std::int64_t start, end;
};

struct Track {
    int tid = 0;
    std::int64_t run_start = -1;  // the running slice open since (µs), or -1
    std::uint64_t segments = 0;   // running slices begun so far
    std::string state;            // what it does off the processor
    std::int64_t state_since = -1;
    // Calls not yet returned: when each began, and in which running slice.
    std::vector<std::pair<std::int64_t, std::uint64_t>> calls;
    // Running slices that ended while a call was open, for its pieces.
    std::vector<Segment> closed;
};

struct Writer {
    std::mutex m;
    std::string path;
    std::FILE *file = nullptr;
    std::string buf;
    int next_tid = kPlatformTid + 1;
    std::unordered_map<const Task *, Track> tracks;
    Track platform;
    std::vector<std::pair<std::int64_t, std::string>> platform_work;  // begun, innermost last
    std::unordered_map<std::string, std::uint64_t> counters;
    bool finished = false;
};

Writer &w() {
    static Writer *const writer = new Writer;  // outlives every thread
    return *writer;
}

std::int64_t us_of(std::uint64_t tick) { return static_cast<std::int64_t>(tick * tick_ms() * 1000); }
std::int64_t now_us() { return us_of(run_tick()); }

void put_int(std::string &out, std::int64_t v) {
    char b[24];
    const auto r = std::to_chars(b, b + sizeof b, v);
    out.append(b, r.ptr);
}

// A JSON string: quotes, backslashes and control characters escaped, bytes
// above 127 as the characters of the same number (the file stays valid
// UTF-8 whatever the application named its objects).
void put_string(std::string &out, const char *s) {
    out += '"';
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p != 0; ++p) {
        const unsigned char c = *p;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            out += b;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

void flush_file(Writer &wr) {
    if (wr.file == nullptr || wr.buf.empty()) return;
    std::fwrite(wr.buf.data(), 1, wr.buf.size(), wr.file);
    std::fflush(wr.file);
    wr.buf.clear();
}

// Every event starts a line of its own after a comma: the header's first
// event has none.
void begin_event(Writer &wr, const char *ph) {
    wr.buf += ",\n{\"ph\":\"";
    wr.buf += ph;
    wr.buf += "\",\"pid\":";
    put_int(wr.buf, kPid);
}

void end_event(Writer &wr) {
    wr.buf += '}';
    if (wr.buf.size() >= kFlushAt) flush_file(wr);
}

void slice(Writer &wr, int tid, const char *cat, const char *name, std::int64_t ts, std::int64_t dur) {
    begin_event(wr, "X");
    wr.buf += ",\"tid\":";
    put_int(wr.buf, tid);
    wr.buf += ",\"ts\":";
    put_int(wr.buf, ts);
    wr.buf += ",\"dur\":";
    put_int(wr.buf, dur < 0 ? 0 : dur);
    wr.buf += ",\"cat\":\"";
    wr.buf += cat;
    wr.buf += "\",\"name\":";
    put_string(wr.buf, name);
    end_event(wr);
}

void instant(Writer &wr, const char *scope, const char *name, std::int64_t ts) {
    begin_event(wr, "i");
    wr.buf += ",\"tid\":";
    put_int(wr.buf, kPlatformTid);
    wr.buf += ",\"s\":\"";
    wr.buf += scope;
    wr.buf += "\",\"ts\":";
    put_int(wr.buf, ts);
    wr.buf += ",\"name\":";
    put_string(wr.buf, name);
    end_event(wr);
}

void metadata(Writer &wr, const char *what, int tid, const char *key, const char *text, std::int64_t number) {
    begin_event(wr, "M");
    if (tid != 0) {
        wr.buf += ",\"tid\":";
        put_int(wr.buf, tid);
    }
    wr.buf += ",\"name\":\"";
    wr.buf += what;
    wr.buf += "\",\"args\":{\"";
    wr.buf += key;
    wr.buf += "\":";
    if (text != nullptr)
        put_string(wr.buf, text);
    else
        put_int(wr.buf, number);
    wr.buf += '}';
    end_event(wr);
}

void thread_named(Writer &wr, int tid, const char *name) {
    metadata(wr, "thread_name", tid, "name", name, 0);
    metadata(wr, "thread_sort_index", tid, "sort_index", nullptr, tid);
}

// The running slice of a task closes at `at`.
void close_running(Writer &wr, Track &k, std::int64_t at) {
    if (k.run_start < 0) return;
    slice(wr, k.tid, "task", "running", k.run_start, at - k.run_start);
    if (!k.calls.empty()) k.closed.push_back(Segment{k.segments, k.run_start, at});
    k.run_start = -1;
}

// What a task did off the processor, shown when it has taken time, or when
// the run or the boot ends there (what the tasks of a deadlock wait for).
void close_state(Writer &wr, Track &k, std::int64_t at, bool at_end = false) {
    if (k.state_since < 0) return;
    if (at > k.state_since || (at_end && k.state != "ready"))
        slice(wr, k.tid, "wait", k.state.c_str(), k.state_since, at - k.state_since);
    k.state_since = -1;
}

void close_track(Writer &wr, Track &k, std::int64_t at, bool at_end = false) {
    close_running(wr, k, at);
    close_state(wr, k, at, at_end);
}

void close_everything(Writer &wr, std::int64_t at) {
    for (auto &entry : wr.tracks) close_track(wr, entry.second, at, true);
    wr.tracks.clear();
    while (!wr.platform_work.empty()) {
        const auto &[since, name] = wr.platform_work.back();
        slice(wr, kPlatformTid, "platform", name.c_str(), since, at - since);
        wr.platform_work.pop_back();
    }
    wr.platform.calls.clear();
}

void finish_at_exit() { timeline_finish("the program exited"); }

}  // namespace

// ---------------------------------------------------------------------------

bool timeline_option(const char *path, std::string &error) {
    // Checked now, without emptying a file that is already there: a restart
    // of the program names the same file and appends to it.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = std::string("--timeline: cannot write ") + path + ": " + std::strerror(errno);
        return false;
    }
    ::close(fd);
    w().path = path;
    return true;
}

void timeline_defaults() {
    Writer &wr = w();
    std::lock_guard<std::mutex> lk(wr.m);
    wr.path.clear();
}

bool timeline_begin(const char *program) {
    Writer &wr = w();
    std::lock_guard<std::mutex> lk(wr.m);
    g_timeline_on = false;
    if (wr.path.empty()) return true;
    const std::string *handed = kept(kKeptKey);
    const bool append = continuing_run() && handed != nullptr;
    wr.file = std::fopen(wr.path.c_str(), append ? "ae" : "we");
    if (wr.file == nullptr) {
        say("--timeline: cannot write %s: %s", wr.path.c_str(), std::strerror(errno));
        return false;
    }
    wr.buf.clear();
    wr.tracks.clear();
    wr.platform = Track{};
    wr.platform.tid = kPlatformTid;
    wr.platform_work.clear();
    wr.counters.clear();
    wr.finished = false;
    wr.next_tid = kPlatformTid + 1;
    if (append) {
        wr.next_tid = std::max(std::atoi(handed->c_str()), kPlatformTid + 1);
    } else {
        wr.buf += "{\"displayTimeUnit\":\"ms\",\"traceEvents\":[\n";
        wr.buf += "{\"ph\":\"M\",\"pid\":1,\"name\":\"process_name\",\"args\":{\"name\":";
        const char *base = program != nullptr ? std::strrchr(program, '/') : nullptr;
        put_string(wr.buf, base != nullptr ? base + 1 : program != nullptr ? program : "application");
        wr.buf += "}}";
        thread_named(wr, kPlatformTid, "platform");
    }
    // The new image of the program at a restart goes on in this file.
    keep_across_restart(kKeptKey, [] {
        Writer &wr = w();
        std::lock_guard<std::mutex> lk(wr.m);
        if (wr.file == nullptr) return std::string();
        close_everything(wr, now_us());
        flush_file(wr);
        return std::to_string(wr.next_tid);
    });
    static const bool registered = std::atexit(finish_at_exit) == 0;
    (void)registered;
    g_timeline_on = true;
    return true;
}

void timeline_finish(const char *why) {
    Writer &wr = w();
    std::lock_guard<std::mutex> lk(wr.m);
    if (wr.file == nullptr || wr.finished) return;
    wr.finished = true;
    g_timeline_on = false;
    const std::int64_t at = now_us();
    close_everything(wr, at);
    std::string end = "end of run: ";
    end += why;
    instant(wr, "g", end.c_str(), at);
    wr.buf += "\n]}\n";
    flush_file(wr);
    std::fclose(wr.file);
    wr.file = nullptr;
}

// ---------------------------------------------------------------------------

void timeline_task_created(Task *t, const char *name, std::uint64_t tick) {
    if (!g_timeline_on) return;
    Writer &wr = w();
    std::lock_guard<std::mutex> lk(wr.m);
    Track &k = wr.tracks[t];
    k = Track{};
    k.tid = wr.next_tid++;
    const unsigned boot = boot_count();
    if (boot > 1) {
        const std::string named = std::string(name) + " (boot " + std::to_string(boot) + ")";
        thread_named(wr, k.tid, named.c_str());
    } else {
        thread_named(wr, k.tid, name);
    }
    // Created, ready until it first runs.
    k.state = "ready";
    k.state_since = us_of(tick);
}

void timeline_switch(Task *from, const char *from_state, Task *to, std::uint64_t tick) {
    if (!g_timeline_on) return;
    Writer &wr = w();
    std::lock_guard<std::mutex> lk(wr.m);
    const std::int64_t at = us_of(tick);
    if (from != nullptr) {
        auto it = wr.tracks.find(from);
        if (it != wr.tracks.end()) {
            Track &k = it->second;
            close_running(wr, k, at);
            if (from_state != nullptr) {
                k.state = from_state;
                k.state_since = at;
            }
        }
    }
    if (to != nullptr) {
        auto it = wr.tracks.find(to);
        if (it != wr.tracks.end()) {
            Track &k = it->second;
            close_state(wr, k, at);
            k.run_start = at;
            ++k.segments;
        }
    }
}

void timeline_task_ended(Task *t, std::uint64_t tick, bool stopped) {
    if (!g_timeline_on) return;
    Writer &wr = w();
    std::lock_guard<std::mutex> lk(wr.m);
    auto it = wr.tracks.find(t);
    if (it == wr.tracks.end()) return;
    close_track(wr, it->second, us_of(tick), stopped);
    wr.tracks.erase(it);
}

void timeline_restart(unsigned boot, bool cut, std::uint64_t tick) {
    if (!g_timeline_on) return;
    Writer &wr = w();
    std::lock_guard<std::mutex> lk(wr.m);
    const std::int64_t at = us_of(tick);
    close_everything(wr, at);
    const std::string what = std::string(cut ? "power cut" : "reset") + ": boot " + std::to_string(boot);
    instant(wr, "g", what.c_str(), at);
}

// ---------------------------------------------------------------------------

void timeline_call_started(Task *t) {
    if (!g_timeline_on) return;
    Writer &wr = w();
    std::lock_guard<std::mutex> lk(wr.m);
    Track *k = &wr.platform;
    if (t != nullptr) {
        auto it = wr.tracks.find(t);
        if (it == wr.tracks.end()) return;
        k = &it->second;
    }
    k->calls.emplace_back(now_us(), k->segments);
}

void timeline_call_returned(Task *t, const char *name) {
    if (!g_timeline_on) return;
    Writer &wr = w();
    std::lock_guard<std::mutex> lk(wr.m);
    Track *k = &wr.platform;
    if (t != nullptr) {
        auto it = wr.tracks.find(t);
        if (it == wr.tracks.end()) return;
        k = &it->second;
    }
    if (k->calls.empty()) return;
    const auto [began, in_segment] = k->calls.back();
    k->calls.pop_back();
    const std::int64_t at = now_us();
    if (k == &wr.platform || k->run_start < 0) {
        slice(wr, k->tid, "call", name, began, at - began);
    } else {
        // One piece in each running slice the call spans.
        for (const Segment &s : k->closed) {
            if (s.index < in_segment) continue;
            const std::int64_t from = s.index == in_segment ? began : s.start;
            slice(wr, k->tid, "call", name, from, s.end - from);
        }
        const std::int64_t from = k->segments == in_segment ? began : k->run_start;
        slice(wr, k->tid, "call", name, from, at - from);
    }
    if (k->calls.empty()) k->closed.clear();
}

// ---------------------------------------------------------------------------

void timeline_platform_begin(const std::string &name) {
    if (!g_timeline_on) return;
    Writer &wr = w();
    std::lock_guard<std::mutex> lk(wr.m);
    wr.platform_work.emplace_back(now_us(), name);
}

void timeline_platform_end() {
    if (!g_timeline_on) return;
    Writer &wr = w();
    std::lock_guard<std::mutex> lk(wr.m);
    if (wr.platform_work.empty()) return;
    const auto &[since, name] = wr.platform_work.back();
    slice(wr, kPlatformTid, "platform", name.c_str(), since, now_us() - since);
    wr.platform_work.pop_back();
}

void timeline_counter(const std::string &name, const char *series, std::uint64_t value) {
    if (!g_timeline_on) return;
    Writer &wr = w();
    std::lock_guard<std::mutex> lk(wr.m);
    auto it = wr.counters.find(name);
    if (it != wr.counters.end() && it->second == value) return;
    wr.counters[name] = value;
    begin_event(wr, "C");
    wr.buf += ",\"ts\":";
    put_int(wr.buf, now_us());
    wr.buf += ",\"name\":";
    put_string(wr.buf, name.c_str());
    wr.buf += ",\"args\":{";
    put_string(wr.buf, series);
    wr.buf += ':';
    put_int(wr.buf, static_cast<std::int64_t>(value));
    wr.buf += '}';
    end_event(wr);
}

void timeline_instant(const std::string &name) {
    if (!g_timeline_on) return;
    Writer &wr = w();
    std::lock_guard<std::mutex> lk(wr.m);
    instant(wr, "t", name.c_str(), now_us());
}

}  // namespace kavron::sim
