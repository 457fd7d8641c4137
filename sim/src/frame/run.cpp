// A session: options, the table, the units, the scheduler, the last line.

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "frame.h"
#include "frame_internal.h"
#include "kavron_sim.h"
#include "scheduler.h"
#include "trace_events.h"
#include "trace.h"
#include "units/user_input.h"

namespace kavron::sim {

// The kit's version, from the build (version.cpp is written at configure time).
extern const char kKitVersion[];

namespace {

// One entry per KAVRON_SIM_UNIT line of units.def, in that file's order. That order is the order
// in which help lists unit options, find_option searches them, and each session calls the units'
// defaults, install, begin, on_reset and end hooks.
const Unit *const g_units[] = {
#define KAVRON_SIM_UNIT(name) &unit_##name,
#include "units.def"
#undef KAVRON_SIM_UNIT
};

// Reset to FrameOptions{} at the start of every session, before parsing, so no option carries over
// from one session to the next.
FrameOptions g_options;
// Only the first reason is kept. run_session clears it before the units' hooks run, and a
// non-empty value after their begin means the application is never started.
std::string g_refusal;  // refuse_start: why this session cannot start
// Collected by kavron_sim_override between sessions. The next session applies them after
// kavron_sim_setup, so they replace stubs and unit installs, and then empties the list; a session
// that stops at parsing drops them too.
std::vector<std::pair<std::string, void *>> g_overrides;
// Shared by say and app_output, so simulator lines and application output from task threads, the
// session's thread and the signal thread never interleave.
std::mutex g_say_mutex;
// Held with try_to_lock for a whole session, so a nested or concurrent run_session fails at once
// instead of waiting.
std::mutex g_session_mutex;

bool opt_time_limit(const char *v, std::string &error) {
    std::uint64_t ms = 0;
    double s = 0;
    // Rejects both a value parse_time cannot read and a zero or negative time; written as !(s > 0)
    // it also rejects NaN. Any message from parse_time is replaced by the fixed one below.
    if (!parse_time(v, "s", ms, &s, error) || !(s > 0)) {
        error =
            "--time-limit wants a positive number of seconds (like 2.5), or a time with ms, s, min or h, "
            "up to " +
            std::to_string(kMaxTimeMs / 1000) + " s";
        return false;
    }
    g_options.time_limit_s = s;
    return true;
}

bool opt_realtime(const char *, std::string &) {
    g_options.realtime = true;
    return true;
}

bool opt_tick_ms(const char *v, std::string &error) {
    std::uint64_t n = 0;
    // parse_whole enforces 1 to 60000, so the narrowing to 32 bits below cannot overflow.
    if (!parse_whole(v, 1, 60000, n, error)) {
        error = "--tick-ms wants a whole number of milliseconds from 1 to 60000";
        return false;
    }
    g_options.tick_ms = static_cast<std::uint32_t>(n);
    return true;
}

bool opt_heap_size(const char *v, std::string &error) {
    std::uint64_t n = 0;
    // The upper bound 1 << 31 is 2 GiB, the "2G" in the message.
    if (!parse_byte_size(v, 1, std::uint64_t{1} << 31, n, error)) {
        error = "--heap-size wants a number of bytes from 1 to 2G (K, M and G suffixes allowed)";
        return false;
    }
    g_options.heap_size = n;
    return true;
}

// --trace, --trace=GROUP,...: every call, or those of the groups named.
bool opt_trace(const char *v, std::string &error) {
    g_options.trace = true;
    // A bare --trace arrives with a null value and traces every group. The trace flag stays set
    // even if the groups are bad, but parse then stops with Bad.
    return v == nullptr || trace_select_groups(v, false, error);
}

bool opt_trace_exclude(const char *v, std::string &error) {
    g_options.trace = true;
    return trace_select_groups(v, true, error);
}

bool opt_trace_file(const char *v, std::string &error) {
    g_options.trace = true;
    return trace_to_file(v, error);
}

bool opt_timeline(const char *v, std::string &error) {
    // Unlike the trace options, the timeline flag is set only once timeline_option has accepted
    // the value.
    if (!timeline_option(v, error)) return false;
    g_options.timeline = true;
    return true;
}

bool opt_on_deadlock_cycle(const char *v, std::string &error) {
    const std::string s = v;
    if (s != "stop" && s != "report") {
        error = "--on-deadlock-cycle wants stop or report";
        return false;
    }
    g_options.deadlock_cycle_stops = s == "stop";
    return true;
}

bool opt_watchdog(const char *v, std::string &error) {
    std::uint64_t ms = 0;
    double s = 0;
    // Unlike --time-limit, zero is accepted; watchdog_period_ms treats a value that is not
    // positive as off.
    if (!parse_time(v, "s", ms, &s, error) || !(s >= 0)) {
        error = "--watchdog wants a number of seconds (like 5), or a time with ms, s, min or h; 0 turns it off";
        return false;
    }
    g_options.watchdog_s = s;
    return true;
}

// find_option searches this table before the units' options, so a unit option with a name used
// here is never reached. A null value marks a flag, and a value starting with '[' marks an
// optional inline value.
const Option g_frame_options[] = {
    {"--time-limit", "SECONDS", "end the run (exit status 4) after this much simulated time", opt_time_limit},
    {"--realtime", nullptr, "let simulated time follow the wall clock instead of jumping ahead", opt_realtime},
    {"--tick-ms", "N", "milliseconds per kernel tick (default 5)", opt_tick_ms},
    {"--heap-size", "BYTES", "size of the platform heap (default 1M)", opt_heap_size},
    {"--trace", "[=GROUP,...]",
        "say every service call (or those of these catalogue groups) and what the kernel does, on standard error",
        opt_trace},
    {"--trace-exclude", "GROUP,...", "trace, leaving out the calls of these groups", opt_trace_exclude},
    {"--trace-file", "FILE", "trace into this file (emptied first) instead of standard error", opt_trace_file},
    {"--on-deadlock-cycle", "stop|report",
        "when tasks wait for each other's mutexes: end the run (exit status 3, the default) or only say so",
        opt_on_deadlock_cycle},
    {"--timeline", "FILE",
        "write the run as a trace for Perfetto or chrome://tracing (Trace Event JSON, simulated time)", opt_timeline},
    {"--watchdog", "SECONDS",
        "end the run (exit status 10) when a task runs this long (wall clock) without calling the platform "
        "(default 5, 0: off)",
        opt_watchdog},
};

struct StatusText {
    Status status;
    const char *text;
};

// print_help lists the exit statuses in this order.
const StatusText kStatusTexts[] = {
    {kExitFinished, "finished: no task left and no timer running"},
    {kExitUsage, "bad command line"},
    {kExitDeadlock, "deadlock: every task waits and no timer runs, or tasks wait for each other's mutexes"},
    {kExitTimeLimit, "time limit reached"},
    {kExitResetLoop, "reset loop"},
    {kExitHeapMisuse, "heap misuse"},
    {kExitAppExit, "the application called exit()"},
    {kExitAppAbort, "the application called abort() or failed an assert()"},
    {kExitRestartFailed, "a restart could not start the program again"},
    {kExitWatchdog, "watchdog: a task ran --watchdog seconds without calling the platform"},
    {kExitInterrupted, "interrupted by SIGINT (Ctrl-C)"},
    {kExitTerminated, "ended by SIGTERM"},
};

// A value in brackets ("[=GROUP,...]") is optional and comes only after '='.
bool optional_value(const Option &o) { return o.value != nullptr && o.value[0] == '['; }

void print_help(const char *program) {
    std::printf("usage: %s [options]\n\nRuns the application on the simulated platform.\n\noptions:\n", program);
    auto line = [](const Option &o) {
        std::string left = o.name;
        // "--tick-ms" with "N" shows as "--tick-ms N", while "--trace" with "[=GROUP,...]" shows
        // as "--trace[=GROUP,...]" with no space. A left part wider than 22 characters only pushes
        // the help text right.
        if (o.value != nullptr) left = left + (optional_value(o) ? "" : " ") + o.value;
        std::printf("  %-22s %s\n", left.c_str(), o.help);
    };
    for (const Option &o : g_frame_options) line(o);
    for (const Unit *u : g_units)
        for (std::size_t i = 0; i < u->option_count; ++i) line(u->options[i]);
    // --help and --version are not in any table: parse handles them itself.
    std::printf("  %-22s %s\n", "--help", "show this and exit");
    std::printf("  %-22s %s\n", "--version", "show the simulator's version and exit");
    std::printf("\nexit status:\n");
    for (const StatusText &st : kStatusTexts) std::printf("  %d %s\n", static_cast<int>(st.status), st.text);
    std::fflush(stdout);
}

// A linear search, frame options first and then units in g_units order; the first match wins.
const Option *find_option(const std::string &name) {
    for (const Option &o : g_frame_options)
        if (name == o.name) return &o;
    for (const Unit *u : g_units)
        for (std::size_t i = 0; i < u->option_count; ++i)
            if (name == u->options[i].name) return &u->options[i];
    return nullptr;
}

enum class Parsed { Run, Help, Bad };

// Bad: the reason has been said.
Parsed parse(int argc, char **argv) {
    // Options apply one by one, so a repeated option keeps its last value. Parsing stops at the
    // first bad argument, and also at --help or --version, even after earlier options have been
    // applied.
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (arg == nullptr) continue;
        std::string name = arg;
        const char *value = nullptr;
        std::string inline_value;
        const std::size_t eq = name.find('=');
        // Only "--" arguments are split, at their first '='. "--trace=io,net" gives the name
        // "--trace" and the value "io,net", while "-h=x" stays whole and is unknown. inline_value
        // owns the text that value points into, so it must live until apply.
        if (name.rfind("--", 0) == 0 && eq != std::string::npos) {
            inline_value = name.substr(eq + 1);
            name = name.substr(0, eq);
            value = inline_value.c_str();
        }
        if (name == "--help" || name == "-h") {
            print_help(argc > 0 && argv[0] != nullptr ? argv[0] : "app");
            return Parsed::Help;
        }
        if (name == "--version") {
            std::printf("kavron-sim %s\n", kKitVersion);
            std::fflush(stdout);
            return Parsed::Help;
        }
        const Option *o = find_option(name);
        if (o == nullptr) {
            say("unknown option '%s' (--help lists the options)", escaped(arg).c_str());
            return Parsed::Bad;
        }
        // A flag rejects an inline value such as "--realtime=1".
        if (o->value == nullptr) {
            if (value != nullptr) {
                say("option %s takes no value", o->name);
                return Parsed::Bad;
            }
        } else if (value == nullptr && !optional_value(*o)) {
            if (i + 1 >= argc || argv[i + 1] == nullptr) {
                say("option %s wants a value (%s)", o->name, o->value);
                return Parsed::Bad;
            }
            value = argv[++i];
        }
        std::string error;
        if (!o->apply(value, error)) {
            // An apply that fails without a message is reported as "bad value for NAME".
            say("%s", error.empty() ? (std::string("bad value for ") + o->name).c_str() : error.c_str());
            return Parsed::Bad;
        }
    }
    return Parsed::Run;
}

// Set by run_session before the scheduler runs, and read by first_boot at every boot, restarts
// included.
void (*g_entry)(void *);

void first_boot() {
    // Priority 100 with a 16 KiB stack; task_create gives the host thread max(4 × 16 KiB, 1 MiB),
    // that is 1 MiB. The service table is the entry's argument.
    Task *t = task_create("main", 100, 16 * 1024, g_entry, service_table());
    // The run ends with the kExitFinished status and this text as its reason.
    if (t == nullptr) end_run(kExitFinished, "could not start the first task");
}

}  // namespace

const FrameOptions &frame_options() { return g_options; }

void refuse_start(const std::string &why) {
    // The first reason wins. An empty reason gets a generic text, because run_session treats a
    // non-empty g_refusal as refused.
    if (g_refusal.empty()) g_refusal = why.empty() ? "the session cannot start" : why;
}

bool tracing() { return g_options.trace; }

void say(const char *fmt, ...) {
    // vsnprintf truncates the message at 1023 characters.
    char buf[1024];
    std::va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // The whole line in one write, so that it never mixes with another.
    char line[sizeof buf + 16];
    // line has room for the 12-character prefix, the newline and the terminator. n is the length
    // snprintf wanted, so the min below limits the write when the result was truncated.
    const int n = std::snprintf(line, sizeof line, "kavron-sim: %s\n", buf);
    // Counts as a call into the platform for the watchdog. The busy count brackets the write, so a
    // slow stderr is not taken for a task that starves the others.
    note_platform_call();
    platform_busy(+1);
    {
        std::lock_guard<std::mutex> lk(g_say_mutex);
        std::fwrite(line, 1, std::min(static_cast<std::size_t>(n), sizeof line - 1), stderr);
        std::fflush(stderr);
    }
    platform_busy(-1);
}

void app_output(const char *data, std::size_t n) {
    // The same bracketing for application output; it shares say's mutex, so application text and
    // simulator lines never interleave.
    note_platform_call();
    platform_busy(+1);
    {
        std::lock_guard<std::mutex> lk(g_say_mutex);
        std::fwrite(data, 1, n, stdout);
        std::fflush(stdout);
    }
    platform_busy(-1);
}

}  // namespace kavron::sim

namespace kavron::sim {
namespace {

// `program`: the session is the whole program (the simulator's main), which
// restarts as a new image of itself; otherwise it restarts in place.
int run_session(int argc, char **argv, void (*entry)(void *), bool program) {
    std::unique_lock<std::mutex> session(g_session_mutex, std::try_to_lock);
    if (!session.owns_lock()) {
        // Sessions follow one another; one cannot start inside another.
        say("a session is already running in this process");
        return kExitUsage;
    }
    // Order matters: options, trace and timeline state and each unit's defaults are all reset
    // before parse, so the command line overrides them.
    g_options = FrameOptions{};
    trace_session_reset();
    g_refusal.clear();
    timeline_defaults();
    for (const Unit *u : g_units)
        if (u->defaults != nullptr) u->defaults();
    const Parsed parsed = parse(argc, argv);
    // --help and --version return kExitFinished and bad usage returns kExitUsage; pending
    // overrides are dropped in both cases.
    if (parsed != Parsed::Run) {
        trace_session_end();
        g_overrides.clear();
        return parsed == Parsed::Help ? kExitFinished : kExitUsage;
    }
    if (entry == nullptr) {
        trace_session_end();
        say("no application entry");
        return kExitUsage;
    }
    g_entry = entry;
    // Only a whole-program session can continue an earlier image. The result feeds
    // trace_session_begin, and restart_continue_clock after scheduler_begin replaces the fresh
    // clock.
    const bool continuing = program && restart_take_record(argc, argv);

    restart_session_start();
    trace_session_begin(continuing);
    // Table order: stubs, unit installs, kavron_sim_setup, overrides, checkpoint wrappers and
    // then, with trace or timeline, trace wrappers; each later step can replace earlier entries.
    table_fill_stubs();
    for (const Unit *u : g_units)
        if (u->install != nullptr) u->install();
    kavron_sim_setup();
    for (auto &o : g_overrides) set_entry(o.first.c_str(), o.second);
    g_overrides.clear();
    table_install_checkpoints();
    if (g_options.trace || g_options.timeline) table_install_trace();

    // Wall-clock milliseconds since the epoch become the session's start time. scheduler_begin
    // resets all scheduler state and blocks SIGINT and SIGTERM in this thread.
    const auto wall =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    scheduler_begin(static_cast<std::int64_t>(wall));
    if (continuing) restart_continue_clock();
    // A timeline that cannot be written is a refusal, not an early return, so the units still get
    // begin and end.
    if (!timeline_begin(argc > 0 ? argv[0] : nullptr)) refuse_start("the timeline file cannot be written");
    for (const Unit *u : g_units)
        if (u->begin != nullptr) u->begin();
    // A unit that could not begin: the application never starts, the
    // units close what they opened.
    const bool refused = !g_refusal.empty();
    // From the session's thread end_run only records the end. scheduler_run then runs the empty
    // first boot, leaves its loop at once and still calls every unit's end.
    if (refused) end_run(kExitUsage, g_refusal);

    std::string why;
    // A program session passes restart_new_image; otherwise an empty function, with which a
    // restart runs first_boot again in the same process.
    const int status = scheduler_run(
        refused ? std::function<void()>([] {}) : std::function<void()>(first_boot),
        [] {
        for (const Unit *u : g_units)
            if (u->on_reset != nullptr) u->on_reset();
        },
        [] {
        for (const Unit *u : g_units)
            if (u->end != nullptr) u->end();
    },
              program ? std::function<void()>(restart_new_image) : std::function<void()>(), why);
    restart_session_end();
    timeline_finish(refused ? g_refusal.c_str() : why.c_str());
    trace_session_end();
    std::fflush(stdout);
    if (refused) {
        say("%s", g_refusal.c_str());
        return kExitUsage;
    }
    // For example "finished at 12.345 s", with the status scheduler_run chose.
    say("%s at %.3f s", why.c_str(), now_seconds());
    return status;
}

}  // namespace

int run_program(int argc, char **argv, void (*entry)(void *)) { return run_session(argc, argv, entry, true); }

}  // namespace kavron::sim

using namespace kavron::sim;

extern "C" {

// Weak, so an application definition replaces this empty one; each session calls it once, after
// the units' install.
__attribute__((weak)) void kavron_sim_setup(void) {}

// Returns -1, storing nothing, for an entry point known_entry rejects; otherwise stores it and
// returns 0.
int kavron_sim_override(const char *entry_point, void *function) {
    // Checked against the catalogue now, applied when the next session has
    // filled its table.
    if (!known_entry(entry_point)) return -1;
    g_overrides.emplace_back(entry_point, function);
    return 0;
}

int kavron_sim_run(int argc, char **argv, void (*entry)(void *)) { return run_session(argc, argv, entry, false); }

// The application's exit(n) and abort() (stop.c): from a task of a session
// they end the session and do not return.
void kavron_sim_exit_called(int n) {
    char call[32];
    // Even "exit(-2147483648)" takes 16 characters, well within 32.
    std::snprintf(call, sizeof call, "exit(%d)", n);
    // From a live task of a running session this parks the task in place and ends the run; from
    // the platform context it ends the process with _Exit. It returns only outside a running
    // session, from another thread, or from a task being torn down.
    application_stops(kExitAppExit, call);
}

void kavron_sim_abort_called(void) { application_stops(kExitAppAbort, "abort()"); }

}  // extern "C"
