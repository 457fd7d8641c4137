// One simulated day of a small kernel application, without options, with
// --trace-file and with --timeline, in one run.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "api.h"
#include "kavron_sim.h"

namespace {

constexpr unsigned kSeconds = 24 * 3600;

// A timer's callback posts a reading every second; a worker takes each
// from the queue, keeps it in a heap block for a moment and frees it; a
// reporter wakes every minute and takes a mutex the worker also takes.
kMsgQRef g_inbox;
kMutexRef g_lock;
unsigned g_handled;

void on_second(UINT32 n) {
    KAV_MSG_T msg = {};
    msg.msg_id = n;
    kAPI_MsgQSend(g_inbox, &msg);
}

void worker(void *) {
    KAV_MSG_T msg;
    while (kAPI_MsgQRecv(g_inbox, &msg, 0xFFFFFFFFu) == KV_SUCCESS) {
        void *block = kAPI_Malloc(64);
        kAPI_MutexLock(g_lock, 0xFFFFFFFFu);
        ++g_handled;
        kAPI_MutexUnLock(g_lock);
        kAPI_Free(block);
    }
}

void reporter(void *) {
    for (unsigned minute = 0; minute < kSeconds / 60; ++minute) {
        kAPI_TaskSleep(60 * 200);
        kAPI_MutexLock(g_lock, 0xFFFFFFFFu);
        kAPI_MutexUnLock(g_lock);
    }
}

void day_app(void *table) {
    get_kAPI(table);
    kAPI_MsgQCreate(&g_inbox, const_cast<char *>("inbox"), sizeof(KAV_MSG_T), 8, 0);
    kAPI_MutexCreate(&g_lock, 0);
    kTaskRef t;
    kAPI_TaskCreate(&t, nullptr, 4096, 90, const_cast<char *>("worker"), worker, nullptr);
    kAPI_TaskCreate(&t, nullptr, 4096, 95, const_cast<char *>("reporter"), reporter, nullptr);
    kTimerRef timer;
    kAPI_TimerCreate(&timer);
    kAPI_TimerStart(timer, 200, 200, on_second, 1);  // 1 s of 5 ms ticks
    kAPI_TaskSleep(kSeconds * 200 + 1);
    kAPI_TimerDelete(timer);
    kAPI_MsgQDelete(g_inbox);  // the worker's wait ends: it returns
}

std::string scratch(const char *name) {
    const char *dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/kavron-sim-trace-bench-" + std::to_string(::getpid()) + "-" +
           name;
}

int run(std::vector<std::string> options) {
    std::vector<char *> argv;
    std::string name = "bench";
    argv.push_back(&name[0]);
    for (auto &o : options) argv.push_back(&o[0]);
    argv.push_back(nullptr);
    g_handled = 0;
    const int status = kavron_sim_run(static_cast<int>(argv.size()) - 1, argv.data(), day_app);
    return status == 0 && g_handled == kSeconds ? 0 : 1;
}

void BM_Day_Plain(benchmark::State &state) {
    for (auto _ : state)
        if (run({}) != 0) state.SkipWithError("the session did not finish as expected");
}

// The trace into a file (--trace-file), as the README advises for long runs.
void BM_Day_Trace(benchmark::State &state) {
    const std::string path = scratch("trace.txt");
    for (auto _ : state)
        if (run({"--trace-file", path}) != 0) state.SkipWithError("the session did not finish as expected");
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) state.counters["file_bytes"] = static_cast<double>(st.st_size);
    ::unlink(path.c_str());
}

void BM_Day_Timeline(benchmark::State &state) {
    const std::string path = scratch("timeline.json");
    for (auto _ : state)
        if (run({"--timeline", path}) != 0) state.SkipWithError("the session did not finish as expected");
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) state.counters["file_bytes"] = static_cast<double>(st.st_size);
    ::unlink(path.c_str());
}

}  // namespace

BENCHMARK(BM_Day_Plain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Day_Trace)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Day_Timeline)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
