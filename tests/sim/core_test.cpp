// The simulated kernel, clock, heap, console, stubs and sessions, each case
// one whole session run in this process with kavron_sim_run.

// assert() is under test too, in optimised builds as well.
#undef NDEBUG
#include <cassert>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "api.h"
#include "frame.h"
#include "kavron_sim.h"
#include "session_run.h"

// The heap services, bound by get_kAPI; no header declares them.
extern "C" {
// Function pointers set by get_kAPI. The heap tests call them directly, with a null first
// argument.
extern void *(*OsaMemAlloc)(void *, UINT32);
extern void *(*OsaMemFree)(void *);
}

namespace {

// The body of the current case. It is kept here because run_session takes a plain function, which
// reaches it through entry.
std::function<void()> g_body;
// Events in the order they happened. The tasks of a session append to it, each run starts it
// empty, and the cases compare it after the run.
std::vector<std::string> g_log;

// The first task of each session: it binds the service table so that the kAPI_ calls work in this
// session, then runs the stored body.
void entry(void *table) {
    get_kAPI(table);
    g_body();
}

// Runs `body` as the application's first task with these options; returns
// the exit status.
int run(std::vector<std::string> args, std::function<void()> body) {
    // The body and the log are replaced before every session, so nothing carries over from the
    // previous case.
    g_body = std::move(body);
    g_log.clear();
    return simtest::run_session({"app"}, entry, args);
}

int run(std::function<void()> body) { return run({}, std::move(body)); }

void log(const std::string &s) { g_log.push_back(s); }

// Creates a task with a 4096-byte stack and expects success. If creation fails, it returns null.
// The priority is narrowed to UINT8, so any value above 255 would wrap.
kTaskRef spawn(const char *name, unsigned priority, void (*fn)(void *), void *arg = nullptr) {
    kTaskRef ref = nullptr;
    EXPECT_EQ(KV_SUCCESS,
        kAPI_TaskCreate(&ref, nullptr, 4096, static_cast<UINT8>(priority), const_cast<char *>(name), fn, arg));
    return ref;
}

// The wait value the cases use for a wait with no time-out.
const UINT32 kForever = 0xFFFFFFFFu;

// --- scheduling ----------------------------------------------------------------

TEST(Scheduling, ReadyTasksRunByPriorityThenInTheOrderTheyBecameReady) {
    // A lower number is a better priority. The log shows main first, then a120, the two 130 tasks
    // in creation order, and c150, before main wakes after one tick.
    EXPECT_EQ(0, run([] {
        auto task = [](void *arg) { log(static_cast<const char *>(arg)); };
        // All below the first task's priority (100): none runs until it waits.
        spawn("c", 150, task, const_cast<char *>("c150"));
        spawn("a", 120, task, const_cast<char *>("a120"));
        spawn("b1", 130, task, const_cast<char *>("b130-first"));
        // Same priority as b1. It runs after b1 only because it became ready later.
        spawn("b2", 130, task, const_cast<char *>("b130-second"));
        log("main");
        kAPI_TaskSleep(1);
        log("main again");
    }));
    EXPECT_EQ((std::vector<std::string>{"main", "a120", "b130-first", "b130-second", "c150", "main again"}), g_log);
}

kSemaRef g_sema;

TEST(Scheduling, ReleasingForABetterTaskSwitchesAtOnceAndNotOtherwise) {
    EXPECT_EQ(0, run([] {
        kAPI_SemaphoreCreate(&g_sema, 0, 0);
        // Priority 10 beats main's 100, and 200 is worse. This is what decides whether each
        // release below switches at once.
        spawn("high", 10, [](void *) {
            kAPI_SemaphoreAcquire(g_sema, kForever);
            log("high got it");
        });
        spawn("low", 200, [](void *) {
            kAPI_SemaphoreAcquire(g_sema, kForever);
            log("low got it");
        });
        log("release 1");
        kAPI_SemaphoreRelease(g_sema);  // high (10) waits: it runs at once
        log("release 2");
        kAPI_SemaphoreRelease(g_sema);  // low (200) must wait for main to wait
        log("after release 2");
        kAPI_TaskSleep(1);
    }));
    EXPECT_EQ(
        (std::vector<std::string>{"release 1", "high got it", "release 2", "after release 2", "low got it"}), g_log);
}

TEST(Scheduling, MaskedInterruptsAndTheContextLockHoldOffTheSwitchUntilReleased) {
    EXPECT_EQ(0, run([] {
        kAPI_SemaphoreCreate(&g_sema, 0, 0);
        spawn("high", 10, [](void *) {
            for (int i = 0; i < 2; ++i) {
                kAPI_SemaphoreAcquire(g_sema, kForever);
                log("high");
            }
        });
        // With interrupts masked, the release makes 'high' ready but holds the switch until the
        // restore. So "high" lands between "still masked" and "restored".
        const unsigned long saved = kAPI_DisableInterrupts();
        kAPI_SemaphoreRelease(g_sema);
        log("still masked");
        kAPI_RestoreInterrupts(saved);
        log("restored");
        // The context lock nests: after two locks the switch waits for the second unlock. A third
        // unlock, with nothing held, fails.
        EXPECT_EQ(KV_SUCCESS, kAPI_ContextLock());
        EXPECT_EQ(KV_SUCCESS, kAPI_ContextLock());
        kAPI_SemaphoreRelease(g_sema);
        EXPECT_EQ(KV_SUCCESS, kAPI_ContextUnlock());
        log("still locked");
        EXPECT_EQ(KV_SUCCESS, kAPI_ContextUnlock());
        log("unlocked");
        EXPECT_EQ(KV_FAIL, kAPI_ContextUnlock());
    }));
    EXPECT_EQ(
        (std::vector<std::string>{"still masked", "high", "restored", "still locked", "high", "unlocked"}), g_log);
}

TEST(Scheduling, SuspendAndResumeAndTaskInformation) {
    // Static so that the lambdas without captures can reach it.
    static kTaskRef worker;
    EXPECT_EQ(0, run([] {
        worker = spawn("worker", 150, [](void *) {
            for (;;) {
                log("worker ran");
                kAPI_TaskSleep(10);
            }
        });
        kTaskInfo info;
        ASSERT_EQ(KV_SUCCESS, kAPI_GetTaskInfo(worker, &info));
        EXPECT_STREQ("worker", info.task_name);
        EXPECT_EQ(150u, info.task_priority);
        EXPECT_EQ(4096u, info.task_stack_size);
        EXPECT_EQ(KV_TASK_READY, info.task_state);
        // The run count is 0 because the worker, of worse priority, has not run yet.
        EXPECT_EQ(0u, info.task_run_count);
        kAPI_TaskSleep(1);  // the worker runs once, then sleeps
        ASSERT_EQ(KV_SUCCESS, kAPI_GetTaskInfo(worker, &info));
        EXPECT_EQ(KV_TASK_SLEEP, info.task_state);
        EXPECT_EQ(1u, info.task_run_count);
        EXPECT_EQ(KV_SUCCESS, kAPI_TaskSuspend(worker));
        kAPI_TaskSleep(100);  // would have run ten times
        ASSERT_EQ(KV_SUCCESS, kAPI_GetTaskInfo(worker, &info));
        EXPECT_EQ(KV_TASK_SUSPENDED, info.task_state);
        log("resume");
        EXPECT_EQ(KV_SUCCESS, kAPI_TaskResume(worker));
        kAPI_TaskSleep(1);
        kTaskRef me = nullptr;
        EXPECT_EQ(KV_SUCCESS, kAPI_TaskGetCurrentRef(&me));
        ASSERT_EQ(KV_SUCCESS, kAPI_GetTaskInfo(me, &info));
        EXPECT_STREQ("main", info.task_name);
        EXPECT_EQ(KV_SUCCESS, kAPI_TaskDelete(worker));
        // The handle of a deleted task is refused rather than read.
        EXPECT_EQ(KV_INVALID_REF, kAPI_GetTaskInfo(worker, &info));
    }));
    // The worker ran once before the suspension and once after the resume. None of the wakes it
    // would have had while suspended happened.
    EXPECT_EQ((std::vector<std::string>{"worker ran", "resume", "worker ran"}), g_log);
}

TEST(Scheduling, TaskInformationSaysWhatKindOfObjectATaskWaitsOn) {
    static kMsgQRef empty, full;
    static kSemaRef sema;
    static kMutexRef mutex;
    static kFlagRef flags;
    struct Case {
        const char *name;
        void (*body)(void *);
        KV_TASK_STATE state;
    };
    // Each case is a body that waits forever on one kind of object, paired with the state
    // GetTaskInfo must report for it.
    static const Case cases[] =
        {
            {"receiver",
                [](void *) {
        KAV_MSG_T m{};
        kAPI_MsgQRecv(empty, &m, kForever);
             },
                KV_TASK_QUEUE_SUSP},
            {"sender",
                [](void *) {
        KAV_MSG_T m{};
        kAPI_MsgQSendSuspend(full, &m, kForever);
             },
                KV_TASK_QUEUE_SUSP},
                      {"acquirer", [](void *) { kAPI_SemaphoreAcquire(sema, kForever); }, KV_TASK_SEMAPHORE_SUSP},
                      {"locker", [](void *) { kAPI_MutexLock(mutex, kForever); }, KV_TASK_MUTEX_SUSP},
                      {"flagger",
                          [](void *) {
        UINT32 f;
        kAPI_FlagWait(flags, 1, 0, &f, kForever);
                       },
                          KV_TASK_EVENT_FLAG},
        {"sleeper", [](void *) { kAPI_TaskSleep(kForever); }, KV_TASK_SLEEP},
        };
    // Should a wait go wrong, the time limit ends the run with status 4 instead of the expected 0.
    EXPECT_EQ(0, run({"--time-limit", "10"}, [] {
        ASSERT_EQ(KV_SUCCESS, kAPI_MsgQCreate(&empty, const_cast<char *>("empty"), sizeof(KAV_MSG_T), 1, 0));
        // Capacity 1 and filled at once below, so the sender finds no room.
        ASSERT_EQ(KV_SUCCESS, kAPI_MsgQCreate(&full, nullptr, sizeof(KAV_MSG_T), 1, 0));
        KAV_MSG_T m{};
        ASSERT_EQ(KV_SUCCESS, kAPI_MsgQSend(full, &m));
        ASSERT_EQ(KV_SUCCESS, kAPI_SemaphoreCreate(&sema, 0, 0));
        ASSERT_EQ(KV_SUCCESS, kAPI_MutexCreate(&mutex, 0));
        // Held by main, so the locker task blocks.
        ASSERT_EQ(KV_SUCCESS, kAPI_MutexLock(mutex, 0));
        ASSERT_EQ(KV_SUCCESS, kAPI_FlagCreate(&flags));
        std::vector<kTaskRef> tasks;
        // Priority 50 beats main's 100, so each task runs on creation until it blocks. Its state
        // can then be read at once.
        for (const Case &c : cases) tasks.push_back(spawn(c.name, 50, c.body));  // each runs and waits at once
        for (std::size_t i = 0; i < tasks.size(); ++i) {
            kTaskInfo info;
            ASSERT_EQ(KV_SUCCESS, kAPI_GetTaskInfo(tasks[i], &info));
            EXPECT_EQ(cases[i].state, info.task_state) << cases[i].name;
        }
        for (kTaskRef t : tasks) EXPECT_EQ(KV_SUCCESS, kAPI_TaskDelete(t));
        kAPI_MsgQDelete(empty);
        kAPI_MsgQDelete(full);
        kAPI_SemaphoreDelete(sema);
        // The mutex is unlocked by its owner before it is deleted.
        kAPI_MutexUnLock(mutex);
        kAPI_MutexDelete(mutex);
        kAPI_FlagDelete(flags);
    }));
}

// --- time -------------------------------------------------------------------------

struct TimedCase {
    const char *what;
    // Called with a time-out in ticks; it must return that wait's status.
    std::function<KV_STATUS(UINT32)> wait;  // a wait that nobody satisfies
};

TEST(Time, EveryTimeOutEndsExactlyOnItsTickWithTimeout) {
    static kSemaRef sema;
    static kMutexRef mutex;
    static kFlagRef flags;
    static kMsgQRef empty, full;
    EXPECT_EQ(0, run([] {
        kAPI_SemaphoreCreate(&sema, 0, 0);
        kAPI_MutexCreate(&mutex, 0);
        kAPI_FlagCreate(&flags);
        kAPI_MsgQCreate(&empty, const_cast<char *>("empty"), sizeof(KAV_MSG_T), 2, 0);
        kAPI_MsgQCreate(&full, const_cast<char *>("full"), sizeof(KAV_MSG_T), 1, 0);
        KAV_MSG_T msg = {1, 2, 3, nullptr};
        ASSERT_EQ(KV_SUCCESS, kAPI_MsgQSend(full, &msg));
        ASSERT_EQ(KV_SUCCESS, kAPI_MutexLock(mutex, 0));
        // Static so that the contender's lambda, which captures nothing, can write them.
        static KV_STATUS mutex_result;
        static UINT32 mutex_ticks;
        // Another task holds the mutex for the mutex case.
        spawn("contender", 50, [](void *) {
            const UINT32 t0 = kAPI_GetTicks();
            mutex_result = kAPI_MutexLock(mutex, 9);
            mutex_ticks = kAPI_GetTicks() - t0;
        });
        const TimedCase cases[] =
            {
                {"semaphore", [](UINT32 t) { return kAPI_SemaphoreAcquire(sema, t); }},
                {"queue receive",
                    [](UINT32 t) {
            KAV_MSG_T m;
            return kAPI_MsgQRecv(empty, &m, t);
                 }},
                {"queue send",
                    [](UINT32 t) {
            KAV_MSG_T m = {};
            return kAPI_MsgQSendSuspend(full, &m, t);
                 }},
                        {"flags",
                            [](UINT32 t) {
            UINT32 f;
            return kAPI_FlagWait(flags, 1, 0, &f, t);
                         }},
            };
        for (const TimedCase &c : cases) {
            // Each wait must end with KV_TIMEOUT after exactly its time-out: 1, 7 and 1000 ticks.
            for (UINT32 timeout : {1u, 7u, 1000u}) {
                const UINT32 t0 = kAPI_GetTicks();
                EXPECT_EQ(KV_TIMEOUT, c.wait(timeout)) << c.what;
                EXPECT_EQ(timeout, kAPI_GetTicks() - t0) << c.what;
            }
            const UINT32 t0 = kAPI_GetTicks();
            // A time-out of 0 is a poll. It fails at once and no tick passes.
            EXPECT_NE(KV_SUCCESS, c.wait(0)) << c.what << ": 0 does not wait";
            EXPECT_EQ(t0, kAPI_GetTicks()) << c.what;
        }
        kAPI_TaskSleep(20);
        EXPECT_EQ(KV_TIMEOUT, mutex_result);
        EXPECT_EQ(9u, mutex_ticks);
        const UINT32 t0 = kAPI_GetTicks();
        // With nothing else to do, a sleep ends exactly 13 ticks later.
        kAPI_TaskSleep(13);
        EXPECT_EQ(t0 + 13, kAPI_GetTicks());
    }));
}

TEST(Time, TheClockJumpsAnHourWhenEveryTaskSleeps) {
    static kTimeval before, after;
    const auto wall0 = std::chrono::steady_clock::now();
    EXPECT_EQ(0, run([] {
        kAPI_Gettimeofday(&before, nullptr);
        unsigned long t = 0;
        const unsigned long t_result = kAPI_Time(&t);
        EXPECT_EQ(t, t_result);
        EXPECT_EQ(static_cast<unsigned long>(before.tv_sec), t);
        // 3600 × 200 = 720000 ticks of 5 ms, one hour. With every task asleep, the clock goes
        // straight there.
        kAPI_TaskSleep(3600u * 200u);
        EXPECT_EQ(720000u, kAPI_GetTicks());
        kAPI_Gettimeofday(&after, nullptr);
    }));
    // The hour passed in the simulated time of day, not on the wall.
    const long long simulated_ms = (after.tv_sec - before.tv_sec) * 1000LL + (after.tv_usec - before.tv_usec) / 1000;
    // 3,600,000 simulated milliseconds pass, yet the wall check below allows under a minute.
    EXPECT_EQ(3600000, simulated_ms);
    EXPECT_LT(std::chrono::steady_clock::now() - wall0, std::chrono::minutes(1));
    // The time of day starts from the host's clock.
    const long long host_s =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The start of the time of day is within 120 s of the host's clock.
    EXPECT_LE(std::llabs(host_s - before.tv_sec), 120);
}

TEST(Time, UnderRealtimeTheClockFollowsTheWallAndTimersInterruptABusyTask) {
    static kTimerRef timer;
    static volatile bool fired;
    fired = false;
    const auto wall0 = std::chrono::steady_clock::now();
    EXPECT_EQ(0, run({"--realtime"}, [] {
        // 40 ticks of 5 ms are 200 ms on the wall. Together with most of the timer's 10 ticks (50
        // ms), that gives the 240 ms checked after the run.
        kAPI_TaskSleep(40);  // 200 ms on the wall
        kAPI_TimerCreate(&timer);
        kAPI_TimerStart(
            timer, 10, 0, [](UINT32) { fired = true; }, 0);
        // A task that polls the clock gives way to the timer once it is due.
        const UINT32 t0 = kAPI_GetTicks();
        // The 400-tick bound (2 s) ends the loop should the timer never fire.
        while (!fired && kAPI_GetTicks() - t0 < 400) {}
        EXPECT_TRUE(fired);
    }));
    EXPECT_GE(std::chrono::steady_clock::now() - wall0, std::chrono::milliseconds(240));
}

TEST(Time, PeriodicAndOneShotTimersFireOnTheirTicksOutsideAnyTask) {
    static kTimerRef periodic, once;
    static std::vector<UINT32> fired;
    fired.clear();
    EXPECT_EQ(0, run([] {
        kAPI_TimerCreate(&periodic);
        kAPI_TimerCreate(&once);
        const UINT32 t0 = kAPI_GetTicks();
        // Static so that the callback, which captures nothing, can read it.
        static UINT32 base;
        base = t0;
        // The callback checks that it runs outside any task: GetCurrentRef fails and clears the
        // ref. It records arg × 1000000 plus the ticks since base, so 1000015 means timer 1 at
        // tick 15.
        auto cb = [](UINT32 arg) {
            kTaskRef me = reinterpret_cast<kTaskRef>(1);
            EXPECT_EQ(KV_FAIL, kAPI_TaskGetCurrentRef(&me));  // not in a task
            EXPECT_EQ(nullptr, me);
            fired.push_back(arg * 1000000 + (kAPI_GetTicks() - base));
        };
        // The periodic timer fires first at tick 5 and then every 10; the one-shot fires at 12.
        ASSERT_EQ(KV_SUCCESS, kAPI_TimerStart(periodic, 5, 10, cb, 1));
        ASSERT_EQ(KV_SUCCESS, kAPI_TimerStart(once, 12, 0, cb, 2));
        kAPI_TaskSleep(40);
        kTimerStatus st;
        ASSERT_EQ(KV_SUCCESS, kAPI_TimerGetStatus(periodic, &st));
        EXPECT_EQ(1u, st.status);
        EXPECT_EQ(4u, st.expirations);  // 5, 15, 25, 35
        ASSERT_EQ(KV_SUCCESS, kAPI_TimerGetStatus(once, &st));
        // Status 0 means the one-shot timer is no longer running once it has fired.
        EXPECT_EQ(0u, st.status);
        EXPECT_EQ(1u, st.expirations);
        EXPECT_EQ(KV_SUCCESS, kAPI_TimerStop(periodic));
        ASSERT_EQ(KV_SUCCESS, kAPI_TimerGetStatus(periodic, &st));
        EXPECT_EQ(0u, st.status);
        EXPECT_EQ(KV_SUCCESS, kAPI_TimerDelete(once));
        EXPECT_EQ(KV_INVALID_REF, kAPI_TimerGetStatus(once, &st));
    }));
    // The firings come in tick order: 5, 12, 15, 25, 35.
    EXPECT_EQ((std::vector<UINT32>{1000005, 2000012, 1000015, 1000025, 1000035}), fired);
}

TEST(Time, ARunningTimerKeepsTheRunAliveAfterTheLastTaskEnds) {
    static kTimerRef timer;
    static int count;
    count = 0;
    // Main returns at once, yet the timer keeps the run going. The third expiry, at tick 300,
    // stops it and the run ends with 0.
    EXPECT_EQ(0, run([] {
        kAPI_TimerCreate(&timer);
        kAPI_TimerStart(
            timer, 100, 100,
            [](UINT32) {
            if (++count == 3) kAPI_TimerStop(timer);
            },
            0);
    }));
    EXPECT_EQ(3, count);
}

TEST(Time, ATimeLimitEndsTheRunOnTheFirstTickAtOrAfterIt) {
    struct Case {
        const char *limit, *tick_ms, *ends_at;
    };
    const Case cases[] = {
        {"0.001", "5", "at 0.005 s\n"},  // shorter than a tick: the first tick
        {"0.006", "5", "at 0.010 s\n"},  // between ticks: the next one, never before the limit
        {"0.005", "5", "at 0.005 s\n"},  // on a tick: that tick
        {"2.5", "10", "at 2.500 s\n"},   // not a tick more for what binary fractions cannot say
    };
    for (const Case &c : cases) {
        testing::internal::CaptureStderr();
        // Status 4 is a run ended by the time limit.
        EXPECT_EQ(4, run({"--time-limit", c.limit, "--tick-ms", c.tick_ms}, [] {
            for (int i = 0; i < 1000; ++i) kAPI_TaskSleep(1);  // 5 s of 5 ms ticks if nothing ends it
        })) << c.limit;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string::npos, err.find(std::string("time limit of ") + c.limit + " s reached " + c.ends_at))
            << err;
    }
}

// --- objects ------------------------------------------------------------------------

TEST(Objects, QueuesKeepOrderAndServeTheBestWaiterFirst) {
    static kMsgQRef q;
    EXPECT_EQ(0, run([] {
        // A queue with room for three messages.
        ASSERT_EQ(KV_SUCCESS, kAPI_MsgQCreate(&q, const_cast<char *>("q"), sizeof(KAV_MSG_T), 3, 0));
        auto receiver = [](void *arg) {
            KAV_MSG_T m;
            EXPECT_EQ(KV_SUCCESS, kAPI_MsgQRecv(q, &m, kForever));
            log(std::string(static_cast<const char *>(arg)) + " got " + std::to_string(m.msg_id));
        };
        // 'late' is created first, but 'best' (40) gets the first message: priority comes before
        // the order of waiting.
        spawn("late", 60, receiver, const_cast<char *>("60"));
        spawn("best", 40, receiver, const_cast<char *>("40"));
        kAPI_TaskSleep(1);  // both wait now
        KAV_MSG_T m = {1, 0, 0, nullptr};
        // Ids 1 and 2 go straight to the two waiters, and 3, 4 and 5 fill the queue. So the count
        // is 3 and message 6 is refused as full.
        for (UINT32 id = 1; id <= 5; ++id) {
            m.msg_id = id;
            EXPECT_EQ(KV_SUCCESS, kAPI_MsgQSend(q, &m));
        }
        UINT32 count = 0;
        EXPECT_EQ(KV_SUCCESS, kAPI_MsgQPoll(q, &count));
        EXPECT_EQ(3u, count);
        m.msg_id = 6;
        EXPECT_EQ(KV_QUEUE_FULL, kAPI_MsgQSend(q, &m));
        for (UINT32 want : {3u, 4u, 5u}) {
            KAV_MSG_T r;
            EXPECT_EQ(KV_SUCCESS, kAPI_MsgQRecv(q, &r, 0));
            EXPECT_EQ(want, r.msg_id);
        }
    }));
    EXPECT_EQ((std::vector<std::string>{"40 got 1", "60 got 2"}), g_log);
}

TEST(Objects, MutexesBelongToTheTaskThatLockedThem) {
    static kMutexRef mutex;
    EXPECT_EQ(0, run([] {
        ASSERT_EQ(KV_SUCCESS, kAPI_MutexCreate(&mutex, 0));
        ASSERT_EQ(KV_SUCCESS, kAPI_MutexLock(mutex, 0));
        ASSERT_EQ(KV_SUCCESS, kAPI_MutexLock(mutex, 0));  // nests
        // Of better priority, 'other' runs at once. It fails to unlock a mutex it does not own,
        // then blocks in the lock.
        spawn("other", 50, [](void *) {
            EXPECT_EQ(KV_FAIL, kAPI_MutexUnLock(mutex));  // not the owner
            EXPECT_EQ(KV_SUCCESS, kAPI_MutexLock(mutex, kForever));
            log("other locked");
            EXPECT_EQ(KV_SUCCESS, kAPI_MutexUnLock(mutex));
        });
        // Main still holds it once after this, so 'other' keeps waiting.
        EXPECT_EQ(KV_SUCCESS, kAPI_MutexUnLock(mutex));
        log("unlocked once");
        // This unlock releases the mutex. 'other', of better priority, takes it and logs before
        // main does.
        EXPECT_EQ(KV_SUCCESS, kAPI_MutexUnLock(mutex));
        log("unlocked twice");
        // A further unlock by a task that no longer holds it fails.
        EXPECT_EQ(KV_FAIL, kAPI_MutexUnLock(mutex));
    }));
    EXPECT_EQ((std::vector<std::string>{"unlocked once", "other locked", "unlocked twice"}), g_log);
}

TEST(Objects, AMutexWhoseOwnerEndsGoesAtOnceToItsBestWaiter) {
    // How the owner goes while it holds the mutex (locked twice).
    enum How { Returns, Deleted, DeletesItself };
    static kMutexRef mutex;
    static kTaskRef owner;
    static How how;
    // Each variant runs as a session of its own.
    for (How h : {Returns, Deleted, DeletesItself}) {
        how = h;
        EXPECT_EQ(0, run([] {
            ASSERT_EQ(KV_SUCCESS, kAPI_MutexCreate(&mutex, 0));
            // The owner (30) runs first and locks twice. Only in the Deleted variant does it sleep
            // almost forever, so there the delete at tick 10 is what ends it.
            owner = spawn("owner", 30, [](void *) {
                EXPECT_EQ(KV_SUCCESS, kAPI_MutexLock(mutex, 0));
                EXPECT_EQ(KV_SUCCESS, kAPI_MutexLock(mutex, 0));
                kAPI_TaskSleep(how == Deleted ? kForever - 1 : 10);
                if (how == DeletesItself) {
                    kTaskRef me;
                    kAPI_TaskGetCurrentRef(&me);
                    kAPI_TaskDelete(me);
                }
            });
            // Waiters in this order: priority, then first come first served.
            auto waiter = [](void *name) {
                // The 2000-tick time-out is far beyond tick 10, when the mutex is handed on.
                EXPECT_EQ(KV_SUCCESS, kAPI_MutexLock(mutex, 2000));
                log(std::string(static_cast<const char *>(name)) + " at " + std::to_string(kAPI_GetTicks()));
                EXPECT_EQ(KV_SUCCESS, kAPI_MutexUnLock(mutex));
            };
            spawn("w60", 60, waiter, const_cast<char *>("w60"));
            spawn("w40a", 40, waiter, const_cast<char *>("w40a"));
            spawn("w40b", 40, waiter, const_cast<char *>("w40b"));
            kAPI_TaskSleep(10);
            if (how == Deleted) {
                EXPECT_EQ(KV_SUCCESS, kAPI_TaskDelete(owner));
            }
            kAPI_TaskSleep(1);
            log("main at " + std::to_string(kAPI_GetTicks()));
        })) << how;
        // At tick 10 the owner goes while it holds the mutex twice. The mutex passes to w40a
        // (better, first to wait), then w40b, then w60, each unlocking for the next, and main logs
        // a tick later.
        EXPECT_EQ((std::vector<std::string>{"w40a at 10", "w40b at 10", "w60 at 10", "main at 11"}), g_log) << how;
    }
}

TEST(Objects, AHandleOfADeletedObjectNeverReachesANewOne) {
    // Each kind: make one, delete it (for a task: let it end), make
    // another, and use the old handle.
    struct Case {
        const char *kind;
        std::function<void *()> make;
        std::function<void(void *)> remove;
        std::function<KV_STATUS(void *)> use;
    };
    EXPECT_EQ(0, run([] {
        const Case cases[] =
            {
                {"queue",
                    [] {
            kMsgQRef q = nullptr;
            kAPI_MsgQCreate(&q, nullptr, sizeof(KAV_MSG_T), 4, 0);
            return q;
                 },
                    [](void *h) { kAPI_MsgQDelete(h); },
                    [](void *h) {
            KAV_MSG_T m = {7, 0, 0, nullptr};
            return kAPI_MsgQSend(h, &m);
                }},
                   {"semaphore",
                       [] {
            kSemaRef s = nullptr;
            kAPI_SemaphoreCreate(&s, 0, 0);
            return s;
                    },
                       [](void *h) { kAPI_SemaphoreDelete(h); }, [](void *h) { return kAPI_SemaphoreRelease(h); }},
            {"mutex",
                [] {
            kMutexRef m = nullptr;
            kAPI_MutexCreate(&m, 0);
            return m;
             },
                [](void *h) { kAPI_MutexDelete(h); }, [](void *h) { return kAPI_MutexLock(h, 0); }},
            {"flag group",
                [] {
            kFlagRef f = nullptr;
            kAPI_FlagCreate(&f);
            return f;
             },
                [](void *h) { kAPI_FlagDelete(h); }, [](void *h) { return kAPI_FlagSet(h, 1, 0); }},
            {"timer",
                [] {
            kTimerRef t = nullptr;
            kAPI_TimerCreate(&t);
            return t;
             },
                [](void *h) { kAPI_TimerDelete(h); },
                [](void *h) {
            return kAPI_TimerStart(
                h, 1000, 0, [](UINT32) { log("stale timer fired"); }, 0);
            }},
            {"task", [] { return static_cast<void *>(spawn("brief", 150, [](void *) {})); },
                [](void *) { kAPI_TaskSleep(1); },  // it runs and ends
                [](void *h) { return kAPI_TaskSuspend(h); }},
            };
        for (const Case &c : cases) {
            // Twenty rounds per kind: an old handle must always give KV_INVALID_REF and never
            // equal the fresh object's handle.
            for (int round = 0; round < 20; ++round) {
                void *old = c.make();
                ASSERT_NE(nullptr, old) << c.kind;
                c.remove(old);
                void *fresh = c.make();
                EXPECT_EQ(KV_INVALID_REF, c.use(old)) << c.kind << " round " << round;
                EXPECT_NE(old, fresh) << c.kind;
                c.remove(fresh);
            }
        }
    }));
    // Had the old timer handle started the new timer, its callback would have logged.
    EXPECT_TRUE(g_log.empty()) << g_log.front();
}

// start is the bits set before the wait, mask and op are the wait's arguments (0 OR, 1 OR and
// clear, 2 AND, 3 AND and clear), then the expected status, the bits reported and the bits left.
struct FlagCase {
    UINT32 start, mask, op;
    KV_STATUS status;
    UINT32 found, left;
};

TEST(Objects, FlagsWaitWithOrAndAndClearAndSetWithOrAnd) {
    EXPECT_EQ(0, run([] {
        kFlagRef f;
        ASSERT_EQ(KV_SUCCESS, kAPI_FlagCreate(&f));
        const FlagCase cases[] = {
            {0x5, 0x4, 0, KV_SUCCESS, 0x5, 0x5},  // OR
            {0x5, 0x6, 1, KV_SUCCESS, 0x5, 0x1},  // OR and clear
            {0x5, 0x5, 2, KV_SUCCESS, 0x5, 0x5},  // AND
            {0x5, 0x6, 2, KV_TIMEOUT, 0, 0x5},    // AND, one missing
            {0x7, 0x3, 3, KV_SUCCESS, 0x7, 0x4},  // AND and clear
            {0x1, 0x2, 0, KV_TIMEOUT, 0, 0x1},    // OR, none there
        };
        for (const FlagCase &c : cases) {
            kAPI_FlagSet(f, 0, 2);  // AND with 0: all clear
            kAPI_FlagSet(f, c.start, 0);
            UINT32 found = 0;
            // Failing cases end after the 3-tick time-out with found left at 0.
            EXPECT_EQ(c.status, kAPI_FlagWait(f, c.mask, c.op, &found, 3)) << c.op;
            EXPECT_EQ(c.found, found);
            UINT32 left = 0;
            // An OR over every bit with no wait reports all the bits without clearing any.
            kAPI_FlagWait(f, 0xFFFFFFFF, 0, &left, 0);  // reads what is left
            EXPECT_EQ(c.left, left);
        }
        UINT32 found;
        // No wait mode beyond 3 exists. FlagSet takes 0 (OR) and 2 (AND) in these cases, and 1 is
        // refused.
        EXPECT_EQ(KV_INVALID_MODE, kAPI_FlagWait(f, 1, 4, &found, 0));
        EXPECT_EQ(KV_INVALID_MODE, kAPI_FlagSet(f, 1, 1));
    }));
}

TEST(Objects, DeletingAnObjectWakesItsWaitersWithTheMatchingStatus) {
    static kSemaRef s;
    static kMutexRef m;
    static kFlagRef f;
    static kMsgQRef q, full;
    static kTimerRef timer;
    static bool timer_fired;
    static std::vector<int> got;
    got.clear();
    timer_fired = false;
    EXPECT_EQ(0, run([] {
        kAPI_SemaphoreCreate(&s, 0, 0);
        kAPI_MutexCreate(&m, 0);
        kAPI_FlagCreate(&f);
        kAPI_MsgQCreate(&q, const_cast<char *>("q"), sizeof(KAV_MSG_T), 1, 0);
        kAPI_MsgQCreate(&full, const_cast<char *>("full"), sizeof(KAV_MSG_T), 1, 0);
        KAV_MSG_T first{};
        kAPI_MsgQSend(full, &first);
        kAPI_TimerCreate(&timer);
        // Due at tick 1 but deleted before main's sleep, so it never fires.
        kAPI_TimerStart(
            timer, 1, 0, [](UINT32) { timer_fired = true; }, 0);
        kAPI_MutexLock(m, 0);
        // The waiters (150) are worse than main, so they only start waiting during main's sleep at
        // tick 0.
        spawn("s", 150, [](void *) { got.push_back(kAPI_SemaphoreAcquire(s, kForever)); });
        // The 500-tick time-out is much later than the deletion at tick 1, so the deletion is what
        // ends this wait.
        spawn("m", 150, [](void *) { got.push_back(kAPI_MutexLock(m, 500)); });
        spawn("f", 150, [](void *) {
            UINT32 x;
            got.push_back(kAPI_FlagWait(f, 1, 0, &x, kForever));
        });
        spawn("q", 150, [](void *) {
            KAV_MSG_T x;
            got.push_back(kAPI_MsgQRecv(q, &x, kForever));
        });
        spawn("send", 150, [](void *) {
            KAV_MSG_T x{};
            got.push_back(kAPI_MsgQSendSuspend(full, &x, kForever));
        });
        EXPECT_EQ(KV_SUCCESS, kAPI_TimerDelete(timer));  // before it is due: it never fires
        kAPI_TaskSleep(1);
        EXPECT_EQ(KV_SUCCESS, kAPI_SemaphoreDelete(s));
        EXPECT_EQ(KV_SUCCESS, kAPI_MutexDelete(m));
        EXPECT_EQ(KV_SUCCESS, kAPI_FlagDelete(f));
        EXPECT_EQ(KV_SUCCESS, kAPI_MsgQDelete(q));
        EXPECT_EQ(KV_SUCCESS, kAPI_MsgQDelete(full));  // wakes the sender waiting for room
        kAPI_TaskSleep(1);
        EXPECT_EQ(KV_INVALID_REF, kAPI_SemaphoreRelease(s));
        EXPECT_EQ(KV_INVALID_REF, kAPI_MsgQDelete(q));
    }));
    // One status per waiter, in the order their objects were deleted. Both queue waiters,
    // receiving and sending, get KV_MSGQ_DELETED.
    EXPECT_EQ(
        (std::vector<int>{KV_SEM_DELETED, KV_MUTEX_DELETED, KV_FLAG_DELETED, KV_MSGQ_DELETED, KV_MSGQ_DELETED}), got);
    EXPECT_FALSE(timer_fired);
}

TEST(Objects, ATaskDeletedWhileWaitingNeverRunsAgainAndRunsItsDestructors) {
    static kSemaRef s;
    static kTaskRef waiter, sleeper;
    static std::atomic<int> unwound;
    unwound = 0;
    // Counts destructor runs. Three are expected: the deleted waiter, the terminated sleeper and
    // the task that deletes itself. Each of these unwinds its stack.
    struct Guard {
        ~Guard() { ++unwound; }
    };
    EXPECT_EQ(0, run([] {
        kAPI_SemaphoreCreate(&s, 0, 0);
        waiter = spawn("waiter", 150, [](void *) {
            Guard g;
            kAPI_SemaphoreAcquire(s, kForever);
            log("waiter woke");
        });
        sleeper = spawn("sleeper", 150, [](void *) {
            Guard g;
            kAPI_TaskSleep(50);
            log("sleeper woke");
        });
        kAPI_TaskSleep(1);
        EXPECT_EQ(KV_SUCCESS, kAPI_TaskDelete(waiter));
        EXPECT_EQ(KV_SUCCESS, kAPI_TaskTerminate(sleeper));
        // A second delete of the same task is refused.
        EXPECT_EQ(KV_INVALID_REF, kAPI_TaskDelete(waiter));
        kAPI_SemaphoreRelease(s);
        kAPI_TaskSleep(100);
        UINT32 count = 0;
        kAPI_SemaphorePoll(s, &count);
        EXPECT_EQ(1u, count);  // nobody took it
        spawn("self", 150, [](void *) {
            Guard g;
            kTaskRef me;
            kAPI_TaskGetCurrentRef(&me);
            kAPI_TaskDelete(me);
            // Never logged: deleting itself ends the task there.
            log("after deleting itself");
        });
        kAPI_TaskSleep(1);
    }));
    EXPECT_TRUE(g_log.empty()) << g_log.front();
    EXPECT_EQ(3, unwound.load());
}

TEST(Objects, BadArgumentsAreRefusedNotCrashed) {
    EXPECT_EQ(0, run([] {
        int not_a_handle = 0;
        // The address of a local, which is no handle of any kind.
        void *bogus = &not_a_handle;
        KAV_MSG_T m = {};
        UINT32 n;
        kTimerStatus ts;
        kTaskInfo ti;
        EXPECT_EQ(KV_INVALID_POINTER, kAPI_TaskCreate(
                                          nullptr, nullptr, 0, 1, nullptr, [](void *) {}, nullptr));
        kTaskRef t;
        EXPECT_EQ(KV_INVALID_POINTER, kAPI_TaskCreate(&t, nullptr, 0, 1, nullptr, nullptr, nullptr));
        EXPECT_EQ(KV_INVALID_POINTER, kAPI_MsgQCreate(nullptr, nullptr, 16, 1, 0));
        EXPECT_EQ(KV_INVALID_POINTER, kAPI_SemaphoreCreate(nullptr, 0, 0));
        EXPECT_EQ(KV_INVALID_POINTER, kAPI_MutexCreate(nullptr, 0));
        EXPECT_EQ(KV_INVALID_POINTER, kAPI_FlagCreate(nullptr));
        EXPECT_EQ(KV_INVALID_POINTER, kAPI_TimerCreate(nullptr));
        EXPECT_EQ(KV_INVALID_POINTER, kAPI_TaskGetCurrentRef(nullptr));
        for (void *h : {static_cast<void *>(nullptr), bogus}) {
            EXPECT_EQ(KV_INVALID_REF, kAPI_TaskDelete(h));
            EXPECT_EQ(KV_INVALID_REF, kAPI_TaskSuspend(h));
            EXPECT_EQ(KV_INVALID_REF, kAPI_TaskResume(h));
            EXPECT_EQ(KV_INVALID_REF, kAPI_GetTaskInfo(h, &ti));
            EXPECT_EQ(KV_INVALID_REF, kAPI_MsgQSend(h, &m));
            EXPECT_EQ(KV_INVALID_REF, kAPI_MsgQRecv(h, &m, 0));
            EXPECT_EQ(KV_INVALID_REF, kAPI_MsgQPoll(h, &n));
            EXPECT_EQ(KV_INVALID_REF, kAPI_MsgQDelete(h));
            EXPECT_EQ(KV_INVALID_REF, kAPI_SemaphoreAcquire(h, kForever));
            EXPECT_EQ(KV_INVALID_REF, kAPI_SemaphoreRelease(h));
            EXPECT_EQ(KV_INVALID_REF, kAPI_MutexLock(h, kForever));
            EXPECT_EQ(KV_INVALID_REF, kAPI_MutexUnLock(h));
            EXPECT_EQ(KV_INVALID_REF, kAPI_FlagSet(h, 1, 0));
            EXPECT_EQ(KV_INVALID_REF, kAPI_FlagWait(h, 1, 0, &n, 0));
            EXPECT_EQ(KV_INVALID_REF, kAPI_TimerStart(
                                          h, 1, 0, [](UINT32) {}, 0));
            EXPECT_EQ(KV_INVALID_REF, kAPI_TimerGetStatus(h, &ts));
            EXPECT_EQ(KV_INVALID_REF, kAPI_TimerDelete(h));
        }
        kMsgQRef q;
        kSemaRef s;
        kFlagRef f;
        kTimerRef tm;
        kAPI_MsgQCreate(&q, nullptr, sizeof(KAV_MSG_T), 1, 0);
        kAPI_SemaphoreCreate(&s, 0, 0);
        kAPI_FlagCreate(&f);
        kAPI_TimerCreate(&tm);
        EXPECT_EQ(KV_INVALID_REF, kAPI_SemaphoreAcquire(q, 0));  // a handle of another kind
        EXPECT_EQ(KV_INVALID_POINTER, kAPI_MsgQSend(q, nullptr));
        EXPECT_EQ(KV_INVALID_POINTER, kAPI_MsgQRecv(q, nullptr, 0));
        EXPECT_EQ(KV_INVALID_POINTER, kAPI_MsgQPoll(q, nullptr));
        EXPECT_EQ(KV_INVALID_POINTER, kAPI_SemaphorePoll(s, nullptr));
        EXPECT_EQ(KV_INVALID_POINTER, kAPI_FlagWait(f, 1, 0, nullptr, 0));
        EXPECT_EQ(KV_INVALID_POINTER, kAPI_TimerGetStatus(tm, nullptr));
        EXPECT_EQ(KV_INVALID_POINTER, kAPI_TimerStart(tm, 1, 0, nullptr, 0));
        // Gettimeofday reports failure as -1, not as a KV_ status.
        EXPECT_EQ(-1, kAPI_Gettimeofday(nullptr, nullptr));
        // A message size of 0 is refused.
        EXPECT_EQ(KV_INVALID_SIZE, kAPI_MsgQCreate(&q, nullptr, 0, 1, 0));
    }));
}

// --- deadlocks ----------------------------------------------------------------------

// How often `needle` occurs in `hay`.
std::size_t occurrences(const std::string &hay, const std::string &needle) {
    std::size_t n = 0;
    // Each search restarts one past the last match, so overlapping matches count: "aa" occurs
    // twice in "aaa".
    for (std::size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
    return n;
}

// Two tasks lock two mutexes in opposite orders while a periodic timer
// runs on: the run is never idle, yet the cycle is said when it forms.
kMutexRef g_mutex_a, g_mutex_b;
kTimerRef g_ticker;
int g_ticks_seen;

// Main returns at once. 'ab' (110) locks a, 'ba' (120) locks b, and each sleeps a tick. At tick 1
// each wants the other's mutex, which closes the cycle at 0.005 s, before the timer's first expiry
// at tick 10.
void lock_order_deadlock() {
    g_ticks_seen = 0;
    ASSERT_EQ(KV_SUCCESS, kAPI_MutexCreate(&g_mutex_a, 0));  // mutex #1
    ASSERT_EQ(KV_SUCCESS, kAPI_MutexCreate(&g_mutex_b, 0));  // mutex #2
    ASSERT_EQ(KV_SUCCESS, kAPI_TimerCreate(&g_ticker));
    ASSERT_EQ(KV_SUCCESS, kAPI_TimerStart(
                              g_ticker, 10, 10, [](UINT32) { ++g_ticks_seen; }, 0));
    spawn("ab", 110, [](void *) {
        EXPECT_EQ(KV_SUCCESS, kAPI_MutexLock(g_mutex_a, kForever));
        kAPI_TaskSleep(1);
        kAPI_MutexLock(g_mutex_b, kForever);
        log("ab got both");
    });
    spawn("ba", 120, [](void *) {
        EXPECT_EQ(KV_SUCCESS, kAPI_MutexLock(g_mutex_b, kForever));
        kAPI_TaskSleep(1);
        kAPI_MutexLock(g_mutex_a, kForever);
        log("ba got both");
    });
}

// The report starts from 'ba', the task whose wait closed the cycle, and names the mutexes by
// creation order.
const char kTwoTaskCycle[] =
    "kavron-sim: deadlock: task 'ba' waits for mutex #1 held by task 'ab', "
    "which waits for mutex #2 held by task 'ba'\n";

TEST(Deadlock, ACycleOfMutexWaitsEndsTheRunWhenItFormsThoughATimerRuns) {
    testing::internal::CaptureStderr();
    // Status 3 is a run ended by a deadlock.
    EXPECT_EQ(3, run({"--time-limit", "5"}, lock_order_deadlock));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(1u, occurrences(err, kTwoTaskCycle)) << err;
    EXPECT_NE(std::string::npos, err.find("kavron-sim: deadlock at 0.005 s\n")) << err;
    EXPECT_EQ(0, g_ticks_seen);  // ended on the tick the cycle formed, before the timer's first
    EXPECT_TRUE(g_log.empty());
}

TEST(Deadlock, ToReportACycleSaysItWhenItFormsAndAgainWhenTheTimeLimitEndsTheRun) {
    testing::internal::CaptureStderr();
    // In report mode the cycle is said when it forms and the run goes on. The 1 s limit ends it
    // with 4, and the cycle is said a second time at that end.
    EXPECT_EQ(4, run({"--on-deadlock-cycle", "report", "--time-limit", "1"}, lock_order_deadlock));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(2u, occurrences(err, kTwoTaskCycle)) << err;
    EXPECT_NE(std::string::npos, err.find("kavron-sim: time limit of 1 s reached at 1.000 s\n")) << err;
    EXPECT_GT(g_ticks_seen, 0);  // the run went on
    EXPECT_TRUE(g_log.empty());
}

TEST(Deadlock, ACycleThroughThreeTasksIsNamedFromTheTaskThatClosesIt) {
    static kMutexRef m[3];
    testing::internal::CaptureStderr();
    EXPECT_EQ(3, run([] {
        for (auto &one : m) ASSERT_EQ(KV_SUCCESS, kAPI_MutexCreate(&one, 0));
        // Task i holds mutex i and then wants the next one.
        auto task = [](void *arg) {
            // The task's index comes in as its argument.
            const auto i = reinterpret_cast<std::uintptr_t>(arg);
            EXPECT_EQ(KV_SUCCESS, kAPI_MutexLock(m[i], kForever));
            kAPI_TaskSleep(1);
            kAPI_MutexLock(m[(i + 1) % 3], kForever);
            log("got both");
        };
        // Task i holds m[i] (#i+1). At tick 1, 'a' and 'b' wait first, and 'c', the worst and last
        // to run, closes the cycle by wanting m[0].
        spawn("a", 110, task, reinterpret_cast<void *>(0));
        spawn("b", 120, task, reinterpret_cast<void *>(1));
        spawn("c", 130, task, reinterpret_cast<void *>(2));
        // Waits too, but on something else: no part of the cycle.
        kAPI_TaskSleep(2);
        // At tick 2 main waits for m[0], held by 'a'. It waits on the cycle without being part of
        // it, so only one deadlock line is expected.
        kAPI_MutexLock(m[0], kForever);
        log("main got one");
    }));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos,
        err.find("kavron-sim: deadlock: task 'c' waits for mutex #1 held by task 'a', which waits for "
                 "mutex #2 held by task 'b', which waits for mutex #3 held by task 'c'\n"))
        << err;
    EXPECT_EQ(1u, occurrences(err, "kavron-sim: deadlock: ")) << err;
    EXPECT_TRUE(g_log.empty());
}

TEST(Deadlock, WaitsThatCanEndAreNoCycle) {
    // One side of the opposite lock orders gives up after a time-out, or
    // the one who holds what a task wants waits for nothing it holds.
    enum Variant { OneTimesOut, AChainNotACycle };
    static Variant variant;
    for (Variant v : {OneTimesOut, AChainNotACycle}) {
        variant = v;
        testing::internal::CaptureStderr();
        EXPECT_EQ(0, run([] {
            ASSERT_EQ(KV_SUCCESS, kAPI_MutexCreate(&g_mutex_a, 0));
            ASSERT_EQ(KV_SUCCESS, kAPI_MutexCreate(&g_mutex_b, 0));
            spawn("ab", 110, [](void *) {
                EXPECT_EQ(KV_SUCCESS, kAPI_MutexLock(g_mutex_a, kForever));
                // In OneTimesOut both take their first mutex, sleep a tick and cross-wait, but
                // 'ab' gives up after 10 ticks and frees a for 'ba'. In AChainNotACycle 'ab' wants
                // b at tick 5 while 'ba' merely sleeps until tick 10.
                kAPI_TaskSleep(variant == OneTimesOut ? 1 : 5);
                if (variant == OneTimesOut) {
                    EXPECT_EQ(KV_TIMEOUT, kAPI_MutexLock(g_mutex_b, 10));
                } else {
                    EXPECT_EQ(KV_SUCCESS, kAPI_MutexLock(g_mutex_b, kForever));
                    EXPECT_EQ(KV_SUCCESS, kAPI_MutexUnLock(g_mutex_b));
                }
                EXPECT_EQ(KV_SUCCESS, kAPI_MutexUnLock(g_mutex_a));
                log("ab done");
            });
            spawn("ba", 120, [](void *) {
                EXPECT_EQ(KV_SUCCESS, kAPI_MutexLock(g_mutex_b, kForever));
                kAPI_TaskSleep(variant == OneTimesOut ? 1 : 10);
                if (variant == OneTimesOut) {
                    EXPECT_EQ(KV_SUCCESS, kAPI_MutexLock(g_mutex_a, kForever));
                }
                EXPECT_EQ(KV_SUCCESS, kAPI_MutexUnLock(g_mutex_b));
                log("ba done");
            });
            // A third task waits for what 'ab' holds while 'ab' waits for 'ba'.
            if (variant == AChainNotACycle) {
                kAPI_TaskSleep(2);
                EXPECT_EQ(KV_SUCCESS, kAPI_MutexLock(g_mutex_a, kForever));
                log("main done");
            }
        })) << v;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::string::npos, err.find("deadlock")) << v << err;
        // In the chain, 'ba' frees b at tick 10. 'ab' takes it, unlocks b and a, and main (best)
        // then gets a and logs first.
        EXPECT_EQ(v == OneTimesOut ? (std::vector<std::string>{"ab done", "ba done"})
                                   : (std::vector<std::string>{"main done", "ab done", "ba done"}),
            g_log)
            << v;
    }
}

TEST(Deadlock, TheEndOfRunReportNamesWhoHoldsAMutex) {
    static kMutexRef mutex;
    static kSemaRef never;
    testing::internal::CaptureStderr();
    EXPECT_EQ(3, run([] {
        ASSERT_EQ(KV_SUCCESS, kAPI_MutexCreate(&mutex, 0));
        ASSERT_EQ(KV_SUCCESS, kAPI_SemaphoreCreate(&never, 0, 0));
        spawn("holder", 110, [](void *) {
            EXPECT_EQ(KV_SUCCESS, kAPI_MutexLock(mutex, kForever));
            kAPI_SemaphoreAcquire(never, kForever);
        });
        kAPI_TaskSleep(1);
        // Main waits for the mutex 'holder' holds, and 'holder' waits for a semaphore nobody
        // releases. There is no cycle, but every task waits, so the run ends with 3 and the end
        // report lists each waiter.
        kAPI_MutexLock(mutex, kForever);
    }));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos,
        err.find("kavron-sim:   task 'main' (priority 100) waits for mutex #1 held by task 'holder'\n"))
        << err;
    EXPECT_NE(std::string::npos, err.find("kavron-sim:   task 'holder' (priority 110) waits for semaphore #1\n"))
        << err;
}

// --- heap ---------------------------------------------------------------------------

TEST(Heap, HoldsTheHeapSizeAndRefusesWhatDoesNotFit) {
    EXPECT_EQ(0, run({"--heap-size", "1000"}, [] {
        // 600 + 401 exceeds 1000, yet 600 + 400 from calloc fits exactly, so blocks count only
        // their own bytes against the heap size.
        void *a = OsaMemAlloc(nullptr, 600);
        ASSERT_NE(nullptr, a);
        EXPECT_EQ(nullptr, OsaMemAlloc(nullptr, 401));
        void *b = kAPI_Calloc(40, 10);
        ASSERT_NE(nullptr, b);
        // Calloc zeroes the block, checked at its last byte.
        EXPECT_EQ(0, static_cast<unsigned char *>(b)[399]);
        EXPECT_EQ(nullptr, kAPI_Calloc(0x10000, 0x10001));  // the product overflows or exceeds
        EXPECT_EQ(nullptr, kAPI_Realloc(b, 401));           // would not fit: b stays
        static_cast<char *>(b)[0] = 'k';
        void *c = kAPI_Realloc(b, 300);
        ASSERT_NE(nullptr, c);
        EXPECT_EQ('k', static_cast<char *>(c)[0]);
        OsaMemFree(a);
        OsaMemFree(c);
        // With both blocks back, the full 1000 bytes fit again, but 1001 never does.
        EXPECT_NE(nullptr, a = OsaMemAlloc(nullptr, 1000));
        OsaMemFree(a);
        EXPECT_EQ(nullptr, OsaMemAlloc(nullptr, 1001));
    }));
}

TEST(Heap, ReleasingABlockTwiceEndsTheRunWithSixAndTheAddress) {
    static void *block;
    testing::internal::CaptureStderr();
    const int status = run([] {
        block = kAPI_Malloc(32);
        kAPI_Free(block);
        kAPI_Free(block);
        log("not reached");
    });
    const std::string err = testing::internal::GetCapturedStderr();
    // Status 6 is heap misuse. The run stops at the second release, so "not reached" is never
    // logged.
    EXPECT_EQ(6, status);
    EXPECT_TRUE(g_log.empty());
    char addr[32];
    // Formatted with %p so that it matches the address in the report.
    std::snprintf(addr, sizeof addr, "%p", block);
    EXPECT_NE(std::string::npos, err.find(std::string("kavron-sim: heap misuse: OsaMemFree(") + addr + ")")) << err;
    EXPECT_NE(std::string::npos, err.find("kavron-sim: heap misuse at 0.000 s\n")) << err;
}

TEST(Heap, AReallocOfABlockNeverAllocatedIsMisuseToo) {
    static int local;
    testing::internal::CaptureStderr();
    // The address of a static, never a block of the platform heap.
    EXPECT_EQ(6, run([] { kAPI_Realloc(&local, 8); }));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("heap misuse: kAPI_Realloc(")) << err;
}

TEST(Heap, ABlockReleasedTheOtherWayThanItCameEndsTheRunWithSix) {
    // The C library's heap and the platform heap are two heaps here: a block
    // goes back the way it came, or the run stops before either heap is hurt.
    struct Case {
        const char *call;
        bool platform;  // a platform block handed to the C library, or the other way round
        void (*release)(void *);
    };
    const Case cases[] =
        {
            {"free", true, [](void *p) { std::free(p); }},
            {"realloc", true,
                [](void *p) {
        void *moved = std::realloc(p, 64);
        EXPECT_EQ(nullptr, moved);
             }},
            {"OsaMemFree", false, [](void *p) { kAPI_Free(p); }},
            {"kAPI_Realloc", false,
                [](void *p) {
        void *moved = kAPI_Realloc(p, 64);
        EXPECT_EQ(nullptr, moved);
             }},
               };
    static const Case *current;
    static void *block;
    for (const Case &c : cases) {
        current = &c;
        testing::internal::CaptureStderr();
        const int status = run([] {
            // The block comes from the heap that the release does not belong to. The 2-tick sleep
            // makes the report say 0.010 s.
            block = current->platform ? kAPI_Malloc(32) : std::malloc(32);
            kAPI_TaskSleep(2);
            current->release(block);
            log("not reached");
        });
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(6, status) << c.call;
        EXPECT_TRUE(g_log.empty()) << c.call;
        char addr[32];
        std::snprintf(addr, sizeof addr, "%p", block);
        EXPECT_NE(std::string::npos, err.find(std::string("kavron-sim: heap misuse: ") + c.call + "(" + addr + ")"))
            << err;
        EXPECT_NE(std::string::npos, err.find("kavron-sim: heap misuse at 0.010 s\n")) << err;
        if (!c.platform) std::free(block);  // still the C library's, untouched
    }
    // Both heaps still work, and apart they are fine.
    EXPECT_EQ(0, run([] {
        void *host = std::malloc(16);
        void *platform = kAPI_Malloc(16);
        host = std::realloc(host, 4096);
        std::free(host);
        kAPI_Free(platform);
    }));
}

TEST(Heap, LeftoverBlocksAreReportedWithoutChangingTheStatus) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, run([] {
        // The 10- and 20-byte blocks are left and the 5-byte one is released: 2 blocks, 30 bytes.
        kAPI_Malloc(10);
        kAPI_Malloc(20);
        OsaMemFree(kAPI_Malloc(5));
    }));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("kavron-sim: heap: 2 blocks (30 bytes) still allocated\n")) << err;
}

TEST(Heap, EachLeftoverBlockIsListedWithWhoAllocatedItAndWhen) {
    static kTimerRef timer;
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, run([] {
        kAPI_Malloc(10);
        OsaMemFree(kAPI_Malloc(5));
        kAPI_TaskSleep(2);
        // The report lists the new 7-byte block at tick 2 (0.010 s), not the 1-byte block it came
        // from.
        kAPI_Realloc(kAPI_Malloc(1), 7);  // the new block, allocated now
        // The worker (50) runs at once and takes 3 × 4 = 12 bytes, also at 0.010 s.
        spawn("worker", 50, [](void *) { kAPI_Calloc(3, 4); });
        kAPI_TimerCreate(&timer);
        // Due 20 ticks after tick 2, at tick 22 (0.110 s). Allocated from the callback, it is
        // listed as by platform. The total is 10 + 7 + 12 + 33 = 62 bytes.
        kAPI_TimerStart(
            timer, 20, 0, [](UINT32) { OsaMemAlloc(nullptr, 33); }, 0);
    }));
    const std::string err = testing::internal::GetCapturedStderr();
    // In the order they were allocated, after the total.
    EXPECT_NE(std::string::npos, err.find("kavron-sim: heap: 4 blocks (62 bytes) still allocated\n"
                                          "kavron-sim:   10 bytes allocated by task 'main' at 0.000 s\n"
                                          "kavron-sim:   7 bytes allocated by task 'main' at 0.010 s\n"
                                          "kavron-sim:   12 bytes allocated by task 'worker' at 0.010 s\n"
                                          "kavron-sim:   33 bytes allocated by platform at 0.110 s\n"))
        << err;
}

TEST(Heap, TheListOfLeftoverBlocksStopsAtTwentyAndSaysHowManyMore) {
    struct Case {
        int blocks;
        const char *last_line;
        bool more;
    };
    // Blocks of 1 to N bytes. With 20, all are listed and the 20-byte one is last. With 25, the
    // list stops after the 20-byte block and says 5 more.
    const Case cases[] = {
        {20, "kavron-sim:   20 bytes allocated by task 'main' at 0.000 s\n", false},
        {25, "kavron-sim:   ... and 5 more\n", true},
    };
    static int count;
    for (const Case &c : cases) {
        count = c.blocks;
        testing::internal::CaptureStderr();
        EXPECT_EQ(0, run([] {
            for (int i = 1; i <= count; ++i) kAPI_Malloc(static_cast<size_t>(i));
        }));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string::npos, err.find(c.last_line)) << err;
        EXPECT_NE(std::string::npos, err.find("kavron-sim:   20 bytes allocated by task 'main' at 0.000 s\n")) << err;
        EXPECT_EQ(std::string::npos, err.find("kavron-sim:   21 bytes")) << err;
        EXPECT_EQ(c.more, err.find("more") != std::string::npos) << err;
    }
}

// --- stubs, overrides, sessions --------------------------------------------------------

TEST(Stubs, ANotSimulatedServiceSaysSoOncePerSessionAndFailsForItsType) {
    // Two sessions: the notice must appear once in each, so "once" is counted per session.
    for (int session = 0; session < 2; ++session) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(0, run([] {
            unsigned short pixel = 77;
            EXPECT_EQ(static_cast<INT8>(-1), kAPI_LcdClearScreen(&pixel));  // plain integer: all ones
            EXPECT_EQ(static_cast<INT8>(-1), kAPI_LcdClearScreen(&pixel));
            EXPECT_EQ(77, pixel);                                        // nothing written
            EXPECT_EQ(-1, kAPI_CamOpen());                               // signed: -1
            EXPECT_EQ(0xFF, kAPI_TTSStop());                             // unsigned: all ones
            EXPECT_EQ(KV_SPI_RC_ERROR, kAPI_SPIWriteBytes(nullptr, 0));  // a signed enumeration's failure
            EXPECT_EQ(nullptr, kAPI_CamGetGlobalConfig());               // pointers: null
        }));
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string notice = "kavron-sim: kAPI_LcdClearScreen is not simulated\n";
        const auto first = err.find(notice);
        EXPECT_NE(std::string::npos, first) << err;
        EXPECT_EQ(std::string::npos, err.find(notice, first + 1)) << err;
        EXPECT_NE(std::string::npos, err.find("kavron-sim: kAPI_SPIWriteBytes is not simulated\n")) << err;
    }
}

// Replacements with the signatures of kAPI_GetCpuUid and kAPI_GetTicks.
unsigned long long my_uid() { return 0x1234; }
UINT32 my_ticks() { return 4242; }

TEST(Overrides, AReplacementServesOneSessionAndUnknownNamesAreRefused) {
    // An unknown name and a null name are both refused with -1.
    EXPECT_EQ(-1, kavron_sim_override("kAPI_NoSuchThing", reinterpret_cast<void *>(&my_uid)));
    EXPECT_EQ(-1, kavron_sim_override(nullptr, reinterpret_cast<void *>(&my_uid)));
    EXPECT_EQ(0, kavron_sim_override("kAPI_GetCpuUid", reinterpret_cast<void *>(&my_uid)));
    EXPECT_EQ(0, kavron_sim_override("kAPI_GetTicks", reinterpret_cast<void *>(&my_ticks)));
    EXPECT_EQ(0, run([] {
        EXPECT_EQ(0x1234u, kAPI_GetCpuUid());
        EXPECT_EQ(4242u, kAPI_GetTicks());
    }));
    // In the next session the replacements are gone.
    EXPECT_EQ(0, run([] { EXPECT_NE(0x1234u, kAPI_GetCpuUid()); }));
}

TEST(Sessions, EachSessionStartsFromScratch) {
    static kSemaRef leftover;
    // The first session ends in a deadlock with a task, objects and a block left.
    testing::internal::CaptureStderr();
    // The session deadlocks after 500 ticks with a waiting task, a semaphore and a 100-byte block
    // left. Status 3.
    EXPECT_EQ(3, run([] {
        kAPI_SemaphoreCreate(&leftover, 0, 0);
        kAPI_Malloc(100);
        kAPI_TaskSleep(500);
        kAPI_SemaphoreAcquire(leftover, kForever);
    }));
    // Discards the first session's report.
    testing::internal::GetCapturedStderr();
    // A heap of exactly 100 bytes takes a 100-byte block, so the previous session's block is gone.
    EXPECT_EQ(0, run({"--heap-size", "100"}, [] {
        EXPECT_EQ(0u, kAPI_GetTicks());
        EXPECT_EQ(KV_INVALID_REF, kAPI_SemaphoreRelease(leftover));
        void *b = kAPI_Malloc(100);  // the whole heap is free again
        EXPECT_NE(nullptr, b);
        kAPI_Free(b);
    }));
}

TEST(Options, BadOptionsEndWithTwoBeforeAnythingRuns) {
    // Each list must give status 2, never start the body, and print exactly one line on standard
    // error, beginning with "kavron-sim: ".
    const std::vector<std::vector<std::string>> bad = {
        {"--nope"},
        {"--tick-ms"},
        {"--tick-ms", "0"},
        {"--tick-ms", "x"},
        {"--heap-size", "-5"},
        {"--time-limit", "0"},
        {"--realtime=yes"},
        {"--heap-size", "12Q"},
    };
    for (const auto &args : bad) {
        testing::internal::CaptureStderr();
        bool ran = false;
        EXPECT_EQ(2, run(args, [&] { ran = true; })) << args[0];
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(ran);
        // rfind at position 0 tests that the text starts with the prefix.
        EXPECT_EQ(0u, err.rfind("kavron-sim: ", 0)) << err;
        EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n')) << err;
    }
}

// --- the outside world -------------------------------------------------------------

TEST(Outside, AHostThreadPostsAndTimeDoesNotRunAheadOfTheWallClock) {
    static kSemaRef ready;
    // Static so that the lambdas reach it. It is joined before the session ends.
    static std::thread host;
    EXPECT_EQ(0, run([] {
        kAPI_SemaphoreCreate(&ready, 0, 0);
        kavron::sim::hold_to_wall_clock(+1);  // something outside may still speak
        host = std::thread([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // The posted work runs inside the session and releases the semaphore main waits on.
            kavron::sim::post([] { kAPI_SemaphoreRelease(ready); });
        });
        const UINT32 t0 = kAPI_GetTicks();
        // Without the hold, the clock would jump to this time-out at once.
        EXPECT_EQ(KV_SUCCESS, kAPI_SemaphoreAcquire(ready, 200u * 60u));
        const UINT32 waited = kAPI_GetTicks() - t0;
        EXPECT_LT(waited, 2000u);  // about 100 ms of 5 ms ticks, not the time-out's minute
        // The hold is a count, taken back here with -1 after the +1 above.
        kavron::sim::hold_to_wall_clock(-1);
        host.join();
    }));
}

TEST(Outside, ATaskInAHostCallLetsOthersRunWhileTheClockFollowsTheWall) {
    EXPECT_EQ(0, run([] {
        spawn("sleeper", 50, [](void *) {
            for (int i = 0; i < 1000; ++i) kAPI_TaskSleep(1);
            log("sleeper done");
        });
        // The sleeper (better priority) runs its first step, then waits.
        const UINT32 t0 = kAPI_GetTicks();
        {
            // For its scope the task is in a host call: other tasks run and the clock follows the
            // wall, until the object goes out of scope.
            kavron::sim::OutsideWait outside("a host call");
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
        }
        const UINT32 waited = kAPI_GetTicks() - t0;
        log("host call back");
        EXPECT_GE(waited, 1u);    // the clock moved with the wall meanwhile (60 ms: about 12 ticks)
        EXPECT_LT(waited, 900u);  // but could not jump 1000 ticks ahead
        // This sleep lets the sleeper finish its 1000 one-tick steps, so "sleeper done" comes
        // after "host call back".
        kAPI_TaskSleep(2000);
    }));
    EXPECT_EQ((std::vector<std::string>{"host call back", "sleeper done"}), g_log);
}

// Every service of every unit lets pending platform work in first: a task
// that never waits sees what a host thread posted at its next call of any
// service, whichever unit serves it.
TEST(Outside, PostedWorkComesInAtTheNextCallOfAnyService) {
    struct Case {
        const char *service;
        void (*call)();
    };
    // Each case is one service, called with arguments that make it return quickly.
    const Case cases[] =
        {
            {"kAPI_access", [] { kAPI_access("/no such file", 0); }},
            {"kAPI_GetFreeSize", [] { kAPI_GetFreeSize(const_cast<char *>("/")); }},
            {"kAPI_GetFlashType", [] { kAPI_GetFlashType(); }},
            {"kAPI_Calloc", [] { OsaMemFree(kAPI_Calloc(1, 8)); }},
            {"kAPI_GetPowerKeyStatus", [] { kAPI_GetPowerKeyStatus(); }},
            {"kAPI_Printf", [] { kAPI_Printf(const_cast<char *>("")); }},
            {"kAPI_Debug", [] { kAPI_Debug("%s", ""); }},
            {"kAPI_Time", [] { kAPI_Time(nullptr); }},
            {"kAPI_RtcGetAlarm",
                [] {
        t_rtc alarm;
        kAPI_RtcGetAlarm(&alarm);
             }},
            {"kAPI_GetTaskInfo",
                [] {
        kTaskInfo info;
        kAPI_GetTaskInfo(nullptr, &info);
             }},
               {"kAPI_TcpipClose", [] { kAPI_TcpipClose(-1); }},
               {"kAPI_SemaphorePoll",
                   [] {
        UINT32 n = 0;
        kAPI_SemaphorePoll(nullptr, &n);
                }},
        };
    static std::atomic<bool> posted;
    static void (*call)();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.service);
        posted = false;
        call = c.call;
        EXPECT_EQ(0, run([] {
            // The host thread is joined, so the work has surely been posted before the check. It
            // has not run yet, because no service has been called.
            std::thread([] { kavron::sim::post([] { posted = true; }); }).join();
            EXPECT_FALSE(posted);  // the task holds the processor
            // The service call is where the posted work comes in.
            call();
            EXPECT_TRUE(posted);
        }));
    }
}

// Under --realtime a due timer takes the processor from a busy task at its
// next call of any service, not only a kernel one.
TEST(Outside, UnderRealtimeADueTimerInterruptsABusyTaskAtAnyService) {
    static kTimerRef timer;
    static std::atomic<bool> fired;
    fired = false;
    EXPECT_EQ(0, run({"--realtime"}, [] {
        kAPI_TimerCreate(&timer);
        kAPI_TimerStart(
            timer, 4, 0, [](UINT32) { fired = true; }, 0);
        // The time of day follows the wall clock: a few seconds at most.
        const unsigned long t0 = kAPI_Time(nullptr);
        // The timer is due after 4 ticks (20 ms). The 3-second bound on the time of day ends the
        // loop should it never fire.
        while (!fired && kAPI_Time(nullptr) - t0 < 3) {}
        EXPECT_TRUE(fired);
    }));
}

TEST(RunControl, AUnitEndsTheRunWithItsStatusAndReason) {
    struct Case {
        int status;
        const char *why;
    };
    for (const Case c : {Case{5, "reset loop"}, Case{0, "powered off"}}) {
        static Case current;
        current = c;
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.status, run([] {
            // 'other' (150) runs once during main's 20-tick sleep. The run then ends at 0.100 s
            // with the given status and reason, and main never logs.
            spawn("other", 150, [](void *) { log("other ran"); });
            kAPI_TaskSleep(20);
            kavron::sim::end_run(current.status, current.why);
            log("not reached");
        }));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string::npos, err.find(std::string("kavron-sim: ") + c.why + " at 0.100 s\n")) << err;
        EXPECT_EQ((std::vector<std::string>{"other ran"}), g_log);
    }
}

// Installed for SIGINT before the sessions. Its count must stay 0, because the session takes the
// signal, and afterwards it must be the SIGINT handler again.
std::atomic<int> g_own_handler_calls{0};
void own_handler(int) { ++g_own_handler_calls; }
// The session's thread's own thread-local data: a signal taken while the
// session runs must leave it that thread's (under qemu-i386 the return
// from a signal handler gives the thread the data of the thread made last).
thread_local int tl_marker = 0;

TEST(RunControl, CtrlCAndSigtermEndTheSessionAndTheHandlersBeforeComeBack) {
    struct Case {
        int sig;
        // 130 is 128 + SIGINT and 143 is 128 + SIGTERM.
        int status;
        const char *first, *last;
    };
    struct sigaction own;
    std::memset(&own, 0, sizeof own);
    own.sa_handler = own_handler;
    sigemptyset(&own.sa_mask);
    struct sigaction was_int, was_term, was_segv;
    ASSERT_EQ(0, sigaction(SIGINT, &own, &was_int));
    // SIGTERM and SIGSEGV are only read, to be compared after the sessions.
    ASSERT_EQ(0, sigaction(SIGTERM, nullptr, &was_term));
    ASSERT_EQ(0, sigaction(SIGSEGV, nullptr, &was_segv));
    for (const Case c :
        {Case{SIGINT, 130, "kavron-sim: SIGINT: ending the run at ", "kavron-sim: interrupted by SIGINT at "},
            Case{SIGTERM, 143, "kavron-sim: SIGTERM: ending the run at ", "kavron-sim: ended by SIGTERM at "}}) {
        static int sig;
        sig = c.sig;
        // Set on this thread before the session and checked after it: it must still be this
        // thread's value.
        tl_marker = c.sig;
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.status, run([] {
            spawn("waiter", 90, [](void *) {
                kSemaRef never = nullptr;
                kAPI_SemaphoreCreate(&never, 0, 0);
                kAPI_SemaphoreAcquire(never, 0xFFFFFFFFu);
            });
            // The signal goes to the whole process. The session takes it in at main's next service
            // call.
            kill(getpid(), sig);
            // Computes until the signal is taken in: its next service call
            // is where it stops.
            for (int i = 0; i < 10000; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                // A service call point, where the pending signal is taken in and the session
                // stopped.
                kavron::sim::checkpoint();
            }
            log("not interrupted");
        }));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string::npos, err.find(c.first)) << err;
        EXPECT_NE(std::string::npos, err.find("kavron-sim:   task 'main' (priority 100) is running\n")) << err;
        EXPECT_NE(std::string::npos, err.find("kavron-sim:   task 'waiter' (priority 90) waits for semaphore #1\n"))
            << err;
        EXPECT_NE(std::string::npos, err.find(c.last)) << err;
        EXPECT_TRUE(g_log.empty());
        EXPECT_EQ(c.sig, tl_marker);
    }
    EXPECT_EQ(0, g_own_handler_calls.load());
    struct sigaction now_int, now_term, now_segv;
    // Puts back the SIGINT disposition from before the test, reading the current one, which must
    // be own_handler.
    sigaction(SIGINT, &was_int, &now_int);
    sigaction(SIGTERM, nullptr, &now_term);
    sigaction(SIGSEGV, nullptr, &now_segv);
    EXPECT_EQ(reinterpret_cast<void *>(own_handler), reinterpret_cast<void *>(now_int.sa_handler));
    EXPECT_EQ(reinterpret_cast<void *>(was_term.sa_handler), reinterpret_cast<void *>(now_term.sa_handler));
    EXPECT_EQ(reinterpret_cast<void *>(was_segv.sa_handler), reinterpret_cast<void *>(now_segv.sa_handler));
}

TEST(RunControl, ExitAbortAndAFailedAssertEndTheSessionNotTheProgram) {
    struct Case {
        const char *task;
        void (*stop)();
        int status;
        const char *line;
    };
    // exit() ends the session with 7. abort() and a failed assert end it with 8, and NDEBUG is
    // undefined above so the assert is kept.
    const Case cases[] =
        {
            {"main",
                [] {
        // From C++ with something to clean up around the call, which
        // no unwinding may cross.
        const std::string text(40, 'x');
        // Heap work just before exit(), which no unwinding may cross.
        g_log.push_back(text);
        g_log.clear();
        std::exit(3);
             },
                7, "kavron-sim: application called exit(3) in task 'main' at 0.100 s\n"},
            {"worker", [] { std::exit(0); }, 7, "kavron-sim: application called exit(0) in task 'worker' at 0.100 s\n"},
            {"worker", [] { std::abort(); }, 8, "kavron-sim: application called abort() in task 'worker' at 0.100 s\n"},
            {"main", [] { assert(kAPI_GetTicks() == 0); }, 8,
                "kavron-sim: application called abort() in task 'main' at 0.100 s\n"},
    };
    static const Case *current;
    static std::atomic<int> unwound;
    struct Guard {
        ~Guard() { ++unwound; }
    };
    for (const Case &c : cases) {
        current = &c;
        unwound = 0;
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.status, run([] {
            // A block left in every case, so that the leak report shows the session ended as
            // usual.
            kAPI_Malloc(24);
            // 'other' sleeps forever with a Guard. unwound must be 1: its destructor runs, while
            // the stopping task's own Guard stays as exit() leaves it.
            spawn("other", 150, [](void *) {
                Guard g;
                kAPI_TaskSleep(kForever);
            });
            auto body = [](void *) {
                Guard g;
                // 20 ticks are the 0.100 s in every expected line.
                kAPI_TaskSleep(20);
                current->stop();
                log("not reached");
            };
            if (std::string(current->task) == "main") {
                body(nullptr);
            } else {
                spawn("worker", 90, body);
                kAPI_TaskSleep(kForever);
            }
        })) << c.line;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string::npos, err.find(c.line)) << err;
        // The session's usual end: the leak report, and the other task
        // unwound; the caller's own stack stays as it is, as exit() leaves it.
        EXPECT_NE(std::string::npos, err.find("kavron-sim: heap: 1 block (24 bytes) still allocated\n")) << err;
        EXPECT_EQ(1, unwound.load()) << c.line;
        EXPECT_TRUE(g_log.empty()) << c.line;
    }
    // And the program goes on: the next session runs as usual.
    EXPECT_EQ(0, run([] { kAPI_TaskSleep(1); }));
}

TEST(Restart, TheApplicationBootsAgainWithNothingOfTheOldBoot) {
    static unsigned boots_seen;
    static kSemaRef old_sema;
    boots_seen = 0;
    EXPECT_EQ(0, run([] {
        ++boots_seen;
        // Boot 1 leaves a semaphore, a block and a waiting task, then restarts. The body runs
        // again as boot 2, where the ticks start from 0 and the old handle is refused.
        if (kavron::sim::boot_count() == 1) {
            kAPI_SemaphoreCreate(&old_sema, 0, 0);
            kAPI_Malloc(64);
            spawn("old", 150, [](void *) { kAPI_SemaphoreAcquire(old_sema, kForever); });
            kAPI_TaskSleep(10);
            kavron::sim::restart_application();
            log("not reached");
        }
        EXPECT_EQ(2u, kavron::sim::boot_count());
        EXPECT_EQ(0u, kAPI_GetTicks());
        EXPECT_EQ(KV_INVALID_REF, kAPI_SemaphoreRelease(old_sema));
    }));
    // The body ran twice, once per boot.
    EXPECT_EQ(2u, boots_seen);
    EXPECT_TRUE(g_log.empty());
}

}  // namespace
