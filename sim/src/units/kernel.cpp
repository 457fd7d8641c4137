// The kernel unit: tasks, message queues, semaphores, mutexes, event flags,
// timers, ticks, interrupt masking and the context lock.
//
// Handles are numbers, not the records' addresses: every object and task
// gets one that nothing else in the process ever gets (a new object often
// lands where a deleted one was, and the deleted one's handle must not
// reach it).  Every call looks a handle up among the live objects of this
// boot before using it, so a null, stale or foreign handle gives
// KV_INVALID_REF rather than a crash or another object.
//
// A mutex goes straight from its owner to its best waiter, which owns it
// when it wakes: when the owner unlocks it for the last time, ends or is
// deleted.
//
// A blocking call waits in a loop: whoever releases, sends or sets wakes
// the waiter(s), which look again (a task of higher priority may have taken
// what was released meanwhile) until they succeed or their time runs out.
// Time-outs are in ticks: 0 does not wait, 0xFFFFFFFF waits forever; a wait
// that runs out returns KV_TIMEOUT.  Platform context (timer callbacks)
// never waits: there every time-out counts as 0.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "api.h"
#include "frame.h"
#include "frame_internal.h"
#include "scheduler.h"
#include "trace_events.h"

namespace kavron::sim {
namespace {

enum class Kind : std::uint8_t { Queue, Semaphore, Mutex, Flags, Timer };

// Each kind as the reports name it, and what kTaskInfo says of a task
// waiting on one: the wait's kind, never the wording of a report, decides.
struct KindEntry {
    Kind kind;
    const char *name;
    KV_TASK_STATE waiting;
};
constexpr KindEntry kKinds[] = {
    {Kind::Queue, "queue", KV_TASK_QUEUE_SUSP},
    {Kind::Semaphore, "semaphore", KV_TASK_SEMAPHORE_SUSP},
    {Kind::Mutex, "mutex", KV_TASK_MUTEX_SUSP},
    {Kind::Flags, "flag group", KV_TASK_EVENT_FLAG},
    {Kind::Timer, "timer", KV_TASK_STATE_UNKNOWN},
};
const char *kind_name(Kind k) {
    for (const auto &e : kKinds)
        if (e.kind == k) return e.name;
    return "object";
}
KV_TASK_STATE waiting_state(const std::string &kind) {
    for (const auto &e : kKinds)
        if (kind == e.name) return e.waiting;
    return KV_TASK_STATE_UNKNOWN;
}

struct Object {
    explicit Object(Kind k, std::string what) : kind(k), waiters(std::move(what)) {}
    Kind kind;
    std::uintptr_t handle = 0;
    WaitList waiters;  // receivers, acquirers, lockers, flag waiters
};

struct Queue : Object {
    Queue(std::string what, std::uint32_t size, std::uint32_t count)
        : Object(Kind::Queue, std::move(what)), msg_size(size), capacity(count), senders("") {}
    std::uint32_t msg_size;
    std::uint32_t capacity;
    std::deque<std::vector<unsigned char>> messages;
    WaitList senders;
};

struct Semaphore : Object {
    using Object::Object;
    std::uint32_t count = 0;
};

struct Mutex : Object {
    using Object::Object;
    Task *owner = nullptr;
    std::uint32_t depth = 0;
};

struct Flags : Object {
    using Object::Object;
    std::uint32_t value = 0;
};

struct Timer : Object {
    using Object::Object;
    bool running = false;
    std::uint32_t expirations = 0;
    std::uint64_t event = 0;
    std::uint64_t due = 0;
    std::uint32_t reschedule = 0;
    void (*callback)(UINT32) = nullptr;
    UINT32 arg = 0;
};

constexpr std::uint32_t kMaxMessageSize = 64 * 1024;

// The unit's state, made afresh by value at session start and restart
// (forget_all).
struct State {
    std::unordered_map<std::uintptr_t, Object *> objects;     // handle -> live object (owned)
    std::unordered_map<std::uintptr_t, Task *> tasks;         // handle -> task of this boot
    std::unordered_map<Task *, std::uintptr_t> task_handles;  // and back
    unsigned serial[5] = {};                                  // objects of each kind made so far
};
State g_state;

// The last handle given out.  Never reset, not even between the sessions
// of one process: a handle is never given twice.  Aligned like a record's
// address, which is what the module's handles are.
constexpr std::uintptr_t kHandleStep = 16;
std::uintptr_t g_last_handle = 0x10000;

// false: every handle has been given out (2^28 of them with 32-bit
// pointers); the create call fails with KV_NO_RESOURCES.
bool new_handle(std::uintptr_t &handle) {
    if (g_last_handle > UINTPTR_MAX - kHandleStep) return false;
    g_last_handle += kHandleStep;
    handle = g_last_handle;
    return true;
}

void *as_ref(std::uintptr_t handle) { return reinterpret_cast<void *>(handle); }

// Makes `o` live under a new handle; false (o deleted): no handle left.
template <typename T>
bool enter(T *o, void **ref) {
    if (!new_handle(o->handle)) {
        delete o;
        return false;
    }
    g_state.objects[o->handle] = o;
    *ref = as_ref(o->handle);
    return true;
}

template <typename T>
T *lookup(void *ref, Kind kind) {
    if (ref == nullptr) return nullptr;
    auto it = g_state.objects.find(reinterpret_cast<std::uintptr_t>(ref));
    if (it == g_state.objects.end() || it->second->kind != kind) return nullptr;
    return static_cast<T *>(it->second);
}

// The task a handle names, if it has not ended.
Task *task_of(void *ref) {
    auto it = g_state.tasks.find(reinterpret_cast<std::uintptr_t>(ref));
    if (it == g_state.tasks.end() || !task_valid(it->second)) return nullptr;
    return it->second;
}

// The handle of a task of this boot (the first task gets its own when it
// first asks for it); 0: no handle left.
std::uintptr_t handle_of(Task *t) {
    auto it = g_state.task_handles.find(t);
    if (it != g_state.task_handles.end()) return it->second;
    std::uintptr_t h = 0;
    if (!new_handle(h)) return 0;
    g_state.task_handles.emplace(t, h);
    g_state.tasks.emplace(h, t);
    return h;
}

void stop(Timer *t);

// Deletes the kernel object `ref` names: a timer stops, and every task
// waiting on the object wakes with the deleted status of its wait.
template <typename T>
KV_STATUS delete_object(void *ref, Kind kind) {
    T *o = lookup<T>(ref, kind);
    if (o == nullptr) return KV_INVALID_REF;
    if constexpr (std::is_same_v<T, Timer>) stop(o);
    g_state.objects.erase(o->handle);
    wake_all(o->waiters, Wake::Deleted);
    if constexpr (std::is_same_v<T, Queue>) wake_all(o->senders, Wake::Deleted);
    delete o;
    return KV_SUCCESS;
}

// Names an object's waiters for the reports: "queue 'inbox'" when it has a
// name, else "mutex #2" by its serial of this kind.
void describe(WaitList &l, Kind kind, unsigned serial, const char *name, Task *const *holder = nullptr) {
    std::string n;
    if (name != nullptr && name[0] != '\0') {
        n = "'";
        n += name;
        n += "'";
    } else {
        n = "#" + std::to_string(serial);
    }
    l.set_object(kind_name(kind), std::move(n), holder);
}

void forget_all() {
    for (auto &entry : g_state.objects) {
        Object *o = entry.second;
        if (o->kind == Kind::Timer && static_cast<Timer *>(o)->running) kernel_timers_running(-1);
        switch (o->kind) {
            case Kind::Queue: delete static_cast<Queue *>(o); break;
            case Kind::Semaphore: delete static_cast<Semaphore *>(o); break;
            case Kind::Mutex: delete static_cast<Mutex *>(o); break;
            case Kind::Flags: delete static_cast<Flags *>(o); break;
            case Kind::Timer: delete static_cast<Timer *>(o); break;
        }
    }
    g_state = State{};
}

// The time-out a call may wait: none in platform context.
std::uint32_t allowed(std::uint32_t timeout) { return in_task() ? timeout : 0; }

// Ticks left of a wait that started with `timeout` and ends at `deadline`.
std::uint32_t left(std::uint32_t timeout, std::uint64_t deadline) {
    if (timeout == kForever) return kForever;
    const std::uint64_t now = now_ticks();
    return now >= deadline ? 0 : static_cast<std::uint32_t>(deadline - now);
}

// --- tasks --------------------------------------------------------------------

KV_STATUS task_create_(
    kTaskRef *ref, void *, UINT32 stack_size, UINT8 priority, char *name, void (*entry)(void *), void *arg) {
    if (ref == nullptr || entry == nullptr) return KV_INVALID_POINTER;
    std::string n = name != nullptr ? name : "";
    if (n.empty()) n = "task";
    std::uintptr_t handle = 0;
    if (!new_handle(handle)) return KV_NO_RESOURCES;
    Task *t = task_create(n, priority, stack_size, entry, arg);
    if (t == nullptr) return KV_NO_RESOURCES;
    g_state.tasks.emplace(handle, t);
    g_state.task_handles.emplace(t, handle);
    *ref = as_ref(handle);
    return KV_SUCCESS;
}

KV_STATUS task_end_(kTaskRef ref) {
    Task *t = task_of(ref);
    if (t == nullptr) return KV_INVALID_REF;
    task_delete(t);
    return KV_SUCCESS;
}

KV_STATUS task_suspend_(kTaskRef ref) {
    Task *t = task_of(ref);
    if (t == nullptr) return KV_INVALID_REF;
    task_suspend(t);
    return KV_SUCCESS;
}

KV_STATUS task_resume_(kTaskRef ref) {
    Task *t = task_of(ref);
    if (t == nullptr) return KV_INVALID_REF;
    task_resume(t);
    return KV_SUCCESS;
}

KV_STATUS task_sleep_(UINT32 ticks) {
    if (!in_task()) return KV_FAIL;  // platform context never waits
    task_sleep(ticks);
    return KV_SUCCESS;
}

KV_STATUS task_current_(kTaskRef *ref) {
    if (ref == nullptr) return KV_INVALID_POINTER;
    Task *t = current_task();
    *ref = t != nullptr ? as_ref(handle_of(t)) : nullptr;
    return *ref != nullptr ? KV_SUCCESS : KV_FAIL;
}

KV_STATUS task_info_(kTaskRef ref, kTaskInfo *info) {
    if (info == nullptr) return KV_INVALID_POINTER;
    Task *t = task_of(ref);
    if (t == nullptr) return KV_INVALID_REF;
    std::memset(info, 0, sizeof *info);
    info->task_name = const_cast<char *>(task_name(t));
    info->task_priority = task_priority(t);
    info->task_stack_size = task_stack_size(t);
    info->task_run_count = task_run_count(t);
    KV_TASK_STATE state = KV_TASK_STATE_UNKNOWN;
    switch (task_state(t)) {
        case TaskState::Ready: state = KV_TASK_READY; break;
        case TaskState::Sleeping: state = KV_TASK_SLEEP; break;
        case TaskState::Suspended: state = KV_TASK_SUSPENDED; break;
        case TaskState::Ended: state = KV_TASK_COMPLETED; break;
        case TaskState::Outside: state = KV_TASK_STATE_UNKNOWN; break;
        case TaskState::Waiting: {
            const WaitList *l = task_wait_list(t);
            state = l != nullptr ? waiting_state(l->kind()) : KV_TASK_STATE_UNKNOWN;
            break;
        }
    }
    if (task_suspended(t)) state = KV_TASK_SUSPENDED;
    info->task_state = state;
    return KV_SUCCESS;
}

// --- message queues -----------------------------------------------------------

KV_STATUS msgq_create_(kMsgQRef *ref, char *name, UINT32 size, UINT32 count, UINT8) {
    if (ref == nullptr) return KV_INVALID_POINTER;
    // Messages are copied in and out whole: a size no module queue could
    // hold is refused rather than allocated.
    if (size == 0 || count == 0 || size > kMaxMessageSize) return KV_INVALID_SIZE;
    auto *q = new Queue("", size, count);
    describe(q->waiters, Kind::Queue, ++g_state.serial[0], name);
    q->senders.set_object(q->waiters.kind(), q->waiters.name() + " (to send)");
    return enter(q, ref) ? KV_SUCCESS : KV_NO_RESOURCES;
}

KV_STATUS msgq_delete_(kMsgQRef ref) { return delete_object<Queue>(ref, Kind::Queue); }

// --timeline: the queue's depth as a counter.
void show_depth(const Queue *q) {
    if (timeline_on()) timeline_counter(q->waiters.what(), "messages", q->messages.size());
}

void put(Queue *q, const void *msg) {
    const auto *bytes = static_cast<const unsigned char *>(msg);
    q->messages.emplace_back(bytes, bytes + q->msg_size);
    show_depth(q);
    wake_one(q->waiters);
}

KV_STATUS msgq_send_wait(kMsgQRef ref, KAV_MSG_T *msg, UINT32 timeout) {
    Queue *q = lookup<Queue>(ref, Kind::Queue);
    if (q == nullptr) return KV_INVALID_REF;
    if (msg == nullptr) return KV_INVALID_POINTER;
    timeout = allowed(timeout);
    const std::uint64_t deadline = now_ticks() + (timeout == kForever ? 0 : timeout);
    while (q->messages.size() >= q->capacity) {
        const std::uint32_t t = left(timeout, deadline);
        if (t == 0) return timeout == 0 ? KV_QUEUE_FULL : KV_TIMEOUT;
        const Wake w = wait(q->senders, t);
        if (w == Wake::Deleted) return KV_MSGQ_DELETED;
    }
    put(q, msg);
    return KV_SUCCESS;
}

KV_STATUS msgq_send_(kMsgQRef ref, KAV_MSG_T *msg) { return msgq_send_wait(ref, msg, 0); }

KV_STATUS msgq_recv_(kMsgQRef ref, KAV_MSG_T *msg, UINT32 timeout) {
    Queue *q = lookup<Queue>(ref, Kind::Queue);
    if (q == nullptr) return KV_INVALID_REF;
    if (msg == nullptr) return KV_INVALID_POINTER;
    timeout = allowed(timeout);
    const std::uint64_t deadline = now_ticks() + (timeout == kForever ? 0 : timeout);
    while (q->messages.empty()) {
        const std::uint32_t t = left(timeout, deadline);
        if (t == 0) return KV_TIMEOUT;
        const Wake w = wait(q->waiters, t);
        if (w == Wake::Deleted) return KV_MSGQ_DELETED;
    }
    std::memcpy(msg, q->messages.front().data(), q->msg_size);
    q->messages.pop_front();
    show_depth(q);
    wake_one(q->senders);
    return KV_SUCCESS;
}

KV_STATUS msgq_poll_(kMsgQRef ref, UINT32 *count) {
    Queue *q = lookup<Queue>(ref, Kind::Queue);
    if (q == nullptr) return KV_INVALID_REF;
    if (count == nullptr) return KV_INVALID_POINTER;
    *count = static_cast<UINT32>(q->messages.size());
    return KV_SUCCESS;
}

// --- semaphores ---------------------------------------------------------------

KV_STATUS sem_create_(kSemaRef *ref, UINT32 initial, UINT8) {
    if (ref == nullptr) return KV_INVALID_POINTER;
    auto *s = new Semaphore(Kind::Semaphore, "");
    describe(s->waiters, Kind::Semaphore, ++g_state.serial[1], nullptr);
    s->count = initial;
    return enter(s, ref) ? KV_SUCCESS : KV_NO_RESOURCES;
}

KV_STATUS sem_delete_(kSemaRef ref) { return delete_object<Semaphore>(ref, Kind::Semaphore); }

KV_STATUS sem_acquire_(kSemaRef ref, UINT32 timeout) {
    Semaphore *s = lookup<Semaphore>(ref, Kind::Semaphore);
    if (s == nullptr) return KV_INVALID_REF;
    timeout = allowed(timeout);
    const std::uint64_t deadline = now_ticks() + (timeout == kForever ? 0 : timeout);
    while (s->count == 0) {
        const std::uint32_t t = left(timeout, deadline);
        if (t == 0) return KV_TIMEOUT;
        if (wait(s->waiters, t) == Wake::Deleted) return KV_SEM_DELETED;
    }
    --s->count;
    return KV_SUCCESS;
}

KV_STATUS sem_release_(kSemaRef ref) {
    Semaphore *s = lookup<Semaphore>(ref, Kind::Semaphore);
    if (s == nullptr) return KV_INVALID_REF;
    if (s->count == 0xFFFFFFFFu) return KV_FAIL;
    ++s->count;
    wake_one(s->waiters);
    return KV_SUCCESS;
}

KV_STATUS sem_poll_(kSemaRef ref, UINT32 *count) {
    Semaphore *s = lookup<Semaphore>(ref, Kind::Semaphore);
    if (s == nullptr) return KV_INVALID_REF;
    if (count == nullptr) return KV_INVALID_POINTER;
    *count = s->count;
    return KV_SUCCESS;
}

// --- mutexes --------------------------------------------------------------------

KV_STATUS mutex_create_(kMutexRef *ref, UINT8) {
    if (ref == nullptr) return KV_INVALID_POINTER;
    auto *m = new Mutex(Kind::Mutex, "");
    describe(m->waiters, Kind::Mutex, ++g_state.serial[2], nullptr, &m->owner);
    return enter(m, ref) ? KV_SUCCESS : KV_NO_RESOURCES;
}

KV_STATUS mutex_delete_(kMutexRef ref) { return delete_object<Mutex>(ref, Kind::Mutex); }

KV_STATUS mutex_lock_(kMutexRef ref, UINT32 timeout) {
    Mutex *m = lookup<Mutex>(ref, Kind::Mutex);
    if (m == nullptr) return KV_INVALID_REF;
    Task *self = current_task();
    if (self == nullptr) return KV_FAIL;  // only a task can own a mutex
    if (m->owner == self) {
        ++m->depth;
        return KV_SUCCESS;
    }
    const std::uint64_t deadline = now_ticks() + (timeout == kForever ? 0 : timeout);
    while (m->owner != nullptr) {
        const std::uint32_t t = left(timeout, deadline);
        if (t == 0) return KV_TIMEOUT;
        if (wait(m->waiters, t) == Wake::Deleted) return KV_MUTEX_DELETED;
        if (m->owner == self) return KV_SUCCESS;  // handed over
    }
    m->owner = self;
    m->depth = 1;
    return KV_SUCCESS;
}

// The owner lets go of `m` for good: its best waiter owns it now.
void hand_over(Mutex *m) {
    Task *next = first_waiter(m->waiters);
    m->owner = next;
    m->depth = next != nullptr ? 1 : 0;
    if (next != nullptr) wake_task(next);
}

KV_STATUS mutex_unlock_(kMutexRef ref) {
    Mutex *m = lookup<Mutex>(ref, Kind::Mutex);
    if (m == nullptr) return KV_INVALID_REF;
    if (m->owner == nullptr || m->owner != current_task()) return KV_FAIL;  // not the owner
    if (--m->depth == 0) hand_over(m);
    return KV_SUCCESS;
}

// --- event flags ----------------------------------------------------------------

KV_STATUS flag_create_(kFlagRef *ref) {
    if (ref == nullptr) return KV_INVALID_POINTER;
    auto *f = new Flags(Kind::Flags, "");
    describe(f->waiters, Kind::Flags, ++g_state.serial[3], nullptr);
    return enter(f, ref) ? KV_SUCCESS : KV_NO_RESOURCES;
}

KV_STATUS flag_delete_(kFlagRef ref) { return delete_object<Flags>(ref, Kind::Flags); }

// Set operations: 0 OR, 2 AND.
KV_STATUS flag_set_(kFlagRef ref, UINT32 mask, UINT32 op) {
    Flags *f = lookup<Flags>(ref, Kind::Flags);
    if (f == nullptr) return KV_INVALID_REF;
    if (op == 0)
        f->value |= mask;
    else if (op == 2)
        f->value &= mask;
    else
        return KV_INVALID_MODE;
    wake_all(f->waiters);
    return KV_SUCCESS;
}

// Wait operations: 0 OR, 1 OR and clear, 2 AND, 3 AND and clear.
KV_STATUS flag_wait_(kFlagRef ref, UINT32 mask, UINT32 op, UINT32 *found, UINT32 timeout) {
    Flags *f = lookup<Flags>(ref, Kind::Flags);
    if (f == nullptr) return KV_INVALID_REF;
    if (found == nullptr) return KV_INVALID_POINTER;
    if (op > 3) return KV_INVALID_MODE;
    const bool all = op >= 2;
    const bool clear = (op & 1) != 0;
    timeout = allowed(timeout);
    const std::uint64_t deadline = now_ticks() + (timeout == kForever ? 0 : timeout);
    for (;;) {
        const std::uint32_t hit = f->value & mask;
        if (all ? (hit == mask) : (hit != 0)) break;
        const std::uint32_t t = left(timeout, deadline);
        if (t == 0) return KV_TIMEOUT;
        if (wait(f->waiters, t) == Wake::Deleted) return KV_FLAG_DELETED;
    }
    *found = f->value;
    if (clear) f->value &= ~mask;
    return KV_SUCCESS;
}

// --- timers -----------------------------------------------------------------------

KV_STATUS timer_create_(kTimerRef *ref) {
    if (ref == nullptr) return KV_INVALID_POINTER;
    auto *t = new Timer(Kind::Timer, "");
    describe(t->waiters, Kind::Timer, ++g_state.serial[4], nullptr);
    return enter(t, ref) ? KV_SUCCESS : KV_NO_RESOURCES;
}

void stop(Timer *t) {
    if (!t->running) return;
    cancel(t->event);
    t->running = false;
    kernel_timers_running(-1);
}

void arm(Timer *t);

void expire(Timer *t) {
    ++t->expirations;
    if (t->reschedule != 0) {
        t->due += t->reschedule;
        arm(t);
    } else {
        t->running = false;
        kernel_timers_running(-1);
    }
    // The callback may stop, restart or delete its own timer.
    void (*cb)(UINT32) = t->callback;
    const UINT32 arg = t->arg;
    if (!timeline_on()) {
        cb(arg);
        return;
    }
    timeline_platform_begin(t->waiters.what() + " callback");
    cb(arg);
    timeline_platform_end();
}

void arm(Timer *t) {
    t->event = at_tick(t->due, [t, handle = t->handle] {
        if (lookup<Timer>(as_ref(handle), Kind::Timer) == t) expire(t);
    });
}

KV_STATUS timer_delete_(kTimerRef ref) { return delete_object<Timer>(ref, Kind::Timer); }

KV_STATUS timer_start_(kTimerRef ref, UINT32 initial, UINT32 reschedule, void (*callback)(UINT32), UINT32 arg) {
    Timer *t = lookup<Timer>(ref, Kind::Timer);
    if (t == nullptr) return KV_INVALID_REF;
    if (callback == nullptr) return KV_INVALID_POINTER;
    stop(t);
    t->callback = callback;
    t->arg = arg;
    t->reschedule = reschedule;
    t->expirations = 0;
    t->due = now_ticks() + initial;
    t->running = true;
    kernel_timers_running(+1);
    arm(t);
    return KV_SUCCESS;
}

KV_STATUS timer_stop_(kTimerRef ref) {
    Timer *t = lookup<Timer>(ref, Kind::Timer);
    if (t == nullptr) return KV_INVALID_REF;
    stop(t);
    return KV_SUCCESS;
}

KV_STATUS timer_status_(kTimerRef ref, kTimerStatus *status) {
    Timer *t = lookup<Timer>(ref, Kind::Timer);
    if (t == nullptr) return KV_INVALID_REF;
    if (status == nullptr) return KV_INVALID_POINTER;
    status->status = t->running ? 1 : 0;
    status->expirations = t->expirations;
    return KV_SUCCESS;
}

// --- ticks, masking, context lock ---------------------------------------------------

UINT32 get_ticks_() { return static_cast<UINT32>(now_ticks()); }

// A busy wait on the module; code takes no simulated time here (only the
// checkpoint every service starts with).
void delay_us_(unsigned long) {}

KV_STATUS context_lock_() {
    context_lock();
    return KV_SUCCESS;
}

KV_STATUS context_unlock_() { return context_unlock() ? KV_SUCCESS : KV_FAIL; }

unsigned long disable_interrupts_() { return mask_interrupts(); }
unsigned long enable_interrupts_() { return unmask_interrupts(); }
void restore_interrupts_(unsigned long state) { restore_interrupts(state); }

unsigned long long cpu_uid_() { return 0x4B4156524F4E0001ull; }

void install() {
    SIM_SET(kAPI_TaskCreate, task_create_);
    SIM_SET(kAPI_TaskDelete, task_end_);
    SIM_SET(kAPI_TaskTerminate, task_end_);
    SIM_SET(kAPI_TaskSuspend, task_suspend_);
    SIM_SET(kAPI_TaskResume, task_resume_);
    SIM_SET(kAPI_TaskSleep, task_sleep_);
    SIM_SET(kAPI_TaskGetCurrentRef, task_current_);
    SIM_SET(kAPI_GetTaskInfo, task_info_);
    SIM_SET(kAPI_MsgQCreate, msgq_create_);
    SIM_SET(kAPI_MsgQDelete, msgq_delete_);
    SIM_SET(kAPI_MsgQSend, msgq_send_);
    SIM_SET(kAPI_MsgQSendSuspend, msgq_send_wait);
    SIM_SET(kAPI_MsgQRecv, msgq_recv_);
    SIM_SET(kAPI_MsgQPoll, msgq_poll_);
    SIM_SET(kAPI_SemaphoreCreate, sem_create_);
    SIM_SET(kAPI_SemaphoreDelete, sem_delete_);
    SIM_SET(kAPI_SemaphoreAcquire, sem_acquire_);
    SIM_SET(kAPI_SemaphoreRelease, sem_release_);
    SIM_SET(kAPI_SemaphorePoll, sem_poll_);
    SIM_SET(kAPI_MutexCreate, mutex_create_);
    SIM_SET(kAPI_MutexDelete, mutex_delete_);
    SIM_SET(kAPI_MutexLock, mutex_lock_);
    SIM_SET(kAPI_MutexUnLock, mutex_unlock_);
    SIM_SET(kAPI_FlagCreate, flag_create_);
    SIM_SET(kAPI_FlagDelete, flag_delete_);
    SIM_SET(kAPI_FlagSet, flag_set_);
    SIM_SET(kAPI_FlagWait, flag_wait_);
    SIM_SET(kAPI_TimerCreate, timer_create_);
    SIM_SET(kAPI_TimerDelete, timer_delete_);
    SIM_SET(kAPI_TimerStart, timer_start_);
    SIM_SET(kAPI_TimerStop, timer_stop_);
    SIM_SET(kAPI_TimerGetStatus, timer_status_);
    SIM_SET(kAPI_GetTicks, get_ticks_);
    SIM_SET(kAPI_DelayUs, delay_us_);
    SIM_SET_PLAIN(kAPI_ContextLock, context_lock_);
    SIM_SET_PLAIN(kAPI_ContextUnlock, context_unlock_);
    SIM_SET_PLAIN(kAPI_DisableInterrupts, disable_interrupts_);
    SIM_SET_PLAIN(kAPI_EnableInterrupts, enable_interrupts_);
    SIM_SET_PLAIN(kAPI_RestoreInterrupts, restore_interrupts_);
    SIM_SET(kAPI_GetCpuUid, cpu_uid_);
}

}  // namespace

void kernel_task_ends(Task *t) {
    // A mutex cannot outlive its owner's hold: it goes to its best waiter,
    // or is free.
    std::vector<Mutex *> held;
    for (auto &entry : g_state.objects)
        if (entry.second->kind == Kind::Mutex && static_cast<Mutex *>(entry.second)->owner == t)
            held.push_back(static_cast<Mutex *>(entry.second));
    // In creation order, so that the same run hands them out the same way.
    std::sort(held.begin(), held.end(), [](Mutex *a, Mutex *b) { return a->handle < b->handle; });
    for (Mutex *m : held) hand_over(m);
}

int queue_send(void *queue, const void *message16) {
    Queue *q = lookup<Queue>(queue, Kind::Queue);
    if (q == nullptr) return KV_INVALID_REF;
    if (message16 == nullptr) return KV_INVALID_POINTER;
    if (q->messages.size() >= q->capacity) return KV_QUEUE_FULL;
    // The queue's messages are KAV_MSG_T records; a queue created with a
    // larger message size gets the record followed by zeros.
    std::vector<unsigned char> m(q->msg_size, 0);
    std::memcpy(m.data(), message16, std::min<std::size_t>(q->msg_size, sizeof(KAV_MSG_T)));
    q->messages.push_back(std::move(m));
    show_depth(q);
    wake_one(q->waiters);
    return KV_SUCCESS;
}

extern const Unit unit_kernel;
const Unit unit_kernel = {
    .name = "kernel",
    .defaults = forget_all,
    .install = install,
    .end = forget_all,
    .on_reset = forget_all,
};

}  // namespace kavron::sim
