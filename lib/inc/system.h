/*
 * Records and enumerations of the system family.
 */
#ifndef KAVRON_SYSTEM_H
#define KAVRON_SYSTEM_H

#include "os.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 byte on the module. */
typedef enum {
    KV_SYSTEM_SLEEP_DISABLE = 0,
    KV_SYSTEM_SLEEP_ENABLE  = 1
} KV_SYSTEM_SLEEP_FLAG;

/* 2 bytes; returned by value from the sleep query. */
typedef struct {
    KV_SYSTEM_SLEEP_FLAG sleep_flag;       /* 0 */
    unsigned char        time;             /* 1 */
} KV_SleepEx_str;

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_SYSTEM_H */
