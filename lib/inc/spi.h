/*
 * SPI and the external NOR flash on it: the result code and a device's
 * setting.
 *
 * Offsets in the comments are those of the module (32-bit ARM, AAPCS,
 * enumerations in the smallest of 1, 2 or 4 bytes).
 */
#ifndef KAVRON_SPI_H
#define KAVRON_SPI_H

#include "enum_width.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 byte on the module, signed. */
typedef enum KAVRON_PACKED { KV_SPI_RC_OK = 0, KV_SPI_RC_ERROR = -1 } KV_SPI_ReturnCode;

/* A device on the bus: 16 bytes. */
typedef struct {
    unsigned char index; /*  0 */
    int clock;           /*  4 */
    int mode;            /*  8 */
    int csMode;          /* 12 */
} KV_SPI_DEV;

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_SPI_H */
