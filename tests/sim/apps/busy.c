/* A task that computes without calling the platform: 'busy' (priority 50)
 * takes the processor from 'main' (100) once 'low' (150) has been made
 * ready, and never gives it back.  With KAVRON_TEST_SPIN_MS set it stops
 * after computing for that many milliseconds (of its thread's processor
 * time), with KAVRON_TEST_SPIN_UNTIL set once that file exists, and the run
 * finishes. */
#define _POSIX_C_SOURCE 200809L
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include "api.h"

static kSemaRef go;

static double computed_ms(void) {
    struct timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

/* Exported and never inlined: the backtrace names it. */
__attribute__((noinline)) void busy_spin(double ms, const char *until) {
    volatile unsigned long spins = 0;
    const double start = computed_ms();
    while ((ms < 0 || computed_ms() - start < ms) && (until == NULL || access(until, F_OK) != 0)) ++spins;
}

static void busy(void *arg) {
    const char *ms = getenv("KAVRON_TEST_SPIN_MS");
    (void)arg;
    kAPI_Debug("busy starts\n");
    busy_spin(ms != NULL ? atof(ms) : -1, getenv("KAVRON_TEST_SPIN_UNTIL"));
    kAPI_Debug("busy done\n");
}

static void low(void *arg) {
    (void)arg;
    kAPI_SemaphoreAcquire(go, 0xFFFFFFFFu);
    kAPI_Debug("low ran\n");
}

void app_main(void *table) {
    kTaskRef ref;
    get_kAPI(table);
    kAPI_SemaphoreCreate(&go, 0, 0);
    kAPI_TaskCreate(&ref, NULL, 2048, 150, "low", low, NULL);
    kAPI_TaskSleep(10);
    kAPI_SemaphoreRelease(go); /* 'low' is ready, below 'main' */
    kAPI_TaskCreate(&ref, NULL, 2048, 50, "busy", busy, NULL);
    kAPI_Debug("main goes on\n");
}
