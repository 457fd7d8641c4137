/*
 * Records and enumerations of the lfs family.
 */
#ifndef KAVRON_LFS_H
#define KAVRON_LFS_H

#include "os.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_LFS_H */
