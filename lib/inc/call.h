/*
 * Voice call services: their result codes.
 */
#ifndef KAVRON_CALL_H
#define KAVRON_CALL_H

#include "enum_width.h"
#include "os.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result of the call services: 1 byte on the module.  KV_CALL_SUCESS keeps
 * the platform's spelling. */
typedef enum KAVRON_PACKED { KV_CALL_SUCESS = 0, KV_CALL_FAIL = 1 } KV_CALLReturnCode;

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_CALL_H */
