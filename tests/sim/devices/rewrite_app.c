/* Rewrites one file over and over, for the test that kills the simulator at
 * a random moment: each version is "v<N>\n", 64 lines of 1 KiB made of one
 * letter, then "end <N>\n", written in small pieces between an open with
 * truncation and the close.  It also appends one line to a log for each
 * version written.  A run that finds the file "/stop" powers off at once. */
#include "api.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int version_of(const char *name) {
    char head[16] = {0};
    KVFILE *f = kAPI_fopen(name, "r");
    if (f == NULL) return 0;
    kAPI_fread(head, 1, sizeof head - 1, f);
    kAPI_fclose(f);
    return head[0] == 'v' ? atoi(head + 1) : 0;
}

void app_main(void *table) {
    char line[1024];
    char text[32];
    int v;
    get_kAPI(table);
    if (kAPI_access("/stop", 0) == 0) kAPI_SysPowerOff();
    for (v = version_of("/data") + 1;; ++v) {
        KVFILE *f = kAPI_fopen("/data", "w");
        KVFILE *log;
        int i;
        if (f == NULL) {
            kAPI_Printf("cannot open /data\n");
            kAPI_SysPowerOff();
        }
        snprintf(text, sizeof text, "v%d\n", v);
        kAPI_fwrite(text, 1, strlen(text), f);
        memset(line, 'a' + v % 26, sizeof line - 1);
        line[sizeof line - 1] = '\n';
        for (i = 0; i < 64; ++i) {
            kAPI_fwrite(line, 1, sizeof line / 2, f);
            kAPI_fwrite(line + sizeof line / 2, 1, sizeof line / 2, f);
        }
        snprintf(text, sizeof text, "end %d\n", v);
        kAPI_fwrite(text, 1, strlen(text), f);
        kAPI_fclose(f);
        log = kAPI_fopen("/log", "a");
        snprintf(text, sizeof text, "wrote %d\n", v);
        kAPI_fwrite(text, 1, strlen(text), log);
        kAPI_fclose(log);
        if (v % 16 == 1) kAPI_Printf("rewriting\n");
    }
}
