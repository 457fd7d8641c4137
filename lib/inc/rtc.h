/*
 * Records and enumerations of the rtc family.
 */
#ifndef KAVRON_RTC_H
#define KAVRON_RTC_H

#include "os.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_RTC_H */
