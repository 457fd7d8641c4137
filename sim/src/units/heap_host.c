/* The C library's free() and realloc() as the simulated program sees them:
 * a platform-heap block handed to either ends the run with heap misuse
 * (heap.cpp says why), anything else goes to the host's own allocator,
 * found behind these definitions (the C library's, or a sanitizer's).
 *
 * C, not C++: a task stopped here is unwound later by pthread_exit, and a
 * C++ definition would carry the C library's noexcept. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>

/* heap.cpp: 1 when `p` is a platform block (reported; from a task it does
 * not return). */
int kavron_sim_platform_block_to_host(void *p, const char *call);

/* Platform blocks allocated (heap.cpp counts them): while there are none,
 * free() and realloc() go straight to the host's.  That is also how they
 * run before the program is set up (a sanitizer's start-up releases memory
 * before the sanitizer can check anything), so they are not instrumented. */
unsigned long kavron_sim_platform_blocks;

#define KAVRON_SIM_UNCHECKED __attribute__((no_sanitize_address, no_sanitize_thread, no_sanitize_undefined))

typedef void (*free_fn)(void *);
typedef void *(*realloc_fn)(void *, size_t);

KAVRON_SIM_UNCHECKED static free_fn host_free(void) {
    static free_fn fn;
    static __thread int finding;
    if (fn == NULL && !finding) {
        finding = 1; /* what dlsym releases meanwhile is not released */
        fn = (free_fn)dlsym(RTLD_NEXT, "free");
        finding = 0;
    }
    return fn;
}

KAVRON_SIM_UNCHECKED void free(void *p) {
    free_fn real;
    if (p == NULL) return;
    if (__atomic_load_n(&kavron_sim_platform_blocks, __ATOMIC_RELAXED) != 0 &&
        kavron_sim_platform_block_to_host(p, "free"))
        return;
    real = host_free();
    if (real != NULL) real(p);
}

KAVRON_SIM_UNCHECKED void *realloc(void *p, size_t size) {
    static realloc_fn real;
    if (p != NULL && __atomic_load_n(&kavron_sim_platform_blocks, __ATOMIC_RELAXED) != 0 &&
        kavron_sim_platform_block_to_host(p, "realloc"))
        return NULL;
    if (real == NULL) real = (realloc_fn)dlsym(RTLD_NEXT, "realloc");
    return real(p, size);
}
