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
// for leak hunting.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "api.h"
#include "frame.h"
#include "frame_internal.h"

namespace kavron::sim {
namespace {

std::mutex g_mutex;  // a dying task's destructors may free while the session's thread waits for it
std::unordered_map<void *, std::size_t> g_blocks;
std::uint64_t g_used = 0;

void *take(std::size_t size) {
    std::lock_guard<std::mutex> lk(g_mutex);
    if (size > frame_options().heap_size || g_used + size > frame_options().heap_size) return nullptr;
    void *p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) return nullptr;
    g_blocks.emplace(p, size);
    g_used += size;
    return p;
}

bool release(const char *service, void *block) {
    {
        std::lock_guard<std::mutex> lk(g_mutex);
        auto it = g_blocks.find(block);
        if (it != g_blocks.end()) {
            g_used -= it->second;
            g_blocks.erase(it);
            std::free(block);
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
            old_size = it->second;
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
    {
        std::lock_guard<std::mutex> lk(g_mutex);
        p = std::malloc(size);
        if (p == nullptr) return nullptr;
        std::memcpy(p, block, old_size < size ? old_size : size);
        g_blocks.erase(block);
        g_used -= old_size;
        std::free(block);
        g_blocks.emplace(p, size);
        g_used += size;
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
    for (auto &b : g_blocks) std::free(b.first);
    g_blocks.clear();
    g_used = 0;
}

void end() {
    std::size_t count = 0;
    std::uint64_t bytes = 0;
    {
        std::lock_guard<std::mutex> lk(g_mutex);
        count = g_blocks.size();
        bytes = g_used;
    }
    if (count != 0)
        say("heap: %zu block%s (%llu bytes) still allocated", count, count == 1 ? "" : "s",
            static_cast<unsigned long long>(bytes));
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

void heap_free(void *block) {
    if (block != nullptr && !release("heap_free", block)) report_misuse("heap_free", block);
}

extern const Unit unit_heap;
const Unit unit_heap = {"heap", nullptr, 0, forget_all, install, nullptr, end, forget_all};

}  // namespace kavron::sim
