// The heap bridge against direct calls of the platform heap, at 10, 10,000
// and 1,000,000 live blocks.  The platform heap is the host's malloc and
// free behind the table's heap slots; the interrupt mask slots are empty
// functions, as masking costs a few instructions on the core.
//
//   pair:    malloc + free of one 32-byte block (the bridge: _malloc_r and
//            _free_r; direct: OsaMemAlloc and OsaMemFree)
//   realloc: move a 32-byte block to a new 32-byte block (the bridge:
//            _realloc_r; direct: OsaMemAlloc, memcpy of 32 bytes, OsaMemFree)
//   churn:   release a random live block and allocate its replacement, so
//            that every operation lands somewhere else in the tables
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "api.h"

extern "C" {
struct _reent;
void *_malloc_r(struct _reent *, size_t);
void *_realloc_r(struct _reent *, void *, size_t);
void _free_r(struct _reent *, void *);
extern void *(*OsaMemAlloc)(void *, UINT32);
extern void *(*OsaMemFree)(void *);
}

namespace {

void *platform_alloc(void *, UINT32 size) { return std::malloc(size); }
void *platform_free(void *p) {
    std::free(p);
    return nullptr;
}
unsigned long platform_mask() { return 0; }
void platform_unmask(unsigned long) {}

void bind() {
    static void *table[885];
    table[5] = reinterpret_cast<void *>(&platform_alloc);
    table[6] = reinterpret_cast<void *>(&platform_free);
    table[50] = reinterpret_cast<void *>(&platform_mask);
    table[52] = reinterpret_cast<void *>(&platform_unmask);
    get_kAPI(table);
}

struct Bridge {
    static void *take(size_t n) { return _malloc_r(nullptr, n); }
    static void give(void *p) { _free_r(nullptr, p); }
    static void *move(void *p, size_t n) { return _realloc_r(nullptr, p, n); }
};

struct Direct {
    static void *take(size_t n) { return OsaMemAlloc(nullptr, static_cast<UINT32>(n)); }
    static void give(void *p) { OsaMemFree(p); }
    static void *move(void *p, size_t n) {
        void *q = OsaMemAlloc(nullptr, static_cast<UINT32>(n));
        std::memcpy(q, p, n);
        OsaMemFree(p);
        return q;
    }
};

constexpr size_t kBlock = 32;

template <typename Heap>
std::vector<void *> live_blocks(benchmark::State &state) {
    bind();
    std::vector<void *> live(static_cast<size_t>(state.range(0)));
    for (void *&p : live) p = Heap::take(kBlock);
    return live;
}

template <typename Heap>
void release(std::vector<void *> &live) {
    for (void *p : live) Heap::give(p);
}

template <typename Heap>
void pair(benchmark::State &state) {
    std::vector<void *> live = live_blocks<Heap>(state);
    for (auto _ : state) {
        void *p = Heap::take(kBlock);
        benchmark::DoNotOptimize(p);
        Heap::give(p);
    }
    release<Heap>(live);
}

template <typename Heap>
void realloc_move(benchmark::State &state) {
    std::vector<void *> live = live_blocks<Heap>(state);
    void *p = Heap::take(kBlock);
    std::memset(p, 1, kBlock);
    for (auto _ : state) {
        p = Heap::move(p, kBlock);
        benchmark::DoNotOptimize(p);
    }
    Heap::give(p);
    release<Heap>(live);
}

template <typename Heap>
void churn(benchmark::State &state) {
    std::vector<void *> live = live_blocks<Heap>(state);
    std::mt19937 rng(1);
    std::vector<unsigned> order(1 << 16);
    for (unsigned &i : order) i = static_cast<unsigned>(rng() % live.size());
    size_t k = 0;
    for (auto _ : state) {
        void *&slot = live[order[k++ & (order.size() - 1)]];
        Heap::give(slot);
        slot = Heap::take(kBlock);
        benchmark::DoNotOptimize(slot);
    }
    release<Heap>(live);
}

#define SIZES ->Arg(10)->Arg(10000)->Arg(1000000)
BENCHMARK(pair<Direct>) SIZES;
BENCHMARK(pair<Bridge>) SIZES;
BENCHMARK(realloc_move<Direct>) SIZES;
BENCHMARK(realloc_move<Bridge>) SIZES;
BENCHMARK(churn<Direct>) SIZES;
BENCHMARK(churn<Bridge>) SIZES;

}  // namespace

BENCHMARK_MAIN();
