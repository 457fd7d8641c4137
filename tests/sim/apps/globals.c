/* A reset starts the program again: an initialised global, a zero-initialised
 * one and an initialised array are changed on every boot and must read as at
 * program start on the next.  The boot number (in a file of the temporary
 * storage), the reset count and the clock come through the resets, and a
 * service that is not simulated is said to be so once a run. */
#include "api.h"
#include "boot_count.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int initialised = 5;
static int zeroed;
static char text[8] = "fresh";

void app_main(void *table) {
    KVsysTime_t now;
    int boot;
    get_kAPI(table);
    boot = next_boot();
    kAPI_GetSysLocalTime(&now);
    kAPI_Debug("boot %d: initialised %d, zeroed %d, text %s, %s, %02d:%02d:%02d\n", boot, initialised, zeroed, text,
        kAPI_GetPowerUpEvent() == POWER_UP_SOFTWARE_RESET ? "after a reset" : "after power-on", now.tm_hour, now.tm_min,
        now.tm_sec);
    kAPI_TTSStop();
    ++initialised;
    zeroed = 42;
    strcpy(text, "used");
    kAPI_TaskSleep(200); /* a second of 5 ms ticks */
    if (boot < 3) {
        kAPI_SysReset();
    } else {
        kAPI_SysPowerOff();
    }
}
