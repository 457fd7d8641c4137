// --timeline FILE: the run as a Trace Event file (the JSON that Perfetto and
// chrome://tracing open), in simulated time (microseconds of the run).
//
// Tracks: the process is named after the program; the platform context is
// the thread "platform" (timer callbacks, pin and network events, calls made
// outside tasks); each task is a thread of its own, named after the task,
// with "running" slices, the service calls it makes nested in them, and
// between them what it waited for ("waits for queue #3", "sleeps",
// "suspended", "waits for the host: recv", "ready" when another task had the
// processor).  A call that waits is cut where the task gave up the processor:
// one piece in each running slice it spans.  Counters: heap in use, sockets
// open, messages in each queue.
//
// Every hook costs one load and a branch while --timeline is off.  The hooks
// run in whoever holds the processor (or under the kernel mutex); the writer
// has its own lock besides.  Neutral like frame.h.
#ifndef KAVRON_SIM_TRACE_EVENTS_H
#define KAVRON_SIM_TRACE_EVENTS_H

#include <cstdint>
#include <string>

namespace kavron::sim {

struct Task;

extern bool g_timeline_on;
inline bool timeline_on() { return g_timeline_on; }

// --- the session (run.cpp) ------------------------------------------------------

// The option: remembers the path, after checking that it can be written
// (false: `error` says why, a usage error).  Forgotten by timeline_defaults().
bool timeline_option(const char *path, std::string &error);
void timeline_defaults();
// Session start, once the clock is set: a fresh file, or (an image that
// continues the run after a restart) the same file, appended to.  `program`
// names the process.  false: the file cannot be opened (said).
bool timeline_begin(const char *program);
// The end of the session (`why` as on the last line): what is still open is
// closed at the present time and the file is made whole.  Safe to call more
// than once (the first call finishes).
void timeline_finish(const char *why);

// --- the scheduler ---------------------------------------------------------------

// A task exists from now (its track).
void timeline_task_created(Task *t, const char *name, std::uint64_t tick);
// The processor goes from `from` to `to` (either null: the platform
// context).  `from_state` says what `from` does now that it is off the
// processor (null: nothing to show, it ended).
void timeline_switch(Task *from, const char *from_state, Task *to, std::uint64_t tick);
// The task has ended or is gone: what is open on its track closes.
// `stopped`: it goes because its boot or the run ends (what it waited for
// shows even when that began at this very time).
void timeline_task_ended(Task *t, std::uint64_t tick, bool stopped = false);
// The application starts again (a reset or a power cut).
void timeline_restart(unsigned boot, bool cut, std::uint64_t tick);

// --- service calls (trace.cpp) -----------------------------------------------------

void timeline_call_started(Task *t);
void timeline_call_returned(Task *t, const char *name);

// --- platform context and units ----------------------------------------------------

// A piece of platform work (a timer's callback): a slice on the platform
// track from begin to end.
void timeline_platform_begin(const std::string &name);
void timeline_platform_end();
// A counter's new value ("heap in use", "bytes").
void timeline_counter(const std::string &name, const char *series, std::uint64_t value);
// Something that happened in the world (a pin driven, the network): an
// instant on the platform track.
void timeline_instant(const std::string &name);

}  // namespace kavron::sim

#endif  // KAVRON_SIM_TRACE_EVENTS_H
