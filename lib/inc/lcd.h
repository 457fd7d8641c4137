/*
 * Records and enumerations of the lcd family.
 */
#ifndef KAVRON_LCD_H
#define KAVRON_LCD_H

#include "os.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_LCD_H */
