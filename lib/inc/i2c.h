/*
 * Records and enumerations of the i2c family.
 */
#ifndef KAVRON_I2C_H
#define KAVRON_I2C_H

#include "os.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_I2C_H */
