// Block sizes for realloc: the platform heap does not report a block's size,
// so the heap bridge keeps one entry per block it hands out.
//
// A table of buckets of eight entries {block address, size}; a block's home
// bucket comes from its address.  When the home bucket is full the entry
// goes to the next bucket that has room (wrapping around), and every full
// bucket passed on the way counts it in its overflow byte.  A search stops
// at the first bucket whose overflow byte is zero, so a miss usually costs
// one bucket, and an erase needs no tombstones: it only lowers the overflow
// bytes along the entry's path.  A byte that reaches 255 stays there (the
// searches through it just go on to the next bucket).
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

struct SizeEntry {
    uintptr_t block;  // 0: a free entry
    uint32_t size;
};

// The hash: Fibonacci multiplication, whose high bits depend on every bit
// of the address; fastrange then maps those high bits to a bucket.
inline uint32_t block_hash(uintptr_t block) {
    if (sizeof(uintptr_t) == 4) return static_cast<uint32_t>(block) * 0x9E3779B1u;
    return static_cast<uint32_t>((static_cast<uint64_t>(block) * 0x9E3779B97F4A7C15ull) >> 32);
}

// One table over a single block of storage: `buckets` * 8 entries, then one
// overflow byte per bucket.
struct SizeTable {
    SizeEntry *entries;
    uint8_t *overflow;
    uint32_t buckets;
    uint32_t live;

    // Bytes of storage for `buckets` buckets; 0 when that does not fit the
    // platform heap's 32-bit request.
    static uint32_t bytes_for(uint32_t buckets) {
        const uint64_t bytes = static_cast<uint64_t>(buckets) * (kBucketEntries * sizeof(SizeEntry) + 1);
        return bytes > 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(bytes);
    }

    void attach(void *storage, uint32_t n) {
        memset(storage, 0, bytes_for(n));
        entries = static_cast<SizeEntry *>(storage);
        overflow = reinterpret_cast<uint8_t *>(entries + static_cast<size_t>(n) * kBucketEntries);
        buckets = n;
        live = 0;
    }

    void *storage() const { return entries; }

    uint32_t home(uintptr_t block) const {
        return static_cast<uint32_t>((static_cast<uint64_t>(block_hash(block)) * buckets) >> 32);
    }

    uint32_t next(uint32_t b) const { return b + 1 == buckets ? 0 : b + 1; }

    SizeEntry *bucket(uint32_t b) const { return entries + static_cast<size_t>(b) * kBucketEntries; }

    SizeEntry *find(uintptr_t block) const {
        if (buckets == 0) return nullptr;
        uint32_t b = home(block);
        for (uint32_t visited = 0; visited < buckets; ++visited, b = next(b)) {
            SizeEntry *e = bucket(b);
            for (uint32_t i = 0; i < kBucketEntries; ++i)
                if (e[i].block == block) return &e[i];
            if (overflow[b] == 0) return nullptr;
        }
        return nullptr;
    }

    // Adds an entry for a block that has none; the table must have a free
    // entry (live < 8 * buckets).
    void insert(uintptr_t block, uint32_t size) {
        uint32_t b = home(block);
        for (;;) {
            SizeEntry *e = bucket(b);
            for (uint32_t i = 0; i < kBucketEntries; ++i) {
                if (e[i].block == 0) {
                    e[i].block = block;
                    e[i].size = size;
                    ++live;
                    return;
                }
            }
            if (overflow[b] != 0xFF) ++overflow[b];
            b = next(b);
        }
    }

    // Removes the entry `e` of this table.
    void erase(SizeEntry *e) {
        const uint32_t at = static_cast<uint32_t>((e - entries) / kBucketEntries);
        for (uint32_t b = home(e->block); b != at; b = next(b))
            if (overflow[b] != 0xFF) --overflow[b];
        e->block = 0;
        e->size = 0;
        --live;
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
// current reaches 7/8.  Growing from n entries (7/8 of old) to 7/10:
// current has 5/4 of old's buckets and room for n/4 = 7/10 * old's buckets
// more entries; the move needs 1/2 * old's buckets inserts.  Shrinking from
// old's B buckets (fewer than 4B entries) to C >= B/2 buckets at 7/10, or
// to B/2: current has room for at least 7/10 * B more entries; the move
// needs B/2 inserts.  So a resize never has to finish in one go (the bridge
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
    bool fits_another() const { return static_cast<uint64_t>(live()) + 1 <= static_cast<uint64_t>(current.buckets) * 7; }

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

    const SizeEntry *find(uintptr_t block) const {
        const SizeEntry *e = current.find(block);
        return e != nullptr ? e : old.find(block);
    }

    // Records `size` for `block`, replacing an earlier entry of the same
    // block; the current table must have room (fits_another()).
    void put(uintptr_t block, uint32_t size) {
        SizeEntry *e = current.find(block);
        if (e == nullptr) e = old.find(block);
        if (e != nullptr) {
            e->size = size;
            return;
        }
        current.insert(block, size);
    }

    // Forgets `block`; false when it had no entry.
    bool forget(uintptr_t block) {
        SizeEntry *e = current.find(block);
        if (e != nullptr) {
            current.erase(e);
            return true;
        }
        e = old.find(block);
        if (e == nullptr) return false;
        old.erase(e);
        return true;
    }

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
            SizeEntry *e = old.bucket(moved);
            for (uint32_t i = 0; i < kBucketEntries; ++i) {
                if (e[i].block != 0) {
                    const SizeEntry entry = e[i];
                    old.erase(&e[i]);
                    current.insert(entry.block, entry.size);
                }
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
