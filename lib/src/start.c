/*
 * kavron_start: the start routine of an application image.
 *
 * The kit's linker script (cmake/kavron_app.ld.in) puts this function at
 * the image's first byte.  The platform calls that byte in Thumb state
 * (address | 1) as an ordinary AAPCS function whose one argument is the
 * address of its service table, on a stack of its own.  kavron_start then
 *
 *   1. zeroes .bss;
 *   2. copies the initial values of .data from the image to RAM, unless the
 *      layout already has them in place (load and run addresses equal);
 *   3. binds the service table with get_kAPI;
 *   4. runs .preinit_array and .init_array: C++ static constructors and
 *      functions marked __attribute__((constructor)).  They run after the
 *      binding, so they may allocate and call entry points;
 *   5. calls app_main(service_table) and returns to the platform when it
 *      returns.
 *
 * Static destructors and .fini_array never run: the tasks that app_main
 * starts go on after it returns.  app_main may bind the table again with
 * get_kAPI: binding twice with the same table changes nothing.
 *
 * Only images linked with the kit's script use this object; its symbols
 * (__kavron_bss_start, ...) come from that script.
 */
#include <stdint.h>
#include <string.h>

#include "api.h"
#include "kavron_app.h"

typedef void (*kavron_init_fn)(void);

extern unsigned char __kavron_bss_start[], __kavron_bss_end[];
extern unsigned char __kavron_data_start[], __kavron_data_end[];
extern const unsigned char __kavron_data_load[];
extern const kavron_init_fn __preinit_array_start[], __preinit_array_end[];
extern const kavron_init_fn __init_array_start[], __init_array_end[];

/* The address of a linker-script symbol, hidden from the optimiser: the
 * symbols are distinct declarations, so the compiler could otherwise decide
 * that two of them never share an address. */
static uintptr_t address_of(const void *symbol) {
    uintptr_t a = (uintptr_t)symbol;
    __asm__("" : "+r"(a));
    return a;
}

static void run_all(const kavron_init_fn *begin, const kavron_init_fn *end) {
    for (const kavron_init_fn *f = begin; f != end; ++f) (*f)();
}

__attribute__((section(".kavron_start"), used)) void kavron_start(void *service_table) {
    const uintptr_t bss = address_of(__kavron_bss_start);
    memset((void *)bss, 0, address_of(__kavron_bss_end) - bss);
    const uintptr_t data = address_of(__kavron_data_start);
    const uintptr_t load = address_of(__kavron_data_load);
    if (load != data) memcpy((void *)data, (const void *)load, address_of(__kavron_data_end) - data);
    get_kAPI(service_table);
    run_all(__preinit_array_start, __preinit_array_end);
    run_all(__init_array_start, __init_array_end);
    app_main(service_table);
}
