/* Finishes after one simulated hour: a worker sleeps it away while the
 * first task has ended; a leaked block and a service that is not simulated
 * are reported on standard error. */
#include "api.h"

static void worker(void *arg) {
    (void)arg;
    kAPI_TaskSleep(3600u * 200u); /* one hour of 5 ms ticks */
    kAPI_Debug("worker woke at tick %u\n", kAPI_GetTicks());
}

void app_main(void *table) {
    get_kAPI(table);
    kTaskRef ref;
    char text[32];
    int a = 0, b = 0;
    kAPI_Printf("start\n");
    kAPI_TaskCreate(&ref, NULL, 2048, 120, "worker", worker, NULL);
    kAPI_Snprintf(text, sizeof text, "%s-%04d", "fmt", 42);
    kAPI_Debug("%s %ld %c\n", text, 7L, 'x');
    kAPI_sscanf("12 34", "%d %d", &a, &b);
    kAPI_Debug("scanned %d\n", a + b);
    kAPI_TTSStop();
    kAPI_TTSStop();
    (void)kAPI_Malloc(24); /* leaked on purpose */
}
