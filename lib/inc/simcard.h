/*
 * Records and enumerations of the simcard family.
 */
#ifndef KAVRON_SIMCARD_H
#define KAVRON_SIMCARD_H

#include "os.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_SIMCARD_H */
