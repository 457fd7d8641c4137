/*
 * Records and enumerations of the tcpip family.
 */
#ifndef KAVRON_TCPIP_H
#define KAVRON_TCPIP_H

#include "os.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_TCPIP_H */
