/*
 * A packaged application image, read and checked as a platform reads it
 * before it starts anything: the header's length must fit the file, every
 * byte after the payload must be zero padding, and the checksum of the
 * payload must be the header's.  Shared by kavron-run and the test loader
 * of the module build (tests/startup/loader.c).  C, for both.
 */
#ifndef KAVRON_RUN_PACKAGE_H
#define KAVRON_RUN_PACKAGE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct kavron_package {
    unsigned char *file; /* the whole file (malloc'd) */
    size_t file_size;
    uint32_t length;   /* payload length, from the header */
    uint32_t checksum; /* from the header */
    const unsigned char *payload;
};

/* The largest package read: what a 32-bit image address space could hold
 * is far more than any module's application partition. */
#define KAVRON_PACKAGE_MAX_BYTES (64u << 20)

/* Reads and checks the package at `path`.  0 when it is sound; otherwise -1
 * with up to two lines in `why` (each ended by '\n'), in the wording of the
 * packaging tool `crc` when it verifies what it wrote:
 *   "file: <path> open fail!" / "file: <path> read fail!" /
 *   "file: <path> too large! (more than N bytes)"
 *   "fileSize_check:<header length>; fileEnd:<file size>; fileSize:<payload
 *    the file holds>; crc_check:<header checksum>; crc:<checksum of it>"
 *      when the length does not fit the file or a byte after the payload is
 *      not zero (the payload the file holds runs from byte 8 to its last
 *      byte that is not zero);
 *   "crc_check:<checksum of the payload>; crc:<header checksum>"
 *      when the checksums differ;
 * then always "FAIL". */
int kavron_package_read(const char *path, struct kavron_package *pkg, char *why, size_t why_size);
void kavron_package_free(struct kavron_package *pkg);

/* The packaged image's checksum: the reflected CRC-32 register
 * (polynomial 0xEDB88320, start 0xFFFFFFFF, no final inversion). */
uint32_t kavron_package_checksum(const unsigned char *p, size_t n);

/* Maps `size` bytes (rounded up to pages) readable, writable and executable
 * at exactly `address`, without replacing anything mapped there.  Null when
 * that address cannot be had. */
void *kavron_package_map(uintptr_t address, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_RUN_PACKAGE_H */
