/*
 * Short message services: their result codes and the message format.
 */
#ifndef KAVRON_SMS_H
#define KAVRON_SMS_H

#include "enum_width.h"
#include "os.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result of every SMS service: 1 byte on the module.  KV_SMS_SUCESS keeps
 * the platform's spelling. */
typedef enum KAVRON_PACKED {
    KV_SMS_SUCESS = 0,
    KV_SMS_TIMEOUT = 1,
    KV_SMS_PARAM_INVALID = 2,
    KV_SMS_UNKNOWN_ERR = 3,
    KV_SMS_OS_ERR = 4,
    KV_SMS_OPERATE_NOTSUPPORT = 5,
    KV_SMS_BUSY = 6,
    KV_SMS_INVALID_INDEX = 7,
    KV_SMS_MEMORY_FULL = 8,
    KV_SMS_UNREADY = 9,
    KV_SMS_FAIL = 10
} KV_SMSReturnCode;

/* Message format (PDU or text), as the platform numbers it. */
typedef UINT8 KVsmsFormatMode;

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_SMS_H */
