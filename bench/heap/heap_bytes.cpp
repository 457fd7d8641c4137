// Bytes of bookkeeping per live block in the module build: n blocks of 8
// bytes through malloc on the simulated platform heap, then n malloc/free
// pairs so that any resize under way finishes; the platform bytes in use
// beyond the blocks themselves, per block.
#include <cstdio>
#include <cstdlib>

#include "echo_platform.h"

namespace {

unsigned long bytes_in_use() {
    kavron_echo_heap_stats s;
    kavron_echo_get_heap_stats(&s);
    return s.live_bytes;
}

void measure(unsigned n) {
    static void *held[1000000];
    const unsigned long before = bytes_in_use();  // nothing is allocated yet
    for (unsigned i = 0; i < n; ++i) {
        held[i] = std::malloc(8);
        if (held[i] == nullptr) {
            std::printf("refused at %u\n", i);
            std::exit(1);
        }
    }
    for (unsigned i = 0; i < n; ++i) {
        void *p = std::malloc(8);
        asm volatile("" : : "r"(p) : "memory");  // keep the pair
        std::free(p);
    }
    const unsigned long after = bytes_in_use();
    const long extra = static_cast<long>(after - before) - static_cast<long>(8ul * n);
    std::printf("before %lu bytes; %8u live blocks: %9ld bytes of bookkeeping, %.2f bytes per live block\n", before, n,
        extra, static_cast<double>(extra) / n);
}

}  // namespace

// heap_bytes <n>: one count per run, so that the program's first allocation
// is the first of the n blocks.
int main(int argc, char **argv) {
    const unsigned long n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 0;
    if (n == 0 || n > 1000000) {
        std::printf("usage: heap_bytes <n>, 1 <= n <= 1000000\n");
        return 2;
    }
    measure(static_cast<unsigned>(n));
    return 0;
}
