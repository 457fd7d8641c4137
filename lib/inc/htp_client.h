/*
 * Time synchronisation over HTTP: operations and result codes.
 *
 * Widths in the comments are those of the module (enumerations in the
 * smallest of 1, 2 or 4 bytes).
 */
#ifndef KAVRON_HTP_CLIENT_H
#define KAVRON_HTP_CLIENT_H

#include "enum_width.h"
#include "os.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 byte on the module. */
typedef enum KAVRON_PACKED {
    KV_HTP_OK = 0,
    KV_HTP_ERROR = 1,
    KV_HTP_UNKNOWN_ERROR = 2,
    KV_HTP_INVALID_PARAM = 3,
    KV_HTP_BAD_DATETIME_GOT = 4,
    KV_HTP_NETWORK_ERROR = 5,
    KV_HTP_END = 6
} KVhtpResultType;

typedef KVhtpResultType KVhtpReturnCode;

/* 1 byte on the module. */
typedef enum KAVRON_PACKED { KV_HTP_OP_SET = 0, KV_HTP_OP_GET = 1 } KVhtpOperationType;

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_HTP_CLIENT_H */
