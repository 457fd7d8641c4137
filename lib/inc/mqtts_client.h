/*
 * Records and enumerations of the mqtts_client family.
 */
#ifndef KAVRON_MQTTS_CLIENT_H
#define KAVRON_MQTTS_CLIENT_H

#include "os.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_MQTTS_CLIENT_H */
