// On the module: newlib's allocator functions, C++ new and delete, and
// newlib's own buffers all take their memory from the platform heap (here
// the simulated platform's), through the hooks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(_NEWLIB_VERSION)

#include <malloc.h>

#include "api.h"
#include "echo_platform.h"

namespace {

// Keeps the compiler from pairing up and removing an allocation and its
// release.
void escape(void *p) { asm volatile("" : : "r"(p) : "memory"); }

constexpr size_t kNotABlock = static_cast<size_t>(-1);

// The simulated heap's view of an address, which may be released already.
size_t block_size_at(uintptr_t address) { return kavron_echo_heap_block_size(reinterpret_cast<void *>(address)); }

uintptr_t address_of(const void *p) { return reinterpret_cast<uintptr_t>(p); }

struct Counts {
    unsigned long allocs, frees;
};

Counts counts() {
    kavron_echo_heap_stats s;
    kavron_echo_get_heap_stats(&s);
    return {s.alloc_calls, s.free_calls};
}

TEST(NewlibOnThePlatformHeap, MallocCallocReallocAndFree) {
    const Counts start = counts();
    void *p = malloc(100);
    ASSERT_NE(p, nullptr);
    escape(p);
    EXPECT_EQ(kavron_echo_heap_block_size(p), 100u);
    EXPECT_EQ(counts().allocs, start.allocs + 1);

    std::memset(p, 0x5a, 100);
    void *q = realloc(p, 200);
    ASSERT_NE(q, nullptr);
    escape(q);
    EXPECT_NE(q, p);
    EXPECT_EQ(kavron_echo_heap_block_size(q), 200u);
    const volatile uintptr_t p_at = address_of(p);
    EXPECT_EQ(block_size_at(p_at), kNotABlock) << "the old block went back to the platform";
    EXPECT_EQ(static_cast<unsigned char *>(q)[99], 0x5a);

    void *r = reallocarray(q, 3, 50);
    ASSERT_NE(r, nullptr);
    escape(r);
    EXPECT_EQ(kavron_echo_heap_block_size(r), 150u);
    EXPECT_EQ(static_cast<unsigned char *>(r)[0], 0x5a);

    unsigned char *z = static_cast<unsigned char *>(calloc(10, 10));
    ASSERT_NE(z, nullptr);
    escape(z);
    EXPECT_EQ(kavron_echo_heap_block_size(z), 100u);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(z[i], 0) << i;

    const volatile uintptr_t r_at = address_of(r), z_at = address_of(z);
    const Counts before_free = counts();
    free(r);
    free(z);
    EXPECT_EQ(counts().frees, before_free.frees + 2);
    EXPECT_EQ(block_size_at(r_at), kNotABlock);
    EXPECT_EQ(block_size_at(z_at), kNotABlock);
}

TEST(NewlibOnThePlatformHeap, RefusalsReachNoPlatformCall) {
    void *p = malloc(16);
    ASSERT_NE(p, nullptr);
    escape(p);
    volatile size_t half = static_cast<size_t>(-1) / 2 + 1;  // twice this wraps to 0
    const Counts start = counts();
    void *volatile aligned = memalign(16, 64);
    EXPECT_EQ(aligned, nullptr);
    void *volatile wrapped = reallocarray(p, half, 2);
    EXPECT_EQ(wrapped, nullptr);
    void *volatile zeroed = calloc(half, 2);
    EXPECT_EQ(zeroed, nullptr);
    EXPECT_EQ(counts().allocs, start.allocs);
    EXPECT_EQ(kavron_echo_heap_block_size(p), 16u) << "the block is still there";
    free(p);
}

struct Sixty {
    char bytes[60];
};

TEST(NewlibOnThePlatformHeap, NewAndDelete) {
    Sixty *one = new Sixty;
    escape(one);
    EXPECT_EQ(kavron_echo_heap_block_size(one), sizeof(Sixty));
    int *many = new int[25];
    escape(many);
    EXPECT_EQ(kavron_echo_heap_block_size(many), 25 * sizeof(int));
    const volatile uintptr_t many_at = address_of(many);
    const Counts start = counts();
    delete one;
    delete[] many;
    EXPECT_EQ(counts().frees, start.frees + 2);
    EXPECT_EQ(block_size_at(many_at), kNotABlock);
}

// The buffer newlib gave standard output when the test framework first
// printed is a block of the platform heap: the table was bound before
// newlib's first allocation.
TEST(NewlibOnThePlatformHeap, StdioBuffersComeFromThePlatformHeap) {
    std::printf("%s", "");
    std::fflush(stdout);
    ASSERT_NE(stdout->_bf._base, nullptr);
    EXPECT_NE(kavron_echo_heap_block_size(stdout->_bf._base), kNotABlock);
    // And a stream opened now gets its buffer there too.
    kavron_echo_heap_stats before, after;
    kavron_echo_get_heap_stats(&before);
    char text[32];
    FILE *f = fmemopen(text, sizeof text, "w");
    ASSERT_NE(f, nullptr);
    kavron_echo_get_heap_stats(&after);
    EXPECT_GT(after.alloc_calls, before.alloc_calls);
    fclose(f);
}

// Since the program started, the platform heap was never called with
// interrupts masked: the bridge masks them only around its own table.
TEST(NewlibOnThePlatformHeap, HeapNeverCalledWithInterruptsMasked) {
    kavron_echo_heap_stats s;
    kavron_echo_get_heap_stats(&s);
    EXPECT_GT(s.alloc_calls, 100u);
    EXPECT_EQ(s.masked_calls, 0u);
}

// The simulated platform takes other services slot by slot, for programs
// that need them (kAPI_Printf is table slot 1).
char *g_printed;

void record_print(char *text) { g_printed = text; }

TEST(SimulatedPlatform, FillsOtherSlotsOnDemand) {
    EXPECT_EQ(kAPI_Printf, nullptr);
    kavron_echo_set_slot(1, reinterpret_cast<void *>(&record_print));
    char text[] = "hello";
    kAPI_Printf(text);
    EXPECT_EQ(g_printed, text);
    kavron_echo_set_slot(1, nullptr);
    EXPECT_EQ(kAPI_Printf, nullptr);
}

}  // namespace

#endif  // _NEWLIB_VERSION
