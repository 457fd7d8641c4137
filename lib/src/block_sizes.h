// Block sizes for realloc: the platform heap does not report a block's size,
// so the heap bridge keeps one entry per block it hands out.
//
// A table of buckets of eight entries {block address, size}.  A bucket's
// eight addresses lie side by side, so that a search compares them all in
// one cache line without a branch per entry, and its entries are kept
// together at its front with a count, so that an insert needs no search for
// a free entry.  A block's home bucket comes from its address.  When
// the home bucket is full the entry goes to the next bucket that has room
// (wrapping around), and every full bucket passed on the way counts it in
// its overflow byte.  A search stops at the first bucket whose overflow byte
// is zero, so a miss usually costs one bucket, and an erase needs no
// tombstones: it lowers the overflow bytes along the entry's path and moves
// its bucket's last entry into the hole.  An overflow byte that reaches 255
// stays there (searches through it just go on to the next bucket).
//
// A resize does not move everything at once.  The new table becomes the
// current one, the previous table is kept as `old`, and every later insert
// first moves two of old's buckets across.  Searches look in both.  The
// thresholds are such that old is empty before current can need to grow
// again (see BlockSizes).
//
// Nothing here locks or allocates: the caller holds its lock around every
// member function and brings the storage for a table.  Everything has
// internal linkage; the binding unit includes this file once.
#ifndef KAVRON_BLOCK_SIZES_H
#define KAVRON_BLOCK_SIZES_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace kavron {
namespace {

constexpr uint32_t kBucketEntries = 8;

struct SizeBucket {
    uintptr_t block[kBucketEntries];  // entries 0 .. used-1 are in use
    uint32_t size[kBucketEntries];
};

struct BucketState {
    uint8_t used;      // entries in use
    uint8_t overflow;  // entries homed before this bucket and stored after it
};

// The hash: Fibonacci multiplication, whose high bits depend on every bit
// of the address; fastrange then maps those high bits to a bucket.
inline uint32_t block_hash(uintptr_t block) {
    if (sizeof(uintptr_t) == 4) return static_cast<uint32_t>(block) * 0x9E3779B1u;
    return static_cast<uint32_t>((static_cast<uint64_t>(block) * 0x9E3779B97F4A7C15ull) >> 32);
}

// Where an entry is.
struct SizeSlot {
    uint32_t bucket;
    uint32_t index;
};

// One table over a single block of storage: `buckets` buckets, then their
// states.
struct SizeTable {
    SizeBucket *bucket;
    BucketState *state;
    uint32_t buckets;
    uint32_t live;

    // Bytes of storage for `buckets` buckets; 0 when that does not fit the
    // platform heap's 32-bit request.
    static uint32_t bytes_for(uint32_t buckets) {
        const uint64_t bytes = static_cast<uint64_t>(buckets) * (sizeof(SizeBucket) + sizeof(BucketState));
        return bytes > 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(bytes);
    }

    void attach(void *storage, uint32_t n) {
        memset(storage, 0, bytes_for(n));
        bucket = static_cast<SizeBucket *>(storage);
        state = reinterpret_cast<BucketState *>(bucket + n);
        buckets = n;
        live = 0;
    }

    void *storage() const { return bucket; }

    uint32_t home(uintptr_t block) const {
        return static_cast<uint32_t>((static_cast<uint64_t>(block_hash(block)) * buckets) >> 32);
    }

    uint32_t next(uint32_t b) const { return b + 1 == buckets ? 0 : b + 1; }

    // Searches from `from`, the home bucket of `block`.
    bool locate(uintptr_t block, uint32_t from, SizeSlot *at) const {
        uint32_t b = from;
        for (uint32_t visited = 0; visited < buckets; ++visited, b = next(b)) {
            // All eight, without branches: free entries hold 0, never a block.
            const uintptr_t *k = bucket[b].block;
            uint32_t m = 0;
            for (uint32_t i = 0; i < kBucketEntries; ++i) m |= static_cast<uint32_t>(k[i] == block) << i;
            if (m != 0) {
                *at = SizeSlot{b, static_cast<uint32_t>(__builtin_ctz(m))};
                return true;
            }
            if (state[b].overflow == 0) return false;
        }
        return false;
    }

    bool locate(uintptr_t block, SizeSlot *at) const { return buckets != 0 && locate(block, home(block), at); }

    uint32_t &size_at(SizeSlot at) const { return bucket[at.bucket].size[at.index]; }

    // Adds an entry for a block that has none, from its home bucket `from`
    // on; the table must have a free entry.
    void insert(uintptr_t block, uint32_t size, uint32_t from) {
        uint32_t b = from;
        while (state[b].used == kBucketEntries) {
            if (state[b].overflow != 0xFF) ++state[b].overflow;
            b = next(b);
        }
        const uint32_t i = state[b].used++;
        bucket[b].block[i] = block;
        bucket[b].size[i] = size;
        ++live;
    }

    void insert(uintptr_t block, uint32_t size) { insert(block, size, home(block)); }

    // Removes the entry at `at`, whose block's home bucket is `from`.
    void erase(SizeSlot at, uint32_t from) {
        for (uint32_t b = from; b != at.bucket; b = next(b))
            if (state[b].overflow != 0xFF) --state[b].overflow;
        SizeBucket &k = bucket[at.bucket];
        const uint32_t last = --state[at.bucket].used;
        k.block[at.index] = k.block[last];
        k.size[at.index] = k.size[last];
        k.block[last] = 0;
        k.size[last] = 0;
        --live;
    }

    bool find(uintptr_t block, uint32_t *size) const {
        SizeSlot at;
        if (!locate(block, &at)) return false;
        *size = size_at(at);
        return true;
    }

    bool erase(uintptr_t block) {
        if (buckets == 0) return false;
        const uint32_t from = home(block);
        SizeSlot at;
        if (!locate(block, from, &at)) return false;
        erase(at, from);
        return true;
    }
};

// The entries of every block the bridge knows: the current table and,
// while a resize is under way, the previous one.  Zero-initialised storage
// is an empty, table-less state.
//
// Load: at most 7 entries per bucket of 8 (7/8).  A table that would pass
// that grows to hold the entries at 7/10.  An insert that finds the table
// below half full shrinks it to 7/10, but at most to half its buckets and
// never below kMinBuckets; erasing never resizes, so a table that emptied
// shrinks step by step as blocks are recorded again.
//
// Only inserts move old's buckets, two at a time, so old must empty before
// current reaches 7/8.  Old has B buckets; the move needs B/2 inserts.
// Growing from n = 7B entries to 7/10: current has 5/4 B buckets and room
// for n/4 = 7/4 B more entries.  Shrinking from fewer than 4B entries to
// the larger of 7/10 and B/2 buckets: current has room for more than 7/10 B
// more entries.  So a resize never has to finish in one go (the bridge
// still does, should it ever need to).
struct BlockSizes {
    static constexpr uint32_t kMinBuckets = 8;
    static constexpr uint32_t kMoveBuckets = 2;

    SizeTable current;
    SizeTable old;
    uint32_t moved;  // old's buckets 0 .. moved-1 are empty

    uint32_t live() const { return current.live + old.live; }
    bool resizing() const { return old.buckets != 0; }

    // Buckets that hold n entries at 7/10.
    static uint32_t buckets_for(uint32_t n) {
        const uint64_t b = (static_cast<uint64_t>(n) * 10 + 55) / 56;
        if (b < kMinBuckets) return kMinBuckets;
        return b > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(b);
    }

    // Whether one more entry fits the current table at 7/8.
    bool fits_another() const {
        return static_cast<uint64_t>(live()) + 1 <= static_cast<uint64_t>(current.buckets) * 7;
    }

    // The bucket count the table should move to before (grow) or after
    // (shrink) one more insert; 0 when it should stay.  While a resize is
    // under way only growth is asked for.
    uint32_t wanted_buckets() const {
        if (!fits_another()) return buckets_for(live() + 1);
        if (resizing() || current.buckets <= kMinBuckets) return 0;
        if (static_cast<uint64_t>(live()) + 1 >= static_cast<uint64_t>(current.buckets) * 4) return 0;
        uint32_t b = buckets_for(live() + 1);
        if (b < current.buckets / 2) b = current.buckets / 2;
        return b < current.buckets ? b : 0;
    }

    // Whether one more insert needs no resize: the common case.
    bool settled() const {
        return !resizing() && static_cast<uint64_t>(current.live) + 1 <= static_cast<uint64_t>(current.buckets) * 7 &&
               (current.buckets <= kMinBuckets ||
                   static_cast<uint64_t>(current.live) + 1 >= static_cast<uint64_t>(current.buckets) * 4);
    }

    bool find(uintptr_t block, uint32_t *size) const { return current.find(block, size) || old.find(block, size); }

    // Records `size` for `block`, replacing an earlier entry of the same
    // block; the current table must have room (fits_another()).
    void put(uintptr_t block, uint32_t size) {
        const uint32_t from = current.home(block);
        SizeSlot at;
        if (current.locate(block, from, &at)) {
            current.size_at(at) = size;
        } else if (resizing() && old.locate(block, &at)) {
            old.size_at(at) = size;
        } else {
            current.insert(block, size, from);
        }
    }

    // Forgets `block`; false when it had no entry.
    bool forget(uintptr_t block) { return current.erase(block) || old.erase(block); }

    // Makes `storage`, of `buckets` buckets, the current table and starts
    // moving the entries across.  No resize may be under way.  Returns the
    // storage that is no longer used (the previous table when it was
    // empty), for the caller to release.
    void *install(void *storage, uint32_t buckets) {
        old = current;
        moved = 0;
        current.attach(storage, buckets);
        if (old.live != 0) return nullptr;
        return retire_old();
    }

    // Moves up to `count` of old's buckets into the current table; returns
    // old's storage once it is empty, for the caller to release.
    void *move(uint32_t count) {
        if (!resizing()) return nullptr;
        for (; count != 0 && moved < old.buckets && old.live != 0; --count, ++moved) {
            while (old.state[moved].used != 0) {
                const SizeSlot last{moved, old.state[moved].used - 1u};
                const uintptr_t block = old.bucket[moved].block[last.index];
                const uint32_t size = old.size_at(last);
                old.erase(last, old.home(block));
                current.insert(block, size);
            }
        }
        if (old.live != 0) return nullptr;
        return retire_old();
    }

    void *step() { return move(kMoveBuckets); }
    void *finish() { return move(0xFFFFFFFFu); }

    // Bytes of storage held now.
    uint64_t bytes() const {
        return static_cast<uint64_t>(SizeTable::bytes_for(current.buckets)) + SizeTable::bytes_for(old.buckets);
    }

private:
    void *retire_old() {
        void *const storage = old.buckets != 0 ? old.storage() : nullptr;
        old = SizeTable{};
        moved = 0;
        return storage;
    }
};

}  // namespace
}  // namespace kavron

#endif  // KAVRON_BLOCK_SIZES_H
