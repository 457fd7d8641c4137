/*
 * Records and enumerations of the app_updater family.
 */
#ifndef KAVRON_APP_UPDATER_H
#define KAVRON_APP_UPDATER_H

#include "os.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_APP_UPDATER_H */
