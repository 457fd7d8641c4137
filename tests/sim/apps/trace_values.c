/* What a traced call shows: text quoted and escaped, cut after 64 bytes,
 * an address where the text cannot be read; results and enumeration
 * arguments by their enumerators' names, numbers outside the enumeration as
 * numbers; the binding's own calls and a service's calls to other services
 * left out; task creation and end with their times.  TRACE_MODE picks an
 * ending: "exit" (exit(3) in a task), "timer-exit" (exit(5) in a timer
 * callback), "many" (enough calls to fill the trace file's buffer several
 * times), otherwise the run finishes. */
#include <stdlib.h>
#include <string.h>

#include "api.h"
#include "kavron_sim.h"

static kSemaRef sem;

/* A service in place of the file removal that does not read the path, so
 * that a bad path cannot fault; it calls another service itself. */
static int fake_remove(const char *path) {
    (void)path;
    kAPI_TaskSleep(1);
    return -1;
}

/* A result outside its enumeration. */
static unsigned char odd_status(kSemaRef ref) {
    (void)ref;
    return 200;
}

void kavron_sim_setup(void) {
    kavron_sim_override("kAPI_remove", (void *)fake_remove);
    kavron_sim_override("kAPI_SemaphoreDelete", (void *)odd_status);
}

static void quick(void *arg) {
    (void)arg;
    kAPI_TaskSleep(2);
}

static void sleeper(void *arg) {
    (void)arg;
    kAPI_TaskSleep(1000);
}

static void on_timer(UINT32 arg) {
    (void)arg;
    exit(5);
}

void app_main(void *table) {
    kMsgQRef queue;
    kTaskRef task, other;
    kTimerRef timer;
    char path[101];
    const char *mode = getenv("TRACE_MODE");
    get_kAPI(table);

    kAPI_MsgQCreate(&queue, "in\"box\"\n", 16, 4, 0);
    memset(path, 'p', 100);
    path[100] = '\0';
    kAPI_remove(path);
    kAPI_remove((const char *)1);
    kAPI_remove(NULL);

    kAPI_SemaphoreCreate(&sem, 0, 0);
    kAPI_SemaphoreAcquire(sem, 2);
    kAPI_SemaphoreDelete(sem);
    kAPI_UartWrite(KV_UART2, (UINT8 *)path, 0);

    kAPI_Free(kAPI_Malloc(16));
    kAPI_RestoreInterrupts(kAPI_DisableInterrupts());

    kAPI_TaskCreate(&task, NULL, 4096, 90, "quick", quick, NULL);
    kAPI_TaskCreate(&other, NULL, 4096, 110, "sleeper", sleeper, NULL);
    kAPI_TaskSleep(4);
    kAPI_TaskDelete(other);

    if (mode != NULL && strcmp(mode, "exit") == 0) {
        kAPI_Printf("exiting\n");
        exit(3);
    }
    if (mode != NULL && strcmp(mode, "timer-exit") == 0) {
        kAPI_TimerCreate(&timer);
        kAPI_TimerStart(timer, 1, 0, on_timer, 0);
        kAPI_TaskSleep(10);
    }
    if (mode != NULL && strcmp(mode, "many") == 0) {
        for (int i = 0; i < 3000; ++i) kAPI_TaskSleep(1);
    }
    kAPI_MsgQDelete(queue);
}
