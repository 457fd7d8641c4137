/*
 * The echo platform, a test fixture (not the simulator kavron_sim): a
 * stand-in platform for programs that run on the module core under
 * qemu-arm: a service table whose heap slots (os 0 and 1) are a real
 * allocator over a static arena and whose interrupt and scheduler lock slots
 * (os 40, 41 and 45 to 47) work for a single task.  The table is bound with
 * get_kAPI from .preinit_array, before any constructor runs, so newlib and
 * C++ allocate from this heap from the first allocation on.  Every other
 * slot is null until a program fills it with kavron_echo_set_slot.
 *
 * The arena holds KAVRON_ECHO_ARENA_BYTES (a compile definition, 16 MiB by
 * default).  Releasing anything but a live block of the arena stops the
 * program with a message on standard error.
 */
#ifndef KAVRON_TESTS_ECHO_PLATFORM_H
#define KAVRON_TESTS_ECHO_PLATFORM_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The simulated service table (885 slots). */
void **kavron_echo_table(void);

/* Puts `function` in table slot `slot` and binds the table again, so that
 * the entry point of that slot calls it. */
void kavron_echo_set_slot(unsigned slot, void *function);

struct kavron_echo_heap_stats {
    unsigned long alloc_calls;  /* OsaMemAlloc calls */
    unsigned long free_calls;   /* OsaMemFree calls */
    unsigned long refused;      /* OsaMemAlloc calls answered with null */
    unsigned long masked_calls; /* heap calls made with interrupts masked */
    unsigned long live_blocks;  /* blocks handed out and not released */
    unsigned long live_bytes;   /* bytes requested for those blocks */
};

void kavron_echo_get_heap_stats(struct kavron_echo_heap_stats *out);

/* The byte count requested for `p` when it is a live block of the heap,
 * else (size_t)-1. */
size_t kavron_echo_heap_block_size(const void *p);

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_TESTS_ECHO_PLATFORM_H */
