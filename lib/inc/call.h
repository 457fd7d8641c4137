/*
 * Records and enumerations of the call family.
 */
#ifndef KAVRON_CALL_H
#define KAVRON_CALL_H

#include "os.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_CALL_H */
