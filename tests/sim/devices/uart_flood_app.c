/* Writes to serial port 1 and the USB serial port for ever, 64 KiB to each
 * a tick, and says so on its console if a write ever reports less than it
 * was given. */
#include "api.h"

static UINT8 block[1024];

void app_main(void *table) {
    unsigned i;
    get_kAPI(table);
    for (i = 0; i < sizeof block; ++i) block[i] = (UINT8)('a' + i % 26);
    for (;;) {
        for (i = 0; i < 64; ++i) {
            if (kAPI_UartWrite(KV_UART, block, sizeof block) != (int)sizeof block) kAPI_Debug("short uart write\n");
            if (kAPI_UsbVcomWrite(block, sizeof block) != (int)sizeof block) kAPI_Debug("short usb write\n");
        }
        kAPI_TaskSleep(1);
    }
}
