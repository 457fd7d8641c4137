/* A serial-port application for the simulator's tests: it echoes what
 * arrives on KV_UART in capitals, line by line, resets the module at "reset"
 * (saying "restarted" when it starts again) and ends at "quit".  Arrivals
 * come as messages on its queue (kAPI_UartRefRegister); the callback of
 * kAPI_UartRegisterCallbackEX counts them.  Time runs with the wall clock
 * while the port is attached. */
#include "api.h"

#include <string.h>

static kMsgQRef g_queue;
static int g_callbacks;

static void on_bytes(KV_Uart_Port_Number port, int waiting, void *arg) {
    (void)port;
    (void)waiting;
    *(int *)arg += 1;
}

static void echo_task(void *arg) {
    char line[256];
    unsigned used = 0;
    (void)arg;
    for (;;) {
        KAV_MSG_T msg;
        unsigned char buf[64];
        int n;
        if (kAPI_MsgQRecv(g_queue, &msg, 0xFFFFFFFFu) != KV_SUCCESS) return;
        if (msg.msg_id != KV_UART) continue;
        while ((n = kAPI_UartRead(KV_UART, buf, sizeof buf)) > 0) {
            int i;
            for (i = 0; i < n; ++i) {
                char c = (char)buf[i];
                if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
                if (used < sizeof line - 1) line[used++] = c;
                if (c == '\n') {
                    line[used] = '\0';
                    if (strcmp(line, "RESET\n") == 0) kAPI_SysReset();
                    if (strcmp(line, "QUIT\n") == 0) {
                        kAPI_UartPrintf("bye after %d callbacks\n", g_callbacks > 0 ? 1 : 0);
                        return;
                    }
                    kAPI_UartWriteString(KV_UART, (UINT8 *)line);
                    used = 0;
                }
            }
        }
    }
}

void app_main(void *table) {
    kTaskRef task;
    get_kAPI(table);
    if (kAPI_GetPowerUpEvent() == POWER_UP_SOFTWARE_RESET) kAPI_UartWriteString(KV_UART, (UINT8 *)"restarted\n");
    /* Registers late, so that the test's first line is already waiting:
     * it must be announced at registration. */
    kAPI_TaskSleep(60);
    kAPI_MsgQCreate(&g_queue, "uart rx", sizeof(KAV_MSG_T), 8, 0);
    kAPI_UartRefRegister(KV_UART, g_queue);
    kAPI_UartRegisterCallbackEX(KV_UART, on_bytes, &g_callbacks);
    kAPI_TaskCreate(&task, NULL, 4096, 100, "echo", echo_task, NULL);
}
