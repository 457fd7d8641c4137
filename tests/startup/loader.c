/*
 * A platform's loader, enough of one to start a packaged application image
 * on the ARM core: an ARM Linux program, run under qemu-arm.
 *
 *   loader <image.pkg> <image address> <RAM address> <RAM size>
 *
 * It reads the packaged file, checks it as a platform would (the header's
 * length fits the file, the padding is zero, the checksum matches the
 * payload: sim/run/package.c, which kavron-run uses too), places the payload at the image address, fills the RAM region
 * with 0xA5 (so that a .bss left unzeroed shows), and calls the payload's
 * first byte in Thumb state with the address of a service table.
 *
 * The table holds the debug output (slots 0 and 1), a heap (os 0 and 1),
 * the interrupt mask and scheduler lock (os 40, 41, 45 to 47), tasks that
 * run one after another once the start routine returns, one message queue,
 * the tick count, and the Wi-Fi and BLE scan slots the example uses; every
 * other slot is null.  Debug output is printed with "debug: " at the start
 * of each line; the loader's own lines start with "platform: ".  The
 * package's size and checksum go to standard error.
 *
 * Exit status: 0 when the application ran and its tasks finished, 1 when
 * the package is refused or the memory cannot be placed.
 */
#define _GNU_SOURCE
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "package.h"

enum { SLOTS = 885, OS = 5 };

static void *table[SLOTS];

/* ---- debug output ---- */

static int at_line_start = 1;
static unsigned long heap_allocs;
static int first_output_seen;

static void emit(const char *text) {
    if (!first_output_seen) {
        first_output_seen = 1;
        printf("platform: first debug output, after %lu heap allocations\n", heap_allocs);
    }
    for (; *text != '\0'; ++text) {
        if (at_line_start) fputs("debug: ", stdout);
        putchar(*text);
        at_line_start = *text == '\n';
    }
}

static void debug(const char *format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    emit(text);
}

static void debug_print(char *text) { emit(text); }

/* ---- heap: the host's, with every live block remembered ---- */

enum { MAX_BLOCKS = 1024 };
static void *blocks[MAX_BLOCKS];
static unsigned long heap_live;

static void *osa_alloc(void *pool, uint32_t size) {
    if (pool != NULL) {
        printf("platform: OsaMemAlloc with a pool\n");
        exit(1);
    }
    for (unsigned i = 0; i < MAX_BLOCKS; ++i) {
        if (blocks[i] == NULL) {
            void *p = malloc(size ? size : 1);
            if (p == NULL) return NULL;
            blocks[i] = p;
            ++heap_allocs;
            ++heap_live;
            return p;
        }
    }
    return NULL;
}

static void *osa_free(void *p) {
    for (unsigned i = 0; i < MAX_BLOCKS; ++i) {
        if (p != NULL && blocks[i] == p) {
            blocks[i] = NULL;
            free(p);
            --heap_live;
            return NULL;
        }
    }
    printf("platform: OsaMemFree of %p, which is no live block\n", p);
    exit(1);
}

static unsigned long masked;
static unsigned long disable_interrupts(void) {
    unsigned long was = masked;
    masked = 1;
    return was;
}
static unsigned long enable_interrupts(void) {
    unsigned long was = masked;
    masked = 0;
    return was;
}
static void restore_interrupts(unsigned long was) { masked = was; }
static int context_lock(void) { return 0; }
static int context_unlock(void) { return 0; }

/* ---- tasks and one queue ---- */

struct task {
    char name[16];
    void (*entry)(void *);
    void *arg;
};
static struct task tasks[4];
static unsigned task_count;

static int task_create(
    void **ref, void *stack, uint32_t stack_size, uint8_t priority, char *name, void (*entry)(void *), void *arg) {
    (void)stack;
    printf("platform: TaskCreate \"%s\", %u-byte stack, priority %u\n", name, (unsigned)stack_size, (unsigned)priority);
    if (task_count == 4) return 1;
    struct task *t = &tasks[task_count++];
    snprintf(t->name, sizeof t->name, "%s", name);
    t->entry = entry;
    t->arg = arg;
    *ref = t;
    return 0;
}

struct msg {
    uint32_t id;
    int arg1, arg2;
    void *arg3;
};
static struct {
    struct msg msgs[16];
    unsigned head, count, depth;
} queue;
static int queue_made;

static int msgq_create(void **ref, char *name, uint32_t size, uint32_t depth, uint8_t mode) {
    (void)mode;
    printf("platform: MsgQCreate \"%s\"\n", name);
    if (queue_made || size != sizeof(struct msg) || depth > 16) return 1;
    queue_made = 1;
    queue.depth = depth;
    *ref = &queue;
    return 0;
}

static int msgq_send(void *ref, struct msg *m) {
    if (ref != &queue || queue.count == queue.depth) return 1;
    queue.msgs[(queue.head + queue.count++) % 16] = *m;
    return 0;
}

static int msgq_recv(void *ref, struct msg *m, uint32_t timeout) {
    (void)timeout;
    if (ref != &queue || queue.count == 0) return 1;
    *m = queue.msgs[queue.head];
    queue.head = (queue.head + 1) % 16;
    --queue.count;
    return 0;
}

static uint32_t get_ticks(void) { return 1000; }

/* ---- wireless: what the example calls ---- */

static void wifi_set_handler(void *handler) { (void)handler; }
static void wifi_set_scan_param(const void *param) { (void)param; }
static void wifi_scan_start(void) { printf("platform: WifiScanStart\n"); }
static int ble_scan(unsigned char type, unsigned short interval, unsigned short window, unsigned char own) {
    (void)type, (void)interval, (void)window, (void)own;
    printf("platform: BleScan\n");
    return 0;
}

/* ---- the package: read, checked and placed as kavron-run does ---- */

static void *place(uintptr_t address, size_t size, const char *what) {
    void *at = kavron_package_map(address, size);
    if (at == NULL) {
        printf("platform: cannot place the %s at %#lx\n", what, (unsigned long)address);
        exit(1);
    }
    return at;
}

static void put(unsigned slot, void *function) { table[slot] = function; }

int main(int argc, char **argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: loader <image.pkg> <image address> <RAM address> <RAM size>\n");
        return 1;
    }
    const uintptr_t image_address = strtoul(argv[2], NULL, 0);
    const uintptr_t ram_address = strtoul(argv[3], NULL, 0);
    const size_t ram_size = strtoul(argv[4], NULL, 0);

    struct kavron_package pkg;
    char why[1024];
    if (kavron_package_read(argv[1], &pkg, why, sizeof why) != 0) {
        /* The packaging tool's words, one line each. */
        for (char *line = strtok(why, "\n"); line != NULL; line = strtok(NULL, "\n"))
            printf("platform: refused: %s\n", line);
        return 1;
    }
    const uint32_t length = pkg.length, stored = pkg.checksum;
    const size_t file_size = pkg.file_size;
    /* On standard error: it changes with every build of the image. */
    fprintf(stderr, "platform: package of %zu bytes, payload %u bytes, checksum %#010x\n", file_size, (unsigned)length,
        (unsigned)stored);

    unsigned char *image = place(image_address, length, "image");
    memcpy(image, pkg.payload, length);
    __builtin___clear_cache((char *)image, (char *)image + length);
    memset(place(ram_address, ram_size, "RAM"), 0xA5, ram_size);

    put(0, (void *)debug);
    put(1, (void *)debug_print);
    put(OS + 0, (void *)osa_alloc);
    put(OS + 1, (void *)osa_free);
    put(OS + 2, (void *)task_create);
    put(OS + 9, (void *)msgq_create);
    put(OS + 11, (void *)msgq_send);
    put(OS + 13, (void *)msgq_recv);
    put(OS + 33, (void *)get_ticks);
    put(OS + 40, (void *)context_lock);
    put(OS + 41, (void *)context_unlock);
    put(OS + 45, (void *)disable_interrupts);
    put(OS + 46, (void *)enable_interrupts);
    put(OS + 47, (void *)restore_interrupts);
    put(130, (void *)wifi_set_handler);
    put(131, (void *)wifi_scan_start);
    put(133, (void *)wifi_set_scan_param);
    put(637, (void *)ble_scan);

    printf("platform: starting the image at %#lx\n", (unsigned long)image_address);
    fflush(stdout);
    void (*start)(void *) = (void (*)(void *))(image_address | 1u);
    start(table);
    printf("%splatform: the start routine returned\n", at_line_start ? "" : "\n");
    for (unsigned i = 0; i < task_count; ++i) {
        printf("platform: running task \"%s\"\n", tasks[i].name);
        tasks[i].entry(tasks[i].arg);
    }
    printf(
        "%splatform: %lu heap allocations, %lu blocks still live\n", at_line_start ? "" : "\n", heap_allocs, heap_live);
    return 0;
}
