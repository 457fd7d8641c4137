/*
 * Records and enumerations of the sms family.
 */
#ifndef KAVRON_SMS_H
#define KAVRON_SMS_H

#include "os.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_SMS_H */
