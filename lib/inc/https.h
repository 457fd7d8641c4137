/*
 * HTTP(S) client: result codes.
 *
 * Widths in the comments are those of the module (enumerations in the
 * smallest of 1, 2 or 4 bytes).
 */
#ifndef KAVRON_HTTPS_H
#define KAVRON_HTTPS_H

#include "enum_width.h"
#include "os.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 byte on the module. */
typedef enum KAVRON_PACKED {
    KV_HTTPS_SUCCESS = 0,
    KV_HTTPS_FAIL = 1,
    KV_HTTPS_SERVICE_NOT_AVAILABLE = 2,
    KV_HTTPS_INVALID_PARAMETER = 3,
    KV_HTTPS_FILE_NOT_EXIST = 4,
    KV_HTTPS_WRITE_FILE_FAIL = 5,
    KV_HTTPS_READ_FILE_FAIL = 6,
    KV_HTTPS_DNS_PARSE_FAIL = 7,
    KV_HTTPS_CONNECT_FAIL = 8,
    KV_HTTPS_HANDSHAKE_FAILED = 9,
    KV_HTTPS_SSL_CLOSE_FAILED = 10,
    KV_HTTPS_TRANSFER_ERROR = 11,
    KV_HTTPS_ERROR_END = 12
} KV_HTTP_RETURNCODE;

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_HTTPS_H */
