/* A task that faults at 1.25 s of simulated time: KAVRON_TEST_CRASH says how
 * (segv, bus, fpe, ill, overflow). */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include "api.h"

static volatile int zero = 0;
static volatile unsigned long endless = ~0ul;

/* Exported and never inlined: the backtrace names them. */
__attribute__((noinline)) int deeper(volatile char *above, unsigned long depth) {
    volatile char frame[512];
    frame[0] = above != NULL ? above[0] : 1;
    if (depth == 0) return frame[0];
    return deeper(frame, depth - 1) + frame[1];
}

__attribute__((noinline)) void illegal(void) { __builtin_trap(); }

__attribute__((noinline)) void fault(const char *how) {
    if (strcmp(how, "segv") == 0) *(volatile int *)(size_t)(64 + zero) = 1; /* the first page is never mapped */
    if (strcmp(how, "fpe") == 0) kAPI_Debug("%d\n", 7 / zero);
    if (strcmp(how, "ill") == 0) illegal();
    if (strcmp(how, "overflow") == 0) kAPI_Debug("%d\n", deeper(NULL, endless));
    if (strcmp(how, "bus") == 0) {
        /* A mapping beyond the end of its (empty) file. */
        FILE *f = tmpfile();
        volatile char *page = mmap(NULL, 4096, PROT_READ, MAP_SHARED, fileno(f), 0);
        kAPI_Debug("%d\n", page[0]);
    }
}

static void worker(void *arg) {
    const char *how = getenv("KAVRON_TEST_CRASH");
    (void)arg;
    kAPI_TaskSleep(250); /* 1.25 s of 5 ms ticks */
    if (how == NULL) return;
    fault(how);
    kAPI_Debug("still running\n");
}

void app_main(void *table) {
    kTaskRef ref;
    get_kAPI(table);
    kAPI_TaskCreate(&ref, NULL, 2048, 90, "worker", worker, NULL);
}
