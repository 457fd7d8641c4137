// The heap wrappers and newlib's allocator hooks against a fake platform
// heap: exactly which platform calls each one makes, what it returns, and
// what it leaves allocated.
#include <cstdint>
#include <cstring>

#include "heap_fixture.h"

namespace {

using heap_test::Call;
using heap_test::clear_log;
using heap_test::g_fake;
using heap_test::HeapBridge;
using heap_test::holds;
using heap_test::kFresh;
using heap_test::Op;
using heap_test::user_calls;
using heap_test::UserCalls;

constexpr size_t kMax = static_cast<size_t>(-1);

bool all_bytes(const void *block, size_t n, unsigned char value) {
    const unsigned char *p = static_cast<const unsigned char *>(block);
    for (size_t i = 0; i < n; ++i)
        if (p[i] != value) return false;
    return true;
}

void expect_alloc(const Call &c, uint32_t size, const void *result) {
    EXPECT_EQ(c.op, Op::alloc);
    EXPECT_EQ(c.pool, nullptr);
    EXPECT_EQ(c.size, size);
    EXPECT_EQ(c.block, result);
}

void expect_release(const Call &c, const void *block) {
    EXPECT_EQ(c.op, Op::release);
    EXPECT_EQ(c.block, block);
}

// ---- kAPI_Malloc and kAPI_Free ----

TEST_F(HeapBridge, MallocWrapperAsksForTheSizeWithANullPool) {
    for (UINT32 size : {24u, 0u, 1u, 511u}) {
        clear_log();
        void *p = kAPI_Malloc(size);
        ASSERT_NE(p, nullptr) << size;
        ASSERT_EQ(g_fake.logged, 1u) << size;
        expect_alloc(g_fake.log[0], size, p);
        clear_log();
        kAPI_Free(p);
        ASSERT_EQ(g_fake.logged, 1u) << size;
        expect_release(g_fake.log[0], p);
    }
}

TEST_F(HeapBridge, MallocWrapperPassesARefusalOn) {
    g_fake.refuse_all = true;
    EXPECT_EQ(kAPI_Malloc(24), nullptr);
    ASSERT_EQ(g_fake.logged, 1u);
    expect_alloc(g_fake.log[0], 24, nullptr);
}

TEST_F(HeapBridge, NullIsNeverReleased) {
    kAPI_Free(nullptr);
    _free_r(nullptr, nullptr);
    EXPECT_EQ(g_fake.calls, 0u);
}

// ---- malloc, calloc, free, memalign ----

TEST_F(HeapBridge, MallocHookTakesTheBlockFromThePlatform) {
    void *p = _malloc_r(nullptr, 24);
    ASSERT_NE(p, nullptr);
    UserCalls u = user_calls();
    ASSERT_EQ(u.count, 1u);
    expect_alloc(u.call[0], 24, p);
    EXPECT_GT(g_fake.mask_calls, 0u) << "the sizes are updated under the interrupt mask";

    clear_log();
    _free_r(nullptr, p);
    u = user_calls();
    ASSERT_EQ(u.count, 1u);
    expect_release(u.call[0], p);
    EXPECT_EQ(g_fake.user_live, 0);
}

TEST_F(HeapBridge, MallocHookPassesARefusalOnAndRecordsNothing) {
    g_fake.refuse_all = true;
    EXPECT_EQ(_malloc_r(nullptr, 24), nullptr);
    const UserCalls u = user_calls();
    ASSERT_EQ(u.count, 1u);
    expect_alloc(u.call[0], 24, nullptr);
}

TEST_F(HeapBridge, CallocAsksForTheProductAndZeroesIt) {
    void *p = _calloc_r(nullptr, 3, 4);
    ASSERT_NE(p, nullptr);
    const UserCalls u = user_calls();
    ASSERT_EQ(u.count, 1u);
    expect_alloc(u.call[0], 12, p);
    EXPECT_TRUE(all_bytes(p, 12, 0));
    _free_r(nullptr, p);
}

TEST_F(HeapBridge, RefusedCallocReturnsNullWithoutTouchingAnything) {
    g_fake.refuse_all = true;
    EXPECT_EQ(_calloc_r(nullptr, 3, 4), nullptr);
    const UserCalls u = user_calls();
    ASSERT_EQ(u.count, 1u);
    expect_alloc(u.call[0], 12, nullptr);
}

TEST_F(HeapBridge, MemalignIsAlwaysRefusedWithoutAnyCall) {
    const size_t cases[][2] = {{8, 16}, {16, 0}, {4096, 4096}, {0, 24}, {3, 5}, {kMax, kMax}};
    for (const auto &c : cases) EXPECT_EQ(_memalign_r(nullptr, c[0], c[1]), nullptr) << c[0] << ", " << c[1];
    EXPECT_EQ(g_fake.calls, 0u);
}

// ---- realloc ----

struct ReallocCase {
    const char *name;
    size_t old_size;  // 0 here with null_ptr: no old block
    bool null_ptr;
    size_t new_size;
    bool refused;  // the platform refuses the new block
};

const ReallocCase kReallocCases[] = {
    {"grow", 16, false, 40, false},
    {"shrink", 40, false, 8, false},
    {"same size", 24, false, 24, false},
    {"to zero bytes", 24, false, 0, false},
    {"from zero bytes", 0, false, 24, false},
    {"null pointer", 0, true, 20, false},
    {"refused grow", 16, false, 40, true},
    {"refused shrink", 40, false, 8, true},
    {"refused zero bytes", 24, false, 0, true},
    {"refused null pointer", 0, true, 20, true},
};

// The new block is taken first and always differs from the old one; the
// old one is released only when the new one was granted; min(old, new)
// bytes are copied.
void run_realloc_case(const ReallocCase &c) {
    void *old = nullptr;
    if (!c.null_ptr) {
        old = _malloc_r(nullptr, c.old_size);
        ASSERT_NE(old, nullptr);
        heap_test::fill(old, c.old_size, 7);
    }
    g_fake.refuse_all = c.refused;
    clear_log();
    void *p = _realloc_r(nullptr, old, c.new_size);
    g_fake.refuse_all = false;
    const UserCalls u = user_calls();

    ASSERT_GE(u.count, 1u);
    expect_alloc(u.call[0], static_cast<uint32_t>(c.new_size), c.refused ? nullptr : p);
    if (c.refused) {
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(u.count, 1u) << "nothing released";
        if (old != nullptr) {
            EXPECT_TRUE(holds(old, c.old_size, 7)) << "old block intact";
            // Still known: a later realloc of it works.
            void *again = _realloc_r(nullptr, old, c.old_size + 1);
            ASSERT_NE(again, nullptr);
            EXPECT_TRUE(holds(again, c.old_size, 7));
            _free_r(nullptr, again);
        }
        return;
    }
    ASSERT_NE(p, nullptr);
    EXPECT_NE(p, old);
    const size_t kept = c.old_size < c.new_size ? c.old_size : c.new_size;
    EXPECT_TRUE(holds(p, kept, 7)) << "first " << kept << " bytes copied";
    EXPECT_TRUE(all_bytes(static_cast<unsigned char *>(p) + kept, c.new_size - kept, kFresh))
        << "nothing written past the copy";
    if (old == nullptr) {
        EXPECT_EQ(u.count, 1u);
    } else {
        ASSERT_EQ(u.count, 2u);
        expect_release(u.call[1], old);
    }
    // The new block's size is known in turn.
    void *next = _realloc_r(nullptr, p, c.new_size + 8);
    ASSERT_NE(next, nullptr);
    EXPECT_TRUE(holds(next, kept, 7));
    _free_r(nullptr, next);
}

TEST_F(HeapBridge, ReallocAlwaysMovesAndKeepsTheOldBlockOnRefusal) {
    for (const ReallocCase &c : kReallocCases) {
        SCOPED_TRACE(c.name);
        const long live = g_fake.user_live;
        run_realloc_case(c);
        EXPECT_EQ(g_fake.user_live, live) << "every block released";
    }
}

TEST_F(HeapBridge, ReallocarrayBehavesLikeReallocOfTheProduct) {
    void *a = _malloc_r(nullptr, 16);
    void *b = _malloc_r(nullptr, 16);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    heap_test::fill(a, 16, 3);
    heap_test::fill(b, 16, 3);

    clear_log();
    void *ra = _reallocarray_r(nullptr, a, 5, 8);
    const UserCalls ua = user_calls();
    clear_log();
    void *rb = _realloc_r(nullptr, b, 40);
    const UserCalls ub = user_calls();

    ASSERT_NE(ra, nullptr);
    ASSERT_NE(rb, nullptr);
    ASSERT_EQ(ua.count, 2u);
    ASSERT_EQ(ub.count, 2u);
    expect_alloc(ua.call[0], 40, ra);
    expect_release(ua.call[1], a);
    expect_alloc(ub.call[0], 40, rb);
    expect_release(ub.call[1], b);
    EXPECT_EQ(std::memcmp(ra, rb, 40), 0);

    // A null block: an allocation of the product.
    clear_log();
    void *fresh = _reallocarray_r(nullptr, nullptr, 3, 7);
    ASSERT_NE(fresh, nullptr);
    const UserCalls uf = user_calls();
    ASSERT_EQ(uf.count, 1u);
    expect_alloc(uf.call[0], 21, fresh);

    _free_r(nullptr, ra);
    _free_r(nullptr, rb);
    _free_r(nullptr, fresh);
}

// A block the bridge did not hand out: null, no platform call, the block
// untouched.
TEST_F(HeapBridge, ReallocOfAnUnknownBlockIsRefusedAndLeavesItAlone) {
    void *direct = kAPI_Malloc(32);  // not recorded
    void *freed = _malloc_r(nullptr, 32);
    ASSERT_NE(direct, nullptr);
    ASSERT_NE(freed, nullptr);
    kAPI_Free(freed);  // forgotten as it is released
    heap_test::fill(direct, 32, 9);
    unsigned char local[16];
    heap_test::fill(local, sizeof local, 5);

    clear_log();
    EXPECT_EQ(_realloc_r(nullptr, direct, 64), nullptr);
    EXPECT_EQ(_realloc_r(nullptr, direct, 8), nullptr);
    EXPECT_EQ(_reallocarray_r(nullptr, direct, 2, 8), nullptr);
    EXPECT_EQ(_realloc_r(nullptr, freed, 16), nullptr);
    EXPECT_EQ(_realloc_r(nullptr, local, 16), nullptr);
    EXPECT_EQ(g_fake.calls, 0u);
    EXPECT_TRUE(holds(direct, 32, 9));
    EXPECT_TRUE(holds(local, sizeof local, 5));
    kAPI_Free(direct);
}

// Blocks from the hooks may be released with kAPI_Free and blocks from
// kAPI_Malloc with free: both end at OsaMemFree.
TEST_F(HeapBridge, EitherReleaseWorksForEitherBlock) {
    void *from_hook = _malloc_r(nullptr, 8);
    void *from_wrapper = kAPI_Malloc(8);
    ASSERT_NE(from_hook, nullptr);
    ASSERT_NE(from_wrapper, nullptr);
    clear_log();
    kAPI_Free(from_hook);
    _free_r(nullptr, from_wrapper);
    const UserCalls u = user_calls();
    ASSERT_EQ(u.count, 2u);
    expect_release(u.call[0], from_hook);
    expect_release(u.call[1], from_wrapper);
    EXPECT_EQ(g_fake.user_live, 0);
}

// ---- count products and sizes beyond the platform's request ----

struct OverflowCase {
    size_t number;
    size_t size;
};

const OverflowCase kOverflows[] = {
    {kMax, 2},
    {2, kMax},
    {kMax / 2 + 1, 2},
    {(kMax >> (sizeof(size_t) * 4)) + 1, (kMax >> (sizeof(size_t) * 4)) + 1},  // 2^(w/2) squared
    {kMax, kMax},
};

TEST_F(HeapBridge, OverflowingProductsAreRefusedWithoutAPlatformCall) {
    void *p = _malloc_r(nullptr, 16);
    ASSERT_NE(p, nullptr);
    heap_test::fill(p, 16, 4);
    clear_log();
    for (const OverflowCase &c : kOverflows) {
        EXPECT_EQ(_calloc_r(nullptr, c.number, c.size), nullptr) << c.number << " x " << c.size;
        EXPECT_EQ(_reallocarray_r(nullptr, p, c.number, c.size), nullptr) << c.number << " x " << c.size;
        EXPECT_EQ(_reallocarray_r(nullptr, nullptr, c.number, c.size), nullptr) << c.number << " x " << c.size;
    }
    EXPECT_EQ(g_fake.calls, 0u);
    EXPECT_TRUE(holds(p, 16, 4));
    _free_r(nullptr, p);
}

// The largest products that do not overflow still reach the platform.
TEST_F(HeapBridge, ProductsJustBelowOverflowReachThePlatform) {
    g_fake.refuse_all = true;  // nothing that large is granted
    EXPECT_EQ(_calloc_r(nullptr, 1, 0xFFFFFFFFu), nullptr);
    EXPECT_EQ(_calloc_r(nullptr, 0xFFFFu, 0x10001u), nullptr);
    EXPECT_EQ(_calloc_r(nullptr, 0, kMax), nullptr);
    ASSERT_EQ(g_fake.logged, 3u);
    expect_alloc(g_fake.log[0], 0xFFFFFFFFu, nullptr);
    expect_alloc(g_fake.log[1], 0xFFFFFFFFu, nullptr);
    expect_alloc(g_fake.log[2], 0, nullptr);
}

// Where size_t is wider than the platform's 32-bit request, a larger size
// is refused instead of being cut down to its low 32 bits.
TEST_F(HeapBridge, SizesBeyondThirtyTwoBitsAreRefused) {
    if (sizeof(size_t) <= sizeof(UINT32)) GTEST_SKIP() << "size_t is 32 bits here";
    const size_t wide = (static_cast<size_t>(1) << 31) * 2 + 24;  // 2^32 + 24
    void *p = _malloc_r(nullptr, 16);
    ASSERT_NE(p, nullptr);
    clear_log();
    EXPECT_EQ(_malloc_r(nullptr, wide), nullptr);
    EXPECT_EQ(_calloc_r(nullptr, wide, 1), nullptr);
    EXPECT_EQ(_realloc_r(nullptr, p, wide), nullptr);
    EXPECT_EQ(_reallocarray_r(nullptr, p, 1, wide), nullptr);
    EXPECT_EQ(g_fake.calls, 0u);
    _free_r(nullptr, p);
}

// ---- when the sizes cannot grow ----

// The platform refuses the bridge's own storage: blocks are handed out
// until the sizes are full, then the allocation that needs more room fails
// cleanly (its block released, nothing leaked), a realloc keeps its block,
// and everything works again once the platform has room.
TEST_F(HeapBridge, AllocationFailsCleanlyWhenTheSizesCannotGrow) {
    constexpr unsigned kLimit = 200000;
    static void *held[kLimit];
    g_fake.refuse_own = true;

    unsigned n = 0;
    void *p = nullptr;
    for (; n < kLimit; ++n) {
        clear_log();
        p = _malloc_r(nullptr, 24);
        if (p == nullptr) break;
        held[n] = p;
    }
    ASSERT_EQ(p, nullptr) << "the sizes never filled up";
    ASSERT_GT(n, 0u);
    // The block was granted, the storage for its size refused, the block
    // released.
    const UserCalls u = user_calls();
    ASSERT_EQ(u.count, 2u);
    ASSERT_NE(u.call[0].block, nullptr);
    expect_alloc(u.call[0], 24, u.call[0].block);
    expect_release(u.call[1], u.call[0].block);
    bool storage_refused = false;
    for (unsigned i = 0; i < g_fake.logged; ++i)
        storage_refused |= g_fake.log[i].op == Op::alloc && g_fake.log[i].size >= heap_test::kOwnStorageMin &&
                           g_fake.log[i].block == nullptr;
    EXPECT_TRUE(storage_refused);
    EXPECT_EQ(g_fake.user_live, static_cast<long>(n));

    // calloc and realloc fail the same way and keep what they had.
    heap_test::fill(held[0], 24, 2);
    EXPECT_EQ(_calloc_r(nullptr, 2, 12), nullptr);
    EXPECT_EQ(_realloc_r(nullptr, held[0], 48), nullptr);
    EXPECT_TRUE(holds(held[0], 24, 2));
    EXPECT_EQ(g_fake.user_live, static_cast<long>(n));

    // Room again.
    g_fake.refuse_own = false;
    void *more = _realloc_r(nullptr, held[0], 48);
    ASSERT_NE(more, nullptr);
    EXPECT_TRUE(holds(more, 24, 2));
    held[0] = more;
    for (unsigned i = 0; i < n; ++i) _free_r(nullptr, held[i]);
    EXPECT_EQ(g_fake.user_live, 0);
}

// Growing takes the bridge's storage from the platform heap, and the
// storage a resize leaves behind goes back to it.
TEST_F(HeapBridge, TheSizesLiveOnThePlatformHeap) {
    constexpr unsigned kBlocks = 20000;
    static void *held[kBlocks];
    for (unsigned i = 0; i < kBlocks; ++i) {
        held[i] = _malloc_r(nullptr, 8);
        ASSERT_NE(held[i], nullptr);
    }
    for (unsigned i = 0; i < kBlocks; ++i) {
        void *p = _malloc_r(nullptr, 8);  // inserts finish any resize under way
        ASSERT_NE(p, nullptr);
        _free_r(nullptr, p);
    }
    EXPECT_GT(g_fake.own_taken, 0u);
    unsigned live_own = 0;
    for (const auto &o : g_fake.own) live_own += o.block != nullptr;
    EXPECT_EQ(live_own, 1u) << "one table once the resizes are done";
    const double per_block = static_cast<double>(g_fake.own_bytes()) / kBlocks;
    // 8-byte entries on a 32-bit core, 16 on a 64-bit host.
    EXPECT_LE(per_block, sizeof(void *) == 4 ? 12.0 : 24.0);
    for (unsigned i = 0; i < kBlocks; ++i) _free_r(nullptr, held[i]);
    EXPECT_EQ(g_fake.user_live, 0);
}

}  // namespace

namespace {

// When most blocks are released, the bridge's storage shrinks back as new
// blocks are allocated, and what it gives up goes back to the platform.
TEST_F(HeapBridge, TheSizesShrinkAfterTheCountFalls) {
    constexpr unsigned kBlocks = 20000;
    constexpr unsigned kKept = 100;
    static void *held[kBlocks];
    for (unsigned i = 0; i < kBlocks; ++i) {
        held[i] = _malloc_r(nullptr, 8);
        ASSERT_NE(held[i], nullptr);
    }
    const uint64_t peak = g_fake.own_bytes();
    ASSERT_GT(peak, 0u);
    for (unsigned i = kKept; i < kBlocks; ++i) _free_r(nullptr, held[i]);
    for (unsigned i = 0; i < kBlocks; ++i) _free_r(nullptr, _malloc_r(nullptr, 8));
    EXPECT_LT(g_fake.own_bytes(), peak / 10);
    unsigned live_own = 0;
    for (const auto &o : g_fake.own) live_own += o.block != nullptr;
    EXPECT_EQ(live_own, 1u);
    for (unsigned i = 0; i < kKept; ++i) {
        void *p = _realloc_r(nullptr, held[i], 16);  // still known after every resize
        ASSERT_NE(p, nullptr) << i;
        _free_r(nullptr, p);
    }
    EXPECT_EQ(g_fake.user_live, 0);
}

}  // namespace
