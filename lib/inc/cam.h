/*
 * Records and enumerations of the cam family.
 */
#ifndef KAVRON_CAM_H
#define KAVRON_CAM_H

#include "os.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_CAM_H */
