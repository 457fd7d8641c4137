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
#include <stdint.h>

/* heap.cpp: 1 when `p`, tagged, is a platform block (reported; from a task
 * it does not return). */
int kavron_sim_platform_block_to_host(void *p, const char *call);

/* Platform blocks allocated (heap.cpp counts them): while there are none,
 * free() and realloc() go straight to the host's.  That is also how they
 * run before the program is set up (a sanitizer's start-up releases memory
 * before the sanitizer can check anything), so they are not instrumented. */
unsigned long kavron_sim_platform_blocks;

#define KAVRON_SIM_UNCHECKED __attribute__((no_sanitize_address, no_sanitize_thread, no_sanitize_undefined))

/* The tag of a platform block (heap.cpp puts it there): the two words just
 * before the address handed out, the first mixed with that address.  The
 * second is no size a host allocator keeps in a block header. */
const uintptr_t kavron_sim_block_tag[2] = {(uintptr_t)0x6b61767265ab0e55ull, (uintptr_t)0x4b56504c41544bcdull};

/* A sanitizer's allocator tells whether an address starts one of its
 * blocks (AddressSanitizer: ownership, which only a block's first address
 * has; ThreadSanitizer: the block's size, 0 for any other address).  It
 * keeps no header a host block starts after, so the words in front of one
 * may not be readable: only what starts no host block is looked at.  Which
 * allocator serves the program is seen when it runs, not when this file is
 * built: an application built with a sanitizer links the plain simulator. */
extern void __tsan_init(void) __attribute__((weak));
extern void __asan_init(void) __attribute__((weak));
extern int __sanitizer_get_ownership(const volatile void *p) __attribute__((weak));
extern size_t __sanitizer_get_allocated_size(const volatile void *p) __attribute__((weak));

KAVRON_SIM_UNCHECKED static int host_block(void *p) {
    if (__tsan_init != NULL && __sanitizer_get_allocated_size != NULL) return __sanitizer_get_allocated_size(p) != 0;
    if (__asan_init != NULL && __sanitizer_get_ownership != NULL) return __sanitizer_get_ownership(p) != 0;
    return 0; /* the C library's allocator: a header precedes every block */
}

/* Whether `p` carries a platform block's tag.  Checked here, uninstrumented
 * and without the simulator's help: free() runs in threads a sanitizer has
 * not set up yet. */
KAVRON_SIM_UNCHECKED static int tagged(void *p) {
    const volatile uintptr_t *tag;
    if (__atomic_load_n(&kavron_sim_platform_blocks, __ATOMIC_RELAXED) == 0) return 0;
    if ((uintptr_t)p % sizeof(uintptr_t) != 0 || host_block(p)) return 0;
    tag = (const volatile uintptr_t *)p - 2;
    return tag[1] == kavron_sim_block_tag[1] && tag[0] == (kavron_sim_block_tag[0] ^ (uintptr_t)p);
}

typedef void (*free_fn)(void *);
typedef void *(*realloc_fn)(void *, size_t);

KAVRON_SIM_UNCHECKED static free_fn host_free(void) {
    static free_fn fn;
    static __thread volatile int finding; /* seen by free() called inside dlsym */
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
    if (tagged(p) && kavron_sim_platform_block_to_host(p, "free")) return;
    real = host_free();
    if (real != NULL) real(p);
}

KAVRON_SIM_UNCHECKED void *realloc(void *p, size_t size) {
    static realloc_fn real;
    if (p != NULL && tagged(p) && kavron_sim_platform_block_to_host(p, "realloc")) return NULL;
    if (real == NULL) real = (realloc_fn)dlsym(RTLD_NEXT, "realloc");
    return real(p, size);
}
