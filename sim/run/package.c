/* The packaged image, read and checked as a platform would (package.h). */
#define _GNU_SOURCE
#include "package.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

/* The 256-entry table is filled on the first call and kept in static storage; each byte after that
   costs one lookup, shift and XOR. */
uint32_t kavron_package_checksum(const unsigned char *p, size_t n) {
    static uint32_t table[256];
    static int ready;
    if (!ready) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            table[i] = c;
        }
        ready = 1;
    }
    uint32_t crc = 0xFFFFFFFFu;
    /* No final inversion: for n = 0 the result is 0xFFFFFFFF itself. */
    for (size_t i = 0; i < n; ++i) crc = table[(crc ^ p[i]) & 0xFFu] ^ (crc >> 8);
    return crc;
}

/* Little-endian: bytes 34 12 00 00 give 0x1234, whatever the host's byte order. */
static uint32_t le32(const unsigned char *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* Both lines end in '\n', and snprintf cuts them to why_size; callers always get -1. */
static int refuse(char *why, size_t why_size, const char *line) {
    snprintf(why, why_size, "%s\nFAIL\n", line);
    return -1;
}

int kavron_package_read(const char *path, struct kavron_package *pkg, char *why, size_t why_size) {
    char line[512];
    /* Zeroed first, so a refused package leaves file null and kavron_package_free harmless. */
    memset(pkg, 0, sizeof *pkg);
    FILE *f = fopen(path, "rb");
    if (f == NULL) {
        snprintf(line, sizeof line, "file: %s open fail!", path);
        return refuse(why, why_size, line);
    }
    /* As much as the file says it holds, and one byte more to see it end. */
    long end = fseek(f, 0, SEEK_END) == 0 ? ftell(f) : -1;
    /* An unknown size, or one over the limit, becomes the limit, so the read itself finds where
       the file ends. */
    if (end < 0 || end > (long)KAVRON_PACKAGE_MAX_BYTES || fseek(f, 0, SEEK_SET) != 0) end = KAVRON_PACKAGE_MAX_BYTES;
    /* One byte beyond the expected size shows a file that is longer than it said. */
    unsigned char *file = malloc((size_t)end + 1);
    if (file == NULL) {
        fclose(f);
        return refuse(why, why_size, "malloc fail!!");
    }
    const size_t size = fread(file, 1, (size_t)end + 1, f);
    const int failed = ferror(f);
    fclose(f);
    /* More than the file said: it grows while read, or it is too large. */
    if (failed || size > (size_t)end) {
        free(file);
        /* With end below the limit, an extra byte means the file grew while read; at the limit it
           means the file is too large. */
        if (failed || end < (long)KAVRON_PACKAGE_MAX_BYTES)
            snprintf(line, sizeof line, "file: %s read fail!", path);
        else
            snprintf(line, sizeof line, "file: %s too large! (more than %u bytes)", path,
                (unsigned)KAVRON_PACKAGE_MAX_BYTES);
        return refuse(why, why_size, line);
    }
    /* A header cut short reads as zeros, as the packaging tool reads it. */
    unsigned char header[8] = {0};
    memcpy(header, file, size < 8 ? size : 8);
    const uint32_t length = le32(header), stored = le32(header + 4);
    size_t shown = size; /* the file up to its last byte that is not zero */
    while (shown > 8 && file[shown - 1] == 0) --shown;
    /* Example: 20 bytes whose last four are zero gives shown 16 and held 8, so a header length of
       6 is refused for a non-zero byte after the payload. */
    const size_t held = size > 8 ? shown - 8 : 0;
    if (size < 8 || (size_t)length > size - 8 || held > length) {
        snprintf(line, sizeof line, "fileSize_check:%d; fileEnd:%lld; fileSize:%d; crc_check:%u; crc:%u",
            (int32_t)length, (long long)size, (int)held, (unsigned)stored,
            (unsigned)kavron_package_checksum(file + 8, held));
        free(file);
        return refuse(why, why_size, line);
    }
    /* The sum runs over the header's length, so zero bytes at the payload's own end count too. */
    const uint32_t computed = kavron_package_checksum(file + 8, length);
    if (computed != stored) {
        snprintf(line, sizeof line, "crc_check:%u; crc:%u", (unsigned)computed, (unsigned)stored);
        free(file);
        return refuse(why, why_size, line);
    }
    /* payload points into file, so both stay valid until kavron_package_free releases file. */
    pkg->file = file;
    pkg->file_size = size;
    pkg->length = length;
    pkg->checksum = stored;
    pkg->payload = file + 8;
    why[0] = '\0';
    return 0;
}

void kavron_package_free(struct kavron_package *pkg) {
    free(pkg->file);
    memset(pkg, 0, sizeof *pkg);
}

void *kavron_package_map(uintptr_t address, size_t size) {
    /* Rounds up to whole pages: 5000 bytes map 8192, and 0 maps one page. */
    const size_t length = (size + 0xFFFu) & ~(size_t)0xFFFu;
    void *at = mmap((void *)address, length ? length : 0x1000, PROT_READ | PROT_WRITE | PROT_EXEC,
        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) return NULL;
    /* Without MAP_FIXED the address is only a hint; a mapping placed anywhere else is undone, so
       nothing already there is replaced. */
    if (at != (void *)address) {
        munmap(at, length);
        return NULL;
    }
    return at;
}
