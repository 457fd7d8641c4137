/* Every task ends up waiting for something nobody will give: the run ends
 * with status 3 and names each waiter. */
#include "api.h"

/* The four objects are shared by app_main, which creates them, and the tasks, each of which ends
   up blocked on one of them for good. */
static kSemaRef sema;
static kMutexRef mutex;
static kFlagRef flags;
static kMsgQRef inbox;

static void worker(void *arg) {
    (void)arg;
    /* The semaphore starts at count 0 and nothing ever releases it, so this wait never ends. */
    kAPI_SemaphoreAcquire(sema, 0xFFFFFFFFu);
}

static void locker(void *arg) {
    (void)arg;
    /* app_main took this mutex before any task existed and never unlocks it, so this lock waits
       forever. */
    kAPI_MutexLock(mutex, 0xFFFFFFFFu);
}

static void flagger(void *arg) {
    UINT32 found = 0;
    (void)arg;
    /* Mode 2 waits for every bit of the mask. Only bit 0x1 is ever set, so bit 0x2 never comes and
       the wait never ends. */
    kAPI_FlagWait(flags, 0x3, 2, &found, 0xFFFFFFFFu);
}

static void idle(void *arg) {
    kTaskRef me;
    (void)arg;
    kAPI_TaskGetCurrentRef(&me);
    /* Suspended with nobody left to resume it. */
    kAPI_TaskSuspend(me);
}

void app_main(void *table) {
    kTaskRef ref;
    KAV_MSG_T msg;
    get_kAPI(table);
    kAPI_SemaphoreCreate(&sema, 0, 0);
    kAPI_MutexCreate(&mutex, 0);
    kAPI_FlagCreate(&flags);
    kAPI_MsgQCreate(&inbox, "inbox", sizeof(KAV_MSG_T), 4, 0);
    /* Locked with no wait before the tasks are created, so locker finds it taken. */
    kAPI_MutexLock(mutex, 0);
    kAPI_FlagSet(flags, 0x1, 0);
    kAPI_TaskCreate(&ref, NULL, 2048, 90, "worker", worker, NULL);
    kAPI_TaskCreate(&ref, NULL, 2048, 80, "locker", locker, NULL);
    kAPI_TaskCreate(&ref, NULL, 2048, 70, "flagger", flagger, NULL);
    kAPI_TaskCreate(&ref, NULL, 2048, 60, "idle", idle, NULL);
    /* When this sleep ends, each task is in its wait. */
    kAPI_TaskSleep(100);
    kAPI_Debug("waiting for mail\n");
    /* The inbox never receives a message, so the first task also waits forever and no task is left
       to run. */
    kAPI_MsgQRecv(inbox, &msg, 0xFFFFFFFFu);
    kAPI_Debug("never reached\n");
}
