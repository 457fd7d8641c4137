/*
 * Records and enumerations of the network family.
 */
#ifndef KAVRON_NETWORK_H
#define KAVRON_NETWORK_H

#include "os.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_NETWORK_H */
