/*
 * Built only by the test enum_width_refused, with the macros that identify
 * GCC and clang removed: to the headers this is a compiler that cannot pack
 * an enumeration, and they must refuse it rather than give the records
 * another layout.
 */
#include "os.h"
#include "uart.h"

int kavron_refused;
