// The simulator's frame: what every unit (kernel, heap, console, files,
// flash, serial ports, pins, sockets, cellular...) builds on.
//
// This header is neutral ground: it includes no kit header (api.h and the
// family headers declare the module's types, some under names the host also
// uses) and no host socket, directory or clock header.  A unit that needs
// both worlds splits into a module-side file (includes api.h, defines the
// slot functions) and a host-side file, talking through a small header of
// plain integers, pointers and std types.
//
// Execution model.  One piece of simulated code runs at a time, as on the
// module's single core: either one task (a host thread holding the baton) or
// the platform context (the session's own thread, running timer callbacks,
// at_tick functions and posted functions).  Whoever holds the baton may use
// the frame and the units' state without locks.  Host threads that are not
// tasks (serial readers, socket watchers) never call kernel services or
// touch unit state directly: they post().
#ifndef KAVRON_SIM_FRAME_H
#define KAVRON_SIM_FRAME_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <string>

#include "kavron_sim.h"

namespace kavron::sim {

// ---------------------------------------------------------------------------
// Units and their options
// ---------------------------------------------------------------------------

struct Option {
    const char *name;   // "--fs-root"
    const char *value;  // shown in --help ("DIR"); nullptr for a flag that takes no value
    const char *help;   // one line for --help
    // Applies the option (value is null for a flag).  false: `error` says why,
    // and the run ends with status 2 before anything runs.
    bool (*apply)(const char *value, std::string &error);
};

// A unit's record is written with designated initialisers, naming each
// hook (.install = install); hooks it does not need are left out.
struct Unit {
    const char *name = nullptr;
    const Option *options = nullptr;
    std::size_t option_count = 0;
    // Restores option defaults and forgets all state; called before the
    // options of every session are parsed.  A unit keeps its state in one
    // record and makes it afresh by value here (g_state = State{}), so that
    // nothing of one session reaches the next in the same process; what
    // must outlive a session (host threads, handles never given twice) is
    // kept outside the record and says why.  May be null.
    void (*defaults)() = nullptr;
    // Puts this unit's functions into the service table (set_entry /
    // SIM_SET); every session, after the stubs, before the user's overrides.
    void (*install)() = nullptr;
    // Session start, options applied: open ports, the file-system root,
    // start host threads.  Runs in platform context before the first task.
    // May be null.
    void (*begin)() = nullptr;
    // Session end.  Every task has ended except tasks still coming back
    // from a host call whose OutsideWait was released: close host
    // resources, report leftovers with say().  Those last tasks end right
    // after.  May be null.
    void (*end)() = nullptr;
    // The application restarts (restart_application): forget handles of the
    // old boot, keep persistent data.  May be null.
    void (*on_reset)() = nullptr;
};

// Makes a unit's state record afresh, for a record that holds what cannot
// be assigned (a host file store, a mapped partition): the old record is
// destroyed (its members close what they hold) and a new one is built by
// value in its place.  A record that can be assigned is simply
// `g_state = State{}`.
template <typename Record>
void renew(Record &record) {
    record.~Record();
    new (&record) Record();
}

// The units, in units.def order; every one is referenced explicitly (a
// static library drops objects that only register themselves).
#define KAVRON_SIM_UNIT(name) extern const Unit unit_##name;
#include "units.def"
#undef KAVRON_SIM_UNIT

// ---------------------------------------------------------------------------
// The service table
// ---------------------------------------------------------------------------

// Puts `function` into the slot of `entry_point` (by its name in the
// catalogue, e.g. "kAPI_MsgQSend", "OsaMemAlloc", "kAPI_BleOpen" for a
// member of the BLE groups).  false: unknown name.  Either name of a slot
// that carries two names works.
bool set_entry(const char *entry_point, void *function);

// The current content of a slot, by entry-point name (null for an unknown
// name): for a unit that wraps what another unit installed.
void *get_entry(const char *entry_point);

// The service table handed to the application.
void *service_table();

// In a module-side unit (which includes api.h), the type-checked form:
//   SIM_SET(kAPI_MsgQSend, my_msgq_send);
#define SIM_SET(name, fn) ::kavron::sim::set_entry(#name, reinterpret_cast<void *>(static_cast<decltype(::name)>(fn)))

// The contract of a service: the frame takes the checkpoint (below) before
// every service in the table, so a unit's functions do not call it.  Two
// exceptions, both explicit in the unit:
//  - a variadic entry point (kAPI_Debug...) cannot be forwarded by the
//    frame: its function calls checkpoint() first itself;
//  - a service installed with set_plain_entry / SIM_SET_PLAIN runs without
//    it.  Only for services that must not let pending work in (the
//    interrupt mask and the context lock, which decide themselves when a
//    switch may happen) and for pure computations on their arguments
//    (byte order, address text, formatting into a buffer), which touch no
//    platform state and which the application calls in its tightest loops.
bool set_plain_entry(const char *entry_point, void *function);
#define SIM_SET_PLAIN(name, fn) \
    ::kavron::sim::set_plain_entry(#name, reinterpret_cast<void *>(static_cast<decltype(::name)>(fn)))

// ---------------------------------------------------------------------------
// Time and the platform context
// ---------------------------------------------------------------------------

// Simulated ticks since this boot started (restart_application starts a
// new boot at 0).
std::uint64_t now_ticks();
// Milliseconds per tick (--tick-ms, default 5).
std::uint32_t tick_ms();
// Host wall-clock time at session start plus the simulated time of the
// boots before this one, ms since the Unix epoch: what the clock units add
// now_ticks() * tick_ms() to (the time of day runs on across a restart).
std::int64_t start_wall_ms();
// The platform's one clock, ms since the Unix epoch: the time of day, the
// real-time clock and the local time all read it.  It starts at the host's
// wall-clock time of session start and runs with simulated time, across
// restarts too; set_time_of_day_ms moves it (--start-time, setting the
// clock), and it runs on from there.
std::int64_t time_of_day_ms();
void set_time_of_day_ms(std::int64_t ms);
// Whether --realtime is on.
bool realtime();

// Runs fn in platform context at that tick of this boot (now or earlier:
// as soon as possible); returns an id for cancel().  Pending functions keep the
// run from being declared a deadlock, but not from finishing when no task
// and no kernel timer is left.  Forgotten at restart_application().
std::uint64_t at_tick(std::uint64_t tick, std::function<void()> fn);
// false: no such pending function (already run, or cancelled).
bool cancel(std::uint64_t id);

// From ANY host thread: runs fn in platform context as soon as possible and
// wakes the scheduler.  A running task gets to see the result at its next
// kernel service call (or checkpoint()) at the latest.
void post(std::function<void()> fn);

// Lets pending platform work in (posted functions, tasks back from host
// calls, and under --realtime due timers), so that a task which never waits
// still sees them: the frame calls it before every service in the table
// (see SIM_SET above).  Costs one atomic load when nothing is pending
// (without --realtime).  A unit calls it itself only at the top of a
// variadic service, and inside a long service between steps.
void checkpoint();

// True on a task's thread.
bool in_task();
// True in platform context (the session's thread while it runs callbacks).
bool in_platform_context();

// ---------------------------------------------------------------------------
// Waiting
// ---------------------------------------------------------------------------

enum class Wake { Signalled, TimedOut, Deleted };

struct Task;  // the frame's task record (opaque to units)

// Tasks waiting on something a unit owns.  Waiters are woken by priority
// (0 highest), then in the order they started waiting.  `what` names the
// object for the deadlock report ("semaphore 'tx'", "socket 3").
class WaitList {
public:
    explicit WaitList(std::string what = "an event");
    ~WaitList();  // wakes any remaining waiters with Wake::Deleted
    WaitList(const WaitList &) = delete;
    WaitList &operator=(const WaitList &) = delete;

    void set_what(std::string what);
    const std::string &what() const { return what_; }
    // The object waited for, in parts: its kind ("mutex") and its name as
    // the reports print it ("#2", "'tx'"); what() becomes "mutex #2".  An
    // object that a task owns (a mutex) also says where its owner is kept,
    // so that the reports name the holder and a cycle of tasks waiting for
    // each other's objects is found when it forms.  The owner's record must
    // outlive the list.
    void set_object(std::string kind, std::string name, Task *const *holder = nullptr);
    const std::string &kind() const { return kind_; }
    const std::string &name() const { return name_; }
    Task *holder() const { return holder_ != nullptr ? *holder_ : nullptr; }
    bool empty() const;
    std::size_t size() const;

private:
    friend struct WaitListAccess;
    std::string what_;
    std::string kind_;
    std::string name_;
    Task *const *holder_ = nullptr;
    void *waiters_;  // the frame's list
};

constexpr std::uint32_t kForever = 0xFFFFFFFFu;

// From a task: blocks until woken or the time-out (in ticks) runs out.
// 0: do not wait (TimedOut at once); kForever: no time-out.  From platform
// context (which never waits) it returns TimedOut at once.
Wake wait(WaitList &list, std::uint32_t timeout_ticks);
// From a task or platform context.  A woken task of higher priority than
// the calling task takes the processor at once (unless the caller holds
// interrupts masked or the context lock).  wake_one: false if nobody waited.
bool wake_one(WaitList &list);
void wake_all(WaitList &list, Wake why = Wake::Signalled);

// A blocking host call made by a task (recv, connect, poll): while an
// OutsideWait lives on the task's stack, the task has given up the
// processor (other tasks run) and simulated time does not run ahead of the
// wall clock.  Between the two the task must touch no simulator state: only
// host calls on its own host resources.
//
// The wait is released when the task is deleted, when the application
// restarts, and when the run ends (time limit, power-off, release_outside_
// waits): released() turns true and the descriptors of release_fds() become
// readable, so a host wait polls them beside its own and stops promptly.
// Then back() takes the processor back; a task whose wait was released for
// its end does not return from back() (nothing of the application runs
// after its end: the task ends there, from an ordinary function).  Call
// back() on every path out of the wait.  The destructor only covers paths
// that skipped it (an exception): it comes back without ever ending the
// task.
class OutsideWait {
public:
    explicit OutsideWait(const char *what);
    ~OutsideWait();
    OutsideWait(const OutsideWait &) = delete;
    OutsideWait &operator=(const OutsideWait &) = delete;

    void back();
    bool released() const;
    static constexpr int kReleaseFds = 2;
    // Poll each for reading (a descriptor of -1 is left out by poll()).
    const int *release_fds() const { return fds_; }

private:
    int fds_[kReleaseFds] = {-1, -1};
    bool back_ = false;
};

// Releases every wait on the outside world at once, for an end of the run
// that comes from outside the scheduler: released() is true and the
// descriptors readable until the next session begins.  Async-signal-safe
// (an atomic store and a write()), from any thread.  The scheduler calls it
// itself when a run ends.
void release_outside_waits();

// A task's wait outside (OutsideWait) on host descriptors, with a time-out
// in simulated milliseconds (0: none): the caller polls its descriptors
// together with release_fds() in slices that next_slice() gives, looking
// at its own conditions in between, and calls back() on every path out.
// The time-out lasts whole ticks.  While the task is outside, simulated
// time keeps to the wall clock but may lag it by part of a tick: so the
// wait runs the time-out's wall-clock length outside, and finish(), back
// inside, sleeps in simulated time whatever is left of its ticks (on a
// WaitList named `rest`).  A time-out thus never ends a tick early.
class HostWait {
public:
    HostWait(const char *what, std::uint32_t timeout_ms, const char *rest = "a time-out");
    HostWait(const HostWait &) = delete;
    HostWait &operator=(const HostWait &) = delete;

    bool released() const { return outside_.released(); }
    const int *release_fds() const { return outside_.release_fds(); }
    // The length of the next poll: `slice_ms`, or what is left of the
    // time-out when that is less.  false once the time-out has run out;
    // timed_out() is true from then on.
    bool next_slice(int slice_ms, int &ms);
    bool timed_out() const { return timed_out_; }
    // Takes the processor back, as OutsideWait::back.
    void back() { outside_.back(); }
    // With the processor held again: sleeps what is left of the time-out's
    // ticks (nothing when they have passed).
    void finish() const;

private:
    // In this order: the time-out is taken before the task goes outside.
    bool timed_;
    std::uint64_t end_tick_;    // the tick of this boot the time-out ends at
    std::int64_t wall_end_ns_;  // and its wall-clock end (steady clock)
    const char *rest_;
    bool timed_out_ = false;
    OutsideWait outside_;
};

// While the count is above zero, simulated time never jumps ahead of the
// wall clock (an attached serial port with a client, an open socket that may
// receive): the scheduler idles in real time to the next deadline or posted
// event, and an application waiting on such things is not a deadlock.
// Any thread.  Reset to zero at session start.
void hold_to_wall_clock(int delta);

// ---------------------------------------------------------------------------
// Kernel objects from platform context (and from tasks)
// ---------------------------------------------------------------------------

// Non-blocking send of a 16-byte message to the application's kMsgQRef (as
// kAPI_MsgQSend); returns the KV_STATUS value as int (KV_INVALID_REF for a
// handle that is not a live queue).
int queue_send(void *queue, const void *message16);

// The platform heap behind OsaMemAlloc/OsaMemFree (blocks the application
// frees; counted against --heap-size).  heap_alloc returns null when full.
void *heap_alloc(std::size_t size);
void heap_free(void *block);

// ---------------------------------------------------------------------------
// Run control and console
// ---------------------------------------------------------------------------

// One line on standard error: "kavron-sim: " + text + newline.
void say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The application's console (standard output), in order.
void app_output(const char *data, std::size_t n);
// Whether --trace is on (units say what they do with trace_note, trace.h).
bool tracing();

// Ends the session with this exit status (power off: 0 "powered off"; reset
// loop: 5 "reset loop").  `why` is the last line's reason.  From a task it
// does not return (the task gives up the processor for good); from platform
// context it returns and the session ends after the current function.
void end_run(int status, const std::string &why);

// From a unit's begin(): something an option asked for cannot be had (a
// TCP port in use...).  The session ends with status 2 and `why` as its last
// line before the application starts; every unit's end() still runs.
void refuse_start(const std::string &why);

// Reboot: every task and timer and the platform heap are gone, each unit's
// on_reset runs, then the application's entry runs again in a fresh first
// task.  From a task it does not return; from platform context it returns
// and the reboot happens after the current function.
void restart_application();
// 1 for the first boot.
unsigned boot_count();

// Power cut: the application stops where it is, nothing is closed or
// finished, and it starts again as after restart_application (the run's
// clock and the world's timelines go on).  From a task it does not return.
void power_cut();
// This boot began after a power cut (not a reset); already true while the
// units' on_reset runs for the boot a power cut starts (in-process sessions),
// so that a unit can drop what a cut loses rather than finish it.
bool started_by_power_cut();

// A restart of the program built with the simulator's main() is a new image
// of the process (static data as at program start); an in-process session
// restarts in place.  What a unit keeps across a restart besides the files
// travels as text: the unit registers a writer (at install) that gives its
// text when the new image is about to start, and reads it back with kept()
// in its begin(), where continuing_run() tells the image that continues a
// run from the first one.
void keep_across_restart(const char *key, std::function<std::string()> writer);
const std::string *kept(const char *key);
bool continuing_run();

// Milliseconds of the run before this boot began: the simulated time of the
// boots before it (0 in the first), in this image and, after a restart of
// the program, in the images before it.  What the world's timelines (the
// network's, the pins', the sky's) add to now_ticks() * tick_ms(): they go
// on across restarts while each boot counts its ticks from 0.
std::uint64_t run_ms_before_boot();

// Exit statuses: of kavron_sim_run, and so of the simulated program.  Every
// place that ends a run or a program names one of these.
// How a run ends, as kavron_sim.h names it for users.
enum Status : int {
    kExitFinished = KAVRON_SIM_FINISHED,
    kExitUsage = KAVRON_SIM_USAGE,
    kExitDeadlock = KAVRON_SIM_DEADLOCK,
    kExitTimeLimit = KAVRON_SIM_TIME_LIMIT,
    kExitResetLoop = KAVRON_SIM_RESET_LOOP,
    kExitHeapMisuse = KAVRON_SIM_HEAP_MISUSE,
    kExitAppExit = KAVRON_SIM_APP_EXIT,              // the application called exit(n) (n in the last line)
    kExitAppAbort = KAVRON_SIM_APP_ABORT,            // the application called abort() or failed an assert()
    kExitRestartFailed = KAVRON_SIM_RESTART_FAILED,  // a restart could not start the program again
    kExitWatchdog = KAVRON_SIM_WATCHDOG,             // a task ran --watchdog seconds without calling the platform
    kExitInterrupted = KAVRON_SIM_INTERRUPTED,       // SIGINT (Ctrl-C), as a shell shows it: 128 + 2
    kExitTerminated = KAVRON_SIM_TERMINATED,         // SIGTERM: 128 + 15
};

}  // namespace kavron::sim

#endif  // KAVRON_SIM_FRAME_H
