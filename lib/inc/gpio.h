/*
 * General-purpose pins: result codes, pin settings and the interrupt and
 * wake-up callbacks.
 *
 * Offsets in the comments are those of the module (32-bit ARM, AAPCS,
 * enumerations in the smallest of 1, 2 or 4 bytes).
 */
#ifndef KAVRON_GPIO_H
#define KAVRON_GPIO_H

#include "enum_width.h"
#include "os.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 byte on the module, signed: the error codes are negative.  Several
 * names share a value (FALSE, LOW and OK are all 0). */
typedef enum KAVRON_PACKED {
    KV_GPIORC_FALSE = 0,
    KV_GPIORC_TRUE = 1,
    KV_GPIORC_LOW = 0,
    KV_GPIORC_HIGH = 1,
    KV_GPIORC_OK = 0,
    KV_GPIORC_INVALID_PORT_HANDLE = -100,
    KV_GPIORC_NOT_OUTPUT_PORT = -99,
    KV_GPIORC_NO_TIMER = -98,
    KV_GPIORC_NO_FREE_HANDLE = -97,
    KV_GPIORC_AMOUNT_OUT_OF_RANGE = -96,
    KV_GPIORC_INCORRECT_PORT_SIZE = -95,
    KV_GPIORC_PORT_NOT_ON_ONE_REG = -94,
    KV_GPIORC_INVALID_PIN_NUM = -93,
    KV_GPIORC_PIN_USED_IN_PORT = -92,
    KV_GPIORC_PIN_NOT_FREE = -91,
    KV_GPIORC_PIN_NOT_LOCKED = -90,
    KV_GPIORC_NULL_POINTER = -89,
    KV_GPIORC_PULLED_AND_OUTPUT = -88,
    KV_GPIORC_INCORRECT_PORT_TYPE = -87,
    KV_GPIORC_INCORRECT_DEBOUNCE = -86,
    KV_GPIORC_INCORRECT_TRANSITION_TYPE = -85,
    KV_GPIORC_INCORRECT_DIRECTION = -84,
    KV_GPIORC_INCORRECT_PULL = -83,
    KV_GPIORC_INCORRECT_INIT_VALUE = -82,
    KV_GPIORC_WRITE_TO_INPUT = -81,
    KV_GPIORC_INVALID_MULTI_FUNCTION = -80
} KV_GPIOReturnCode;

/* Called by the platform on a pin's interrupt or wake-up. */
typedef void (*GPIOCallback)(void);

/* 1 byte on the module. */
typedef enum KAVRON_PACKED { KV_GPIO_IN_PIN = 0, KV_GPIO_OUT_PIN = 1 } KV_GPIOPinDirection;

/* 1 byte on the module. */
typedef enum KAVRON_PACKED {
    KV_GPIO_PULL_DISABLE = 0,
    KV_GPIO_PULLUP_ENABLE = 1,
    KV_GPIO_PULLDN_ENABLE = 2
} KV_GPIOPullUpDown;

/* 1 byte on the module. */
typedef enum KAVRON_PACKED {
    KV_GPIO_NO_EDGE = 0,
    KV_GPIO_RISE_EDGE = 1,
    KV_GPIO_FALL_EDGE = 2,
    KV_GPIO_TWO_EDGE = 3
} KV_GPIOTransitionType;

/* A pin's settings: 20 bytes, passed by value to the pin configuration
 * service. */
typedef struct {
    KV_GPIOPinDirection pinDir;  /*  0 */
    UINT32 initLv;               /*  4 */
    KV_GPIOPullUpDown pinPull;   /*  8 */
    KV_GPIOTransitionType pinEd; /*  9 */
    GPIOCallback isr;            /* 12 */
    GPIOCallback wu;             /* 16 */
} KV_GPIOConfiguration;

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_GPIO_H */
