/*
 * Records and enumerations of the pwm family.
 */
#ifndef KAVRON_PWM_H
#define KAVRON_PWM_H

#include "os.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_PWM_H */
