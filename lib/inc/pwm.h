/*
 * PWM outputs: device numbers, switch and clock source, result codes and
 * the full channel setting.
 *
 * Offsets in the comments are those of the module (32-bit ARM, AAPCS,
 * enumerations in the smallest of 1, 2 or 4 bytes).
 */
#ifndef KAVRON_PWM_H
#define KAVRON_PWM_H

#include "enum_width.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 byte on the module. */
typedef enum KAVRON_PACKED {
    KV_PWM_DEVICE_1 = 0,
    KV_PWM_DEVICE_2 = 1,
    KV_PWM_DEVICE_3 = 2,
    KV_PWM_DEVICE_4 = 3
} KV_PWM_DEVICE_NUM;

/* 1 byte on the module. */
typedef enum KAVRON_PACKED { PWM_OFF = 0, PWM_ON = 1 } PWM_SWITCH;

/* 1 byte on the module. */
typedef enum KAVRON_PACKED { PWM_CLK_SRC_13M = 0, PWM_CLK_SRC_32K = 1 } PWM_CLK_SRC;

/* 1 byte on the module.  The PMW and ILLEGALL spellings are the platform's. */
typedef enum KAVRON_PACKED {
    PWM_RC_OK = 0,
    PWM_RC_ERROR = 1,
    PWM_RC_ILLEGALL_FREQUENCY = 2,
    PWM_RC_ILLEGALL_DUTY_CYCLE = 3,
    PWM_RC_ILLEGALL_DEVICE_NUMBER = 4,
    PMW_RC_ILLEGALL_FRQ_DIV = 5,
    PMW_RC_ILLEGALL_CNT = 6,
    PMW_RC_ILLEGALL_SWITCH = 7,
    PMW_RC_ILLEGALL_CLK = 8
} PWM_ReturnCode;

/* One channel's setting: 10 bytes. */
typedef struct {
    KV_PWM_DEVICE_NUM pwm_channel; /* 0 */
    PWM_CLK_SRC pwm_clock;         /* 1 */
    PWM_SWITCH pwm_switch;         /* 2 */
    unsigned short frq_div;        /* 4 */
    unsigned short high_level_cnt; /* 6 */
    unsigned short total_cnt;      /* 8 */
} KV_PWM_CONFIG;

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_PWM_H */
