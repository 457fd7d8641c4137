/* A small application run with --trace: a second task waiting on a queue, a
 * timer whose callback sends to it from platform context, a service the
 * test overrides, a service that is not simulated and a variadic one (which
 * stays untraced). */
#include "api.h"
#include "kavron_sim.h"

static kMsgQRef inbox;

static unsigned int fake_imei(char *out) {
    out[0] = '8';
    out[1] = '\0';
    return 15;
}

void kavron_sim_setup(void) { kavron_sim_override("kAPI_SysGetImei", (void *)fake_imei); }

static void on_timer(UINT32 arg) {
    KAV_MSG_T msg = {0};
    msg.msg_id = arg;
    kAPI_MsgQSend(inbox, &msg);
}

static void worker(void *arg) {
    KAV_MSG_T msg;
    char imei[16];
    (void)arg;
    kAPI_MsgQRecv(inbox, &msg, 0xFFFFFFFFu);
    kAPI_Printf("worker got a message\n");
    kAPI_SysGetImei(imei);
}

void app_main(void *table) {
    kTaskRef task;
    kTimerRef timer;
    get_kAPI(table);
    kAPI_MsgQCreate(&inbox, "inbox", 16, 4, 0);
    kAPI_TaskCreate(&task, NULL, 4096, 90, "worker", worker, NULL);
    kAPI_TimerCreate(&timer);
    kAPI_TimerStart(timer, 10, 0, on_timer, 7);
    kAPI_TaskSleep(20);
    kAPI_Debug("main woke at tick %u\n", 20u);
    kAPI_TTSStop();
    kAPI_TimerDelete(timer);
    kAPI_MsgQDelete(inbox);
}
