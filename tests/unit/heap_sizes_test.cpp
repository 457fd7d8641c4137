// The block-size table of the heap bridge on its own: colliding addresses,
// wrap-around, saturated overflow counts, and resizes that move entries a
// few buckets at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <random>
#include <vector>

#include "block_sizes.h"

namespace {

using kavron::BlockSizes;
using kavron::SizeTable;

// Storage for tables, from the test program's heap.
struct Storage {
    std::vector<void *> held;
    void *take(uint32_t buckets) {
        void *p = std::malloc(SizeTable::bytes_for(buckets));
        held.push_back(p);
        return p;
    }
    void give_back(void *p) {
        if (p == nullptr) return;
        for (auto &h : held)
            if (h == p) h = nullptr;
        std::free(p);
    }
    ~Storage() {
        for (void *p : held) std::free(p);
    }
};

// Distinct, 8-byte aligned, nonzero addresses whose home bucket in `t` is
// `bucket`.
std::vector<uintptr_t> homed_at(const SizeTable &t, uint32_t bucket, unsigned count, uintptr_t from = 0x1000) {
    std::vector<uintptr_t> keys;
    for (uintptr_t a = from; keys.size() < count; a += 8)
        if (t.home(a) == bucket) keys.push_back(a);
    return keys;
}

uint32_t size_for(uintptr_t key) { return static_cast<uint32_t>(key * 3 + 1); }

// The size recorded for `block`, or -1 when it has none.
template <typename Table>
int64_t size_in(const Table &t, uintptr_t block) {
    uint32_t size;
    return t.find(block, &size) ? static_cast<int64_t>(size) : -1;
}

class SizeTableTest : public ::testing::Test {
protected:
    SizeTable table(uint32_t buckets) {
        SizeTable t{};
        t.attach(storage_.take(buckets), buckets);
        return t;
    }
    Storage storage_;
};

// Entries that collide spill into the following buckets, past the last one
// to the first; every one stays findable, and erasing some of them (in any
// order) keeps the others findable and leaves the erased ones unfound.
TEST_F(SizeTableTest, CollidingEntriesWrapAroundAndSurviveErasure) {
    SizeTable t = table(4);
    const std::vector<uintptr_t> last = homed_at(t, 3, 20);  // 8 in bucket 3, then 0, 1
    const std::vector<uintptr_t> first = homed_at(t, 0, 6);  // bucket 0, already partly taken
    for (uintptr_t k : last) t.insert(k, size_for(k));
    for (uintptr_t k : first) t.insert(k, size_for(k));
    ASSERT_EQ(t.live, 26u);

    std::vector<uintptr_t> all = last;
    all.insert(all.end(), first.begin(), first.end());
    for (uintptr_t k : all) EXPECT_EQ(size_in(t, k), size_for(k)) << k;
    EXPECT_EQ(size_in(t, 0x8), -1);

    // Erase every third entry, first the ones that spilled furthest.
    std::vector<uintptr_t> erased, kept;
    for (size_t i = 0; i < all.size(); ++i) (i % 3 == 0 ? erased : kept).push_back(all[all.size() - 1 - i]);
    for (uintptr_t k : erased) ASSERT_TRUE(t.erase(k)) << k;
    EXPECT_EQ(t.live, kept.size());
    for (uintptr_t k : erased) EXPECT_EQ(size_in(t, k), -1) << k;
    for (uintptr_t k : kept) EXPECT_EQ(size_in(t, k), size_for(k)) << k;

    // Everything out: the table is as new, with no overflow left behind.
    for (uintptr_t k : kept) ASSERT_TRUE(t.erase(k)) << k;
    EXPECT_EQ(t.live, 0u);
    for (uint32_t b = 0; b < 4; ++b) {
        EXPECT_EQ(t.state[b].used, 0u) << b;
        EXPECT_EQ(t.state[b].overflow, 0u) << b;
    }
}

// An overflow count that reaches its ceiling stays there; searches still
// find everything and miss what is gone.
TEST_F(SizeTableTest, SaturatedOverflowCountsKeepSearchesRight) {
    SizeTable t = table(64);
    const std::vector<uintptr_t> keys = homed_at(t, 0, 300);
    for (uintptr_t k : keys) t.insert(k, size_for(k));
    EXPECT_EQ(t.state[0].overflow, 0xFF);
    for (uintptr_t k : keys) ASSERT_EQ(size_in(t, k), size_for(k)) << k;
    for (size_t i = 0; i < keys.size(); i += 2) ASSERT_TRUE(t.erase(keys[i])) << i;
    for (size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(size_in(t, keys[i]), i % 2 == 0 ? -1 : int64_t{size_for(keys[i])}) << i;
    const std::vector<uintptr_t> more = homed_at(t, 0, 150, keys.back() + 8);
    for (uintptr_t k : more) t.insert(k, 1);
    for (uintptr_t k : more) ASSERT_EQ(size_in(t, k), 1) << k;
    EXPECT_EQ(t.live, 300u);
}

// Random inserts and erases over few buckets with crowded homes, against
// a map.
TEST_F(SizeTableTest, RandomInsertsAndErasesMatchAMap) {
    SizeTable t = table(16);
    std::vector<uintptr_t> pool;
    for (uint32_t b : {0u, 1u, 7u, 15u}) {
        const std::vector<uintptr_t> k = homed_at(t, b, 40, 0x4000 + b * 0x10000);
        pool.insert(pool.end(), k.begin(), k.end());
    }
    std::map<uintptr_t, uint32_t> model;
    std::mt19937 rng(11);
    for (int step = 0; step < 20000; ++step) {
        const uintptr_t k = pool[rng() % pool.size()];
        const auto it = model.find(k);
        if (it != model.end()) {
            ASSERT_TRUE(t.erase(k)) << step;
            model.erase(it);
        } else if (model.size() < 120) {
            const uint32_t size = static_cast<uint32_t>(rng());
            t.insert(k, size);
            model[k] = size;
        }
        if (step % 97 == 0) {
            ASSERT_EQ(t.live, model.size());
            for (uintptr_t q : pool) {
                const auto m = model.find(q);
                ASSERT_EQ(size_in(t, q), m == model.end() ? -1 : int64_t{m->second}) << "step " << step;
            }
        }
    }
}

// ---- BlockSizes: resizing ----

// Drives BlockSizes the way the bridge does, with storage from this
// program, and watches what it holds.
class Driver {
public:
    ~Driver() {
        storage_.give_back(sizes_.current.storage());
        storage_.give_back(sizes_.old.storage());
    }

    void put(uintptr_t key, uint32_t size) {
        storage_.give_back(sizes_.step());
        if (sizes_.resizing() && !sizes_.fits_another()) {
            ++forced_finishes;
            storage_.give_back(sizes_.finish());
        }
        uint32_t wanted = sizes_.wanted_buckets();
        if (!sizes_.fits_another()) {
            storage_.give_back(sizes_.install(storage_.take(wanted), wanted));
            ++resizes;
            wanted = 0;
        }
        sizes_.put(key, size);
        if (wanted != 0) {
            storage_.give_back(sizes_.install(storage_.take(wanted), wanted));
            ++resizes;
        }
    }

    bool forget(uintptr_t key) { return sizes_.forget(key); }

    const BlockSizes &sizes() const { return sizes_; }

    unsigned forced_finishes = 0;
    unsigned resizes = 0;

private:
    BlockSizes sizes_{};
    Storage storage_;
};

uintptr_t key(unsigned i) { return 0x10000 + static_cast<uintptr_t>(i) * 24; }

void expect_all(const BlockSizes &s, unsigned from, unsigned to) {
    for (unsigned i = from; i < to; ++i) ASSERT_EQ(size_in(s, key(i)), i) << i;
}

// The bridge's memory goal: 12 bytes per live block on the module while the
// count grows (entries are twice as wide where addresses are 64 bits).
const double kGrowingBytes = sizeof(uintptr_t) == 4 ? 12.0 : 24.0;

TEST(BlockSizesTest, GrowsInStepsWithinTheMemoryGoal) {
    Driver d;
    constexpr unsigned kCount = 60000;
    double worst = 0;
    for (unsigned i = 0; i < kCount; ++i) {
        d.put(key(i), i);
        const BlockSizes &s = d.sizes();
        if (!s.resizing() && s.live() >= 1000) {
            const double per = static_cast<double>(s.bytes()) / s.live();
            if (per > worst) worst = per;
        }
        if (i % 5000 == 0) expect_all(s, 0, i + 1);
    }
    expect_all(d.sizes(), 0, kCount);
    EXPECT_EQ(d.sizes().live(), kCount);
    EXPECT_LE(worst, kGrowingBytes);
    EXPECT_EQ(d.forced_finishes, 0u) << "a resize was still moving entries when the table filled";
    EXPECT_GT(d.resizes, 10u);
}

// Entries are found while a resize is halfway, and erased from whichever
// table holds them.
TEST(BlockSizesTest, EntriesStayReachableWhileAResizeMovesThem) {
    Driver d;
    unsigned i = 0;
    while (!d.sizes().resizing() || d.sizes().live() < 500) d.put(key(i), i), ++i;
    const unsigned n = i;
    ASSERT_GT(d.sizes().old.live, 0u);
    expect_all(d.sizes(), 0, n);
    // Forget every other one, wherever it is.
    for (unsigned j = 0; j < n; j += 2) EXPECT_TRUE(d.forget(key(j))) << j;
    for (unsigned j = 0; j < n; ++j) EXPECT_EQ(size_in(d.sizes(), key(j)), j % 2 == 0 ? -1 : int64_t{j}) << j;
    EXPECT_FALSE(d.forget(key(0)));
    EXPECT_EQ(d.sizes().live(), n / 2);
    // A second put of a known block updates it, wherever it is.
    d.put(key(1), 99);
    EXPECT_EQ(size_in(d.sizes(), key(1)), 99);
    EXPECT_EQ(d.sizes().live(), n / 2);
}

// Falling counts shrink the table, as the bridge resizes only on insert:
// step by step while blocks are recorded, until it is at least half full
// again; rising again grows it.  No resize has to finish in one go, even
// from a nearly empty table.
TEST(BlockSizesTest, ShrinksWhenTheCountFalls) {
    Driver d;
    constexpr unsigned kCount = 40000;
    for (unsigned i = 0; i < kCount; ++i) d.put(key(i), i);
    const uint64_t full_bytes = d.sizes().bytes();

    // Release 9 of 10 blocks, allocating one now and then.
    unsigned next = kCount;
    for (unsigned i = 0; i < kCount; ++i) {
        if (i % 10 == 0) continue;
        ASSERT_TRUE(d.forget(key(i)));
        if (i % 7 == 0) {
            d.put(key(next), next);
            ++next;
        }
    }
    // Steady allocation and release until the table has settled.
    const uintptr_t churn = key(10 * kCount);
    for (unsigned k = 0; k < 100000 && (d.sizes().resizing() || d.sizes().wanted_buckets() != 0); ++k) {
        d.put(churn, 1);
        d.forget(churn);
    }
    const BlockSizes &s = d.sizes();
    ASSERT_FALSE(s.resizing());
    EXPECT_LT(s.bytes(), full_bytes / 4);
    EXPECT_LE(static_cast<double>(s.bytes()) / s.live(), 1.5 * kGrowingBytes) << "at least half full";
    for (unsigned i = 0; i < kCount; i += 10) ASSERT_EQ(size_in(s, key(i)), i) << i;
    expect_all(s, kCount, next);

    // Down to nothing and up again.
    for (unsigned i = 0; i < next; ++i) d.forget(key(i));
    EXPECT_EQ(s.live(), 0u);
    for (unsigned i = 0; i < 3000; ++i) d.put(key(i), i);
    expect_all(s, 0, 3000);
    EXPECT_EQ(d.forced_finishes, 0u);
}

// Counts that swing around a resize threshold do not resize on every
// operation.
TEST(BlockSizesTest, SwingingCountsDoNotResizeEveryTime) {
    Driver d;
    for (unsigned i = 0; i < 10000; ++i) d.put(key(i), i);
    while (d.sizes().resizing()) d.put(key(0), 0);
    const unsigned before = d.resizes;
    for (unsigned round = 0; round < 200; ++round) {
        for (unsigned i = 0; i < 50; ++i) d.put(key(20000 + i), i);
        for (unsigned i = 0; i < 50; ++i) d.forget(key(20000 + i));
    }
    EXPECT_LE(d.resizes - before, 1u);
}

}  // namespace
