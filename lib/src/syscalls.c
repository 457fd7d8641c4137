/*
 * The system calls of newlib for an application on the module.
 *
 * The application has no files, no console input and no processes; its one
 * output is the platform's debug output.  So:
 *   - write to standard output (1) or standard error (2) hands the bytes to
 *     kAPI_Debug, in pieces of up to 128 bytes, each printed with "%s";
 *     printf, puts, fwrite(stdout) and std::cout all end here.  Before the
 *     table is bound, or on a platform that leaves the debug slot empty, it
 *     fails with EIO;
 *   - descriptors 0 to 2 are character devices (fstat) and terminals
 *     (isatty), so stdout is line-buffered: each line reaches the debug
 *     output when it is complete.  Its buffer comes from the platform heap on
 *     the first output;
 *   - write to any other descriptor fails with EBADF; every other call
 *     (open, read, close, lseek, sbrk, kill, getpid, fork, ...) fails with
 *     ENOSYS.  malloc does not need sbrk: the library's heap bridge takes
 *     every block from the platform heap;
 *   - _exit (exit, abort, a failed assert) prints "application exit <status>"
 *     on the debug output and keeps the calling task asleep from then on.
 *
 * Also here: __dso_handle, which C++ static objects with destructors refer
 * to and which the C start-up files (not linked into applications) would
 * otherwise define.
 *
 * kavron_add_application links this object into the application; the test
 * programs of the SDK keep the semihosting calls of their own C library.
 */
#include <errno.h>
#include <stddef.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/times.h>

#include "api.h"

/* Defined here, declared by the C library (or nowhere). */
int _write(int fd, const void *buf, size_t count);
int _read(int fd, void *buf, size_t count);
int _open(const char *path, int flags, ...);
int _close(int fd);
int _lseek(int fd, int offset, int whence);
int _fstat(int fd, struct stat *st);
int _stat(const char *path, struct stat *st);
int _isatty(int fd);
int _link(const char *from, const char *to);
int _unlink(const char *path);
void *_sbrk(ptrdiff_t increment);
int _kill(int pid, int sig);
int _getpid(void);
int _fork(void);
int _execve(const char *path, char *const argv[], char *const envp[]);
int _wait(int *status);
int _times(struct tms *buf);
int _gettimeofday(struct timeval *tv, void *tz);
void _exit(int status);

void *__dso_handle = NULL;

static int is_console(int fd) { return fd >= 0 && fd <= 2; }

static int fail(int error) {
    errno = error;
    return -1;
}

int _write(int fd, const void *buf, size_t count) {
    if (fd != 1 && fd != 2) return fail(EBADF);
    const _kAPI_Debug debug = kAPI_Debug;
    if (debug == NULL) return fail(EIO);
    const char *bytes = (const char *)buf;
    size_t left = count;
    while (left > 0) {
        char piece[129];
        size_t n = left < sizeof piece - 1 ? left : sizeof piece - 1;
        memcpy(piece, bytes, n);
        piece[n] = '\0';
        debug("%s", piece);
        bytes += n;
        left -= n;
    }
    return (int)count;
}

int _fstat(int fd, struct stat *st) {
    if (!is_console(fd)) return fail(ENOSYS);
    memset(st, 0, sizeof *st);
    st->st_mode = S_IFCHR;
    return 0;
}

int _isatty(int fd) {
    if (is_console(fd)) return 1;
    errno = ENOSYS;
    return 0;
}

int _read(int fd, void *buf, size_t count) {
    (void)fd, (void)buf, (void)count;
    return fail(ENOSYS);
}

int _open(const char *path, int flags, ...) {
    (void)path, (void)flags;
    return fail(ENOSYS);
}

int _close(int fd) {
    (void)fd;
    return fail(ENOSYS);
}

int _lseek(int fd, int offset, int whence) {
    (void)fd, (void)offset, (void)whence;
    return fail(ENOSYS);
}

int _stat(const char *path, struct stat *st) {
    (void)path, (void)st;
    return fail(ENOSYS);
}

int _link(const char *from, const char *to) {
    (void)from, (void)to;
    return fail(ENOSYS);
}

int _unlink(const char *path) {
    (void)path;
    return fail(ENOSYS);
}

void *_sbrk(ptrdiff_t increment) {
    (void)increment;
    errno = ENOSYS;
    return (void *)-1;
}

int _kill(int pid, int sig) {
    (void)pid, (void)sig;
    return fail(ENOSYS);
}

int _getpid(void) { return fail(ENOSYS); }

int _fork(void) { return fail(ENOSYS); }

int _execve(const char *path, char *const argv[], char *const envp[]) {
    (void)path, (void)argv, (void)envp;
    return fail(ENOSYS);
}

int _wait(int *status) {
    (void)status;
    return fail(ENOSYS);
}

int _times(struct tms *buf) {
    (void)buf;
    return fail(ENOSYS);
}

int _gettimeofday(struct timeval *tv, void *tz) {
    (void)tv, (void)tz;
    return fail(ENOSYS);
}

void _exit(int status) {
    if (kAPI_Debug != NULL) kAPI_Debug("application exit %d\n", status);
    for (;;) {
        if (kAPI_TaskSleep != NULL) kAPI_TaskSleep(0xFFFFFFFFu);
    }
}
