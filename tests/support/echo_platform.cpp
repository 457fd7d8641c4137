// The simulated platform: see echo_platform.h.
//
// The heap is a segregated-fit allocator without coalescing: requests up to
// 1 KiB are rounded up to a multiple of 8 bytes, larger ones to a power of
// two, and each size class keeps its released blocks on a list for reuse.
// Every block carries an 8-byte header (requested size, class, state) so
// that a release of anything but a live block is caught.  Test programs are
// short, so the fragmentation this allows does not matter.
#include "echo_platform.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "api.h"

#ifndef KAVRON_ECHO_ARENA_BYTES
#define KAVRON_ECHO_ARENA_BYTES (16u * 1024u * 1024u)
#endif

namespace {

constexpr unsigned kSlots = 885;
constexpr unsigned kOs = 5;  // first slot of the os group

// os indexes of the services simulated here.
constexpr unsigned kMalloc = 0;
constexpr unsigned kFree = 1;
constexpr unsigned kContextLock = 40;
constexpr unsigned kContextUnlock = 41;
constexpr unsigned kDisableInterrupts = 45;
constexpr unsigned kEnableInterrupts = 46;
constexpr unsigned kRestoreInterrupts = 47;

void *g_table[kSlots];

// ---- heap ----

constexpr uint32_t kSmallLimit = 1024;
constexpr unsigned kSmallClasses = kSmallLimit / 8;  // 8, 16, ... 1024 bytes
constexpr unsigned kClasses = kSmallClasses + 22;    // 2 KiB ... 4 GiB
constexpr uint16_t kLive = 0x11fe;
constexpr uint16_t kReleased = 0xdead;

struct Header {
    uint32_t size;   // bytes requested
    uint16_t klass;  // size class
    uint16_t state;  // kLive or kReleased
};
static_assert(sizeof(Header) == 8, "the header keeps payloads 8-byte aligned");

alignas(8) unsigned char g_arena[KAVRON_ECHO_ARENA_BYTES];
size_t g_top;                // bytes of the arena carved so far
void *g_released[kClasses];  // per class, a list through the payloads' first word
struct kavron_echo_heap_stats g_stats;
unsigned long g_masked;  // interrupts masked (nonzero)
unsigned long g_context_locks;

unsigned class_of(uint32_t size) {
    if (size <= kSmallLimit) return size == 0 ? 0 : (size - 1) / 8;
    unsigned shift = 11;
    while (shift < 32 && (uint64_t{1} << shift) < size) ++shift;
    return kSmallClasses + (shift - 11);
}

uint64_t payload_of(unsigned klass) {
    if (klass < kSmallClasses) return (klass + 1) * 8u;
    return uint64_t{1} << (klass - kSmallClasses + 11);
}

[[noreturn]] void fault(const char *what) {
    static const char prefix[] = "simulated platform: ";
    (void)!write(2, prefix, sizeof prefix - 1);
    (void)!write(2, what, strlen(what));
    (void)!write(2, "\n", 1);
    abort();
}

Header *header_of(const void *p) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(p);
    const uintptr_t begin = reinterpret_cast<uintptr_t>(g_arena) + sizeof(Header);
    const uintptr_t end = reinterpret_cast<uintptr_t>(g_arena) + g_top;
    if (at < begin || at >= end || at % 8 != 0) return nullptr;
    return reinterpret_cast<Header *>(const_cast<void *>(p)) - 1;
}

void *sim_alloc(void *pool, UINT32 size) {
    ++g_stats.alloc_calls;
    if (g_masked) ++g_stats.masked_calls;
    if (pool != nullptr) fault("OsaMemAlloc called with a pool");
    const unsigned klass = class_of(size);
    void *p = g_released[klass];
    if (p != nullptr) {
        memcpy(&g_released[klass], p, sizeof(void *));
    } else {
        const uint64_t need = sizeof(Header) + payload_of(klass);
        if (need > sizeof g_arena - g_top) {
            ++g_stats.refused;
            return nullptr;
        }
        p = g_arena + g_top + sizeof(Header);
        g_top += static_cast<size_t>(need);
    }
    Header *h = static_cast<Header *>(p) - 1;
    h->size = size;
    h->klass = static_cast<uint16_t>(klass);
    h->state = kLive;
    ++g_stats.live_blocks;
    g_stats.live_bytes += size;
    return p;
}

void *sim_free(void *p) {
    ++g_stats.free_calls;
    if (g_masked) ++g_stats.masked_calls;
    Header *h = header_of(p);
    if (h == nullptr) fault("OsaMemFree of an address outside the heap");
    if (h->state != kLive)
        fault(h->state == kReleased ? "OsaMemFree of a released block" : "OsaMemFree of an address that is no block");
    h->state = kReleased;
    --g_stats.live_blocks;
    g_stats.live_bytes -= h->size;
    memcpy(p, &g_released[h->klass], sizeof(void *));
    g_released[h->klass] = p;
    return nullptr;
}

// ---- locks (one task: they only keep the state) ----

unsigned long sim_disable_interrupts() {
    const unsigned long was = g_masked;
    g_masked = 1;
    return was;
}

unsigned long sim_enable_interrupts() {
    const unsigned long was = g_masked;
    g_masked = 0;
    return was;
}

void sim_restore_interrupts(unsigned long was) { g_masked = was; }

KV_STATUS sim_context_lock() {
    ++g_context_locks;
    return KV_SUCCESS;
}

KV_STATUS sim_context_unlock() {
    if (g_context_locks == 0) fault("kAPI_ContextUnlock without kAPI_ContextLock");
    --g_context_locks;
    return KV_SUCCESS;
}

template <typename F>
void put(unsigned os_index, F *function) {
    g_table[kOs + os_index] = reinterpret_cast<void *>(function);
}

void start() {
    put(kMalloc, &sim_alloc);
    put(kFree, &sim_free);
    put(kContextLock, &sim_context_lock);
    put(kContextUnlock, &sim_context_unlock);
    put(kDisableInterrupts, &sim_disable_interrupts);
    put(kEnableInterrupts, &sim_enable_interrupts);
    put(kRestoreInterrupts, &sim_restore_interrupts);
    get_kAPI(g_table);
}

// Runs before every constructor and before newlib's first allocation.
__attribute__((used, section(".preinit_array"))) void (*g_start)() = start;

}  // namespace

extern "C" {

void **kavron_echo_table(void) { return g_table; }

void kavron_echo_set_slot(unsigned slot, void *function) {
    if (slot >= kSlots) fault("kavron_echo_set_slot beyond the table");
    g_table[slot] = function;
    get_kAPI(g_table);
}

void kavron_echo_get_heap_stats(struct kavron_echo_heap_stats *out) { *out = g_stats; }

size_t kavron_echo_heap_block_size(const void *p) {
    const Header *h = header_of(p);
    if (h == nullptr || h->state != kLive) return static_cast<size_t>(-1);
    return h->size;
}

}  // extern "C"
