/* Writes application packages over and over, for the test that kills the
 * simulator at a random moment.  At every start it prints what
 * kAPI_AppPackageCrc reports and the power-up reason.  Then, with the file
 * "/stop" it powers off; with "/reset" it writes the package "/a.bin" and
 * resets at the first boot, and powers off at the next; with "/once" it
 * writes "/a.bin" once and powers off; otherwise it writes "/a.bin" and "/b.bin" in turn, in
 * pieces of 256 bytes, without end (saying "writing" after the first). */
#include "api.h"

#include <stdio.h>

static char g_file[65536];

static int load(const char *name) {
    KVFILE *f = kAPI_fopen(name, "rb");
    int n;
    if (f == NULL) return -1;
    n = kAPI_fread(g_file, 1, sizeof g_file, f);
    kAPI_fclose(f);
    return n;
}

static int write_package(const char *name) {
    int n = load(name), at;
    if (n <= 0 || kAPI_AppPackageOpen("w") != 0) return -1;
    for (at = 0; at < n; at += 256) {
        unsigned piece = (unsigned)(n - at < 256 ? n - at : 256);
        if (kAPI_AppPackageWrite(g_file + at, piece) != (int)piece) return -1;
    }
    return kAPI_AppPackageClose();
}

void app_main(void *table) {
    KVAppPackageInfo info = {0, 0, 0};
    char line[96];
    int result, v;
    get_kAPI(table);
    result = kAPI_AppPackageCrc(&info);
    snprintf(line, sizeof line, "package %d %d %u %u\nreason %d\n", result, info.hasPackage, info.binSize,
        info.crcValue, (int)kAPI_GetPowerUpEvent());
    kAPI_Printf(line);
    if (kAPI_access("/stop", 0) == 0) kAPI_SysPowerOff();
    if (kAPI_access("/reset", 0) == 0) {
        if (kAPI_GetPowerUpEvent() != POWER_UP_POWER_KEY) kAPI_SysPowerOff();
        kAPI_Printf(write_package("/a.bin") == 0 ? "committed\n" : "failed\n");
        kAPI_SysReset();
    }
    if (kAPI_access("/once", 0) == 0) {
        kAPI_Printf(write_package("/a.bin") == 0 ? "committed\n" : "failed\n");
        kAPI_SysPowerOff();
    }
    for (v = 0;; ++v) {
        if (write_package(v % 2 ? "/b.bin" : "/a.bin") != 0) {
            kAPI_Printf("failed\n");
            kAPI_SysPowerOff();
        }
        if (v == 0) kAPI_Printf("writing\n");
    }
}
