/* A worker calls exit(3) while the first task waits: the run ends there,
 * with the usual reports, and what was printed before stays printed.  With
 * KAVRON_TEST_ASSERT set, an assert() fails there instead. */
#undef NDEBUG /* the assertion is kept in optimised builds */
#include <assert.h>
#include <stdlib.h>

#include "api.h"

static void worker(void *arg) {
    (void)arg;
    kAPI_TaskSleep(20);
    kAPI_Debug("worker exits\n");
    if (getenv("KAVRON_TEST_ASSERT") != NULL) assert(kAPI_GetTicks() == 0);
    exit(3);
}

void app_main(void *table) {
    kTaskRef task;
    kSemaRef never;
    get_kAPI(table);
    kAPI_Malloc(24);
    kAPI_SemaphoreCreate(&never, 0, 0);
    kAPI_TaskCreate(&task, NULL, 4096, 90, "worker", worker, NULL);
    kAPI_Debug("main waits\n");
    kAPI_SemaphoreAcquire(never, 0xFFFFFFFF);
    kAPI_Debug("never reached\n");
}
