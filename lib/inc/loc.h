/*
 * Cell-based location: the result codes of a location request.
 *
 * Widths in the comments are those of the module (enumerations in the
 * smallest of 1, 2 or 4 bytes).
 */
#ifndef KAVRON_LOC_H
#define KAVRON_LOC_H

#include "enum_width.h"
#include "os.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 byte on the module. */
typedef enum KAVRON_PACKED {
    KV_LBS_SUCCESS = 0,
    KV_LBS_FAIL = 1,
    KV_LBS_INVALID_PARAMETER = 2,
    KV_LBS_SIMCARD_NOT_READY = 3,
    KV_LBS_RESULT_NETWORK_ERROR = 4,
    KV_LBS_GET_LOC_FAIL = 5,
    KV_LBS_ERROR_END = 6
} KV_lbs_err_e;
typedef KV_lbs_err_e KV_LBS_RETURNCODE;

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_LOC_H */
