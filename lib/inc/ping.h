/*
 * Records and enumerations of the ping family.
 */
#ifndef KAVRON_PING_H
#define KAVRON_PING_H

#include "os.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_PING_H */
