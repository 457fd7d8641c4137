/* The kernel benchmark application (as bench/sim-trace's): a timer's
 * callback posts a reading every second; a worker takes each from the
 * queue, keeps it in a heap block for a moment and frees it; a reporter
 * wakes every minute and takes a mutex the worker also takes.  It runs
 * BENCH_SECONDS of simulated time (default one hour), then says how many
 * readings it handled and ends. */
#include "api.h"
#include "kavron_app.h"

#ifndef BENCH_SECONDS
#define BENCH_SECONDS 3600u
#endif

static kMsgQRef inbox;
static kMutexRef lock;
static unsigned handled;

static void on_second(UINT32 n) {
    KAV_MSG_T msg = {0};
    msg.msg_id = n;
    kAPI_MsgQSend(inbox, &msg);
}

static void worker(void *arg) {
    KAV_MSG_T msg;
    (void)arg;
    while (kAPI_MsgQRecv(inbox, &msg, 0xFFFFFFFFu) == KV_SUCCESS) {
        void *block = kAPI_Malloc(64);
        kAPI_MutexLock(lock, 0xFFFFFFFFu);
        ++handled;
        kAPI_MutexUnLock(lock);
        kAPI_Free(block);
    }
    kAPI_Debug("handled %u readings\n", handled);
}

static void reporter(void *arg) {
    (void)arg;
    for (unsigned minute = 0; minute < BENCH_SECONDS / 60; ++minute) {
        kAPI_TaskSleep(60 * 200);
        kAPI_MutexLock(lock, 0xFFFFFFFFu);
        kAPI_MutexUnLock(lock);
    }
}

void app_main(void *table) {
    kTaskRef t;
    kTimerRef timer;
    get_kAPI(table);
    kAPI_MsgQCreate(&inbox, "inbox", sizeof(KAV_MSG_T), 8, 0);
    kAPI_MutexCreate(&lock, 0);
    kAPI_TaskCreate(&t, NULL, 4096, 90, "worker", worker, NULL);
    kAPI_TaskCreate(&t, NULL, 4096, 95, "reporter", reporter, NULL);
    kAPI_TimerCreate(&timer);
    kAPI_TimerStart(timer, 200, 200, on_second, 1); /* 1 s of 5 ms ticks */
    kAPI_TaskSleep(BENCH_SECONDS * 200 + 1);
    kAPI_TimerDelete(timer);
    kAPI_MsgQDelete(inbox); /* the worker's wait ends: it reports and returns */
}
