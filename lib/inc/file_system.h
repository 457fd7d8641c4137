/*
 * Records and enumerations of the file_system family.
 */
#ifndef KAVRON_FILE_SYSTEM_H
#define KAVRON_FILE_SYSTEM_H

#include "os.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_FILE_SYSTEM_H */
