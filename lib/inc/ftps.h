/*
 * Records and enumerations of the ftps family.
 */
#ifndef KAVRON_FTPS_H
#define KAVRON_FTPS_H

#include "os.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_FTPS_H */
