/*
 * Records and enumerations of the pm family.
 */
#ifndef KAVRON_PM_H
#define KAVRON_PM_H

#include "os.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_PM_H */
