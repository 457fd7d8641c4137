/* Tasks wait on a queue, on a semaphore and in a socket receive when the
 * run is interrupted: "ready" on standard output, from a timer once the last
 * task has suspended itself, says they all wait.  With KAVRON_TEST_SPIN set,
 * the last task says it itself and then computes without ever calling a
 * service, so that the run cannot end before a second signal. */
#include <stdlib.h>
#include <string.h>

#include "api.h"

static kSemaRef sema;
static kMsgQRef inbox;
static kTimerRef all_wait;

static void say_ready(UINT32 arg) {
    (void)arg;
    kAPI_Debug("ready\n");
}

static void sleeper(void *arg) {
    (void)arg;
    kAPI_SemaphoreAcquire(sema, 0xFFFFFFFFu);
}

static void netwait(void *arg) {
    KVsockAddr here;
    char buf[16];
    INT32 fd;
    (void)arg;
    kAPI_TcpipPdpActive(1, 0);
    fd = kAPI_TcpipSocket(2, 2, 17); /* AF_INET, SOCK_DGRAM, UDP */
    memset(&here, 0, sizeof here);
    here.sa_len = 16;
    here.sa_family = 2;
    here.sa_data[2] = 127;
    here.sa_data[5] = 1;
    kAPI_TcpipBind(fd, &here, sizeof here);
    kAPI_TcpipRecv(fd, buf, sizeof buf, 0);
    kAPI_Debug("netwait released\n");
}

static void reporter(void *arg) {
    kTaskRef me;
    (void)arg;
    kAPI_TaskSleep(200); /* one second: the socket receive has begun */
    if (getenv("KAVRON_TEST_SPIN") != NULL) {
        volatile unsigned long spins = 0;
        kAPI_Debug("ready\n");
        for (;;) ++spins;
    }
    kAPI_TimerCreate(&all_wait);
    kAPI_TimerStart(all_wait, 1, 0, say_ready, 0); /* fires once this task has suspended itself */
    kAPI_TaskGetCurrentRef(&me);
    kAPI_TaskSuspend(me);
}

void app_main(void *table) {
    kTaskRef ref;
    KAV_MSG_T msg;
    get_kAPI(table);
    kAPI_SemaphoreCreate(&sema, 0, 0);
    kAPI_MsgQCreate(&inbox, "inbox", sizeof(KAV_MSG_T), 4, 0);
    (void)kAPI_Malloc(40); /* still allocated when the run ends */
    kAPI_TaskCreate(&ref, NULL, 2048, 50, "netwait", netwait, NULL);
    kAPI_TaskCreate(&ref, NULL, 2048, 90, "sleeper", sleeper, NULL);
    kAPI_TaskCreate(&ref, NULL, 2048, 200, "reporter", reporter, NULL);
    kAPI_MsgQRecv(inbox, &msg, 0xFFFFFFFFu);
}
