/*
 * Records and enumerations of the gps family.
 */
#ifndef KAVRON_GPS_H
#define KAVRON_GPS_H

#include "os.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_GPS_H */
