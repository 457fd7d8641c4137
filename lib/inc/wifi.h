/*
 * Records and enumerations of the wifi family.
 */
#ifndef KAVRON_WIFI_H
#define KAVRON_WIFI_H

#include "os.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_WIFI_H */
