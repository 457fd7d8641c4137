/*
 * Platform file system: the file and directory handles and the directory
 * entry.  kAPI_fopen and kAPI_opendir hand out handles that the platform
 * owns; the application only passes them back.
 *
 * `struct dirent` here is the platform's entry, not the one of a host's
 * <dirent.h>: do not include both in one translation unit.
 *
 * Offsets in the comments are those of the module (32-bit ARM, AAPCS).
 */
#ifndef KAVRON_FILE_SYSTEM_H
#define KAVRON_FILE_SYSTEM_H

#include "os.h"
#include "lfs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Filled by kAPI_readdir and kAPI_stat: 264 bytes. */
struct dirent {
    unsigned char type; /*  0 */
    unsigned long size; /*  4 */
    char name[255];     /*  8 */
};

/* An open file: 60 bytes. */
typedef struct {
    void *disk;      /*  0 */
    lfs_file_t file; /*  4 */
} KVFILE;

/* An open directory: 312 bytes. */
typedef struct {
    void *disk;           /*  0 */
    lfs_dir_t dir;        /*  4 */
    struct lfs_info info; /* 48 */
} KVDIR;

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_FILE_SYSTEM_H */
