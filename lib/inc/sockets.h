/*
 * Records and enumerations of the sockets family.
 */
#ifndef KAVRON_SOCKETS_H
#define KAVRON_SOCKETS_H

#include "os.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_SOCKETS_H */
