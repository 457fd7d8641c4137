/*
 * The platform file system's own bookkeeping, embedded in the file and
 * directory handles of file_system.h.  The platform owns these records;
 * applications never read or write their fields.
 *
 * Offsets in the comments are those of the module (32-bit ARM, AAPCS).
 */
#ifndef KAVRON_LFS_H
#define KAVRON_LFS_H

#include "os.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef UINT32 lfs_size_t;
typedef UINT32 lfs_off_t;
typedef UINT32 lfs_block_t;

/* 4 bytes. */
struct lfs_file_config {
    void *buffer; /*  0 */
};

/* An entry as the file system describes it: 264 bytes. */
struct lfs_info {
    UINT8 type;      /*  0 */
    lfs_size_t size; /*  4 */
    char name[256];  /*  8 */
};

/* 12 bytes. */
struct lfs_cache {
    lfs_block_t block; /*  0 */
    lfs_off_t off;     /*  4 */
    UINT8 *buffer;     /*  8 */
};
typedef struct lfs_cache lfs_cache_t;

/* An open file: 56 bytes. */
struct lfs_file {
    struct lfs_file *next;             /*  0 */
    lfs_block_t pair[2];               /*  4 */
    lfs_off_t poff;                    /* 12 */
    UINT16 head;                       /* 16 */
    UINT16 cksum;                      /* 18 */
    lfs_size_t size;                   /* 20 */
    const struct lfs_file_config *cfg; /* 24 */
    UINT32 flags;                      /* 28 */
    lfs_off_t pos;                     /* 32 */
    lfs_block_t block;                 /* 36 */
    lfs_off_t off;                     /* 40 */
    lfs_cache_t cache;                 /* 44 */
};
typedef struct lfs_file lfs_file_t;

/* A directory's header on the disk: 16 bytes. */
struct lfs_disk_dir {
    UINT32 rev;          /*  0 */
    lfs_size_t size;     /*  4 */
    lfs_block_t tail[2]; /*  8 */
};

/* An open directory: 44 bytes. */
struct lfs_dir {
    struct lfs_dir *next;  /*  0 */
    lfs_block_t pair[2];   /*  4 */
    lfs_off_t off;         /* 12 */
    lfs_block_t head[2];   /* 16 */
    lfs_off_t pos;         /* 24 */
    struct lfs_disk_dir d; /* 28 */
};
typedef struct lfs_dir lfs_dir_t;

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_LFS_H */
