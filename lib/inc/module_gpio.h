/*
 * Records and enumerations of the module_gpio family.
 */
#ifndef KAVRON_MODULE_GPIO_H
#define KAVRON_MODULE_GPIO_H

#include "os.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_MODULE_GPIO_H */
