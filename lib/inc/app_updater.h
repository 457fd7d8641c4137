/*
 * Application updater: what the platform reports about the package that
 * waits in the application partition.
 *
 * Offsets in the comments are those of the module (32-bit ARM, AAPCS).
 */
#ifndef KAVRON_APP_UPDATER_H
#define KAVRON_APP_UPDATER_H

#include "os.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Filled by kAPI_AppPackageCrc: 12 bytes. */
typedef struct {
    int hasPackage;        /* 0 */
    unsigned int binSize;  /* 4 */
    unsigned int crcValue; /* 8 */
} KVAppPackageInfo;

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_APP_UPDATER_H */
