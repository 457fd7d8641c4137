/*
 * FTP(S) client: result codes, the login record, and where transferred
 * files live.
 *
 * Offsets and widths in the comments are those of the module (32-bit ARM,
 * AAPCS, enumerations in the smallest of 1, 2 or 4 bytes).
 */
#ifndef KAVRON_FTPS_H
#define KAVRON_FTPS_H

#include "enum_width.h"
#include "os.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 2 bytes on the module: the last two codes do not fit in one. */
typedef enum KAVRON_PACKED {
    KV_FTPS_RESULT_OK = 0,
    KV_FTPS_RESULT_SSL_ALERT = 1,
    KV_FTPS_RESULT_UNKNOWN_ERROR = 2,
    KV_FTPS_RESULT_ERROR_BUSY = 3,
    KV_FTPS_RESULT_SERVER_CLOSED = 4,
    KV_FTPS_RESULT_ERROR_TIMEOUT = 5,
    KV_FTPS_RESULT_ERROR_TRANSFER_FAILED = 6,
    KV_FTPS_RESULT_ERROR_MEMORY_ERROR = 7,
    KV_FTPS_RESULT_ERROR_INVALID_PARAM = 8,
    KV_FTPS_RESULT_ERROR_REJ_BY_SERVER = 9,
    KV_FTPS_RESULT_NETWORK_ERROR = 10,
    KV_FTPS_RESULT_STATE_ERROR = 11,
    KV_FTPS_RESULT_FAILED_TO_PARSE_SERVER_NAME = 12,
    KV_FTPS_RESULT_FAILED_TO_CREATE_SOCKET = 13,
    KV_FTPS_RESULT_FAILED_TO_CONNECT_SOCKET = 14,
    KV_FTPS_RESULT_FAILED_TO_CLOSE_SOCKET = 15,
    KV_FTPS_RESULT_FAILED_TO_PEER_CLOSED = 16,
    KV_FTPS_RESULT_ERROR_FILE_ERROR = 17,
    KV_FTPS_DO_NOTHING = 18,
    KV_FTPS_RESULT_ERR_SESSION_NULL = 19,
    KV_FTPS_RESULT_ERR_CLOSE_SSL = 20,
    KV_FTPS_RESULT_SERVER_CONN_TIMEOUT_ERROR = 421,
    KV_END_OF_MFTP_RESULT = 422
} KV_FTPS_ERROR_CODE;

typedef KV_FTPS_ERROR_CODE KV_FTPS_RETURNCODE;

/* Server and account of kAPI_FtpsLogin, which takes it by value: 776 bytes. */
typedef struct {
    char host[256];     /*   0 */
    char username[256]; /* 256 */
    char password[256]; /* 512 */
    INT32 port;         /* 768 */
    UINT8 serverType;   /* 772 */
} KVftpsLoginMsg;

/* 1 byte on the module. */
typedef enum KAVRON_PACKED { KV_FTPS_USB = 0, KV_FTPS_UART = 1 } KV_PDP_ACTIVE_TYPE;

/* 1 byte on the module. */
typedef enum KAVRON_PACKED {
    KV_FTPS_FILE_FLASH = 1,
    KV_FTPS_FILE_SDCARD = 2,
    KV_FTPS_FILE_EXT_FLASH_FS = 3
} KV_FTPS_FILE_LOCATION;

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_FTPS_H */
