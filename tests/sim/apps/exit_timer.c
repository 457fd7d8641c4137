/* A timer callback, outside any task, calls exit(5): the process ends
 * there. */
#include <stdlib.h>

#include "api.h"

static void expired(UINT32 arg) {
    (void)arg;
    kAPI_Debug("callback exits\n");
    exit(5);
}

void app_main(void *table) {
    kTimerRef timer;
    kSemaRef never;
    get_kAPI(table);
    kAPI_SemaphoreCreate(&never, 0, 0);
    kAPI_TimerCreate(&timer);
    kAPI_TimerStart(timer, 10, 0, expired, 0);
    kAPI_SemaphoreAcquire(never, 0xFFFFFFFF);
    kAPI_Debug("never reached\n");
}
