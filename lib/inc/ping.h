/*
 * Ping: the request record, its result callback and the result codes.
 *
 * Offsets and widths in the comments are those of the module (32-bit ARM,
 * AAPCS, enumerations in the smallest of 1, 2 or 4 bytes).
 */
#ifndef KAVRON_PING_H
#define KAVRON_PING_H

#include "enum_width.h"
#include "os.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Receives each result of a ping request. */
typedef void (*pingResultCallback)(UINT32, INT8 *);

/* 1 byte on the module. */
typedef enum KAVRON_PACKED {
    KV_PING_SUCESSED = 0,
    KV_PING_DOMAIN_UNKNOW = 1,
    KV_PING_PRAM_INVALID = 2,
    KV_PING_OPERATION_BUSY = 3,
    KV_PING_SEND_ERR = 4,
    KV_PING_RECV_ERR = 5,
    KV_PING_FAIL = 6
} KVPingResultCode;

/* A ping request: 16 bytes. */
typedef struct {
    INT8 *destination;           /*  0 */
    UINT32 interval;             /*  4 */
    UINT32 count;                /*  8 */
    pingResultCallback resultcb; /* 12 */
} KVping;

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_PING_H */
