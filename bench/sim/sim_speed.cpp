// Task switches and simulated time, against their floors, and the cost of
// a trace written to a file, in one run.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "api.h"
#include "kavron_sim.h"

namespace {

constexpr int kRounds = 20000;

// --- a task switch -----------------------------------------------------------------

kSemaRef g_ping, g_pong;

void ponger(void *) {
    for (int i = 0; i < kRounds; ++i) {
        kAPI_SemaphoreAcquire(g_ping, 0xFFFFFFFFu);
        kAPI_SemaphoreRelease(g_pong);
    }
}

void ping_pong_app(void *table) {
    get_kAPI(table);
    kAPI_SemaphoreCreate(&g_ping, 0, 0);
    kAPI_SemaphoreCreate(&g_pong, 0, 0);
    kTaskRef t;
    // Both at the first task's priority: every hand-over is a wait.
    kAPI_TaskCreate(&t, nullptr, 4096, 100, const_cast<char *>("ponger"), ponger, nullptr);
    for (int i = 0; i < kRounds; ++i) {
        kAPI_SemaphoreRelease(g_ping);
        kAPI_SemaphoreAcquire(g_pong, 0xFFFFFFFFu);
    }
}

int run(void (*entry)(void *), const char *limit = nullptr) {
    char name[] = "bench", opt[] = "--time-limit";
    char value[32] = "";
    char *argv[] = {name, opt, value, nullptr};
    int argc = 1;
    if (limit != nullptr) {
        std::snprintf(value, sizeof value, "%s", limit);
        argc = 3;
    }
    return kavron_sim_run(argc, argv, entry);
}

// Two simulated tasks, kRounds round trips (2 switches each) per iteration.
void BM_TaskSwitch_Simulated(benchmark::State &state) {
    for (auto _ : state) {
        if (run(ping_pong_app) != 0) state.SkipWithError("the session did not finish");
    }
    state.SetItemsProcessed(state.iterations() * kRounds * 2);
}

// The floor: two host threads handing a turn back and forth with a mutex
// and a condition variable each.
void BM_TaskSwitch_Threads(benchmark::State &state) {
    for (auto _ : state) {
        std::mutex m;
        std::condition_variable cv_ping, cv_pong;
        int turn = 0;  // 0: ping's turn, 1: pong's
        std::thread pong([&] {
            std::unique_lock<std::mutex> lk(m);
            for (int i = 0; i < kRounds; ++i) {
                cv_pong.wait(lk, [&] { return turn == 1; });
                turn = 0;
                cv_ping.notify_one();
            }
        });
        {
            std::unique_lock<std::mutex> lk(m);
            for (int i = 0; i < kRounds; ++i) {
                turn = 1;
                cv_pong.notify_one();
                cv_ping.wait(lk, [&] { return turn == 0; });
            }
        }
        pong.join();
    }
    state.SetItemsProcessed(state.iterations() * kRounds * 2);
}

// --- an hour of simulated time ---------------------------------------------------------

kTimerRef g_timers[10];
unsigned g_expirations;

void on_timer(UINT32) { ++g_expirations; }

int g_hours = 1;

void hour_app(void *table) {
    get_kAPI(table);
    for (kTimerRef &t : g_timers) {
        kAPI_TimerCreate(&t);
        kAPI_TimerStart(t, 200, 200, on_timer, 0);  // 1 s of 5 ms ticks
    }
    for (int step = 0; step < 36000 * g_hours; ++step) kAPI_TaskSleep(20);  // 100 ms
    for (kTimerRef t : g_timers) kAPI_TimerStop(t);
}

void BM_SimulatedHour(benchmark::State &state) {
    for (auto _ : state) {
        g_expirations = 0;
        if (run(hour_app) != 0) state.SkipWithError("the session did not finish");
        if (g_expirations != 36000) state.SkipWithError("wrong number of expirations");
    }
    state.counters["simulated_s_per_wall_s"] =
        benchmark::Counter(3600.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The same application for a simulated day, as it runs plainly and with its
// trace going to a file (864000 call lines): the trace's cost.
void simulated_day(benchmark::State &state, bool traced) {
    char path[] = "/tmp/kavron_sim_bench_traceXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        state.SkipWithError("no temporary file");
        return;
    }
    close(fd);
    char name[] = "bench", trace_file[] = "--trace-file";
    char *argv[] = {name, trace_file, path, nullptr};
    g_hours = 24;
    for (auto _ : state) {
        g_expirations = 0;
        if (kavron_sim_run(traced ? 3 : 1, argv, hour_app) != 0) state.SkipWithError("the session did not finish");
        if (g_expirations != 24 * 36000) state.SkipWithError("wrong number of expirations");
    }
    g_hours = 1;
    unlink(path);
}

void BM_SimulatedDay_Plain(benchmark::State &state) { simulated_day(state, false); }
void BM_SimulatedDay_TraceFile(benchmark::State &state) { simulated_day(state, true); }

// --- a service call that does not wait ------------------------------------------------

// One task calling a service that returns at once, kCalls times: what the
// table, the checkpoint and the service cost a call (the kernel's tick count,
// the time unit's time of day).
constexpr int kCalls = 1000000;
unsigned long g_sink;

void ticks_app(void *table) {
    get_kAPI(table);
    for (int i = 0; i < kCalls; ++i) g_sink += kAPI_GetTicks();
}

void time_app(void *table) {
    get_kAPI(table);
    for (int i = 0; i < kCalls; ++i) g_sink += kAPI_Time(nullptr);
}

void service_calls(benchmark::State &state, void (*app)(void *)) {
    for (auto _ : state) {
        if (run(app) != 0) state.SkipWithError("the session did not finish");
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
}

void BM_ServiceCall_Ticks(benchmark::State &state) { service_calls(state, ticks_app); }
void BM_ServiceCall_Time(benchmark::State &state) { service_calls(state, time_app); }

}  // namespace

BENCHMARK(BM_SimulatedDay_Plain)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_SimulatedDay_TraceFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_TaskSwitch_Simulated)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TaskSwitch_Threads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SimulatedHour)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ServiceCall_Ticks)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ServiceCall_Time)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
