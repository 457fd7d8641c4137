// The heap unit: the platform heap behind OsaMemAlloc, OsaMemFree,
// kAPI_Realloc and kAPI_Calloc.
//
// It holds --heap-size bytes of user blocks (block overhead is not counted)
// and refuses what does not fit, as the module's heap would.  Every block
// comes from the host's allocator, so the host's tools (AddressSanitizer,
// a debugger) see the application's use of it.  Releasing a block that is
// not allocated (never allocated, or released already) corrupts the
// module's heap silently; here it ends the run at once with status 6 and
// the block's address.  At the end the blocks still allocated are counted
// for leak hunting, and the first of them listed in the order they were
// allocated: size, who allocated it (a task, or the platform for timer
// callbacks) and when.
//
// The application's malloc and free are the host's: on the module they
// draw from this same heap, here they do not, so a block must go back the
// way it came.  The other way round is caught above (kAPI_Free of a block
// malloc gave is not an allocated block); for free() and realloc() of a
// platform block, each block carries a tag just before the address handed
// out, which free() and realloc() (heap_host.c) look for: found, it is heap
// misuse too, and the block stays as it is.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "api.h"
#include "frame.h"
#include "frame_internal.h"
#include "trace_events.h"

namespace kavron::sim {
namespace {

std::mutex g_mutex;  // a dying task's destructors may free while the session's thread waits for it
// A block allocated: its size, and for the leak report who allocated it
// and when.
struct Block {
    std::size_t size = 0;
    std::uint64_t serial = 0;  // allocation order
    std::string by;            // "task 'main'" or "platform"
    double at_s = 0;           // simulated time
};
std::unordered_map<void *, Block> g_blocks;
std::uint64_t g_used = 0;
std::uint64_t g_serial = 0;

// --timeline: the bytes in use as a counter (under g_mutex).
void show_used() {
    if (timeline_on()) timeline_counter("heap in use", "bytes", g_used);
}

// The leak report lists this many blocks, then says how many more there are.
constexpr std::size_t kLeaksListed = 20;

// A new record for a block of `size` allocated now (taken outside g_mutex).
Block new_block(std::size_t size) {
    Block b;
    b.size = size;
    Task *t = current_task();
    b.by = t != nullptr ? std::string("task '") + task_name(t) + "'" : std::string("platform");
    b.at_s = now_seconds();
    return b;
}
}  // namespace
}  // namespace kavron::sim

// heap_host.c: the blocks allocated; free() looks for tags only when there
// are any.
extern "C" unsigned long kavron_sim_platform_blocks;
extern "C" const std::uintptr_t kavron_sim_block_tag[2];

namespace kavron::sim {
namespace {

void count_blocks(long delta) { __atomic_add_fetch(&kavron_sim_platform_blocks, delta, __ATOMIC_RELAXED); }

// A block is the host's allocation of the user's size plus this much in
// front; the user's address keeps the host's alignment.  The tag
// (heap_host.c) is the two words just before the user's address.
constexpr std::size_t kFront = 16;

std::uintptr_t *tag_of(void *user) { return reinterpret_cast<std::uintptr_t *>(user) - 2; }

void *to_user(void *host) { return static_cast<unsigned char *>(host) + kFront; }
void *to_host(void *user) { return static_cast<unsigned char *>(user) - kFront; }

void *tagged(void *host) {
    void *user = to_user(host);
    tag_of(user)[0] = kavron_sim_block_tag[0] ^ reinterpret_cast<std::uintptr_t>(user);
    tag_of(user)[1] = kavron_sim_block_tag[1];
    return user;
}

void untag(void *user) {
    tag_of(user)[0] = 0;
    tag_of(user)[1] = 0;
}

void *take(std::size_t size) {
    Block b = new_block(size);
    std::lock_guard<std::mutex> lk(g_mutex);
    if (size > frame_options().heap_size || g_used + size > frame_options().heap_size) return nullptr;
    void *host = std::malloc(size + kFront);
    if (host == nullptr) return nullptr;
    void *p = tagged(host);
    b.serial = ++g_serial;
    g_blocks.emplace(p, std::move(b));
    g_used += size;
    show_used();
    count_blocks(+1);
    return p;
}

void give_back(void *p) {
    untag(p);
    std::free(to_host(p));
    count_blocks(-1);
}

bool release(const char *service, void *block) {
    {
        std::lock_guard<std::mutex> lk(g_mutex);
        auto it = g_blocks.find(block);
        if (it != g_blocks.end()) {
            g_used -= it->second.size;
            show_used();
            g_blocks.erase(it);
            give_back(block);
            return true;
        }
    }
    (void)service;
    return false;
}

void *osa_alloc(void *, UINT32 size) { return take(size); }

void report_misuse(const char *service, void *block) {
    say("heap misuse: %s(%p): not an allocated block (never allocated, or released already)", service, block);
    end_run(kExitHeapMisuse, "heap misuse");
}

void *osa_free(void *block) {
    if (block == nullptr) return nullptr;
    if (!release("OsaMemFree", block)) report_misuse("OsaMemFree", block);
    return nullptr;
}

void *re_alloc(void *block, size_t size) {
    if (block == nullptr) return take(size);
    std::size_t old_size = 0;
    {
        std::lock_guard<std::mutex> lk(g_mutex);
        auto it = g_blocks.find(block);
        if (it == g_blocks.end()) {
            old_size = SIZE_MAX;
        } else {
            old_size = it->second.size;
            // The new block must fit beside the rest of the heap.
            if (size > frame_options().heap_size || g_used - old_size + size > frame_options().heap_size)
                return nullptr;
        }
    }
    if (old_size == SIZE_MAX) {
        report_misuse("kAPI_Realloc", block);
        return nullptr;
    }
    if (size == 0) {
        release("kAPI_Realloc", block);
        return nullptr;
    }
    void *p = nullptr;
    Block b = new_block(size);
    {
        std::lock_guard<std::mutex> lk(g_mutex);
        void *host = std::malloc(size + kFront);
        if (host == nullptr) return nullptr;
        p = tagged(host);
        count_blocks(+1);
        std::memcpy(p, block, old_size < size ? old_size : size);
        g_blocks.erase(block);
        g_used -= old_size;
        give_back(block);
        b.serial = ++g_serial;
        g_blocks.emplace(p, std::move(b));
        g_used += size;
        show_used();
    }
    return p;
}

void *c_alloc(size_t number, size_t size) {
    size_t total = 0;
    if (__builtin_mul_overflow(number, size, &total)) return nullptr;
    void *p = take(total);
    if (p != nullptr) std::memset(p, 0, total);
    return p;
}

void forget_all() {
    std::lock_guard<std::mutex> lk(g_mutex);
    for (auto &b : g_blocks) give_back(b.first);
    g_blocks.clear();
    if (g_used != 0) {
        g_used = 0;
        show_used();
    }
}

void end() {
    std::size_t count = 0;
    std::uint64_t bytes = 0;
    std::vector<Block> listed;
    {
        std::lock_guard<std::mutex> lk(g_mutex);
        count = g_blocks.size();
        bytes = g_used;
        for (auto &b : g_blocks) listed.push_back(b.second);
    }
    if (count != 0) {
        say("heap: %zu block%s (%llu bytes) still allocated", count, count == 1 ? "" : "s",
            static_cast<unsigned long long>(bytes));
        std::sort(listed.begin(), listed.end(), [](const Block &a, const Block &b) { return a.serial < b.serial; });
        for (std::size_t i = 0; i < listed.size() && i < kLeaksListed; ++i)
            say("  %zu bytes allocated by %s at %.3f s", listed[i].size, listed[i].by.c_str(), listed[i].at_s);
        if (listed.size() > kLeaksListed) say("  ... and %zu more", listed.size() - kLeaksListed);
    }
    forget_all();
}

void install() {
    set_entry("OsaMemAlloc", reinterpret_cast<void *>(&osa_alloc));
    set_entry("OsaMemFree", reinterpret_cast<void *>(&osa_free));
    SIM_SET(kAPI_Realloc, re_alloc);
    SIM_SET(kAPI_Calloc, c_alloc);
}

}  // namespace

void *heap_alloc(std::size_t size) { return take(size); }

}  // namespace kavron::sim

extern "C" int kavron_sim_platform_block_to_host(void *p, const char *call) {
    using namespace kavron::sim;
    {
        std::lock_guard<std::mutex> lk(g_mutex);
        if (g_blocks.count(p) == 0) return 0;
    }
    say("heap misuse: %s(%p): a platform-heap block (OsaMemAlloc, kAPI_Malloc, kAPI_Calloc, kAPI_Realloc), "
        "which only OsaMemFree, kAPI_Free or kAPI_Realloc may take",
        call, p);
    end_run_in_place(kExitHeapMisuse, "heap misuse");
    return 1;
}

namespace kavron::sim {

void heap_free(void *block) {
    if (block != nullptr && !release("heap_free", block)) report_misuse("heap_free", block);
}

extern const Unit unit_heap;
const Unit unit_heap = {
    .name = "heap",
    .defaults = forget_all,
    .install = install,
    .end = end,
    .on_reset = forget_all,
};

}  // namespace kavron::sim
