// A fake platform heap for the heap bridge tests, with a call log, refusals
// on demand, a fake interrupt mask and traps on the platform's own realloc
// and calloc slots; and the fixture that binds them.
//
// On the host the fake takes its blocks from the host's malloc with a small
// header in front, so AddressSanitizer still sees the exact end of every
// block.  On the module every allocation of the test program goes through
// the bridge to the platform heap, so the fake passes the simulated
// platform's blocks through unchanged (a block taken under the fake may be
// released after the simulated heap is bound again, and the other way
// round) and learns sizes from it.
//
// Nothing here allocates: the log and the counters are fixed arrays.
#ifndef KAVRON_TESTS_HEAP_FIXTURE_H
#define KAVRON_TESTS_HEAP_FIXTURE_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "api.h"

extern "C" {
// Newlib's allocator hooks, defined by the library; declared by no public
// header (newlib's own headers declare some of them, the same way).
struct _reent;
void *_malloc_r(struct _reent *, size_t) noexcept;
void *_calloc_r(struct _reent *, size_t, size_t) noexcept;
void *_realloc_r(struct _reent *, void *, size_t) noexcept;
void *_reallocarray_r(struct _reent *, void *, size_t, size_t) noexcept;
void *_memalign_r(struct _reent *, size_t, size_t) noexcept;
void _free_r(struct _reent *, void *) noexcept;

// The simulated platform of the module test programs; absent on the host.
void **kavron_echo_table(void) __attribute__((weak));
size_t kavron_echo_heap_block_size(const void *p) __attribute__((weak));
}

namespace heap_test {

// Table slots: os indexes 0, 1, 43 to 47.
constexpr unsigned kSlots = 885;
constexpr unsigned kAllocSlot = 5;
constexpr unsigned kFreeSlot = 6;
constexpr unsigned kReallocSlot = 48;
constexpr unsigned kCallocSlot = 49;
constexpr unsigned kDisableSlot = 50;
constexpr unsigned kEnableSlot = 51;
constexpr unsigned kRestoreSlot = 52;

// Requests of at least this many bytes are taken to be the bridge's own
// storage (its smallest table is larger); the tests keep their blocks
// below it wherever they tell the two apart.
constexpr uint32_t kOwnStorageMin = 512;

constexpr unsigned char kFresh = 0xA5;  // what a fresh fake block holds

enum class Op : unsigned char { alloc, release };

struct Call {
    Op op;
    void *pool;     // alloc: the pool argument
    uint32_t size;  // alloc: bytes asked; release: bytes of the block
    void *block;    // alloc: the result; release: the argument
    bool masked;    // interrupts were masked during the call
};

struct FakeHeap {
    static constexpr unsigned kLogCapacity = 64;
    static constexpr unsigned kOwnCapacity = 16;

    Call log[kLogCapacity];
    unsigned logged;      // calls in the log (it keeps the first 64)
    unsigned long calls;  // every heap call

    // Refusals: a request is refused when refuse_all is set, or it is the
    // bridge's own storage and refuse_own is set.
    bool refuse_all;
    bool refuse_own;

    bool masked;
    unsigned long mask_calls, restore_calls, nested_masks;
    unsigned long forbidden_calls;  // kAPI_Realloc, kAPI_Calloc, kAPI_EnableInterrupts
    unsigned long bad_releases;     // releases of something the fake never handed out

    long user_live;  // live blocks below kOwnStorageMin taken through the fake
    struct {
        void *block;
        uint32_t size;
    } own[kOwnCapacity];  // the bridge's storage taken through the fake, live
    unsigned long own_taken;

    uint64_t own_bytes() const {
        uint64_t n = 0;
        for (const auto &o : own) n += o.block != nullptr ? o.size : 0;
        return n;
    }
};

inline FakeHeap g_fake;
inline void *(*g_under_alloc)(void *, UINT32);
inline void *(*g_under_free)(void *);

// Host blocks: a 16-byte header {magic, size} in front of the payload.
constexpr uint32_t kMagic = 0x6b617672;
constexpr uint32_t kGone = 0x64656164;
constexpr size_t kHeader = 16;

inline void record(const Call &c) {
    ++g_fake.calls;
    if (g_fake.logged < FakeHeap::kLogCapacity) g_fake.log[g_fake.logged++] = c;
}

inline void *fake_alloc(void *pool, UINT32 size) {
    const bool own = size >= kOwnStorageMin;
    void *block = nullptr;
    if (!g_fake.refuse_all && !(own && g_fake.refuse_own)) {
        if (g_under_alloc != nullptr) {
            block = g_under_alloc(pool, size);
        } else if (unsigned char *base = static_cast<unsigned char *>(std::malloc(kHeader + size))) {
            const uint32_t head[2] = {kMagic, size};
            std::memcpy(base, head, sizeof head);
            block = base + kHeader;
        }
    }
    record({Op::alloc, pool, size, block, g_fake.masked});
    if (block == nullptr) return nullptr;
    std::memset(block, kFresh, size);
    if (!own) {
        ++g_fake.user_live;
    } else {
        ++g_fake.own_taken;
        for (auto &o : g_fake.own) {
            if (o.block == nullptr) {
                o.block = block;
                o.size = size;
                break;
            }
        }
    }
    return block;
}

inline void *fake_free(void *block) {
    uint32_t size = 0;
    bool known = true;
    if (g_under_free != nullptr) {
        const size_t s = kavron_echo_heap_block_size(block);
        known = s != static_cast<size_t>(-1);
        size = known ? static_cast<uint32_t>(s) : 0;
    } else {
        uint32_t head[2];
        std::memcpy(head, static_cast<unsigned char *>(block) - kHeader, sizeof head);
        known = head[0] == kMagic;
        size = head[1];
    }
    record({Op::release, nullptr, size, block, g_fake.masked});
    if (!known) {
        ++g_fake.bad_releases;
        return nullptr;
    }
    if (size < kOwnStorageMin) {
        --g_fake.user_live;
    } else {
        for (auto &o : g_fake.own)
            if (o.block == block) o.block = nullptr;
    }
    if (g_under_free != nullptr) {
        g_under_free(block);
    } else {
        unsigned char *base = static_cast<unsigned char *>(block) - kHeader;
        const uint32_t gone = kGone;
        std::memcpy(base, &gone, sizeof gone);
        std::free(base);
    }
    return nullptr;
}

inline unsigned long fake_disable() {
    ++g_fake.mask_calls;
    if (g_fake.masked) ++g_fake.nested_masks;
    const unsigned long was = g_fake.masked ? 1 : 0;
    g_fake.masked = true;
    return was;
}

inline void fake_restore(unsigned long was) {
    ++g_fake.restore_calls;
    g_fake.masked = was != 0;
}

inline void *forbidden_realloc(void *, size_t) {
    ++g_fake.forbidden_calls;
    return nullptr;
}

inline void *forbidden_calloc(size_t, size_t) {
    ++g_fake.forbidden_calls;
    return nullptr;
}

inline unsigned long forbidden_enable() {
    ++g_fake.forbidden_calls;
    return 0;
}

// The size the platform was asked for when it handed out `block`.
inline size_t platform_size(const void *block) {
    if (g_under_free != nullptr) return kavron_echo_heap_block_size(block);
    uint32_t head[2];
    std::memcpy(head, static_cast<const unsigned char *>(block) - kHeader, sizeof head);
    return head[0] == kMagic ? head[1] : static_cast<size_t>(-1);
}

// The calls of the log that concern the test's own blocks: allocations
// below kOwnStorageMin, and releases of blocks below it.
struct UserCalls {
    Call call[FakeHeap::kLogCapacity];
    unsigned count = 0;
};

inline UserCalls user_calls() {
    UserCalls u;
    for (unsigned i = 0; i < g_fake.logged; ++i)
        if (g_fake.log[i].size < kOwnStorageMin) u.call[u.count++] = g_fake.log[i];
    return u;
}

// Starts a fresh log.
inline void clear_log() {
    g_fake.logged = 0;
    g_fake.calls = 0;
}

template <typename F>
void *slot_fn(F *f) {
    return reinterpret_cast<void *>(f);
}

// Binds a table whose heap, interrupt and platform realloc/calloc slots are
// the fakes above (the other slots: the simulated platform's on the module,
// null on the host); binds the simulated platform again afterwards.
class HeapBridge : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = kavron_echo_table != nullptr ? kavron_echo_table() : nullptr;
        for (unsigned s = 0; s < kSlots; ++s) table_[s] = home_ != nullptr ? home_[s] : nullptr;
        g_under_alloc = home_ != nullptr ? reinterpret_cast<void *(*)(void *, UINT32)>(home_[kAllocSlot]) : nullptr;
        g_under_free = home_ != nullptr ? reinterpret_cast<void *(*)(void *)>(home_[kFreeSlot]) : nullptr;
        table_[kAllocSlot] = slot_fn(&fake_alloc);
        table_[kFreeSlot] = slot_fn(&fake_free);
        table_[kReallocSlot] = slot_fn(&forbidden_realloc);
        table_[kCallocSlot] = slot_fn(&forbidden_calloc);
        table_[kDisableSlot] = slot_fn(&fake_disable);
        table_[kEnableSlot] = slot_fn(&forbidden_enable);
        table_[kRestoreSlot] = slot_fn(&fake_restore);
        g_fake = FakeHeap{};
        get_kAPI(table_);
    }

    void TearDown() override {
        // Whatever a test did: the platform's realloc and calloc were never
        // used, the heap was never called with interrupts masked, the mask
        // was always restored and never nested, and nothing foreign was
        // released.
        EXPECT_EQ(g_fake.forbidden_calls, 0u);
        EXPECT_FALSE(g_fake.masked);
        EXPECT_EQ(g_fake.mask_calls, g_fake.restore_calls);
        EXPECT_EQ(g_fake.nested_masks, 0u);
        for (unsigned i = 0; i < g_fake.logged; ++i) EXPECT_FALSE(g_fake.log[i].masked) << "heap call " << i;
        if (g_under_free == nullptr) {
            EXPECT_EQ(g_fake.bad_releases, 0u);
        }
        if (home_ != nullptr) get_kAPI(home_);
    }

    void *table_[kSlots];
    void **home_ = nullptr;
};

inline void fill(void *block, size_t n, unsigned seed) {
    unsigned char *p = static_cast<unsigned char *>(block);
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(seed * 31u + i * 7u + 1u);
}

inline bool holds(const void *block, size_t n, unsigned seed) {
    const unsigned char *p = static_cast<const unsigned char *>(block);
    for (size_t i = 0; i < n; ++i)
        if (p[i] != static_cast<unsigned char>(seed * 31u + i * 7u + 1u)) return false;
    return true;
}

}  // namespace heap_test

#endif  // KAVRON_TESTS_HEAP_FIXTURE_H
