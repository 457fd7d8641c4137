// The frame's own internals, shared between its files and the core
// units (kernel, heap, console, time).  Neutral like frame.h: no kit
// header, no host socket/clock header.
#ifndef KAVRON_SIM_FRAME_INTERNAL_H
#define KAVRON_SIM_FRAME_INTERNAL_H

#include <cstdint>
#include <string>

#include "frame.h"

namespace kavron::sim {

// table.cpp
void table_fill_stubs();
// Puts the checkpoint (frame.h) in front of every service in the table
// (the units' and the user's replacements), but those installed with
// set_plain_entry, the variadic ones and the stubs; after the overrides,
// before the trace's trampolines.
void table_install_checkpoints();
// Whether the catalogue has an entry point of this name.
bool known_entry(const char *entry_point);
// --trace: puts the tracing trampolines over every slot but the variadic
// ones, after the units and the user's overrides have filled the table.
void table_install_trace();

// What a task is blocked on, for the task information and the deadlock
// report.
enum class TaskState : std::uint8_t {
    Ready,  // ready or running
    Sleeping,
    Suspended,
    Waiting,  // on a WaitList
    Outside,  // in a host call (OutsideWait)
    Ended,
};

// Scheduler services for the kernel unit.  Task handles are Task*; the
// frame keeps every task record until the session ends, so a stale handle
// is recognised (task_valid false) rather than dereferenced.
Task *task_create(
    const std::string &name, unsigned priority, std::uint32_t stack_size, void (*entry)(void *), void *arg);
bool task_valid(Task *t);    // a task of this boot that has not ended
Task *current_task();        // null outside tasks
void task_delete(Task *t);   // ends it (the caller itself: does not return)
bool task_suspend(Task *t);  // false: already suspended
bool task_resume(Task *t);   // false: not suspended
void task_sleep(std::uint32_t ticks);
const char *task_name(Task *t);
unsigned task_priority(Task *t);
std::uint32_t task_stack_size(Task *t);
std::uint32_t task_run_count(Task *t);
TaskState task_state(Task *t);
const WaitList *task_wait_list(Task *t);  // what the task waits on, or null

// kernel.cpp: a task ends (its entry returned, or it is deleted), still
// holding the processor if it ends itself: the mutexes it owns go to their
// best waiters.  The scheduler calls it before the task is gone, with task
// switches held off.
void kernel_task_ends(Task *t);

// Interrupt mask and context lock of the running task: while either is
// held, a task made ready does not take the processor; the switch happens
// when both are released.
unsigned long mask_interrupts();    // returns the previous state
unsigned long unmask_interrupts();  // returns the previous state
void restore_interrupts(unsigned long state);
void context_lock();
bool context_unlock();  // false: not locked

// True while the current task is being torn down (its services must do
// nothing).
bool dying();

// Kernel timers count towards "the application has not finished".
void kernel_timers_running(int delta);

// Session control for the heap and console units.
void heap_reset_all();     // forget every block (restart, session end)
void heap_report_leaks();  // the leak report
const char *heap_misuse_note();

// restart.cpp: the new image of the program at a restart.
void restart_session_start();                     // forgets the units' writers
void restart_session_end();                       // forgets what was kept
bool restart_take_record(int argc, char **argv);  // true: this image continues a run
void restart_continue_clock();                    // after scheduler_begin
void restart_new_image();                         // returns only when it failed (said)
// The command line a restart starts the program with, when it is not the
// one the session parsed (kavron-run parses its own arguments first).
void restart_with_arguments(int argc, char **argv);

// What a fault says after its first line, and what the watchdog says
// after the backtrace of the task it stopped (signal SIGURG), from the
// signal's handler in the task's thread (so async-signal-safe only): `info`
// is the siginfo_t and `context` the ucontext_t the handler got.
// kavron-run says where in the image the task was.
void set_fault_detail(void (*detail)(int sig, const void *info, const void *context));

// Options of the frame (parsed by run.cpp).
struct FrameOptions {
    double time_limit_s = 0;  // 0: none
    bool realtime = false;
    std::uint32_t tick_ms = 5;
    std::uint64_t heap_size = 1024 * 1024;
    bool trace = false;
    bool timeline = false;  // --timeline FILE (trace_events.h)
    // --on-deadlock-cycle: a cycle of tasks waiting for each other's
    // mutexes ends the run (stop) or is only said (report).
    bool deadlock_cycle_stops = true;
    // --watchdog: wall-clock seconds a task may run without calling the
    // platform; 0: not watched.
    double watchdog_s = 5;
};
const FrameOptions &frame_options();

// From a task: as end_run, but the task is never unwound: it stays where it
// stopped, its thread left waiting for good (as the C library's exit()
// leaves the caller's stack as it is).  For stops inside calls that the C
// library declares as never throwing (free, exit), which no unwinding may
// cross.  From platform context: as end_run.
void end_run_in_place(int status, const std::string &why);

// The application called exit(n) or abort() (`call` says which, e.g.
// "exit(3)"): from a task of a running session the session ends with
// `status` and the task gives up the processor for good (its stack unwinds
// when it is reaped), and this does not return.  From platform context
// (timer callbacks) the session cannot return to its caller: the line is
// said and the process ends with `status` at once.  false: no session runs
// here (not a task, or a task being torn down): the caller does what the C
// library does.  The task is not unwound (end_run_in_place).
bool application_stops(int status, const char *call);

// The running task called the platform (a kernel service, a checkpoint,
// console output): the starvation watchdog starts counting again.  One
// relaxed atomic add.  platform_busy(+1/-1) brackets a call that may take
// long on the host without giving up the processor (writing to a standard
// output or error that nobody reads): the watchdog waits meanwhile.
void note_platform_call();
void platform_busy(int delta);

// The session's seconds of simulated time, for the last line.
double now_seconds();

}  // namespace kavron::sim

#endif  // KAVRON_SIM_FRAME_INTERNAL_H
