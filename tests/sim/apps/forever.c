/* Runs forever: a periodic timer and a task that sleeps in steps. */
#include "api.h"

static volatile unsigned expirations;

static void tick(UINT32 arg) {
    (void)arg;
    ++expirations;
}

void app_main(void *table) {
    kTimerRef timer;
    get_kAPI(table);
    kAPI_TimerCreate(&timer);
    kAPI_TimerStart(timer, 100, 100, tick, 0);
    for (;;) kAPI_TaskSleep(10);
}
