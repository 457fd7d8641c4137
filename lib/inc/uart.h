/*
 * Records and enumerations of the uart family.
 */
#ifndef KAVRON_UART_H
#define KAVRON_UART_H

#include "os.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_UART_H */
