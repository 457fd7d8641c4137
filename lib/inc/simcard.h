/*
 * SIM card services: their result codes and the hot-swap commands.
 */
#ifndef KAVRON_SIMCARD_H
#define KAVRON_SIMCARD_H

#include "enum_width.h"
#include "os.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result of every SIM service: 1 byte on the module.  The last name keeps
 * the platform's spelling. */
typedef enum KAVRON_PACKED {
    KV_SIM_RETURN_SUCCESS = 0,
    KV_SIM_RETURN_FAIL = 1,
    KV_SIM_RTEURN_UNKNOW = 2
} KV_simcard_err_e;

/* What a hot-swap request asks for: 1 byte on the module. */
typedef enum KAVRON_PACKED {
    KV_HOTSWAP_INVALID = 0,
    KV_HOTSWAP_QUERY_STATE = 1,
    KV_HOTSWAP_QUERY_LEVEL = 2,
    KV_HOTSWAP_SET_SWITCH = 3,
    KV_HOTSWAP_SET_LEVEL = 4,
    KV_HOTSWAP_TYPE_MAX = 5
} KV_HotSwapCmdType_e;

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_SIMCARD_H */
