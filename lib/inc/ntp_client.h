/*
 * Records and enumerations of the ntp_client family.
 */
#ifndef KAVRON_NTP_CLIENT_H
#define KAVRON_NTP_CLIENT_H

#include "os.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_NTP_CLIENT_H */
