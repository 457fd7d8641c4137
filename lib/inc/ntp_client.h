/*
 * Time synchronisation over NTP, and the broken-down local time that the
 * local clock services exchange.
 *
 * Offsets and widths in the comments are those of the module (32-bit ARM,
 * AAPCS, enumerations in the smallest of 1, 2 or 4 bytes).
 */
#ifndef KAVRON_NTP_CLIENT_H
#define KAVRON_NTP_CLIENT_H

#include "enum_width.h"
#include "os.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 byte on the module. */
typedef enum KAVRON_PACKED { KV_NTP_OP_SET = 0, KV_NTP_OP_GET = 1, KV_NTP_OP_EXC = 2 } KVntpOperationType;

/* Broken-down local time: 28 bytes. */
struct KVsysTime_s {
    int tm_sec;  /*  0 */
    int tm_min;  /*  4 */
    int tm_hour; /*  8 */
    int tm_mday; /* 12 */
    int tm_mon;  /* 16 */
    int tm_year; /* 20 */
    int tm_wday; /* 24 */
};

typedef struct KVsysTime_s KVsysTime_t;

/* 1 byte on the module. */
typedef enum KAVRON_PACKED {
    KV_NTP_OK = 0,
    KV_NTP_ERROR = 1,
    KV_NTP_ERROR_INVALID_PARAM = 2,
    KV_NTP_ERROR_TIME_CALCULATED = 3,
    KV_NTP_ERROR_NETWORK_FAIL = 4,
    KV_NTP_ERROR_TIME_ZONE = 5,
    KV_NTP_ERROR_TIME_OUT = 6,
    KV_NTP_END = 7
} KVntpResultType;

typedef KVntpResultType KVntpReturnCode;

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_NTP_CLIENT_H */
