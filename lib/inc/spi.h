/*
 * Records and enumerations of the spi family.
 */
#ifndef KAVRON_SPI_H
#define KAVRON_SPI_H

#include "os.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_SPI_H */
