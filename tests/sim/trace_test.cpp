// --trace in one process: the trampolines are in the table only for a
// traced session, and every task's calls, the platform's and an override's
// are said; under ThreadSanitizer too (the tasks are host threads).
#include "api.h"
#include "frame.h"
#include "kavron_sim.h"
#include "session_run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace {

kSemaRef g_ping, g_pong;
int g_rounds;

// Stands in for kAPI_SysGetImei in the override test: it leaves an empty string and returns 15, so
// a "-> 15" in the trace can only come from this override.
unsigned int fake_imei(char *out) {
    out[0] = '\0';
    return 15;
}

// Runs from the timer, so the trace names its caller "platform"; it gives ponger its first ping.
void on_timer(UINT32) { kAPI_SemaphoreRelease(g_ping); }

// Three rounds of waiting for a ping and answering with a pong: the timer sends the first ping and
// main the other two, so main's three acquires match.
void ponger(void *) {
    for (int i = 0; i < 3; ++i) {
        kAPI_SemaphoreAcquire(g_ping, 0xFFFFFFFFu);
        kAPI_SemaphoreRelease(g_pong);
    }
}

// Each session creates the semaphores, task and timer afresh, so sessions in one process never
// share them.
void app(void *table) {
    get_kAPI(table);
    kTaskRef task;
    kTimerRef timer;
    char imei[16];
    kAPI_SemaphoreCreate(&g_ping, 0, 0);
    kAPI_SemaphoreCreate(&g_pong, 0, 0);
    kAPI_TaskCreate(&task, nullptr, 4096, 50, const_cast<char *>("ponger"), ponger, nullptr);
    kAPI_TimerCreate(&timer);
    kAPI_TimerStart(timer, 4, 0, on_timer, 0);  // the first ping, from platform context
    // Blocks until ponger answers the timer's ping; the timer fires 4 ticks later, which the trace
    // shows as 0.020 s.
    kAPI_SemaphoreAcquire(g_pong, 0xFFFFFFFFu);
    for (int i = 0; i < 2; ++i) {
        kAPI_SemaphoreRelease(g_ping);
        kAPI_SemaphoreAcquire(g_pong, 0xFFFFFFFFu);
    }
    // Called after all rounds; BleOpen with a null argument is expected to return -1, and
    // kAPI_Debug is variadic, so it never shows in a trace.
    kAPI_SysGetImei(imei);
    kAPI_BleOpen(nullptr, 1);
    kAPI_Debug("%d rounds\n", 3);
    kAPI_TimerDelete(timer);
    ++g_rounds;
}

// Keeps only traced calls: lines starting with "kavron-sim: " that hold a time stamp (" s ") and
// an opening parenthesis; notices such as task creation drop out.
std::vector<std::string> call_lines(const std::string &err) {
    std::vector<std::string> out;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);)
        if (line.find(" s ") != std::string::npos && line.find('(') != std::string::npos &&
            line.rfind("kavron-sim: ", 0) == 0)
            out.push_back(line);
    return out;
}

// Matches substrings, so a prefix like " ponger: kAPI_SemaphoreAcquire(" counts every such call
// whatever its arguments.
std::size_t count_of(const std::vector<std::string> &lines, const std::string &text) {
    std::size_t n = 0;
    for (const std::string &l : lines)
        if (l.find(text) != std::string::npos) ++n;
    return n;
}

// The program name is always "app"; args only add to it, so each session's options are exactly
// those given.
int run(std::vector<std::string> args) { return simtest::run_session({"app"}, app, args); }

// Entries are read after each session: a traced one swaps in a trampoline for
// kAPI_SemaphoreRelease, and the next untraced one puts the first pointer back.
TEST(SimTrace, TrampolinesOnlyInATracedSession) {
    ASSERT_EQ(run({}), 0);
    void *const ticks = kavron::sim::get_entry("kAPI_SemaphoreRelease");
    void *const debug = kavron::sim::get_entry("kAPI_Debug");
    ASSERT_EQ(run({"--trace"}), 0);
    EXPECT_NE(kavron::sim::get_entry("kAPI_SemaphoreRelease"), ticks);
    EXPECT_EQ(kavron::sim::get_entry("kAPI_Debug"), debug);  // variadic: untraced
    ASSERT_EQ(run({}), 0);
    EXPECT_EQ(kavron::sim::get_entry("kAPI_SemaphoreRelease"), ticks);
}

TEST(SimTrace, EveryTaskThePlatformAndAnOverride) {
    // Registered before the session starts, so the traced call shows the override's result.
    ASSERT_EQ(kavron_sim_override("kAPI_SysGetImei", reinterpret_cast<void *>(fake_imei)), 0);
    testing::internal::CaptureStderr();
    const int status = run({"--trace"});
    const std::vector<std::string> lines = call_lines(testing::internal::GetCapturedStderr());
    ASSERT_EQ(status, 0);
    EXPECT_EQ(count_of(lines, " main: kAPI_SemaphoreCreate("), 2u);
    EXPECT_EQ(count_of(lines, "0.020 s platform: kAPI_SemaphoreRelease(0x"), 1u);
    EXPECT_EQ(count_of(lines, " ponger: kAPI_SemaphoreAcquire("), 3u);
    EXPECT_EQ(count_of(lines, " ponger: kAPI_SemaphoreRelease("), 3u);
    EXPECT_EQ(count_of(lines, " main: kAPI_SemaphoreRelease("), 2u);
    EXPECT_EQ(count_of(lines, " main: kAPI_SemaphoreAcquire("), 3u);
    EXPECT_EQ(count_of(lines, "0.020 s main: kAPI_SysGetImei(0x"), 1u);
    EXPECT_EQ(count_of(lines, ") -> 15"), 1u);
    EXPECT_EQ(count_of(lines, " main: kAPI_BleOpen(null, 1) -> -1"), 1u);
    EXPECT_EQ(count_of(lines, "kAPI_Debug"), 0u);
    // The first acquire of main waits for the timer: it returns 4 ticks later.
    EXPECT_EQ(count_of(lines, "0.020 s main: kAPI_SemaphoreAcquire(0x"), 3u);
    // Both blocked for the timer's 4 ticks: main waiting for the pong, ponger for the first ping.
    EXPECT_EQ(count_of(lines, "4294967295) -> KV_SUCCESS (after 0.020 s)"), 2u);  // main's first, ponger's first
}

// Each session starts with the whole trace on standard error: the groups
// and the file of the one before are forgotten.
TEST(SimTrace, OptionsAreTheSessionsOwn) {
    // mkstemp replaces the X's with a unique name and creates the file; it is closed at once so
    // the session can open it by path.
    char path[] = "/tmp/kavron_sim_trace_testXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    testing::internal::CaptureStderr();
    // Only the fs group is traced, and app makes no fs call, so no call line appears anywhere; the
    // file still gets the task-creation notice.
    ASSERT_EQ(run({"--trace=fs", "--trace-file", path}), 0);
    const std::string first = testing::internal::GetCapturedStderr();
    EXPECT_EQ(call_lines(first).size(), 0u) << first;
    testing::internal::CaptureStderr();
    // Plain --trace with no file: all groups go to standard error again, and nothing reaches the
    // first session's file.
    ASSERT_EQ(run({"--trace"}), 0);
    const std::vector<std::string> lines = call_lines(testing::internal::GetCapturedStderr());
    EXPECT_EQ(count_of(lines, " main: kAPI_SemaphoreCreate("), 2u);
    EXPECT_EQ(count_of(lines, " ponger: kAPI_SemaphoreAcquire("), 3u);
    std::ifstream in(path);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(file.find("kAPI_"), std::string::npos) << file;  // no fs call in the first, nothing of the second
    EXPECT_NE(file.find("task 'ponger' created by 'main'"), std::string::npos) << file;
    unlink(path);
}

// Enumerations travel as the integers the application put there, in range
// or not, arguments and results alike (an override's result here).
using PortRaw = std::underlying_type_t<KV_Uart_Port_Number>;
using RxRaw = std::underlying_type_t<KV_Uart_Rx_Status>;

// Returns 77, outside the enumeration, to show a result travelling as its number.
RxRaw odd_rx_status(PortRaw, int) { return 77; }

void odd_enums_app(void *table) {
    get_kAPI(table);
    UINT8 bytes[3] = {1, 2, 3};
    // Cast to the raw integer types so 200, which is not a valid port, can be passed at all.
    reinterpret_cast<int (*)(PortRaw, UINT8 *, UINT32)>(kAPI_UartWrite)(200, bytes, 3);
    reinterpret_cast<RxRaw (*)(PortRaw, int)>(kAPI_UartRxStatus)(250, 7);
}

TEST(SimTrace, EnumerationsOutOfRangeShowAsTheirNumbers) {
    ASSERT_EQ(kavron_sim_override("kAPI_UartRxStatus", reinterpret_cast<void *>(odd_rx_status)), 0);
    static char name[] = "app", trace[] = "--trace";
    char *argv[] = {name, trace, nullptr};
    testing::internal::CaptureStderr();
    // Calls kavron_sim_run directly with argc 2, the program name and --trace, and no trailing
    // options.
    const int status = kavron_sim_run(2, argv, odd_enums_app);
    const std::vector<std::string> lines = call_lines(testing::internal::GetCapturedStderr());
    ASSERT_EQ(status, 0);
    EXPECT_EQ(count_of(lines, " main: kAPI_UartWrite(200, 0x"), 1u);
    EXPECT_EQ(count_of(lines, ", 3) -> -1"), 1u);
    EXPECT_EQ(count_of(lines, " main: kAPI_UartRxStatus(250, 7) -> 77"), 1u);
}

}  // namespace
