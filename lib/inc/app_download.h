/*
 * Records and enumerations of the app_download family.
 */
#ifndef KAVRON_APP_DOWNLOAD_H
#define KAVRON_APP_DOWNLOAD_H

#include "os.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_APP_DOWNLOAD_H */
