/*
 * Application download: fetching a new application package over HTTP or
 * FTP into the application partition.
 *
 * Offsets in the comments are those of the module (32-bit ARM, AAPCS,
 * enumerations in the smallest of 1, 2 or 4 bytes).
 */
#ifndef KAVRON_APP_DOWNLOAD_H
#define KAVRON_APP_DOWNLOAD_H

#include "enum_width.h"
#include "os.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 byte on the module. */
typedef enum KAVRON_PACKED {
    KV_APP_DOWNLOAD_HTTP_MOD = 0,
    KV_APP_DOWNLOAD_FTP_MOD = 1,
    KV_APP_DOWNLOAD_MAX = 2
} KVAppDownloadMod;

/* 1 byte on the module.  The type and the success code are spelled as the
 * platform spells them. */
typedef enum KAVRON_PACKED {
    KV_APP_DOWNLOAD_SUCESSED = 0,
    KV_APP_DOWNLOAD_PDP_ACTIVE_FAIL = 1,
    KV_APP_DOWNLOAD_OPERATION_BUSY = 2,
    KV_APP_DOWNLOAD_CONN_REJECT = 3,
    KV_APP_DOWNLOAD_DOMAIN_UNKNOWN = 4,
    KV_APP_DOWNLOAD_SEND_ERR = 5,
    KV_APP_DOWNLOAD_RECV_ERR = 6,
    KV_APP_DOWNLOAD_PARAM_INVALID = 7,
    KV_APP_DOWNLOAD_UNKNOWN_ERR = 8,
    KV_APP_DOWNLOAD_OPEN_PARTITION_FAIL = 9,
    KV_APP_DOWNLOAD_WRITE_PARTITION_FAIL = 10,
    KV_APP_DOWNLOAD_NO_MEMORY = 11,
    KV_APP_DOWNLOAD_FILE_NOT_EXIST = 12,
    KV_APP_DOWNLOAD_FAIL = 13
} KVAppDwonLoadReturnCode;

/* What kAPI_AppDownload fetches, and how: 12 bytes. */
typedef struct {
    KVAppDownloadMod mod; /* 0 */
    INT8 *url;            /* 4 */
    UINT32 recvtimeout;   /* 8 */
} KVAppDownloadPram;

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_APP_DOWNLOAD_H */
