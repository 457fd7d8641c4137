/* A command console on KV_UART and an echo on the USB serial port, for the
 * simulator's scripted serial input.  On KV_UART, one line a command (a
 * carriage return is ignored):
 *   PING        answers PONG
 *   WAIT N      answers DONE after N ticks
 *   SAY TEXT    answers TEXT
 *   RESET       resets the module (the next boot says BOOT 2 first)
 *   OFF         powers the module off
 * anything else answers ERROR.  The port is read one byte at a time, so
 * that what follows RESET is still waiting in the port after the reset.
 * Whatever comes on the USB port is written back to it.  The console shows
 * every announcement: the UART callback's, the queue message's and the USB
 * callback's, with the boot's time. */
#include "api.h"

#include <stdio.h>
#include <string.h>

#define USB_MSG 100

static kMsgQRef g_queue;

static unsigned now_ms(void) { return (unsigned)kAPI_GetTicks() * 5u; }

static void on_uart(KV_Uart_Port_Number port, int waiting, void *arg) {
    (void)arg;
    kAPI_Debug("t=%u callback: uart %d, %d waiting\n", now_ms(), (int)port, waiting);
}

static void on_usb(int waiting, void *arg) {
    KAV_MSG_T msg = {USB_MSG, 0, 0, NULL};
    (void)arg;
    msg.arg1 = waiting;
    kAPI_Debug("t=%u callback: usb, %d waiting\n", now_ms(), waiting);
    kAPI_MsgQSend(g_queue, &msg);
}

static void answer(const char *text) { kAPI_UartPrintf("%s\r\n", text); }

static void command(char *line) {
    if (strcmp(line, "PING") == 0) {
        answer("PONG");
    } else if (strncmp(line, "WAIT ", 5) == 0) {
        int ticks = 0;
        sscanf(line + 5, "%d", &ticks);
        kAPI_TaskSleep((UINT32)ticks);
        answer("DONE");
    } else if (strncmp(line, "SAY ", 4) == 0) {
        answer(line + 4);
    } else if (strcmp(line, "RESET") == 0) {
        kAPI_SysReset();
    } else if (strcmp(line, "OFF") == 0) {
        kAPI_SysPowerOff();
    } else {
        answer("ERROR");
    }
}

static void console(void *arg) {
    char line[128];
    unsigned used = 0;
    (void)arg;
    for (;;) {
        KAV_MSG_T msg;
        unsigned char c;
        if (kAPI_MsgQRecv(g_queue, &msg, 0xFFFFFFFFu) != KV_SUCCESS) return;
        if (msg.msg_id == USB_MSG) {
            unsigned char buf[64];
            int n;
            while ((n = kAPI_UsbVcomRead(buf, sizeof buf)) > 0) kAPI_UsbVcomWrite(buf, (unsigned long)n);
            continue;
        }
        kAPI_Debug("t=%u queue: uart %u, %d waiting\n", now_ms(), (unsigned)msg.msg_id, (int)msg.arg1);
        while (kAPI_UartRead(KV_UART, &c, 1) == 1) {
            if (c == '\r') continue;
            if (c != '\n') {
                if (used < sizeof line - 1) line[used++] = (char)c;
                continue;
            }
            line[used] = '\0';
            used = 0;
            command(line);
        }
    }
}

void app_main(void *table) {
    kTaskRef task;
    get_kAPI(table);
    if (kAPI_GetPowerUpEvent() == POWER_UP_SOFTWARE_RESET) answer("BOOT 2");
    /* Registers 100 ms late: what came before is announced at registration. */
    kAPI_TaskSleep(20);
    kAPI_MsgQCreate(&g_queue, "serial", sizeof(KAV_MSG_T), 8, 0);
    kAPI_UartRegisterCallbackEX(KV_UART, on_uart, NULL);
    kAPI_UartRefRegister(KV_UART, g_queue);
    kAPI_UsbVcomRegisterCallbackEX(on_usb, NULL);
    kAPI_TaskCreate(&task, NULL, 4096, 100, "console", console, NULL);
}
