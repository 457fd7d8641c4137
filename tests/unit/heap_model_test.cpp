// A long random sequence of allocations, reallocations and releases through
// the hooks, with refusals from the platform now and then, checked after
// every step against a model of what each live block holds.
#include <cstdint>
#include <random>

#include "heap_fixture.h"

namespace {

using heap_test::g_fake;
using heap_test::HeapBridge;
using heap_test::holds;
using heap_test::platform_size;

// One slot of the model: a null `block` marks an empty slot, and `Live{}` is how a slot is emptied
// again.
struct Live {
    void *block;
    size_t size;
    unsigned seed;  // the block holds fill(seed) over its first `size` bytes
};

// At most 96 blocks are live from the model at once, so picks land on occupied and empty slots
// alike.
constexpr unsigned kSlotCount = 96;
constexpr unsigned kSteps = 20000;

class Model {
public:
    explicit Model(std::uint32_t seed) : rng_(seed) {}

    // Live blocks are checked every 256 steps and once more at the end, then released, so the
    // test's leak check sees the count it started from.
    void run() {
        for (unsigned step = 0; step < kSteps; ++step) {
            one_step(step);
            // An ASSERT that fails inside `one_step` or `store` returns only from that helper, so
            // the loop has to ask whether a fatal failure happened and stop.
            if (::testing::Test::HasFatalFailure()) return;
            if (step % 256 == 0) check_all(step);
        }
        check_all(kSteps);
        for (Live &l : slot_)
            if (l.block != nullptr) release(l);
    }

private:
    // Uniform over 0 to n - 1; `n` must be nonzero.
    unsigned pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng_); }

    // One pick in eight gives 0, one gives 1 to 7, and six give 0 to 399, so empty and tiny
    // requests come up often.
    size_t any_size() {
        switch (pick(8)) {
            case 0: return 0;
            case 1: return 1 + pick(7);
            default: return pick(400);
        }
    }

    // Each release goes through one of the two routes at random, so both are exercised on every
    // kind of block.
    void release(Live &l) {
        if (pick(2) == 0)
            _free_r(nullptr, l.block);
        else
            kAPI_Free(l.block);
        l = Live{};
    }

    // The block `b` now holds `size` bytes of `seed` for the model.
    void store(Live &l, void *b, size_t size, unsigned seed) {
        // A failure here returns before the slot is updated.
        ASSERT_EQ(platform_size(b), size) << "the platform was asked for another size";
        l = Live{b, size, seed};
    }

    // Refusal is switched on for about one call in twenty and cleared right after the call, before
    // any ASSERT can return with it still on.
    void one_step(unsigned step) {
        Live &l = slot_[pick(kSlotCount)];
        const bool refuse = pick(20) == 0;
        g_fake.refuse_all = refuse;
        // `step + 1` differs from every earlier step, so a block left holding stale bytes fails
        // `holds`.
        const unsigned seed = step + 1;
        const size_t size = any_size();
        if (l.block == nullptr) {
            void *b = nullptr;
            size_t got = size;
            switch (pick(3)) {
                case 0: b = _malloc_r(nullptr, size); break;
                case 1: {
                    const size_t n = 1 + pick(8);
                    // Sizes under 8 give zero-sized elements; for example size 100 and n = 3 ask
                    // for 3 elements of 12, so 36 bytes.
                    got = n * (size / 8);
                    b = _calloc_r(nullptr, n, size / 8);
                    if (b != nullptr) {
                        const unsigned char *c = static_cast<const unsigned char *>(b);
                        for (size_t i = 0; i < got; ++i) ASSERT_EQ(c[i], 0u) << "calloc byte " << i;
                    }
                    break;
                }
                default: b = _realloc_r(nullptr, nullptr, size); break;
            }
            g_fake.refuse_all = false;
            // A block comes back exactly when the platform was not refused.
            ASSERT_EQ(b == nullptr, refuse) << "step " << step;
            if (b == nullptr) return;
            heap_test::fill(b, got, seed);
            store(l, b, got, seed);
            return;
        }
        // A live slot is released one time in three and resized two times in three.
        switch (pick(3)) {
            case 0:
                g_fake.refuse_all = false;
                release(l);
                return;
            default: {
                size_t want = size;
                void *b;
                if (pick(2) == 0) {
                    b = _realloc_r(nullptr, l.block, want);
                } else {
                    const size_t n = 1 + pick(4);
                    // For example size 100 and n = 3 give 25 per element, so 75 bytes are wanted.
                    want = n * (size / 4);
                    b = _reallocarray_r(nullptr, l.block, n, size / 4);
                }
                g_fake.refuse_all = false;
                ASSERT_EQ(b == nullptr, refuse) << "step " << step;
                if (b == nullptr) {
                    // A refused resize must leave the old block in place with its old bytes.
                    ASSERT_TRUE(holds(l.block, l.size, l.seed)) << "refused realloc changed the block, step " << step;
                    return;
                }
                // A successful resize is expected to move the block every time.
                ASSERT_NE(b, l.block);
                // Only the shorter of the two lengths carries over; old 50 and want 20 check 20
                // bytes.
                const size_t kept = l.size < want ? l.size : want;
                ASSERT_TRUE(holds(b, kept, l.seed)) << "realloc lost data, step " << step;
                heap_test::fill(b, want, seed);
                store(l, b, want, seed);
            }
        }
    }

    // Besides the contents, the platform's user block count, minus its count at start, must equal
    // the model's live slots.
    void check_all(unsigned step) {
        long live = 0;
        for (const Live &l : slot_) {
            if (l.block == nullptr) continue;
            ++live;
            ASSERT_TRUE(holds(l.block, l.size, l.seed)) << "a block changed behind the model, step " << step;
        }
        ASSERT_EQ(g_fake.user_live - start_live_, live) << "step " << step;
    }

public:
    long start_live_ = 0;

private:
    std::mt19937 rng_;
    Live slot_[kSlotCount] = {};
};

// Each of three seeds gets a fresh model by assignment, and its starting count is taken before it
// runs.
TEST_F(HeapBridge, RandomSequenceMatchesTheModel) {
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        static Model model(0);
        model = Model(seed);
        model.start_live_ = g_fake.user_live;
        model.run();
        ASSERT_EQ(g_fake.user_live, model.start_live_) << "blocks leaked";
    }
}

// The same with the bridge's own storage refused for stretches: whatever
// could not be recorded was refused and released, nothing else changed.
TEST_F(HeapBridge, RandomSequenceSurvivesRefusedStorage) {
    // Even rounds refuse the bridge's own storage, so some allocations fail and are skipped.
    std::mt19937 rng(7);
    constexpr unsigned kHeld = 3000;
    static void *held[kHeld];
    static size_t held_size[kHeld];
    unsigned n = 0;
    for (unsigned round = 0; round < 6; ++round) {
        g_fake.refuse_own = round % 2 == 0;
        // Up to 500 allocations per round, never more than `held` can keep.
        for (unsigned i = 0; i < 500 && n < kHeld; ++i) {
            const size_t size = rng() % 64;
            void *b = _malloc_r(nullptr, size);
            if (b == nullptr) continue;  // the sizes were full
            heap_test::fill(b, size, n);
            held[n] = b;
            held_size[n] = size;
            ++n;
        }
        // The platform's count equals the blocks kept, so each allocation that failed left nothing
        // behind.
        ASSERT_EQ(g_fake.user_live, static_cast<long>(n));
        for (unsigned i = 0; i < n; ++i) ASSERT_TRUE(holds(held[i], held_size[i], i)) << i;
        // Grow every tenth block; a refusal keeps it.
        for (unsigned i = round % 10; i < n; i += 10) {
            // The start offset `round % 10` picks a different tenth of the blocks each round.
            void *b = _realloc_r(nullptr, held[i], held_size[i] + 16);
            if (b == nullptr) {
                ASSERT_TRUE(holds(held[i], held_size[i], i));
                continue;
            }
            ASSERT_TRUE(holds(b, held_size[i], i));
            heap_test::fill(b, held_size[i] + 16, i);
            held[i] = b;
            held_size[i] += 16;
        }
        ASSERT_EQ(g_fake.user_live, static_cast<long>(n));
    }
    g_fake.refuse_own = false;
    for (unsigned i = 0; i < n; ++i) _free_r(nullptr, held[i]);
    // Every block was freed, so none may remain.
    EXPECT_EQ(g_fake.user_live, 0);
}

}  // namespace
