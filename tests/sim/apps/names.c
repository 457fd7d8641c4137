/* Every task's host thread carries the task's name (its first 15 bytes) and
 * the session's own thread a fixed one: the first task looks them up where
 * ps and gdb find them. */
#include <glob.h>
#include <stdio.h>
#include <string.h>

#include "api.h"

static kSemaRef never;

static void waiter(void *arg) {
    (void)arg;
    kAPI_SemaphoreAcquire(never, 0xFFFFFFFFu);
}

static int thread_named(const char *name) {
    glob_t threads;
    size_t i;
    int found = 0;
    if (glob("/proc/self/task/*/comm", 0, NULL, &threads) != 0) return 0;
    for (i = 0; i < threads.gl_pathc && !found; ++i) {
        char comm[64] = "";
        FILE *f = fopen(threads.gl_pathv[i], "r");
        if (f == NULL) continue;
        if (fgets(comm, sizeof comm, f) != NULL) {
            comm[strcspn(comm, "\n")] = '\0';
            found = strcmp(comm, name) == 0;
        }
        fclose(f);
    }
    globfree(&threads);
    return found;
}

void app_main(void *table) {
    static const char *const names[] = {"main", "worker", "a-task-name-lon", "kavron-platform", "kavron-signals"};
    kTaskRef ref;
    unsigned i;
    get_kAPI(table);
    kAPI_SemaphoreCreate(&never, 0, 0);
    kAPI_TaskCreate(&ref, NULL, 2048, 90, "worker", waiter, NULL);
    kAPI_TaskCreate(&ref, NULL, 2048, 90, "a-task-name-longer-than-fifteen", waiter, NULL);
    for (i = 0; i < sizeof names / sizeof names[0]; ++i)
        kAPI_Debug("%s: %s\n", names[i], thread_named(names[i]) ? "found" : "missing");
    /* Nobody is left to release the waiters: the run ends in a deadlock. */
}
