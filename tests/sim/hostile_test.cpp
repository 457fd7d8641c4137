// Every slot of the service table called with arguments a careless or
// hostile application passes: null for each pointer, all ones, the top bit,
// huge sizes, unknown handles and handles of objects already deleted (a
// kernel object, a closed file, a closed directory listing, a closed
// socket).  The list of calls is the catalogue itself, so a row added later
// is called too.  The simulator must answer each with a result, never crash,
// trip AddressSanitizer or UndefinedBehaviorSanitizer, or hang.
//
// Each group runs in a child process (once plain, once under --trace, whose
// trampolines handle every argument again); the child names each call on
// standard error before making it, so a crash, a sanitizer report or a hang
// is reported with the entry point and the arguments that caused it.
//
// Arguments go through a pointer of the slot's type in which every
// enumeration is replaced by its integer type: a C application may pass any
// value there, and the test itself must not load an out-of-range
// enumeration to hand it on.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "api.h"
#include "kavron_sim.h"
#include "session_run.h"

// The type traits below also see va_list's internal record type, whose
// attributes GCC warns it drops from template arguments.
#pragma GCC diagnostic ignored "-Wignored-attributes"
#pragma GCC diagnostic ignored "-Wattributes"

namespace kv_unit_types {
#define KV_UNIT_TYPE(type, result, params) typedef result(*type) params;
#include "catalogue/catalogue.def"
}  // namespace kv_unit_types
using namespace kv_unit_types;

namespace {

enum : unsigned {
#define KV_GROUP(name, first_slot, capacity) first_##name = first_slot,
#include "catalogue/groups.def"
};

// ---------------------------------------------------------------------------
// Rounds of arguments
// ---------------------------------------------------------------------------

enum Round {
    kZero,      // every integer 0, every pointer null
    kOnes,      // integers all ones; pointers to records of all-ones bytes (an unknown handle too)
    kTop,       // integers with only the top bit; records of 0x80 bytes
    kHuge,      // integers at their largest (sizes, counts, time-outs); records of zero bytes
    kStale,     // handles of deleted objects; integers the number of a closed socket
    kRecords,   // integers 1 (a port, a pin, a channel that exists); records of all-ones bytes
    kLive,      // handles of live objects (of whatever kind); integers at their largest; records of all-ones bytes
    kNullEach,  // pointer number `null_at` null, the others to zero bytes; integers 0
};

const char *const kRoundName[] = {"zero", "ones", "top-bit", "huge", "stale", "records", "live", "null-at-"};

constexpr std::size_t kBuffer = 4096;
constexpr std::size_t kMaxParams = 12;

struct Args {
    Round round = kZero;
    int null_at = -1;
    alignas(16) unsigned char buffer[kMaxParams][kBuffer];
    void *stale_object = nullptr;
    KVFILE *stale_file = nullptr;
    KVDIR *stale_dir = nullptr;
    int stale_socket = -1;
    void *live_object = nullptr;  // made before each call of the round, gone after it
    KVFILE *live_file = nullptr;
    KVDIR *live_dir = nullptr;
};
Args g_args;

unsigned char fill_byte(Round r) {
    switch (r) {
        case kOnes:
        case kRecords:
        case kLive: return 0xFF;
        case kTop: return 0x80;
        default: return 0;
    }
}

// A record of the round's bytes; its last bytes stay zero so that text read
// from it ends inside the buffer.
void *record(unsigned position) {
    unsigned char *b = g_args.buffer[position];
    std::memset(b, fill_byte(g_args.round), kBuffer);
    std::memset(b + kBuffer - 16, 0, 16);
    return b;
}

template <typename T>
struct RawOf {
    using type = T;
};
template <typename T>
using Raw = typename std::conditional_t<std::is_enum_v<T>, std::underlying_type<T>, RawOf<T>>::type;

template <typename T>
T integer() {
    using L = std::numeric_limits<T>;
    switch (g_args.round) {
        case kOnes: return static_cast<T>(~static_cast<std::uint64_t>(0));
        case kTop: return std::is_signed_v<T> ? L::min() : static_cast<T>(static_cast<T>(1) << (sizeof(T) * 8 - 1));
        case kHuge:
        case kLive: return std::is_signed_v<T> ? L::max() : static_cast<T>(L::max() - 1);
        case kStale: return static_cast<T>(g_args.stale_socket);
        case kRecords: return 1;
        default: return 0;
    }
}

template <typename T>
T real() {
    switch (g_args.round) {
        case kOnes: return std::numeric_limits<T>::quiet_NaN();
        case kTop: return -std::numeric_limits<T>::infinity();
        case kHuge: return std::numeric_limits<T>::max();
        default: return 0;
    }
}

// Where va_list is a pointer to a record of its own (x86-64), a va_list
// argument is no pointer the application chooses: it gets a record of zero
// bytes (the formats given have no conversions to read from it).
template <typename T>
constexpr bool is_va_list() {
    return std::is_same_v<T, std::decay_t<va_list>> && !std::is_same_v<T, char *> && !std::is_same_v<T, void *>;
}

template <typename T>
T pointer(unsigned position) {
    using P = std::remove_cv_t<std::remove_pointer_t<T>>;
    if constexpr (std::is_function_v<P>) {
        return nullptr;  // callbacks: none given
    } else if constexpr (is_va_list<T>()) {
        std::memset(g_args.buffer[position], 0, kBuffer);
        return reinterpret_cast<T>(g_args.buffer[position]);
    } else {
        switch (g_args.round) {
            case kZero: return nullptr;
            case kNullEach:
                if (static_cast<int>(position) == g_args.null_at) return nullptr;
                return static_cast<T>(record(position));
            case kStale:
                if constexpr (std::is_same_v<T, void *>) return g_args.stale_object;  // every handle type of the kernel
                if constexpr (std::is_same_v<P, KVFILE>) return g_args.stale_file;
                if constexpr (std::is_same_v<P, KVDIR>) return g_args.stale_dir;
                return static_cast<T>(record(position));
            case kLive:
                if constexpr (std::is_same_v<T, void *>) return g_args.live_object;
                if constexpr (std::is_same_v<P, KVFILE>) return g_args.live_file;
                if constexpr (std::is_same_v<P, KVDIR>) return g_args.live_dir;
                return static_cast<T>(record(position));
            default: return static_cast<T>(record(position));
        }
    }
}

template <typename T>
T value(unsigned position) {
    if constexpr (std::is_pointer_v<T>) {
        return pointer<T>(position);
    } else if constexpr (std::is_integral_v<T>) {
        return integer<T>();
    } else if constexpr (std::is_floating_point_v<T>) {
        return real<T>();
    } else {
        static_assert(std::is_trivially_copyable_v<T>, "a record passed by value");
        T out;
        std::memcpy(&out, record(position), sizeof out);
        return out;
    }
}

template <typename T>
bool is_pointer_param() {
    return std::is_pointer_v<T> && !std::is_function_v<std::remove_pointer_t<T>> && !is_va_list<T>();
}

// ---------------------------------------------------------------------------
// One call through a slot
// ---------------------------------------------------------------------------

// Results whose success is plain from the type: a pointer that is not
// null, the success of a family's result code.
bool g_succeeded;

template <typename R>
struct Success {
    static constexpr bool known = false;
};
#define KV_SUCCESS_OF(type, value)                         \
    template <>                                            \
    struct Success<type> {                                 \
        static constexpr bool known = true;                \
        static constexpr Raw<type> raw = Raw<type>(value); \
    };
KV_SUCCESS_OF(KV_STATUS, KV_SUCCESS)
KV_SUCCESS_OF(KV_GPIOReturnCode, KV_GPIORC_OK)
KV_SUCCESS_OF(KV_Uart_Return_Code, KV_UART_RETURN_CODE_OK)
KV_SUCCESS_OF(KV_simcard_err_e, KV_SIM_RETURN_SUCCESS)
#undef KV_SUCCESS_OF

template <typename R>
bool looks_like_success(const Raw<R> &r) {
    if constexpr (Success<R>::known)
        return r == Success<R>::raw;
    else if constexpr (std::is_pointer_v<R>)
        return r != nullptr;
    else
        return false;
}

template <typename F>
struct Call;
// Both forms of entry point: RawFn is how the call is made (a variadic one
// gets its fixed arguments only, and its result is not judged).
template <typename RawFn, bool Variadic, typename R, typename... A>
struct Caller {
    template <std::size_t... I>
    static void invoke(void *slot, std::index_sequence<I...>) {
        const auto fn = reinterpret_cast<RawFn>(slot);
        if constexpr (std::is_void_v<R>) {
            fn(value<Raw<A>>(I)...);
        } else if constexpr (Variadic) {
            volatile Raw<R> r = fn(value<Raw<A>>(I)...);
            (void)r;
        } else {
            const Raw<R> r = fn(value<Raw<A>>(I)...);
            g_succeeded = looks_like_success<R>(r);
        }
    }
    static void run(void *slot) {
        static_assert(sizeof...(A) <= kMaxParams, "a buffer for every argument");
        invoke(slot, std::index_sequence_for<A...>{});
    }
    static unsigned arity() { return sizeof...(A); }
    static unsigned pointer_params() { return (0u + ... + (is_pointer_param<A>() ? 1u : 0u)); }
    static int pointer_position(unsigned n) {
        const bool is_ptr[] = {is_pointer_param<A>()..., false};
        for (unsigned i = 0; i < sizeof...(A); ++i)
            if (is_ptr[i] && n-- == 0) return static_cast<int>(i);
        return -1;
    }
};
template <typename R, typename... A>
struct Call<R (*)(A...)> : Caller<Raw<R> (*)(Raw<A>...), false, R, A...> {};
template <typename R, typename... A>
struct Call<R (*)(A..., ...)> : Caller<Raw<R> (*)(Raw<A>..., ...), true, R, A...> {};

struct Entry {
    const char *group;
    const char *name;
    unsigned slot;
    void (*run)(void *slot);
    unsigned (*pointer_params)();
    int (*pointer_position)(unsigned);
    unsigned (*arity)();
};

#define KV_ENTRY_OF(group, index, name, type)                                               \
    {#group, #name, first_##group + (index), &Call<type>::run, &Call<type>::pointer_params, \
        &Call<type>::pointer_position, &Call<type>::arity},

const Entry kEntries[] = {
#define KV_VAR(group, index, name, type) KV_ENTRY_OF(group, index, name, type)
#define KV_HIDDEN_VAR KV_VAR
// Wi-Fi and BLE slots take the types of the binding's functions that call them.
#define KV_FUNCTION(group, index, name, result, params, args) KV_ENTRY_OF(group, index, name, decltype(&::name))
#define KV_ALIAS(group, index, name, type, result, params)
#define KV_ALIAS_SHARED(group, index, name, type)
#include "catalogue/catalogue.def"
};
#undef KV_ENTRY_OF

// ---------------------------------------------------------------------------
// Calls not made, with the reason.  Each ends the session or the calling
// task by design (its own tests cover that), or blocks the task for good.
// ---------------------------------------------------------------------------

struct Handled {
    const char *name;
    unsigned rounds;  // bits of Round
    const char *why;
    int null_at = -1;  // with kNullEach: only this pointer null (-1: any)
};

constexpr unsigned kEvery = ~0u;
constexpr unsigned bit(Round r) { return 1u << r; }
// Rounds that hand over a pointer that is not null and not a block of the heap.
constexpr unsigned kForeignBlock = bit(kOnes) | bit(kTop) | bit(kHuge) | bit(kStale) | bit(kRecords) | bit(kLive);

const Handled kHandled[] = {
    {"kAPI_SysReset", kEvery, "restarts the application"},
    {"kAPI_SysPowerOff", kEvery, "ends the session (powered off)"},
    {"OsaMemFree", kForeignBlock, "a block the heap never handed out ends the session as heap misuse (status 6)"},
    {"kAPI_Realloc", kForeignBlock, "a block the heap never handed out ends the session as heap misuse (status 6)"},
    {"kAPI_ExtNorFlashRead", bit(kRecords) | bit(kStale),
        "the buffer is an address in an int: a small integer is no buffer (in the 32-bit build it is used as one)"},
    {"kAPI_ExtNorFlashWrite", bit(kRecords) | bit(kStale),
        "the buffer is an address in an int: a small integer is no buffer (in the 32-bit build it is used as one)"},
    {"kAPI_ExtNorFlashShowSupportList", bit(kLive),
        "its untyped buffer gets the live handle, which is a number, not memory of the application's"},
    {"kAPI_TcpipFreeaddrinfo", kForeignBlock,
        "a list getaddrinfo did not hand out ends the session as heap misuse (status 6)"},
    {"kAPI_TcpipSelect", bit(kZero), "no sockets and no time-out: waits for ever, as select does"},
    {"kAPI_TcpipSelect", bit(kNullEach), "no time-out: waits for ever, as select does", 4},
};

// The rounds whose integers are out of range for every port, pin, size and
// count, and whose records hold no valid value: a call with a result code
// of known success, or a pointer result, must fail in them.  Listed below
// are calls that succeed all the same by design: nothing they are given is
// out of range (output records are real memory).  A call without arguments
// has nothing to refuse and is not checked.
constexpr unsigned kOutOfRange = bit(kOnes) | bit(kTop) | bit(kHuge);

const Handled kSucceeds[] = {
    {"kAPI_TaskSleep", kOutOfRange, "any number of ticks is a sleep"},
    {"kAPI_TaskGetCurrentRef", kOutOfRange, "writes the caller's handle into the record given"},
    {"kAPI_SemaphoreCreate", kOutOfRange, "the kernel takes any count and option; the handle goes into the record"},
    {"kAPI_MutexCreate", kOutOfRange, "the kernel takes any option; the handle goes into the record"},
    {"kAPI_FlagCreate", kOutOfRange, "the handle goes into the record"},
    {"kAPI_TimerCreate", kOutOfRange, "the handle goes into the record"},
    {"kAPI_TcpipInet_ntoa", kOutOfRange, "every address has a text"},
};

const Handled *listed(const Handled *list, std::size_t n, const char *name, Round round, int null_at) {
    for (std::size_t i = 0; i < n; ++i) {
        const Handled &h = list[i];
        if (std::strcmp(h.name, name) == 0 && (h.rounds & bit(round)) != 0 &&
            (round != kNullEach || h.null_at < 0 || h.null_at == null_at))
            return &h;
    }
    return nullptr;
}

const Handled *handled(const char *name, Round round, int null_at) {
    return listed(kHandled, sizeof kHandled / sizeof kHandled[0], name, round, null_at);
}

// ---------------------------------------------------------------------------
// The child: one session calling every entry point of one group
// ---------------------------------------------------------------------------

std::string g_group;
void **g_table;
const char kMarker[] = "hostile: calling ";
const char kSucceeded[] = "hostile: succeeded: ";
const char kNoHandles[] = "hostile: the handles to delete could not be made";

void say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char *fmt, ...) {
    char line[256];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    if (n > 0) {
        ssize_t w =
            ::write(2, line, static_cast<std::size_t>(n) < sizeof line ? static_cast<std::size_t>(n) : sizeof line - 1);
        (void)w;
    }
}

void make_stale_handles() {
    kSemaRef sema = nullptr;
    if (kAPI_SemaphoreCreate(&sema, 1, 0) == KV_SUCCESS) kAPI_SemaphoreDelete(sema);
    g_args.stale_object = sema;
    g_args.stale_file = kAPI_fopen("hostile.txt", "w");
    if (g_args.stale_file != nullptr) kAPI_fclose(g_args.stale_file);
    g_args.stale_dir = kAPI_opendir("/");
    if (g_args.stale_dir != nullptr) kAPI_closedir(g_args.stale_dir);
    g_args.stale_socket = kAPI_TcpipSocket(2 /* AF_INET */, 2 /* SOCK_DGRAM */, 0);
    if (g_args.stale_socket >= 0)
        kAPI_TcpipClose(g_args.stale_socket);
    else
        g_args.stale_socket = 3;
    if (g_args.stale_object == nullptr || g_args.stale_file == nullptr || g_args.stale_dir == nullptr)
        say("%s\n", kNoHandles);
}

// A semaphore (every kernel handle gets it, whatever kind it should be), an
// open file and an open listing, for one call.
void make_live_handles() {
    kSemaRef sema = nullptr;
    g_args.live_object = kAPI_SemaphoreCreate(&sema, 1, 0) == KV_SUCCESS ? sema : nullptr;
    g_args.live_file = kAPI_fopen("live.txt", "w+");
    if (g_args.live_file != nullptr) kAPI_fwrite("some bytes", 1, 10, g_args.live_file);
    g_args.live_dir = kAPI_opendir("/");
}

void drop_live_handles() {
    // Closed or deleted by the call already: these fail, harmlessly.
    if (g_args.live_object != nullptr) kAPI_SemaphoreDelete(g_args.live_object);
    if (g_args.live_file != nullptr) kAPI_fclose(g_args.live_file);
    if (g_args.live_dir != nullptr) kAPI_closedir(g_args.live_dir);
}

void call(const Entry &e, Round round, int null_at) {
    if (const Handled *h = handled(e.name, round, null_at)) {
        say("skip %s %s: %s\n", e.name, kRoundName[round], h->why);
        return;
    }
    g_args.round = round;
    g_args.null_at = null_at;
    if (round == kNullEach)
        say("%s%s %s%d\n", kMarker, e.name, kRoundName[round], null_at);
    else
        say("%s%s %s\n", kMarker, e.name, kRoundName[round]);
    g_succeeded = false;
    if (round == kLive) make_live_handles();
    e.run(g_table[e.slot]);
    if (round == kLive) drop_live_handles();
    if (g_succeeded && e.arity() > 0 && (bit(round) & kOutOfRange) != 0 &&
        listed(kSucceeds, sizeof kSucceeds / sizeof kSucceeds[0], e.name, round, null_at) == nullptr)
        say("%s%s %s\n", kSucceeded, e.name, kRoundName[round]);
}

void group_session(void *table) {
    get_kAPI(table);
    g_table = static_cast<void **>(table);
    make_stale_handles();
    for (const Entry &e : kEntries) {
        if (g_group != e.group) continue;
        for (Round r : {kZero, kOnes, kTop, kHuge, kStale, kRecords, kLive}) call(e, r, -1);
        const unsigned pointers = e.pointer_params();
        for (unsigned n = 0; n < pointers; ++n) call(e, kNullEach, e.pointer_position(n));
    }
    say("group %s done\n", g_group.c_str());
}

[[noreturn]] void child(const std::string &group, bool traced) {
    g_group = group;
    // No SIM, so no packet data: a name given to the lookups is never sent
    // to the host's resolver, and no socket reaches beyond this machine.
    std::vector<std::string> args = {"hostile", "--modem", "pin-state=absent"};
    if (traced) args.push_back("--trace");
    const int status = simtest::run_session(args, group_session);
    std::fflush(nullptr);
    ::_exit(status);
}

// ---------------------------------------------------------------------------
// The parent: runs a child, reads what it says, reports the last call
// ---------------------------------------------------------------------------

struct Outcome {
    std::string output;
    int wait_status = 0;
    bool hung = false;
};

Outcome run_child(const std::string &group, bool traced) {
    std::fflush(nullptr);
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::dup2(fds[1], 2);
        ::dup2(fds[1], 1);
        ::close(fds[1]);
        child(group, traced);
    }
    ::close(fds[1]);
    Outcome out;
    // Generous: a hang, not a slow machine, is what this catches.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    char buf[4096];
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        const int r = ::poll(&p, 1, 1000);
        if (r > 0) {
            const ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            out.output.append(buf, static_cast<std::size_t>(n));
        } else if (std::chrono::steady_clock::now() > deadline) {
            out.hung = true;
            ::kill(pid, SIGKILL);
            break;
        }
    }
    ::close(fds[0]);
    ::waitpid(pid, &out.wait_status, 0);
    return out;
}

std::string last_call(const std::string &output) {
    const std::size_t at = output.rfind(kMarker);
    if (at == std::string::npos) return "(before the first call)";
    const std::size_t from = at + sizeof kMarker - 1;
    const std::size_t end = output.find('\n', from);
    return output.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// What the child said from its last call on (the report of a crash).
std::string after_last_call(const std::string &output) {
    const std::size_t at = output.rfind(kMarker);
    const std::string rest = output.substr(at == std::string::npos ? 0 : at);
    return rest.size() > 6000 ? rest.substr(0, 6000) + "..." : rest;
}

void check_group(const std::string &group, bool traced) {
    const Outcome o = run_child(group, traced);
    const std::string where = " (group " + group + (traced ? ", --trace" : "") + "; last call: " + last_call(o.output) +
                              ")\n" + after_last_call(o.output);
    ASSERT_FALSE(o.hung) << "hangs" << where;
    ASSERT_TRUE(WIFEXITED(o.wait_status)) << "killed by signal " << WTERMSIG(o.wait_status) << where;
    EXPECT_EQ(0, WEXITSTATUS(o.wait_status)) << "session status" << where;
    EXPECT_EQ(std::string::npos, o.output.find("runtime error")) << "sanitizer report" << where;
    EXPECT_EQ(std::string::npos, o.output.find("Sanitizer")) << "sanitizer report" << where;
    EXPECT_NE(std::string::npos, o.output.find("group " + group + " done")) << "did not get through" << where;
    EXPECT_EQ(std::string::npos, o.output.find(kNoHandles)) << kNoHandles << where;
    std::string succeeded;
    for (std::size_t at = o.output.find(kSucceeded); at != std::string::npos; at = o.output.find(kSucceeded, at + 1))
        succeeded += o.output.substr(at, o.output.find('\n', at) - at + 1);
    EXPECT_EQ("", succeeded) << "calls that succeeded with hostile arguments (group " << group << ")";
}

std::vector<std::string> groups() {
    std::vector<std::string> out;
    for (const Entry &e : kEntries)
        if (out.empty() || out.back() != e.group) out.push_back(e.group);
    return out;
}

class Hostile : public ::testing::TestWithParam<std::string> {};

TEST_P(Hostile, EveryEntryPointOfTheGroupFailsCleanly) { check_group(GetParam(), false); }
TEST_P(Hostile, EveryEntryPointOfTheGroupFailsCleanlyUnderTrace) { check_group(GetParam(), true); }

INSTANTIATE_TEST_SUITE_P(Groups, Hostile, ::testing::ValuesIn(groups()),
    [](const ::testing::TestParamInfo<std::string> &i) { return i.param; });

}  // namespace
