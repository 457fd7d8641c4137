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
int scheduler_run(const std::function<void()> &first_boot, const std::function<void()> &on_reset,
                  const std::function<void()> &units_end, std::string &why);

// At the start of a kernel service: lets pending platform work in.
void service_entry();

bool task_suspended(Task *t);

// The waiter wake_one would wake (best priority, then the first to start
// waiting), or null; and waking that very waiter (Wake::Signalled), which
// takes the processor at once if it is better than the caller.  For handing
// something over to a waiter before it runs.
Task *first_waiter(WaitList &list);
void wake_task(Task *t);

}  // namespace kavron::sim

#endif  // KAVRON_SIM_SCHEDULER_H
