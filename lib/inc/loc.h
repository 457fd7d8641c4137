/*
 * Records and enumerations of the loc family.
 */
#ifndef KAVRON_LOC_H
#define KAVRON_LOC_H

#include "os.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_LOC_H */
