/*
 * Records and enumerations of the system family.
 */
#ifndef KAVRON_SYSTEM_H
#define KAVRON_SYSTEM_H

#include "os.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_SYSTEM_H */
