/*
 * The three system calls GoogleTest asks of newlib that rdimon does not
 * provide.  Test programs on the module have no directories and no entropy
 * source; these answers make GoogleTest fall back to its defaults.
 */
#include <errno.h>
#include <stddef.h>
#include <sys/stat.h>
#include <sys/types.h>

int mkdir(const char *path, mode_t mode);
char *getcwd(char *buf, size_t size);
int getentropy(void *buf, size_t len);

int mkdir(const char *path, mode_t mode) {
    (void)path;
    (void)mode;
    errno = ENOSYS;
    return -1;
}

char *getcwd(char *buf, size_t size) {
    if (buf == NULL || size < 2) {
        errno = ERANGE;
        return NULL;
    }
    buf[0] = '/';
    buf[1] = '\0';
    return buf;
}

int getentropy(void *buf, size_t len) {
    unsigned char *p = (unsigned char *)buf;
    for (size_t i = 0; i < len; ++i) p[i] = (unsigned char)(i * 131u + 7u);
    return 0;
}
