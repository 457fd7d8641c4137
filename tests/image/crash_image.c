/* An image whose task 'worker' faults at 1.25 s of simulated time.  How is
 * the simulator's ADC channel 0 (--adc 0=N): 1 a store through a bad
 * pointer, 2 an undefined instruction, 3 a loop that never calls the
 * platform (the watchdog's case); anything else, no fault. */
#include "api.h"

static volatile unsigned int bad_address = 0x40; /* the first page is never mapped */

/* Never inlined: the crash report names them. */
__attribute__((noinline)) void store_through_bad_pointer(void) { *(volatile unsigned int *)bad_address = 1; }

__attribute__((noinline)) void undefined_instruction(void) { __builtin_trap(); }

static void worker(void *arg) {
    const int how = kAPI_ReadAdc(0);
    (void)arg;
    kAPI_TaskSleep(250); /* 1.25 s of 5 ms ticks */
    if (how == 1) store_through_bad_pointer();
    if (how == 2) undefined_instruction();
    while (how == 3) bad_address = bad_address + 1;
    kAPI_Debug("still running\n");
}

void app_main(void *table) {
    kTaskRef ref;
    (void)table;
    kAPI_TaskCreate(&ref, NULL, 2048, 90, "worker", worker, NULL);
}
