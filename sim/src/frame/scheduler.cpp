// The scheduler and the simulated clock.
//
// Every task is a host thread, but only the holder of the baton runs:
// `g.current` names the task that holds it, or is null when the session's
// own thread holds it (the platform context: idle time, timer callbacks,
// posted functions).  Handing the baton over is one notify of the next
// task's condition variable under the kernel mutex, so a task switch costs
// what a mutex-and-condition-variable ping-pong between two threads costs.
//
// The clock only moves while the session's thread holds the baton: by
// default it jumps to the next deadline as soon as every task waits; with
// --realtime, or while something waits on the outside world, it follows the
// wall clock.
//
// Ending a task never unwinds it while another task runs: a deleted task's
// thread stays parked until the session's thread, holding the baton, reaps
// it (it then unwinds with pthread_exit, running the destructors of its
// frames; kernel services called meanwhile never block).  A task ends only
// where it waits for the baton, in ordinary functions: never inside a
// destructor.  A task in a host call (OutsideWait) is released first (its
// own event descriptor), comes back and ends in OutsideWait::back().

#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <fcntl.h>
#include <execinfo.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "frame.h"
#include "frame_internal.h"
#include "scheduler.h"
#include "trace_events.h"
#include "trace.h"

namespace kavron::sim {

struct Task {
    std::string name;
    unsigned priority = 0;
    std::uint32_t stack_size = 0;
    void (*entry)(void *) = nullptr;
    void *arg = nullptr;

    Task() { sem_init(&baton, 0, 0); }
    ~Task() {
        sem_destroy(&baton);
        if (release_fd >= 0) ::close(release_fd);
    }
    Task(const Task &) = delete;
    Task &operator=(const Task &) = delete;

    pthread_t thread{};
    bool thread_started = false;
    // Posted once for each reason to look again: the baton handed over, or
    // the reaper calling.  Whoever posts has written `current` or `reap`
    // first, so the woken thread reads them without the kernel mutex.
    sem_t baton;

    TaskState state = TaskState::Ready;
    bool suspended = false;  // on top of any wait
    bool queued = false;     // in the ready queue
    WaitList *waiting_on = nullptr;
    bool closed_cycle = false;  // its wait closed a cycle of waiting tasks (said)
    Wake wake_reason = Wake::Signalled;
    std::uint64_t timeout_event = 0;
    const char *outside_what = nullptr;
    bool outside = false;  // in a host call (OutsideWait)
    // Set (and release_fd made readable) to end the host call at once: the
    // task was deleted, or its boot or the run ends.  The descriptor is made
    // by the task's own thread at its first host call.
    std::atomic<bool> released{false};
    int release_fd = -1;

    bool killed = false;    // deleted: parked until reaped
    bool in_place = false;  // stopped where no unwinding may pass: never reaped
    bool reap = false;      // the session's thread asks it to exit now
    bool exited = false;    // its thread has been joined

    std::uint32_t run_count = 0;
    unsigned long irq_mask = 0;
    unsigned context_locks = 0;
};

namespace {

using Clock = std::chrono::steady_clock;

struct Event {
    Task *task = nullptr;      // a wait or sleep time-out
    std::function<void()> fn;  // otherwise a platform function
};

struct State {
    std::mutex m;
    std::condition_variable sched_cv;

    Task *current = nullptr;
    std::deque<Task *> ready[256];
    std::uint64_t ready_bits[4] = {};

    std::vector<std::unique_ptr<Task>> tasks;  // every task of the session
    std::unordered_set<Task *> live;           // not ended, not deleted
    std::vector<Task *> zombies;               // deleted, to be reaped

    std::uint64_t now = 0;                                            // ticks since the session started
    std::uint64_t boot_tick = 0;                                      // `now` when this boot started
    std::map<std::pair<std::uint64_t, std::uint64_t>, Event> events;  // (tick, id)
    std::unordered_map<std::uint64_t, std::uint64_t> event_tick;      // id -> tick
    std::atomic<std::uint64_t> next_due{UINT64_MAX};                  // the first event's tick
    std::uint64_t next_id = 1;

    std::vector<std::function<void()>> posts;
    // What checkpoint() looks at, in one word so that a checkpoint with
    // nothing to do is one atomic load: kAttention (posted functions, tasks
    // back from host calls, an end or restart asked for), kRealtime (the
    // session runs under --realtime: due timers are looked for at every
    // checkpoint) and kWatchdogLook (the watchdog looked at the running task
    // and no call into the platform has come since).
    std::atomic<unsigned> checkpoint_flags{0};
    int outside = 0;
    std::atomic<int> hold{0};
    int kernel_timers = 0;

    bool end_requested = false;
    int end_status = 0;
    std::string end_why;
    bool restart_requested = false;
    bool cut_requested = false;   // the restart asked for is a power cut
    bool boot_after_cut = false;  // this boot began after a power cut
    unsigned boots = 1;

    Clock::time_point anchor_wall;
    std::uint64_t anchor_tick = 0;
    std::int64_t start_wall_ms = 0;
    std::int64_t clock_offset_ms = 0;  // what set_time_of_day_ms moved the clock by
    bool running = false;
    // The session's thread idles held to the wall clock (up to this tick):
    // `now` is brought up to date when it wakes.
    bool wall_idle = false;
    std::uint64_t wall_idle_until = UINT64_MAX;
};

State g;
// Records of tasks stopped in place, whose threads still wait on them: kept
// for the life of the process.
std::vector<Task *> &g_stopped_in_place = *new std::vector<Task *>;
thread_local Task *tl_self = nullptr;
thread_local bool tl_platform = false;

// release_outside_waits(): a flag and a descriptor for the whole process,
// made once and never closed, so that a signal handler may use them.
std::atomic<bool> g_all_released{false};
int g_all_fd = -1;

// The starvation watchdog's view of the running task: host calls in
// progress that may take long (its calls into the platform clear
// kWatchdogLook).
std::atomic<int> g_platform_busy{0};

using Lock = std::unique_lock<std::mutex>;

enum : unsigned { kAttention = 1, kRealtime = 2, kWatchdogLook = 4 };

// The scheduler has something to do before the running task goes on.
void ask_attention() { g.checkpoint_flags.fetch_or(kAttention, std::memory_order_release); }
bool attention_asked() { return (g.checkpoint_flags.load(std::memory_order_relaxed) & kAttention) != 0; }

// --- ready queue -----------------------------------------------------------

void push_ready(Task *t, bool front) {
    if (t->queued) return;
    auto &q = g.ready[t->priority];
    if (front)
        q.push_front(t);
    else
        q.push_back(t);
    g.ready_bits[t->priority >> 6] |= std::uint64_t{1} << (t->priority & 63);
    t->queued = true;
}

int best_ready_priority() {
    for (int w = 0; w < 4; ++w)
        if (g.ready_bits[w] != 0) return w * 64 + __builtin_ctzll(g.ready_bits[w]);
    return -1;
}

Task *pop_ready() {
    const int p = best_ready_priority();
    if (p < 0) return nullptr;
    auto &q = g.ready[p];
    Task *t = q.front();
    q.pop_front();
    if (q.empty()) g.ready_bits[p >> 6] &= ~(std::uint64_t{1} << (p & 63));
    t->queued = false;
    return t;
}

void unqueue(Task *t) {
    if (!t->queued) return;
    auto &q = g.ready[t->priority];
    q.erase(std::find(q.begin(), q.end(), t));
    if (q.empty()) g.ready_bits[t->priority >> 6] &= ~(std::uint64_t{1} << (t->priority & 63));
    t->queued = false;
}

// --- events ----------------------------------------------------------------

std::uint64_t add_event(std::uint64_t tick, Event e) {
    const std::uint64_t id = g.next_id++;
    tick = std::max(tick, g.now);
    g.events.emplace(std::make_pair(tick, id), std::move(e));
    g.event_tick.emplace(id, tick);
    g.next_due.store(g.events.begin()->first.first, std::memory_order_relaxed);
    return id;
}

bool remove_event(std::uint64_t id) {
    auto it = g.event_tick.find(id);
    if (it == g.event_tick.end()) return false;
    g.events.erase(std::make_pair(it->second, id));
    g.event_tick.erase(it);
    g.next_due.store(g.events.empty() ? UINT64_MAX : g.events.begin()->first.first, std::memory_order_relaxed);
    return true;
}

// --- the baton ---------------------------------------------------------------

std::vector<Task *> &waiters(WaitList &l) { return *static_cast<std::vector<Task *> *>(WaitListAccess::waiters(l)); }

// --timeline: what a task that leaves the processor does meanwhile (empty:
// it has ended).
std::string off_processor(const Task *t) {
    if (t->outside) return std::string("waits for the host: ") + (t->outside_what != nullptr ? t->outside_what : "");
    if (t->suspended) return "suspended";
    switch (t->state) {
        case TaskState::Waiting:
            return t->waiting_on != nullptr ? "waits for " + t->waiting_on->what() : std::string("waits");
        case TaskState::Sleeping: return "sleeps";
        case TaskState::Ended: return std::string();
        default: return "ready";
    }
}

// Every change of the processor's holder goes through here.
void set_current(Task *next) {
    if (timeline_on() && g.current != next) {
        Task *from = g.current;
        const std::string state = from != nullptr ? off_processor(from) : std::string();
        timeline_switch(from, state.empty() ? nullptr : state.c_str(), next, g.now);
    }
    g.current = next;
}

// Gives the processor to the best ready task, or to the session's thread.
void hand_off() {
    Task *next = pop_ready();
    set_current(next);
    if (next != nullptr) {
        ++next->run_count;
        sem_post(&next->baton);
    } else {
        g.sched_cv.notify_one();
    }
}

void block(Task *self) {
    while (sem_wait(&self->baton) != 0) {}
}

}  // namespace
}  // namespace kavron::sim

// AddressSanitizer's, when the program has it (weak: null otherwise).
extern "C" void __asan_handle_no_return() __attribute__((weak));

namespace kavron::sim {
namespace {

// Ends the calling task's thread: its frames unwind (their destructors
// run) without returning.  Under AddressSanitizer the stack's redzones
// must be cleared first, as before a longjmp: the frames skipped never
// clear their own, and the thread's exit would trip over them.
[[noreturn]] void end_thread() {
    if (__asan_handle_no_return != nullptr) __asan_handle_no_return();
    pthread_exit(nullptr);
}

[[noreturn]] void park_until_reaped(Lock &lk, Task *self) {
    lk.unlock();
    do block(self);
    while (!self->reap);
    end_thread();
}

// Waits until this task holds the processor again (or is reaped).  Returns
// with the kernel mutex released: the caller touches no shared state after.
void wait_baton(Lock &lk, Task *self) {
    lk.unlock();
    for (;;) {
        block(self);
        if (self->reap) end_thread();
        if (g.current == self) return;
    }
}

void signal_fd(int fd) {
    if (fd < 0) return;
    const std::uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
}

// Under the kernel mutex: ends the host call of a task that is in one.
void release_task(Task *t) {
    if (!t->outside) return;
    t->released.store(true);
    signal_fd(t->release_fd);
}

// Under the kernel mutex: the task is back from its host call; the
// session's thread looks again (a deleted task is now for reaping, the run
// may have finished).
void leave_outside(Task *self) {
    --g.outside;
    self->outside = false;
    self->outside_what = nullptr;
    ask_attention();
    g.sched_cv.notify_one();
}

void give_processor(Lock &lk, Task *self) {
    hand_off();
    wait_baton(lk, self);
}

// A task made ready: queue it (unless suspended).
void make_ready(Task *t, Wake why) {
    if (t->waiting_on != nullptr) {
        auto &w = waiters(*t->waiting_on);
        w.erase(std::find(w.begin(), w.end(), t));
        t->waiting_on = nullptr;
    }
    if (t->timeout_event != 0) {
        remove_event(t->timeout_event);
        t->timeout_event = 0;
    }
    t->wake_reason = why;
    t->state = TaskState::Ready;
    if (!t->suspended && !t->killed) push_ready(t, false);
}

bool switches_held(const Task *t) { return t->irq_mask != 0 || t->context_locks != 0; }

// After making tasks ready: a better task takes the processor at once.
void maybe_preempt(Lock &lk) {
    Task *self = tl_self;
    if (self == nullptr || self->killed || g.current != self || switches_held(self)) return;
    const int best = best_ready_priority();
    if (best < 0 || static_cast<unsigned>(best) >= self->priority) return;
    push_ready(self, true);
    give_processor(lk, self);
}

// At a service call: platform work (posted functions, outside tasks coming
// back, due deadlines under --realtime) gets the processor.
// The host thread carries the task's name (what gdb and ps show): the first
// 15 bytes, as much as the host keeps.
void name_this_thread(const char *name) {
    char shown[16];
    std::snprintf(shown, sizeof shown, "%s", name);
    pthread_setname_np(pthread_self(), shown);
}

// --- crashes ------------------------------------------------------------------
//
// A fault in a task (SIGSEGV, SIGBUS, SIGFPE, SIGILL) is said in one line
// with the task's name, the simulated time and the signal, then a backtrace,
// and the process ends with 128 + the signal's number, as a shell shows a
// program killed by it.  Each task thread has a stack of its own for the
// handler, so that a stack overflow is said too.  Where something else
// handles these signals already (a sanitizer, the program itself), the
// simulator leaves them to it.

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
std::atomic<bool> g_fault_handlers{false};  // ours are installed
struct sigaction g_previous_fault[4];
bool g_fault_installed[4] = {};
thread_local char *tl_stack_low = nullptr;  // the task's host stack, for telling an overflow
std::atomic<void (*)(int, const void *, const void *)> g_fault_detail{nullptr};

void put(const char *text) {
    ssize_t w = ::write(STDERR_FILENO, text, std::strlen(text));
    (void)w;
}

// Appends decimal digits: the handler formats without the C library.
char *put_number(char *at, std::uint64_t n) {
    char digits[24];
    int k = 0;
    do {
        digits[k++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    while (k > 0) *at++ = digits[--k];
    return at;
}

char *put_text(char *at, char *end, const char *text) {
    while (*text != '\0' && at < end) *at++ = *text++;
    return at;
}

void on_fault(int sig, siginfo_t *info, void *context) {
    const char *name = "SIGSEGV", *what = "segmentation fault";
    if (sig == SIGBUS) name = "SIGBUS", what = "bus error";
    if (sig == SIGFPE) name = "SIGFPE", what = "arithmetic error";
    if (sig == SIGILL) name = "SIGILL", what = "illegal instruction";
    const char *addr = info != nullptr ? static_cast<const char *>(info->si_addr) : nullptr;
    if (sig == SIGSEGV && tl_stack_low != nullptr && addr != nullptr && addr < tl_stack_low + 4096 &&
        addr + (std::size_t{1} << 20) >= tl_stack_low)
        what = "stack overflow";

    char line[256] = {};
    char *const end = line + sizeof line - 32;
    char *at = put_text(line, end, "kavron-sim: ");
    if (Task *self = tl_self) {
        at = put_text(at, end, "task '");
        at = put_text(at, line + 12 + 6 + 64, self->name.c_str());
        at = put_text(at, end, "' crashed");
    } else if (tl_platform) {
        at = put_text(at, end, "the platform context crashed");
    } else {
        at = put_text(at, end, "a host thread crashed");
    }
    at = put_text(at, end, " with ");
    at = put_text(at, end, name);
    at = put_text(at, end, " (");
    at = put_text(at, end, what);
    at = put_text(at, end, ") at ");
    const std::uint64_t ms = g.now * frame_options().tick_ms;
    at = put_number(at, ms / 1000);
    *at++ = '.';
    const unsigned frac = static_cast<unsigned>(ms % 1000);
    *at++ = static_cast<char>('0' + frac / 100);
    *at++ = static_cast<char>('0' + frac / 10 % 10);
    *at++ = static_cast<char>('0' + frac % 10);
    at = put_text(at, line + sizeof line, " s\n");
    ssize_t w = ::write(STDERR_FILENO, line, static_cast<std::size_t>(at - line));
    (void)w;
    if (auto detail = g_fault_detail.load()) detail(sig, info, context);

    void *frames[64];
    const int n = backtrace(frames, 64);
    if (n > 0) {
        put("kavron-sim: backtrace:\n");
        backtrace_symbols_fd(frames, n, STDERR_FILENO);
    }
    trace_flush();  // the trace file up to the crash (the timeline stays unfinished)
    ::_exit(128 + sig);
}

// Ours, for each fault signal nobody else handles.
void catch_faults() {
    void *warm[1];
    backtrace(warm, 1);  // loads the unwinder now, not in the handler
    for (int i = 0; i < 4; ++i) {
        struct sigaction was;
        g_fault_installed[i] = false;
        if (sigaction(kFaultSignals[i], nullptr, &was) != 0) continue;
        const bool taken = (was.sa_flags & SA_SIGINFO) != 0 || (was.sa_handler != SIG_DFL && was.sa_handler != SIG_IGN);
        if (taken) continue;
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_sigaction = on_fault;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
        if (sigaction(kFaultSignals[i], &sa, &g_previous_fault[i]) == 0) g_fault_installed[i] = true;
    }
    // The task threads' own handler stacks are for a stack overflow, ours
    // only when the SIGSEGV handler is ours.
    g_fault_handlers.store(g_fault_installed[0]);
}

void release_faults() {
    for (int i = 0; i < 4; ++i)
        if (g_fault_installed[i]) sigaction(kFaultSignals[i], &g_previous_fault[i], nullptr);
    g_fault_handlers.store(false);
}

// A task thread's stack for the fault handler, and where its own stack
// ends (an overflow faults just below).
struct FaultStack {
    void *mem = nullptr;
    stack_t was{};
    FaultStack() {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void *low = nullptr;
            std::size_t size = 0;
            if (pthread_attr_getstack(&attr, &low, &size) == 0) tl_stack_low = static_cast<char *>(low);
            pthread_attr_destroy(&attr);
        }
        if (!g_fault_handlers.load()) return;
        const std::size_t size = 64 * 1024;
        mem = std::malloc(size);
        if (mem == nullptr) return;
        stack_t st;
        st.ss_sp = mem;
        st.ss_size = size;
        st.ss_flags = 0;
        if (sigaltstack(&st, &was) != 0) {
            std::free(mem);
            mem = nullptr;
        }
    }
    ~FaultStack() {
        if (mem == nullptr) return;
        // The thread's own again (a sanitizer's, or none).
        if ((was.ss_flags & SS_DISABLE) != 0 || was.ss_sp == nullptr) {
            was.ss_sp = nullptr;
            was.ss_size = 0;
            was.ss_flags = SS_DISABLE;
        }
        sigaltstack(&was, nullptr);
        std::free(mem);
    }
};

// Ctrl-C and SIGTERM go to the session's own thread: a task's thread never
// takes them, so its host calls never fail with EINTR because of them.
int create_quiet_thread(pthread_t *thread, const pthread_attr_t *attr, void *(*fn)(void *), void *arg) {
    sigset_t quiet, was;
    sigemptyset(&quiet);
    sigaddset(&quiet, SIGINT);
    sigaddset(&quiet, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &quiet, &was);
    const int rc = pthread_create(thread, attr, fn, arg);
    pthread_sigmask(SIG_SETMASK, &was, nullptr);
    return rc;
}

void attend(Lock &lk) {
    Task *self = tl_self;
    if (self == nullptr || self->killed || g.current != self || switches_held(self)) return;
    push_ready(self, true);
    set_current(nullptr);
    g.sched_cv.notify_one();
    wait_baton(lk, self);
}

void *task_main(void *p) {
    Task *t = static_cast<Task *>(p);
    tl_self = t;
    name_this_thread(t->name.c_str());
    FaultStack fault_stack;
    for (;;) {
        block(t);
        if (t->reap) return nullptr;
        if (g.current == t) break;
    }
    t->entry(t->arg);
    trace_note(nullptr, "task '%s' ended: its function returned", t->name.c_str());
    // It ends here, not in whoever it hands a mutex to.
    ++t->context_locks;
    kernel_task_ends(t);
    Lock lk(g.m);
    t->state = TaskState::Ended;
    g.live.erase(t);
    timeline_task_ended(t, g.now);
    if (!t->killed) {
        g.zombies.push_back(t);  // joined by the session's thread
        hand_off();
    }
    return nullptr;
}

std::uint64_t wall_ticks_since_anchor() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - g.anchor_wall).count();
    return g.anchor_tick + static_cast<std::uint64_t>(ms) / frame_options().tick_ms;
}

}  // namespace

void set_fault_detail(void (*detail)(int, const void *, const void *)) { g_fault_detail.store(detail); }

// ---------------------------------------------------------------------------
// WaitList
// ---------------------------------------------------------------------------

WaitList::WaitList(std::string what) : what_(std::move(what)), waiters_(new std::vector<Task *>) {}

WaitList::~WaitList() {
    if (!static_cast<std::vector<Task *> *>(waiters_)->empty()) wake_all(*this, Wake::Deleted);
    delete static_cast<std::vector<Task *> *>(waiters_);
}

void WaitList::set_what(std::string what) { what_ = std::move(what); }
void WaitList::set_object(std::string kind, std::string name, Task *const *holder) {
    what_ = kind + " " + name;
    kind_ = std::move(kind);
    name_ = std::move(name);
    holder_ = holder;
}
bool WaitList::empty() const { return static_cast<std::vector<Task *> *>(waiters_)->empty(); }
std::size_t WaitList::size() const { return static_cast<std::vector<Task *> *>(waiters_)->size(); }

namespace {

// The tasks of a cycle that `start` is in, each waiting without a time-out
// for an object that the next one holds (the last one's is held by
// `start`), from `start` on; empty: no such cycle.  A wait with a time-out
// ends by itself, so it breaks the chain.  Under the kernel mutex.
std::vector<Task *> wait_cycle(Task *start) {
    std::vector<Task *> chain;
    Task *t = start;
    for (std::size_t n = 0; n <= g.tasks.size(); ++n) {
        if (t->waiting_on == nullptr || t->timeout_event != 0) return {};
        Task *h = t->waiting_on->holder();
        if (h == nullptr) return {};
        chain.push_back(t);
        if (h == start) return chain;
        t = h;
    }
    return {};
}

void report_cycle(const std::vector<Task *> &chain) {
    std::string text;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        const Task *t = chain[i];
        text += i == 0 ? "task '" + t->name + "' " : std::string(", which ");
        text += "waits for " + t->waiting_on->what() + " held by task '" + t->waiting_on->holder()->name + "'";
    }
    say("deadlock: %s", text.c_str());
}

// Every cycle of waiting tasks there is now, once each, from the task that
// closed it as when it was first said.
void report_cycles() {
    std::unordered_set<Task *> told;
    for (const bool closers : {true, false})
        for (auto &owned : g.tasks) {
            Task *t = owned.get();
            if (t->closed_cycle != closers || g.live.count(t) == 0 || told.count(t) != 0) continue;
            const std::vector<Task *> chain = wait_cycle(t);
            if (chain.empty()) continue;
            report_cycle(chain);
            told.insert(chain.begin(), chain.end());
        }
}

}  // namespace

Wake wait(WaitList &list, std::uint32_t timeout_ticks) {
    Task *self = tl_self;
    if (self == nullptr || timeout_ticks == 0) return Wake::TimedOut;
    if (self->killed) return Wake::Deleted;
    Lock lk(g.m);
    self->state = TaskState::Waiting;
    self->waiting_on = &list;
    waiters(list).push_back(self);
    if (timeout_ticks != kForever) {
        Event e;
        e.task = self;
        self->timeout_event = add_event(g.now + timeout_ticks, std::move(e));
    }
    // Waiting for what a task holds may close a cycle of tasks that wait
    // for each other for good: said at once, and by default the run ends.
    if (timeout_ticks == kForever && list.holder() != nullptr) {
        const std::vector<Task *> chain = wait_cycle(self);
        if (!chain.empty()) {
            self->closed_cycle = true;
            report_cycle(chain);
            if (frame_options().deadlock_cycle_stops && !g.end_requested) {
                g.end_requested = true;
                g.end_status = kExitDeadlock;
                g.end_why = "deadlock";
            }
        }
    }
    give_processor(lk, self);
    return self->wake_reason;
}

namespace {

Task *best_waiter(WaitList &list) {
    auto &w = waiters(list);
    if (w.empty()) return nullptr;
    auto best = w.begin();
    for (auto it = w.begin(); it != w.end(); ++it)
        if ((*it)->priority < (*best)->priority) best = it;
    return *best;
}

}  // namespace

bool wake_one(WaitList &list) {
    Lock lk(g.m);
    Task *best = best_waiter(list);
    if (best == nullptr) return false;
    make_ready(best, Wake::Signalled);
    maybe_preempt(lk);
    return true;
}

Task *first_waiter(WaitList &list) {
    Lock lk(g.m);
    return best_waiter(list);
}

void wake_task(Task *t) {
    Lock lk(g.m);
    if (t->waiting_on == nullptr) return;
    make_ready(t, Wake::Signalled);
    maybe_preempt(lk);
}

void wake_all(WaitList &list, Wake why) {
    Lock lk(g.m);
    auto &w = waiters(list);
    if (w.empty()) return;
    // Wake in priority order, FIFO among equals.
    std::vector<Task *> order(w.begin(), w.end());
    std::stable_sort(order.begin(), order.end(), [](Task *a, Task *b) { return a->priority < b->priority; });
    for (Task *t : order) make_ready(t, why);
    maybe_preempt(lk);
}

// ---------------------------------------------------------------------------
// OutsideWait and holding to the wall clock
// ---------------------------------------------------------------------------

OutsideWait::OutsideWait(const char *what) {
    fds_[1] = g_all_fd;
    Task *self = tl_self;
    if (self == nullptr) return;
    if (self->release_fd < 0) self->release_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    fds_[0] = self->release_fd;
    if (self->killed) {
        // Its frames are unwinding (a destructor's host call): it holds no
        // processor to give up, and it waits for nothing.
        self->released.store(true);
        signal_fd(self->release_fd);
        return;
    }
    Lock lk(g.m);
    self->outside = true;
    self->outside_what = what;
    ++g.outside;
    hand_off();
}

bool OutsideWait::released() const {
    const Task *self = tl_self;
    return g_all_released.load() || (self != nullptr && self->released.load());
}

void OutsideWait::back() {
    if (back_) return;
    back_ = true;
    Task *self = tl_self;
    if (self == nullptr || !self->outside) return;
    Lock lk(g.m);
    leave_outside(self);
    // Deleted, or its boot or the run ended, meanwhile: it ends here.
    if (self->killed) park_until_reaped(lk, self);
    if (!self->suspended) push_ready(self, false);
    wait_baton(lk, self);
}

OutsideWait::~OutsideWait() {
    if (back_) return;
    Task *self = tl_self;
    if (self == nullptr || !self->outside) return;
    Lock lk(g.m);
    leave_outside(self);
    if (self->killed) return;  // never ends the task here
    if (!self->suspended) push_ready(self, false);
    lk.unlock();
    for (;;) {
        block(self);
        if (self->reap || g.current == self) return;
    }
}

void release_outside_waits() {
    g_all_released.store(true);
    signal_fd(g_all_fd);
}

namespace {

std::int64_t steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The whole ticks a time-out of `ms` lasts (at most 2^31 - 1 ms of them).
std::uint64_t whole_ticks(std::uint32_t ms) {
    const std::uint32_t t = tick_ms() ? tick_ms() : 1;
    const std::uint64_t r = (static_cast<std::uint64_t>(ms) + t - 1) / t * t;
    return (r > 0x7fffffffu ? 0x7fffffffu : r) / t;
}

}  // namespace

HostWait::HostWait(const char *what, std::uint32_t timeout_ms, const char *rest)
    : timed_(timeout_ms != 0),
      end_tick_(now_ticks() + whole_ticks(timeout_ms)),
      wall_end_ns_(steady_ns() + static_cast<std::int64_t>(whole_ticks(timeout_ms) * tick_ms()) * 1000000),
      rest_(rest),
      outside_(what) {}

bool HostWait::next_slice(int slice_ms, int &ms) {
    ms = slice_ms;
    if (!timed_) return true;
    const std::int64_t left = (wall_end_ns_ - steady_ns()) / 1000000;
    if (left <= 0) {
        timed_out_ = true;
        return false;
    }
    ms = static_cast<int>(std::min<std::int64_t>(slice_ms, left));
    return true;
}

void HostWait::finish() const {
    const std::uint64_t now = now_ticks();
    if (now >= end_tick_) return;
    WaitList rest(rest_);
    wait(rest, static_cast<std::uint32_t>(std::min<std::uint64_t>(end_tick_ - now, 0xFFFFFFFEu)));
}

void hold_to_wall_clock(int delta) {
    g.hold.fetch_add(delta);
    Lock lk(g.m);
    ask_attention();
    g.sched_cv.notify_one();
}

// ---------------------------------------------------------------------------
// Time and platform functions
// ---------------------------------------------------------------------------

std::uint64_t now_ticks() {
    if (frame_options().realtime && g.running) {
        // Under --realtime a task sees the wall clock move while it runs.
        const std::uint64_t w = wall_ticks_since_anchor();
        if (w > g.now && (tl_self != nullptr || tl_platform)) g.now = w;
    }
    return g.now - g.boot_tick;
}

std::uint32_t tick_ms() { return frame_options().tick_ms; }
std::int64_t run_start_wall_ms() { return g.start_wall_ms; }
std::int64_t start_wall_ms() {
    return g.start_wall_ms + static_cast<std::int64_t>(g.boot_tick * frame_options().tick_ms);
}
std::int64_t time_of_day_ms() {
    return start_wall_ms() + static_cast<std::int64_t>(now_ticks() * tick_ms()) + g.clock_offset_ms;
}
void set_time_of_day_ms(std::int64_t ms) { g.clock_offset_ms += ms - time_of_day_ms(); }
bool realtime() { return frame_options().realtime; }
std::uint64_t run_tick() {
    now_ticks();
    return g.now;
}
double now_seconds() { return static_cast<double>(g.now) * frame_options().tick_ms / 1000.0; }

std::uint64_t at_tick(std::uint64_t tick, std::function<void()> fn) {
    Lock lk(g.m);
    Event e;
    e.fn = std::move(fn);
    return add_event(tick + g.boot_tick, std::move(e));
}

bool cancel(std::uint64_t id) {
    Lock lk(g.m);
    return remove_event(id);
}

void post(std::function<void()> fn) {
    Lock lk(g.m);
    g.posts.push_back(std::move(fn));
    ask_attention();
    g.sched_cv.notify_one();
}

void note_platform_call() {
    if ((g.checkpoint_flags.load(std::memory_order_relaxed) & kWatchdogLook) != 0)
        g.checkpoint_flags.fetch_and(~kWatchdogLook, std::memory_order_relaxed);
}
void platform_busy(int delta) { g_platform_busy.fetch_add(delta, std::memory_order_relaxed); }

bool in_task() { return tl_self != nullptr; }
bool in_platform_context() { return tl_platform; }

// ---------------------------------------------------------------------------
// Tasks
// ---------------------------------------------------------------------------

Task *task_create(
    const std::string &name, unsigned priority, std::uint32_t stack_size, void (*entry)(void *), void *arg) {
    auto owned = std::make_unique<Task>();
    Task *t = owned.get();
    t->name = name;
    t->priority = priority & 255;
    t->stack_size = stack_size;
    t->entry = entry;
    t->arg = arg;

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // The host's own calls (formatting, the sanitizers) need more than a
    // module task's stack: every task gets at least 1 MiB.
    const std::uint64_t wanted = std::uint64_t{stack_size} * 4;
    const std::size_t host_stack = static_cast<std::size_t>(
        std::min<std::uint64_t>(std::max<std::uint64_t>(wanted, std::uint64_t{1} << 20), std::uint64_t{64} << 20));
    pthread_attr_setstacksize(&attr, host_stack);
    const int rc = create_quiet_thread(&t->thread, &attr, task_main, t);
    pthread_attr_destroy(&attr);
    if (rc != 0) return nullptr;
    t->thread_started = true;

    // Said before it can run (it may take the processor at once).
    if (tl_self != nullptr)
        trace_note(
            nullptr, "task '%s' created by '%s' (priority %u)", name.c_str(), tl_self->name.c_str(), t->priority);
    else
        trace_note(nullptr, "task '%s' created (priority %u)", name.c_str(), t->priority);
    Lock lk(g.m);
    g.tasks.push_back(std::move(owned));
    g.live.insert(t);
    timeline_task_created(t, t->name.c_str(), g.now);
    push_ready(t, false);
    maybe_preempt(lk);
    return t;
}

bool task_valid(Task *t) {
    Lock lk(g.m);
    return t != nullptr && g.live.count(t) != 0;
}

Task *current_task() { return tl_self; }

void task_delete(Task *t) {
    if (!task_valid(t)) return;
    if (t == tl_self)
        trace_note(nullptr, "task '%s' ended: deleted itself", t->name.c_str());
    else if (tl_self != nullptr)
        trace_note(nullptr, "task '%s' ended: deleted by '%s'", t->name.c_str(), tl_self->name.c_str());
    else
        trace_note(nullptr, "task '%s' ended: deleted", t->name.c_str());
    // What it holds goes first, while it is still there; a waiter it goes
    // to takes the processor only once the task has gone.
    Task *self = tl_self;
    if (self != nullptr) ++self->context_locks;
    kernel_task_ends(t);
    if (self != nullptr) --self->context_locks;
    Lock lk(g.m);
    if (g.live.count(t) == 0) return;
    g.live.erase(t);
    t->killed = true;
    timeline_task_ended(t, g.now);
    release_task(t);
    if (t->waiting_on != nullptr || t->timeout_event != 0) make_ready(t, Wake::Deleted);
    unqueue(t);
    g.zombies.push_back(t);
    if (t == tl_self && !t->exited) {
        // The caller ends itself: give the processor away and park.
        t->state = TaskState::Ended;
        hand_off();
        park_until_reaped(lk, t);
    }
    t->state = TaskState::Ended;
    maybe_preempt(lk);
}

bool task_suspend(Task *t) {
    Lock lk(g.m);
    if (t->suspended) return false;
    t->suspended = true;
    unqueue(t);
    if (t == tl_self && g.current == t) give_processor(lk, t);
    return true;
}

bool task_resume(Task *t) {
    Lock lk(g.m);
    if (!t->suspended) return false;
    t->suspended = false;
    if (t->state == TaskState::Ready && t != g.current) push_ready(t, false);
    maybe_preempt(lk);
    return true;
}

void task_sleep(std::uint32_t ticks) {
    Task *self = tl_self;
    if (self == nullptr || self->killed) return;
    Lock lk(g.m);
    if (ticks == 0) {
        // A yield: equal priorities take their turn.
        push_ready(self, false);
        give_processor(lk, self);
        return;
    }
    self->state = TaskState::Sleeping;
    Event e;
    e.task = self;
    self->timeout_event = add_event(g.now + ticks, std::move(e));
    give_processor(lk, self);
}

const char *task_name(Task *t) { return t->name.c_str(); }
unsigned task_priority(Task *t) { return t->priority; }
std::uint32_t task_stack_size(Task *t) { return t->stack_size; }
std::uint32_t task_run_count(Task *t) { return t->run_count; }
TaskState task_state(Task *t) {
    if (t->outside) return TaskState::Outside;
    if (t->suspended && t->state == TaskState::Ready) return TaskState::Suspended;
    return t->state;
}
const WaitList *task_wait_list(Task *t) { return t->waiting_on; }
bool task_suspended(Task *t) { return t->suspended; }

bool dying() { return tl_self != nullptr && tl_self->killed; }

void checkpoint() {
    const unsigned flags = g.checkpoint_flags.load(std::memory_order_acquire);
    if (flags == 0) return;  // the fast path: nothing pending, no --realtime, no watchdog's look
    if ((flags & kWatchdogLook) != 0) note_platform_call();
    if ((flags & kAttention) == 0) {
        // Under --realtime a due timer or time-out preempts the running
        // task at its next service call.
        if ((flags & kRealtime) == 0 || tl_self == nullptr ||
            g.next_due.load(std::memory_order_relaxed) > wall_ticks_since_anchor())
            return;
    }
    Lock lk(g.m);
    attend(lk);
}

// --- interrupt mask and context lock -----------------------------------------

unsigned long mask_interrupts() {
    Task *self = tl_self;
    if (self == nullptr) return 1;  // platform context runs masked
    const unsigned long was = self->irq_mask;
    self->irq_mask = was + 1;
    return was;
}

unsigned long unmask_interrupts() {
    Task *self = tl_self;
    if (self == nullptr) return 1;
    const unsigned long was = self->irq_mask;
    self->irq_mask = 0;
    Lock lk(g.m);
    maybe_preempt(lk);
    return was;
}

void restore_interrupts(unsigned long state) {
    Task *self = tl_self;
    if (self == nullptr) return;
    self->irq_mask = state;
    if (state == 0) {
        Lock lk(g.m);
        maybe_preempt(lk);
    }
}

void context_lock() {
    if (tl_self != nullptr) ++tl_self->context_locks;
}

bool context_unlock() {
    Task *self = tl_self;
    if (self == nullptr || self->context_locks == 0) return false;
    if (--self->context_locks == 0) {
        Lock lk(g.m);
        maybe_preempt(lk);
    }
    return true;
}

void kernel_timers_running(int delta) {
    Lock lk(g.m);
    g.kernel_timers += delta;
}

// ---------------------------------------------------------------------------
// Run control
// ---------------------------------------------------------------------------

void end_run(int status, const std::string &why) {
    Lock lk(g.m);
    if (!g.end_requested) {
        g.end_requested = true;
        g.end_status = status;
        g.end_why = why;
    }
    Task *self = tl_self;
    if (self != nullptr && !self->killed && g.current == self) {
        set_current(nullptr);
        g.sched_cv.notify_one();
        park_until_reaped(lk, self);
    }
}

bool application_stops(int status, const char *call) {
    Task *self = tl_self;
    if (!g.running || (self == nullptr && !tl_platform)) return false;
    if (self == nullptr) {
        say("application called %s outside any task at %.3f s", call, now_seconds());
        trace_flush();
        std::fflush(stdout);
        timeline_finish((std::string("application called ") + call + " outside any task").c_str());
        std::_Exit(status);
    }
    // A task being torn down (its destructors run) cannot stop the session
    // it is leaving.
    if (self->killed) return false;
    char why[160];
    std::snprintf(why, sizeof why, "application called %s in task '%.64s'", call, self->name.c_str());
    end_run_in_place(status, why);
    return false;  // not reached: the task stays where it is
}

void end_run_in_place(int status, const std::string &why) {
    if (tl_self != nullptr && !tl_self->killed) tl_self->in_place = true;
    end_run(status, why);
}

void restart_application() {
    Lock lk(g.m);
    g.restart_requested = true;
    Task *self = tl_self;
    if (self != nullptr && !self->killed && g.current == self) {
        set_current(nullptr);
        g.sched_cv.notify_one();
        park_until_reaped(lk, self);
    }
}

void power_cut() {
    say("power cut at %.3f s; the application starts again", now_seconds());
    Lock lk(g.m);
    g.restart_requested = true;
    g.cut_requested = true;
    Task *self = tl_self;
    if (self != nullptr && !self->killed && g.current == self) {
        set_current(nullptr);
        g.sched_cv.notify_one();
        park_until_reaped(lk, self);
    }
}

unsigned boot_count() { return g.boots; }
bool started_by_power_cut() { return g.boot_after_cut; }

RunClock scheduler_clock() {
    Lock lk(g.m);
    return RunClock{g.now, g.boots, g.start_wall_ms, g.clock_offset_ms, g.boot_after_cut};
}

void scheduler_continue(const RunClock &c) {
    Lock lk(g.m);
    g.now = c.now;
    g.boot_tick = c.now;
    g.boots = c.boots;
    g.start_wall_ms = c.start_wall_ms;
    g.clock_offset_ms = c.clock_offset_ms;
    g.boot_after_cut = c.after_cut;
    g.anchor_wall = Clock::now();
    g.anchor_tick = c.now;
}

// --- the session's side --------------------------------------------------------

namespace {

// Reaps parked tasks one at a time, the session's thread holding the
// processor meanwhile.  `outside_too`: also those still in a host call.
void reap(Lock &lk, bool outside_too) {
    for (;;) {
        Task *z = nullptr;
        for (Task *t : g.zombies)
            if (!t->exited && (outside_too || !t->outside)) {
                z = t;
                break;
            }
        if (z == nullptr) break;
        if (z->in_place) {
            // Its thread waits for good, on a record that must outlive it.
            pthread_detach(z->thread);
            z->exited = true;
            auto it = std::find_if(g.tasks.begin(), g.tasks.end(), [z](auto &owned) { return owned.get() == z; });
            g_stopped_in_place.push_back(it->release());
            g.tasks.erase(it);
            continue;
        }
        z->reap = true;
        sem_post(&z->baton);
        lk.unlock();
        tl_platform = false;
        pthread_join(z->thread, nullptr);
        tl_platform = true;
        lk.lock();
        z->exited = true;
        if (z->release_fd >= 0) {  // records outlive their threads: descriptors do not
            ::close(z->release_fd);
            z->release_fd = -1;
        }
    }
    if (outside_too) g.zombies.clear();
}

// Every task gone: parked for reaping.
void kill_all(Lock &) {
    for (auto &owned : g.tasks) {
        Task *t = owned.get();
        if (t->exited) continue;
        if (g.live.count(t) != 0) {
            g.live.erase(t);
            if (t->waiting_on != nullptr) {
                auto &w = waiters(*t->waiting_on);
                w.erase(std::find(w.begin(), w.end(), t));
                t->waiting_on = nullptr;
            }
            unqueue(t);
            t->killed = true;
            timeline_task_ended(t, g.now, true);
        }
        release_task(t);
        if (std::find(g.zombies.begin(), g.zombies.end(), t) == g.zombies.end()) g.zombies.push_back(t);
    }
}

void run_platform(Lock &lk, std::function<void()> &fn) {
    lk.unlock();
    fn();
    lk.lock();
}

// Fires the first event, due at or before now.
void fire_first(Lock &lk) {
    auto it = g.events.begin();
    Event e = std::move(it->second);
    g.event_tick.erase(it->first.second);
    g.events.erase(it);
    g.next_due.store(g.events.empty() ? UINT64_MAX : g.events.begin()->first.first, std::memory_order_relaxed);
    if (e.task != nullptr) {
        e.task->timeout_event = 0;
        make_ready(e.task, Wake::TimedOut);
    } else {
        run_platform(lk, e.fn);
    }
}

void block_interrupts();

}  // namespace

void scheduler_begin(std::int64_t wall_ms) {
    block_interrupts();
    Lock lk(g.m);
    g.current = nullptr;
    for (auto &q : g.ready) q.clear();
    std::fill(std::begin(g.ready_bits), std::end(g.ready_bits), 0);
    g.tasks.clear();
    g.live.clear();
    g.zombies.clear();
    g.now = 0;
    g.boot_tick = 0;
    g.events.clear();
    g.next_due = UINT64_MAX;
    g.event_tick.clear();
    g.next_id = 1;
    g.posts.clear();
    g.checkpoint_flags.store(frame_options().realtime ? unsigned{kRealtime} : 0u);
    g.outside = 0;
    g.hold = 0;
    g.kernel_timers = 0;
    g.end_requested = false;
    g.end_status = 0;
    g.end_why.clear();
    g.restart_requested = false;
    g.cut_requested = false;
    g.boot_after_cut = false;
    g.boots = 1;
    g.anchor_wall = Clock::now();
    g.anchor_tick = 0;
    g.start_wall_ms = wall_ms;
    g.clock_offset_ms = 0;
    g.running = true;
    tl_platform = true;
    // The previous session's release is over: its tasks have all ended.
    if (g_all_fd < 0) g_all_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::uint64_t drained = 0;
    while (::read(g_all_fd, &drained, sizeof drained) > 0) {}
    g_all_released.store(false);
}

void scheduler_set_platform(bool on) { tl_platform = on; }

namespace {

// Every task of the boot: its name, priority, state and what it waits for.
void list_tasks() {
    for (auto &owned : g.tasks) {
        Task *t = owned.get();
        if (g.live.count(t) == 0) continue;
        std::string what;
        if (t->suspended) {
            what = "is suspended";
        } else if (t->waiting_on != nullptr) {
            what = "waits for " + t->waiting_on->what();
            if (const Task *h = t->waiting_on->holder()) what += " held by task '" + h->name + "'";
        } else if (t->outside) {
            what = std::string("waits in ") + (t->outside_what != nullptr ? t->outside_what : "a host call");
        } else if (g.current == t) {
            what = "is running";
        } else if (t->queued) {
            what = "is ready";
        } else if (t->thread_started && t->run_count == 0) {
            what = "has not started";
        } else {
            what = "waits";
        }
        say("  task '%s' (priority %u) %s", t->name.c_str(), t->priority, what.c_str());
    }
}

void report_deadlock() {
    say("deadlock: every task waits and no timer runs");
    list_tasks();
}

// --- Ctrl-C and SIGTERM --------------------------------------------------------
//
// SIGINT and SIGTERM are blocked in every thread of the session from its
// start (the session's thread blocks them in scheduler_begin, and every
// thread made afterwards inherits that), and the session's signal thread
// takes them from a signalfd.  So no handler ever runs in a thread of the
// session and returns into it: under qemu-i386 the return from a handler
// loads the thread's TLS segment afresh from a descriptor table that all
// threads share, and the thread would go on with the thread-local data of
// the thread made last (its pthread_self, errno and tl_self).  The handlers
// installed meanwhile only forward a signal that a thread outside the
// session takes (a test program's own thread) through a pipe.
//
// The signal thread lists the tasks under the kernel mutex, asks the run to
// end and releases the tasks in host calls.  The running task gives up the
// processor at its next service call; the run then ends as any other (the
// units' end-of-run reports).  A second signal ends the process at once.

std::atomic<int> g_signal{0};  // the first interrupting signal of the session
// Made once, never closed (the handler writes): forwarded signals (their
// numbers) and the signal thread's stop (0).
int g_signal_pipe[2] = {-1, -1};
int g_signal_fd = -1;  // SIGINT and SIGTERM, made once
struct sigaction g_previous_int, g_previous_term;
sigset_t g_session_mask;  // the session's thread's mask before the session
bool g_session_masked = false;

sigset_t interrupt_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

const char *signal_name(int sig) { return sig == SIGINT ? "SIGINT" : "SIGTERM"; }

void on_interrupt(int sig) {
    const int saved_errno = errno;
    const char byte = static_cast<char>(sig);
    ssize_t w = ::write(g_signal_pipe[1], &byte, 1);
    (void)w;
    errno = saved_errno;
}

// In the signal thread: a signal taken.
void interrupted(int sig) {
    if (sig != SIGINT && sig != SIGTERM) return;
    int expected = 0;
    if (!g_signal.compare_exchange_strong(expected, sig)) {
        static const char again[] = "kavron-sim: interrupted again: ending at once\n";
        ssize_t w = ::write(STDERR_FILENO, again, sizeof again - 1);
        (void)w;
        trace_flush();
        ::_exit(sig == SIGINT ? kExitInterrupted : kExitTerminated);
    }
    Lock lk(g.m);
    if (g.end_requested) return;
    if (g.wall_idle) g.now = std::max(g.now, std::min(g.wall_idle_until, wall_ticks_since_anchor()));
    say("%s: ending the run at %.3f s", signal_name(sig), now_seconds());
    list_tasks();
    g.end_requested = true;
    g.end_status = sig == SIGINT ? kExitInterrupted : kExitTerminated;
    g.end_why = sig == SIGINT ? "interrupted by SIGINT" : "ended by SIGTERM";
    ask_attention();
    release_outside_waits();
    g.sched_cv.notify_one();
}

// --- the starvation watchdog ------------------------------------------------------
//
// Tasks are host threads and simulated time stands still while one runs, so
// a task that computes without ever calling the platform holds the processor
// for good: the tasks below it never run again, and no timer fires.  The
// signal thread looks at the running task a few times for each --watchdog
// period: while the same task holds the processor without a call into the
// platform (a kernel service or checkpoint, console output, giving up the
// processor), its time adds up, and at --watchdog seconds of the wall clock
// the run ends (status 10) with the task's name, priority and backtrace and
// the listing of the tasks.  Waiting in a service is not running: the task
// has given up the processor.  A pause of the whole process (a debugger, a
// stop signal) counts as one look at most.
//
// The backtrace comes from the task's own thread: a SIGURG handler writes
// it and then holds the thread where it is for good (it never returns: see
// above about handlers returning under qemu-i386); the task's record is kept
// as for a task stopped in place.

constexpr int kBacktraceSignal = SIGURG;
sem_t g_backtrace_done;
bool g_backtrace_ready = false;
std::atomic<Task *> g_backtrace_of{nullptr};
bool g_backtrace_installed = false;
struct sigaction g_previous_backtrace;

void on_backtrace_request(int sig, siginfo_t *info, void *context) {
    Task *self = tl_self;
    if (self == nullptr || self != g_backtrace_of.load()) return;
    put("kavron-sim: backtrace of task '");
    put(self->name.c_str());
    put("':\n");
    void *frames[64];
    const int n = backtrace(frames, 64);
    if (n > 0) backtrace_symbols_fd(frames, n, STDERR_FILENO);
    if (auto detail = g_fault_detail.load()) detail(sig, info, context);
    sem_post(&g_backtrace_done);
    // The task stops here: the run ends without it.
    for (;;) pause();
}

// Under the kernel mutex: the running task's backtrace on standard error,
// the task held for good.  false: the host did not give it in time (a
// sanitizer that delays signals until the thread calls the host).
bool backtrace_of(Task *t) {
    if (!g_backtrace_ready) {
        if (sem_init(&g_backtrace_done, 0, 0) != 0) return false;
        g_backtrace_ready = true;
    }
    if (!g_backtrace_installed) {
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_sigaction = on_backtrace_request;
        sa.sa_flags = SA_SIGINFO;
        sigemptyset(&sa.sa_mask);
        if (sigaction(kBacktraceSignal, &sa, &g_previous_backtrace) != 0) return false;
        g_backtrace_installed = true;
    }
    while (sem_trywait(&g_backtrace_done) == 0) {}
    g_backtrace_of.store(t);
    if (pthread_kill(t->thread, kBacktraceSignal) != 0) return false;
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += 5;
    while (sem_timedwait(&g_backtrace_done, &until) != 0)
        if (errno != EINTR) return false;
    return true;
}

void release_backtraces() {
    if (!g_backtrace_installed) return;
    sigaction(kBacktraceSignal, &g_previous_backtrace, nullptr);
    g_backtrace_installed = false;
}

struct Watchdog {
    Task *task = nullptr;    // the running task at the last look
    std::uint32_t runs = 0;  // its run count then
    Clock::time_point last{};
    double busy_s = 0;  // how long it has run without calling the platform
};

// How often the signal thread looks (ms; -1: it does not).
int watchdog_period_ms() {
    const double limit = frame_options().watchdog_s;
    if (!(limit > 0)) return -1;
    return static_cast<int>(std::clamp(limit * 1000 / 20, 5.0, 200.0));
}

// Under the kernel mutex: the run ends, the running task named.
void starved(Task *t, double busy_s) {
    say("watchdog: task '%s' (priority %u) has not called the platform for %.1f s (wall clock) at %.3f s",
        t->name.c_str(), t->priority, busy_s, now_seconds());
    if (!backtrace_of(t)) say("no backtrace of task '%s': the host did not give it", t->name.c_str());
    list_tasks();
    t->in_place = true;  // its thread stays where it is
    g.end_requested = true;
    g.end_status = kExitWatchdog;
    g.end_why = "watchdog: task '" + t->name + "' kept the processor";
    ask_attention();
    release_outside_waits();
    // The session's thread takes the processor back and ends the run.
    g.current = nullptr;
    g.sched_cv.notify_one();
}

void watch_tasks(Watchdog &w) {
    const int period_ms = watchdog_period_ms();
    if (period_ms < 0) return;
    const auto now = Clock::now();
    Lock lk(g.m);
    Task *t = g.current;
    // A call into the platform since the last look cleared the flag.
    const bool called = (g.checkpoint_flags.fetch_or(kWatchdogLook, std::memory_order_relaxed) & kWatchdogLook) == 0;
    if (!g.running || g.end_requested || g.restart_requested || t == nullptr || t->killed ||
        g_platform_busy.load(std::memory_order_relaxed) != 0 || t != w.task || t->run_count != w.runs || called) {
        w.task = t;
        w.runs = t != nullptr ? t->run_count : 0;
        w.last = now;
        w.busy_s = 0;
        return;
    }
    const auto step = std::min<Clock::duration>(now - w.last, std::chrono::milliseconds(2 * period_ms));
    w.last = now;
    w.busy_s += std::chrono::duration<double>(step).count();
    if (w.busy_s < frame_options().watchdog_s) return;
    starved(t, w.busy_s);
    w.task = nullptr;
}

void *signal_watch(void *) {
    name_this_thread("kavron-signals");
    Watchdog watchdog;
    for (;;) {
        pollfd fds[2] = {{g_signal_fd, POLLIN, 0}, {g_signal_pipe[0], POLLIN, 0}};
        const int n = ::poll(fds, 2, watchdog_period_ms());
        if (n < 0 && errno != EINTR) return nullptr;
        watch_tasks(watchdog);
        if (n <= 0) continue;
        if ((fds[1].revents & POLLIN) != 0) {
            char byte = 0;
            if (::read(g_signal_pipe[0], &byte, 1) == 1) {
                if (byte == 0) return nullptr;  // the session ends
                interrupted(byte);
            }
        }
        if ((fds[0].revents & POLLIN) != 0) {
            signalfd_siginfo info;
            if (::read(g_signal_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
                interrupted(static_cast<int>(info.ssi_signo));
        }
    }
}

// From the session's start: no thread of the session takes the signals
// (the units' threads made at their begin inherit this too).
void block_interrupts() {
    const sigset_t set = interrupt_signals();
    g_session_masked = pthread_sigmask(SIG_BLOCK, &set, &g_session_mask) == 0;
}

struct SignalWatch {
    pthread_t thread{};
    bool started = false;
};

void catch_interrupts(SignalWatch &w) {
    if (g_signal_pipe[0] < 0 && ::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    if (g_signal_fd < 0) {
        const sigset_t set = interrupt_signals();
        g_signal_fd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
        if (g_signal_fd < 0) return;
    }
    g_signal.store(0);
    w.started = create_quiet_thread(&w.thread, nullptr, signal_watch, nullptr) == 0;
    if (!w.started) return;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, &g_previous_int);
    sigaction(SIGTERM, &sa, &g_previous_term);
}

void release_interrupts(SignalWatch &w) {
    if (w.started) {
        const char stop = 0;
        ssize_t n = ::write(g_signal_pipe[1], &stop, 1);
        (void)n;
        pthread_join(w.thread, nullptr);
        sigaction(SIGINT, &g_previous_int, nullptr);
        sigaction(SIGTERM, &g_previous_term, nullptr);
        release_backtraces();
        w.started = false;
    }
    // A signal that came after the watch ended is dropped: the run has
    // ended already.
    if (g_signal_fd >= 0) {
        signalfd_siginfo info;
        while (::read(g_signal_fd, &info, sizeof info) > 0) {}
    }
    if (g_signal_pipe[0] >= 0) {
        char byte = 0;
        while (::read(g_signal_pipe[0], &byte, 1) > 0) {}
    }
    g_signal.store(0);
    if (g_session_masked) pthread_sigmask(SIG_SETMASK, &g_session_mask, nullptr);
    g_session_masked = false;
}

// The session's own thread, the platform context, carries a fixed name
// while the session runs; its own name comes back afterwards.
struct PlatformName {
    char saved[16] = {};
    bool have = false;
    PlatformName() {
        have = pthread_getname_np(pthread_self(), saved, sizeof saved) == 0;
        name_this_thread("kavron-platform");
    }
    ~PlatformName() {
        if (have) pthread_setname_np(pthread_self(), saved);
    }
};

// --time-limit in ticks, rounded up to a whole tick so that a limit never
// ends a run before it is reached (0.006 s of 5 ms ticks: tick 2); a limit
// of less than a tick ends the run at tick 1.  0: no limit.
std::uint64_t limit_ticks(double seconds, std::uint32_t tick_ms) {
    if (!(seconds > 0)) return 0;
    const double ticks = seconds * 1000.0 / tick_ms;
    // What decimal seconds cannot say exactly in binary (2.5 s of 10 ms
    // ticks: 250.00000000000003) is not a further tick.
    const auto whole = static_cast<std::uint64_t>(std::ceil(ticks - 1e-9));
    return std::max<std::uint64_t>(whole, 1);
}

}  // namespace

int scheduler_run(const std::function<void()> &first_boot, const std::function<void()> &on_reset,
    const std::function<void()> &units_end, const std::function<void()> &new_image, std::string &why) {
    PlatformName platform_name;
    SignalWatch watch;
    catch_interrupts(watch);
    catch_faults();
    Lock lk(g.m);
    const FrameOptions &o = frame_options();
    const std::uint64_t limit = limit_ticks(o.time_limit_s, o.tick_ms);

    run_platform(lk, const_cast<std::function<void()> &>(first_boot));

    for (;;) {
        if (g.end_requested) break;
        if (g.restart_requested) {
            g.restart_requested = false;
            const bool cut = g.cut_requested;
            g.cut_requested = false;
            ++g.boots;
            g.boot_tick = g.now;
            g.boot_after_cut = cut;
            timeline_restart(g.boots, cut, g.now);
            // A power cut leaves everything as it is: the new image takes
            // over from the tasks where they stand.
            if (cut && new_image) run_platform(lk, const_cast<std::function<void()> &>(new_image));
            kill_all(lk);
            reap(lk, false);
            g.events.clear();
            g.next_due = UINT64_MAX;
            g.event_tick.clear();
            g.kernel_timers = 0;
            g.posts.clear();
            if (!(cut && new_image)) {
                run_platform(lk, const_cast<std::function<void()> &>(on_reset));
                reap(lk, true);
                if (new_image) run_platform(lk, const_cast<std::function<void()> &>(new_image));
            }
            if (new_image) {
                // Still here: the program could not be started again (said).
                g.end_requested = true;
                g.end_status = kExitRestartFailed;
                g.end_why = "restart failed";
                continue;
            }
            run_platform(lk, const_cast<std::function<void()> &>(first_boot));
            continue;
        }
        g.checkpoint_flags.fetch_and(~kAttention, std::memory_order_relaxed);
        if (!g.posts.empty()) {
            std::vector<std::function<void()>> posts;
            posts.swap(g.posts);
            for (auto &f : posts) run_platform(lk, f);
            continue;
        }
        if (!g.zombies.empty()) {
            bool any = false;
            for (Task *t : g.zombies)
                if (!t->outside && !t->exited) any = true;
            if (any) {
                reap(lk, false);
                std::vector<Task *> left;
                for (Task *t : g.zombies)
                    if (!t->exited) left.push_back(t);
                g.zombies.swap(left);
            }
        }
        if (o.realtime) {
            const std::uint64_t w = wall_ticks_since_anchor();
            if (w > g.now) g.now = w;
        }
        if (!g.events.empty() && g.events.begin()->first.first <= g.now &&
            (limit == 0 || g.events.begin()->first.first <= limit)) {
            fire_first(lk);
            continue;
        }
        if (Task *t = pop_ready()) {
            set_current(t);
            ++t->run_count;
            sem_post(&t->baton);
            g.sched_cv.wait(lk, [] { return g.current == nullptr; });
            continue;
        }
        // Idle: every task waits.
        if (g.live.empty() && g.kernel_timers == 0 && g.outside == 0) {
            g.end_requested = true;
            g.end_status = kExitFinished;
            g.end_why = "finished";
            break;
        }
        const bool outside_world = g.outside > 0 || g.hold.load() > 0;
        if (g.events.empty() && !outside_world) {
            // Nothing can ever wake a task.
            report_deadlock();
            g.end_requested = true;
            g.end_status = kExitDeadlock;
            g.end_why = "deadlock";
            break;
        }
        if (limit != 0 && g.now >= limit) {
            g.now = limit;
            report_cycles();  // still there when the time ran out
            g.end_requested = true;
            g.end_status = kExitTimeLimit;
            char buf[64];
            std::snprintf(buf, sizeof buf, "time limit of %g s reached", o.time_limit_s);
            g.end_why = buf;
            break;
        }
        std::uint64_t target = 0;
        bool has_target = false;
        if (!g.events.empty()) {
            target = g.events.begin()->first.first;
            has_target = true;
        }
        if (limit != 0 && (!has_target || target > limit)) {
            target = limit;
            has_target = true;
        }
        if (!o.realtime && !outside_world) {
            g.now = std::max(g.now, target);  // the jump
            continue;
        }
        // Held to the wall clock: idle in real time to the target, or until
        // something is posted or an outside task comes back.
        if (!o.realtime) {
            g.anchor_wall = Clock::now();
            g.anchor_tick = g.now;
        }
        auto woken = [] {
            return g.end_requested || g.restart_requested || !g.posts.empty() || best_ready_priority() >= 0 ||
                   attention_asked();
        };
        g.wall_idle = true;
        g.wall_idle_until = has_target ? target : UINT64_MAX;
        if (has_target) {
            const auto at = g.anchor_wall + std::chrono::milliseconds((target - g.anchor_tick) * o.tick_ms);
            g.sched_cv.wait_until(lk, at, woken);
            const std::uint64_t w = wall_ticks_since_anchor();
            g.now = std::max(g.now, std::min(target, w));
        } else {
            g.sched_cv.wait(lk, woken);
            g.now = std::max(g.now, wall_ticks_since_anchor());
        }
        g.wall_idle = false;
    }

    // The end: every task goes (those in a host call are released and come
    // back), then the units close their host resources, then the last tasks
    // end.
    release_outside_waits();
    kill_all(lk);
    reap(lk, false);
    lk.unlock();
    units_end();
    lk.lock();
    reap(lk, true);
    lk.unlock();
    release_interrupts(watch);
    release_faults();
    lk.lock();
    g.events.clear();
    g.next_due = UINT64_MAX;
    g.event_tick.clear();
    g.posts.clear();
    g.running = false;
    why = g.end_why;
    const int status = g.end_status;
    g.tasks.clear();
    g.live.clear();
    tl_platform = false;
    return status;
}

}  // namespace kavron::sim
