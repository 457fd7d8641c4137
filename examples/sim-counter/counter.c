/* A boot counter kept in a file: every start reads "boots.txt", adds one and
 * writes it back, then resets the module twice and powers it off on the
 * third boot.  The file outlives the resets; with the simulator's
 * --fs-root it outlives the runs as well. */
#include "api.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int read_count(void) {
    char text[16] = {0};
    KVFILE *f = kAPI_fopen("/boots.txt", "r");
    if (f == NULL) return 0;
    kAPI_fread(text, 1, sizeof text - 1, f);
    kAPI_fclose(f);
    return atoi(text);
}

static int write_count(int count) {
    char text[16];
    int n = snprintf(text, sizeof text, "%d", count);
    KVFILE *f = kAPI_fopen("/boots.txt", "w");
    if (f == NULL) return -1;
    if (kAPI_fwrite(text, 1, (size_t)n, f) != n) n = -1;
    kAPI_fclose(f);
    return n < 0 ? -1 : 0;
}

void app_main(void *table) {
    int boots;
    get_kAPI(table);
    boots = read_count() + 1;
    if (write_count(boots) != 0) {
        kAPI_Debug("cannot write the counter\n");
        return;
    }
    kAPI_Debug(
        "boot %d, %s\n", boots, kAPI_GetPowerUpEvent() == POWER_UP_SOFTWARE_RESET ? "after a reset" : "after power-on");
    if (boots % 3 != 0) {
        kAPI_SysReset();
    } else {
        kAPI_SysPowerOff();
    }
}
