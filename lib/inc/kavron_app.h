/*
 * The start of an application image.
 *
 * The platform calls the image's first byte, kavron_start (the library's
 * start routine, placed there by the kit's linker script), with the address
 * of its service table.  kavron_start zeroes .bss, copies .data, binds the
 * table with get_kAPI, runs the static constructors (.preinit_array,
 * .init_array) and calls app_main with the same address.
 *
 * The application defines app_main.  Including this header gives it C
 * linkage in C++ too.
 */
#ifndef KAVRON_APP_H
#define KAVRON_APP_H

#ifdef __cplusplus
extern "C" {
#endif

/* Defined by the application: its entry point, called once, after
 * binding and after the static constructors.  The tasks it starts go on
 * after it returns; static destructors never run. */
void app_main(void *service_table);

/* The library's start routine, at the image's first byte. */
void kavron_start(void *service_table);

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_APP_H */
