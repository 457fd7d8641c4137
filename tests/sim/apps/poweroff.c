/* Powers off while a second task is in its loop (it keeps calling
 * services). */
#include "api.h"

static void busy(void *arg) {
    (void)arg;
    for (;;) kAPI_TaskSleep(1);
}

void app_main(void *table) {
    kTaskRef ref;
    int local[4] = {1, 2, 3, 4};
    get_kAPI(table);
    kAPI_TaskCreate(&ref, NULL, 2048, 120, "busy", busy, local);
    kAPI_TaskSleep(50);
    kAPI_Debug("powering off with %d\n", local[3]);
    kAPI_SysPowerOff();
    kAPI_Debug("never reached\n");
}
