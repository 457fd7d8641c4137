/* Two tasks take two mutexes in opposite orders while a periodic timer
 * keeps ticking: the run is never idle, but the two tasks can never go on. */
#include "api.h"

static kMutexRef first;
static kMutexRef second;
static kTimerRef ticker;
static unsigned ticks;

static void tick(UINT32 arg) {
    (void)arg;
    if (++ticks == 10) kAPI_Debug("the timer fired 10 times\n");
}

static void ab(void *arg) {
    (void)arg;
    kAPI_MutexLock(first, 0xFFFFFFFFu);
    kAPI_Debug("ab holds the first\n");
    kAPI_TaskSleep(1);
    kAPI_MutexLock(second, 0xFFFFFFFFu);
    kAPI_Debug("ab got both\n");
}

static void ba(void *arg) {
    (void)arg;
    kAPI_MutexLock(second, 0xFFFFFFFFu);
    kAPI_Debug("ba holds the second\n");
    kAPI_TaskSleep(1);
    kAPI_MutexLock(first, 0xFFFFFFFFu);
    kAPI_Debug("ba got both\n");
}

void app_main(void *table) {
    kTaskRef ref;
    get_kAPI(table);
    kAPI_MutexCreate(&first, 0);
    kAPI_MutexCreate(&second, 0);
    kAPI_TimerCreate(&ticker);
    kAPI_TimerStart(ticker, 20, 20, tick, 0);
    kAPI_TaskCreate(&ref, NULL, 2048, 110, "ab", ab, NULL);
    kAPI_TaskCreate(&ref, NULL, 2048, 120, "ba", ba, NULL);
}
