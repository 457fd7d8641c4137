/*
 * I2C: result codes, channels, clock modes and a device's setting.
 *
 * Offsets in the comments are those of the module (32-bit ARM, AAPCS,
 * enumerations in the smallest of 1, 2 or 4 bytes).
 */
#ifndef KAVRON_I2C_H
#define KAVRON_I2C_H

#include "enum_width.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 byte on the module. */
typedef enum KAVRON_PACKED {
    KV_I2C_RC_OK = 0,
    KV_I2C_RC_NOT_OK = 1,
    KV_I2C_RC_INVALID_DATA_SIZE = 2,
    KV_I2C_RC_INVALID_DATA_PTR = 3,
    KV_I2C_RC_TOO_MANY_REGISTERS = 4,
    KV_I2C_RC_TIMEOUT_ERROR = 5,
    KV_I2C_RC_CHIP_BUSY = 6,
    KV_I2C_RC_INVALID_GENERAL_CALL_SLAVE_ADDRESS = 7,
    KV_I2C_RC_UNREGISTER_ERR = 8,
    KV_I2C_RC_MESSAGE_QUEUE_IS_FULL = 9,
    KV_I2C_ISR_UNEXPECTED_INTERRUPT = 10,
    KV_I2C_ISR_BUS_ERROR = 11,
    KV_I2C_ISR_BUS_BUSY = 12,
    KV_I2C_ISR_EARLY_BUS_BUSY = 13,
    KV_I2C_ISR_CALL_BACK_FUNCTION_ERR = 14,
    KV_I2C_ISR_ARBITRATION_LOSS = 15,
    KV_I2C_PARAMS_ERROR = 16,
    KV_I2C_RC_ILLEGAL_USE_OF_API = 17
} KV_I2C_ReturnCode;

/* 1 byte on the module. */
typedef enum KAVRON_PACKED {
    KV_I2C_CHANNEL0 = 0,
    KV_I2C_CHANNEL1 = 1,
    KV_I2C_CHANNEL2 = 2,
    KV_I2C_CHANNEL3 = 3
} KV_I2C_CHANNEL;

/* 1 byte on the module. */
typedef enum KAVRON_PACKED {
    KV_I2C_STANDARD_MODE = 0,
    KV_I2C_FAST_MODE = 1,
    KV_I2C_HS_MODE = 2,
    KV_I2C_HS_MODE_FAST = 3
} KV_I2C_CLOCK;

/* A device on the bus: 2 bytes. */
typedef struct {
    KV_I2C_CHANNEL i2c_channel; /* 0 */
    KV_I2C_CLOCK i2c_clock;     /* 1 */
} KV_I2C_DEV;

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_I2C_H */
