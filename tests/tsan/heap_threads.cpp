// Several tasks use the heap bridge at once: each allocates, reallocates and
// releases its own blocks through the hooks (and the wrappers), checking
// their contents, while the others do the same, so the shared block sizes
// grow, shrink and resize under contention.  The platform's interrupt mask
// is modelled by one mutex, as masking excludes every other task on the
// single core; ThreadSanitizer reports any access to the bridge's state
// outside it.  Exit status 0 when every check held.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "api.h"

extern "C" {
struct _reent;
void *_malloc_r(struct _reent *, size_t);
void *_calloc_r(struct _reent *, size_t, size_t);
void *_realloc_r(struct _reent *, void *, size_t);
void *_reallocarray_r(struct _reent *, void *, size_t, size_t);
void _free_r(struct _reent *, void *);
}

namespace {

std::mutex g_mask;
std::atomic<long> g_live{0};
std::atomic<long> g_failures{0};
std::atomic<unsigned long> g_refusal_tick{0};

// The platform heap: the host's, refusing one request in 64 (the bridge's
// own storage included) so the failure paths run concurrently too.
void *platform_alloc(void *pool, UINT32 size) {
    if (pool != nullptr) ++g_failures;
    if (g_refusal_tick.fetch_add(1) % 64 == 63) return nullptr;
    void *p = std::malloc(size == 0 ? 1 : size);
    if (p != nullptr) ++g_live;
    return p;
}

void *platform_free(void *p) {
    --g_live;
    std::free(p);
    return nullptr;
}

unsigned long mask() {
    g_mask.lock();
    return 0;
}

void unmask(unsigned long) { g_mask.unlock(); }

void check(bool ok, const char *what) {
    if (!ok) {
        ++g_failures;
        std::fprintf(stderr, "failed: %s\n", what);
    }
}

void fill(unsigned char *p, size_t n, unsigned seed) {
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(seed + i);
}

bool holds(const unsigned char *p, size_t n, unsigned seed) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] != static_cast<unsigned char>(seed + i)) return false;
    return true;
}

struct Block {
    unsigned char *p = nullptr;
    size_t size = 0;
    unsigned seed = 0;
};

void task(unsigned id) {
    std::mt19937 rng(id);
    std::vector<Block> mine(4000);
    for (int step = 0; step < 60000; ++step) {
        Block &b = mine[rng() % (step < 30000 ? mine.size() : 200)];  // later, fewer blocks: shrinking
        const size_t size = rng() % 96;
        const unsigned seed = rng();
        if (b.p == nullptr) {
            void *p = (rng() & 1) ? _malloc_r(nullptr, size) : _calloc_r(nullptr, 1, size);
            if (p == nullptr) continue;
            b = Block{static_cast<unsigned char *>(p), size, seed};
            fill(b.p, size, seed);
        } else if (rng() % 3 == 0) {
            check(holds(b.p, b.size, b.seed), "block intact before release");
            if (rng() & 1)
                _free_r(nullptr, b.p);
            else
                kAPI_Free(b.p);
            b = Block{};
        } else {
            void *p = (rng() & 1) ? _realloc_r(nullptr, b.p, size) : _reallocarray_r(nullptr, b.p, 1, size);
            if (p == nullptr) {
                check(holds(b.p, b.size, b.seed), "refused realloc keeps the block");
                continue;
            }
            unsigned char *q = static_cast<unsigned char *>(p);
            check(holds(q, b.size < size ? b.size : size, b.seed), "realloc copies the contents");
            b = Block{q, size, seed};
            fill(q, size, seed);
        }
    }
    for (Block &b : mine)
        if (b.p != nullptr) _free_r(nullptr, b.p);
}

}  // namespace

int main() {
    static void *table[885];
    table[5] = reinterpret_cast<void *>(&platform_alloc);
    table[6] = reinterpret_cast<void *>(&platform_free);
    table[50] = reinterpret_cast<void *>(&mask);
    table[52] = reinterpret_cast<void *>(&unmask);
    get_kAPI(table);

    std::vector<std::thread> tasks;
    for (unsigned id = 1; id <= 4; ++id) tasks.emplace_back(task, id);
    for (std::thread &t : tasks) t.join();

    // Every block went back; only the bridge's own table may remain.
    check(g_live.load() <= 2, "blocks leaked");
    std::printf("heap_threads: %ld failures, %ld platform blocks left\n", g_failures.load(), g_live.load());
    return g_failures.load() == 0 ? 0 : 1;
}
