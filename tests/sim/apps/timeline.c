/* A small application for --timeline: a worker waits on a queue that a
 * periodic timer's callback fills from platform context, takes a heap block
 * for each message, and main sleeps meanwhile and reads a pin that a
 * --gpio-script drives. */
#include "api.h"

static kMsgQRef inbox;

static void on_timer(UINT32 arg) {
    KAV_MSG_T msg = {0};
    msg.msg_id = arg;
    kAPI_MsgQSend(inbox, &msg);
}

static void worker(void *arg) {
    KAV_MSG_T msg;
    int i;
    (void)arg;
    for (i = 0; i < 3; ++i) {
        void *block;
        kAPI_MsgQRecv(inbox, &msg, 0xFFFFFFFFu);
        block = kAPI_Malloc(100);
        kAPI_TaskSleep(2);
        kAPI_Free(block);
    }
}

void app_main(void *table) {
    kTaskRef task;
    kTimerRef timer;
    get_kAPI(table);
    kAPI_MsgQCreate(&inbox, "inbox", sizeof(KAV_MSG_T), 4, 0);
    kAPI_TaskCreate(&task, NULL, 4096, 90, "worker", worker, NULL);
    kAPI_TimerCreate(&timer);
    kAPI_TimerStart(timer, 10, 10, on_timer, 7);
    kAPI_TaskSleep(60);
    kAPI_TimerStop(timer);
    kAPI_TimerDelete(timer);
    kAPI_Debug("pin 5 is %d\n", (int)kAPI_GpioGetValue(5));
}
