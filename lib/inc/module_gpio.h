/*
 * The module's pin numbers (there is no pin 6).
 */
#ifndef KAVRON_MODULE_GPIO_H
#define KAVRON_MODULE_GPIO_H

#include "enum_width.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 byte on the module. */
typedef enum KAVRON_PACKED {
    /* Each member's value is its own pin number, so the values run from 0 to 33 and the
       enumeration fits in one unsigned byte. */
    KV_MODULE_GPIO_0 = 0,
    KV_MODULE_GPIO_1 = 1,
    KV_MODULE_GPIO_2 = 2,
    KV_MODULE_GPIO_3 = 3,
    KV_MODULE_GPIO_4 = 4,
    KV_MODULE_GPIO_5 = 5,
    /* The value jumps from 5 to 7 here, so stepping by one from 0 up to KV_MODULE_GPIO_MAX reaches
       6, which names no pin. */
    KV_MODULE_GPIO_7 = 7,
    KV_MODULE_GPIO_8 = 8,
    KV_MODULE_GPIO_9 = 9,
    KV_MODULE_GPIO_10 = 10,
    KV_MODULE_GPIO_11 = 11,
    KV_MODULE_GPIO_12 = 12,
    KV_MODULE_GPIO_13 = 13,
    KV_MODULE_GPIO_14 = 14,
    KV_MODULE_GPIO_15 = 15,
    KV_MODULE_GPIO_16 = 16,
    KV_MODULE_GPIO_17 = 17,
    KV_MODULE_GPIO_18 = 18,
    KV_MODULE_GPIO_19 = 19,
    KV_MODULE_GPIO_20 = 20,
    KV_MODULE_GPIO_21 = 21,
    KV_MODULE_GPIO_22 = 22,
    KV_MODULE_GPIO_23 = 23,
    KV_MODULE_GPIO_24 = 24,
    KV_MODULE_GPIO_25 = 25,
    KV_MODULE_GPIO_26 = 26,
    KV_MODULE_GPIO_27 = 27,
    KV_MODULE_GPIO_28 = 28,
    KV_MODULE_GPIO_29 = 29,
    KV_MODULE_GPIO_30 = 30,
    KV_MODULE_GPIO_31 = 31,
    KV_MODULE_GPIO_32 = 32,
    KV_MODULE_GPIO_33 = 33,
    /* One past the highest pin, not a count: 33 pins are named (0 to 5 and 7 to 33), but this is
       34. */
    KV_MODULE_GPIO_MAX = 34
} KV_Module_GPIONumbers;

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_MODULE_GPIO_H */
