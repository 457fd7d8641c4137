/* Reports what --tick-ms and --heap-size change (run with --tick-ms 20
 * --heap-size 100). */
#include "api.h"

void app_main(void *table) {
    kTimeval before, after;
    void *a, *b;
    get_kAPI(table);
    kAPI_Debug("started\n");
    kAPI_Gettimeofday(&before, NULL);
    /* With --tick-ms 20, five ticks are 100 simulated milliseconds, which the ms figure shows. */
    kAPI_TaskSleep(5);
    kAPI_Gettimeofday(&after, NULL);
    kAPI_Debug("ticks %u, ms %d\n", kAPI_GetTicks(),
        (after.tv_sec - before.tv_sec) * 1000 + (after.tv_usec - before.tv_usec) / 1000);
    /* With --heap-size 100, 60 bytes fit but a further 50 do not (110 > 100), so b is null. After
       a is released, 50 fits. */
    a = kAPI_Malloc(60);
    b = kAPI_Malloc(50);
    kAPI_Debug("60: %s, then 50: %s\n", a ? "yes" : "no", b ? "yes" : "no");
    kAPI_Free(a);
    b = kAPI_Malloc(50);
    kAPI_Debug("after release, 50: %s\n", b ? "yes" : "no");
    kAPI_Free(b);
}
