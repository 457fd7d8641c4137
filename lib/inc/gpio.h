/*
 * Records and enumerations of the gpio family.
 */
#ifndef KAVRON_GPIO_H
#define KAVRON_GPIO_H

#include "os.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_GPIO_H */
