/*
 * Records and enumerations of the htp_client family.
 */
#ifndef KAVRON_HTP_CLIENT_H
#define KAVRON_HTP_CLIENT_H

#include "os.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_HTP_CLIENT_H */
