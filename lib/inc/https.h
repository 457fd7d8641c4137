/*
 * Records and enumerations of the https family.
 */
#ifndef KAVRON_HTTPS_H
#define KAVRON_HTTPS_H

#include "os.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_HTTPS_H */
