/*
 * Version and identity records, and the sleep setting.
 *
 * Offsets in the comments are those of the module (32-bit ARM, AAPCS).
 */
#ifndef KAVRON_SYSTEM_H
#define KAVRON_SYSTEM_H

#include "enum_width.h"
#include "os.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Version strings of the module, one pointer each: 32 bytes. */
typedef struct {
    char *manufacture_namestr; /*  0 */
    char *Module_modelstr;     /*  4 */
    char *Revision;            /*  8 */
    char *GCAP;                /* 12 */
    char *cgmr;                /* 16 */
    char *internal_verstr;     /* 20 */
    char *version_tagstr;      /* 24 */
    char *SDK_Version;         /* 28 */
} KavronVersion;

/* Radio firmware versions: 100 bytes. */
typedef struct {
    char rfversion1[50]; /*  0 */
    char rfversion2[50]; /* 50 */
} RFVersion;

/* Customer version: 50 bytes. */
typedef struct {
    char cusversion[50]; /*  0 */
} CUSVersion;

/* 1 byte on the module. */
typedef enum KAVRON_PACKED { KV_SYSTEM_SLEEP_DISABLE = 0, KV_SYSTEM_SLEEP_ENABLE = 1 } KV_SYSTEM_SLEEP_FLAG;

/* 2 bytes; returned by value from the sleep query. */
typedef struct {
    KV_SYSTEM_SLEEP_FLAG sleep_flag; /* 0 */
    unsigned char time;              /* 1 */
} KV_SleepEx_str;

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_SYSTEM_H */
