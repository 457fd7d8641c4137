/* The boot number of a run, kept in the file /boot of the simulated storage:
 * what comes through a reset or a power cut when the globals do not.  For the
 * test applications that restart (globals.c, powercut.c). */
#ifndef BOOT_COUNT_H
#define BOOT_COUNT_H

#include "api.h"

#include <stdio.h>
#include <stdlib.h>

/* 1 on the first boot of a run, then one more on each. */
static int next_boot(void) {
    char buf[16] = {0};
    int boot = 1;
    KVFILE *f = kAPI_fopen("/boot", "r");
    if (f != NULL) {
        kAPI_fread(buf, 1, sizeof buf - 1, f);
        kAPI_fclose(f);
        boot = atoi(buf) + 1;
    }
    f = kAPI_fopen("/boot", "w");
    if (f != NULL) {
        int n = snprintf(buf, sizeof buf, "%d", boot);
        kAPI_fwrite(buf, 1, (size_t)n, f);
        kAPI_fclose(f);
    }
    return boot;
}

#endif
