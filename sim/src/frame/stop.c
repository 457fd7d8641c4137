/* The application's exit(), abort() and failed assert().
 *
 * A program linked with the simulator gets these in place of the C
 * library's.  Called from a task of a running session, they end the
 * session (exit status 7 for exit(n), 8 for abort() and a failed assert(),
 * the last line naming the call, the task and the time) and the task gives
 * up the processor for good; kavron_sim_run then returns as after any other
 * end, so a test program that runs sessions goes on.  Anywhere else they
 * are the C library's own, found behind this definition.
 *
 * C, not C++: a task that stops here is unwound later by pthread_exit, and
 * a C++ definition would carry the C library's noexcept, which ends a
 * forced unwind in std::terminate. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

/* run.cpp: return only when no session runs in this thread. */
void kavron_sim_exit_called(int n);
void kavron_sim_abort_called(void);

void exit(int status) {
    kavron_sim_exit_called(status);
    void (*real)(int) = (void (*)(int))dlsym(RTLD_NEXT, "exit");
    if (real != NULL) real(status);
    _Exit(status);
}

void abort(void) {
    kavron_sim_abort_called();
    void (*real)(void) = (void (*)(void))dlsym(RTLD_NEXT, "abort");
    if (real != NULL) real();
    _Exit(134); /* not reached: the status a shell shows for SIGABRT */
}

/* What assert() calls when its assertion fails: the C library's message,
 * then abort() above. */
void __assert_fail(const char *assertion, const char *file, unsigned int line, const char *function) {
    fflush(stdout);
    fprintf(stderr, "%s:%u: %s%sAssertion `%s' failed.\n", file, line, function != NULL ? function : "",
        function != NULL ? ": " : "", assertion);
    fflush(stderr);
    abort();
}
