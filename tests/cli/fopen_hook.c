/* Preloaded into the packaging command by its tests, to reach failures that
 * a real file system does not produce on demand (the tests run as root).
 *
 *   KV_FOPEN_HOOK="<mode>:<n>:fail"          the n-th fopen with <mode> fails
 *                                            with EACCES
 *   KV_FOPEN_HOOK="<mode>:<n>:flip:<offset>" before the n-th fopen with
 *                                            <mode>, the byte at <offset> of
 *                                            that file is inverted
 *   KV_FCLOSE_FAIL="<n>"                     the n-th fclose closes the
 *                                            stream and reports EIO
 *
 * Every other call goes to the next fopen or fclose in the chain. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef FILE *(*fopen_fn)(const char *, const char *);

static int calls;

static void flip_byte(const char *path, long offset) {
    int fd = open(path, O_RDWR);
    unsigned char b;
    if (fd < 0) return;
    if (pread(fd, &b, 1, offset) == 1) {
        b = (unsigned char)~b;
        if (pwrite(fd, &b, 1, offset) != 1) b = 0;
    }
    close(fd);
}

/* Returns 1 when the call must fail. */
static int hook(const char *path, const char *mode) {
    const char *rule = getenv("KV_FOPEN_HOOK");
    const char *colon, *action;
    size_t mode_len;
    if (rule == NULL || (colon = strchr(rule, ':')) == NULL) return 0;
    mode_len = (size_t)(colon - rule);
    if (strlen(mode) != mode_len || strncmp(rule, mode, mode_len) != 0) return 0;
    if (++calls != atoi(colon + 1) || (action = strchr(colon + 1, ':')) == NULL) return 0;
    if (strcmp(action, ":fail") == 0) return 1;
    if (strncmp(action, ":flip:", 6) == 0) flip_byte(path, atol(action + 6));
    return 0;
}

static FILE *chain(const char *symbol, const char *path, const char *mode) {
    fopen_fn next;
    if (hook(path, mode)) {
        errno = EACCES;
        return NULL;
    }
    *(void **)&next = dlsym(RTLD_NEXT, symbol);
    return next(path, mode);
}

FILE *fopen(const char *path, const char *mode) { return chain("fopen", path, mode); }
FILE *fopen64(const char *path, const char *mode) { return chain("fopen64", path, mode); }

int fclose(FILE *stream) {
    static int closes;
    int (*next)(FILE *);
    const char *rule = getenv("KV_FCLOSE_FAIL");
    int status;
    *(void **)&next = dlsym(RTLD_NEXT, "fclose");
    status = next(stream);
    if (rule != NULL && ++closes == atoi(rule)) {
        errno = EIO;
        return EOF;
    }
    return status;
}
