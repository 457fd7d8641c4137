/*
 * Power: the power key, and why the module last started and stopped.
 */
#ifndef KAVRON_PM_H
#define KAVRON_PM_H

#include "enum_width.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 byte on the module. */
typedef enum KAVRON_PACKED { KV_ONKEY_PRESSED = 0, KV_ONKEY_RELEASED = 1 } ONKEY_STATUS;

/* 1 byte on the module. */
typedef enum KAVRON_PACKED {
    POWER_UP_RESET_KEY = 1,
    POWER_UP_POWER_KEY = 2,
    POWER_UP_SOFTWARE_RESET = 3,
    POWER_UP_RTC_ALARM = 4
} POWER_UP_REASON;

/* 1 byte on the module. */
typedef enum KAVRON_PACKED {
    POWER_DOWN_SW_PDOWN_LONGPRESS_POWER_KEY = 1,
    POWER_DOWN_VRTC_DOWN_VRTC_MIN_TH = 2,
    POWER_DOWN_OVERTEMPERATURE = 3,
    POWER_DOWN_VIN_LDO_DOWN_UV_VSYS1_DETECT = 4,
    POWER_DOWN_PMIC_WATCH_DOG_EXPIRY_EVENT = 5,
    POWER_DOWN_LONGPRESS_RESET_KEY = 6,
    POWER_DOWN_VIN_LDO_UP_VSYS_OVER_TH = 7
} POWER_DOWN_REASON;

/* Called by the platform on a power-key interrupt. */
typedef void (*PowerKeyIntCallback)(void);

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_PM_H */
