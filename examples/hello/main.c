/*
 * A minimal application: the platform calls app_main with the address of
 * its service table; the application binds it first and then calls the
 * platform through the entry points.
 */
#include "api.h"

void app_main(void *service_table);

static void worker(void *arg) {
    kMsgQRef queue = (kMsgQRef)arg;
    KAV_MSG_T msg;
    while (kAPI_MsgQRecv(queue, &msg, 0xFFFFFFFFu) == KV_SUCCESS) {
        kAPI_Debug("worker: message %u (%d, %d)\n", (unsigned)msg.msg_id, msg.arg1, msg.arg2);
    }
}

void app_main(void *service_table) {
    static unsigned char stack[2048];
    kMsgQRef queue = NULL;
    kTaskRef task = NULL;
    KAV_MSG_T msg = {1, 2, 3, NULL};

    get_kAPI(service_table);
    kAPI_Debug("hello from the application core, tick %u\n", (unsigned)kAPI_GetTicks());

    if (kAPI_MsgQCreate(&queue, "hello", sizeof(KAV_MSG_T), 8, 0) != KV_SUCCESS) return;
    if (kAPI_TaskCreate(&task, stack, sizeof stack, 100, "worker", worker, queue) != KV_SUCCESS) return;
    kAPI_MsgQSend(queue, &msg);
}
