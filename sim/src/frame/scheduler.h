// The scheduler's side that only the frame's run and the kernel unit use.
#ifndef KAVRON_SIM_SCHEDULER_H
#define KAVRON_SIM_SCHEDULER_H

#include <cstdint>
#include <functional>
#include <string>

#include "frame.h"

namespace kavron::sim {

struct WaitListAccess {
    static void *waiters(WaitList &l) { return l.waiters_; }
};

// Resets the scheduler for a new session (the calling thread becomes the
// platform context).
void scheduler_begin(std::int64_t wall_ms);
// Runs the session: first_boot creates the first task (again after a
// restart, once on_reset has run); units_end closes the units.  Returns the
// exit status and the reason for the last line.
// new_image, when given, replaces the process by a new image of the program
// at a restart (after on_reset; at a power cut, at once); it returns only
// when that failed, and the run ends with kExitRestartFailed.
int scheduler_run(const std::function<void()> &first_boot, const std::function<void()> &on_reset,
    const std::function<void()> &units_end, const std::function<void()> &new_image, std::string &why);

// The run's clock and boots, handed from one image of the program to the
// next at a restart.
struct RunClock {
    std::uint64_t now = 0;  // ticks since the run started (the new boot starts here)
    unsigned boots = 1;     // the boot about to start
    std::int64_t start_wall_ms = 0;
    std::int64_t clock_offset_ms = 0;
    bool after_cut = false;  // the boot about to start follows a power cut
};
RunClock scheduler_clock();
// The host's wall-clock time at the run's start (of its first image), ms
// since the Unix epoch; start_wall_ms() less the boots before this one.
std::int64_t run_start_wall_ms();
// After scheduler_begin, in an image that continues the run.
void scheduler_continue(const RunClock &c);

bool task_suspended(Task *t);

// Ticks since the run started (across restarts), brought up to the wall
// clock under --realtime: the present for the run's timeline.
std::uint64_t run_tick();

// The waiter wake_one would wake (best priority, then the first to start
// waiting), or null; and waking that very waiter (Wake::Signalled), which
// takes the processor at once if it is better than the caller.  For handing
// something over to a waiter before it runs.
Task *first_waiter(WaitList &list);
void wake_task(Task *t);

}  // namespace kavron::sim

#endif  // KAVRON_SIM_SCHEDULER_H
