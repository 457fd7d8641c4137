/* Power cuts in the middle of a loop: the network timeline cuts the power at
 * 2.5 s, kavron_sim_setup() adds a cut at 6.2 s.  Each boot must find its
 * globals as at program start, a pin the pin timeline drove before the cut
 * still driven, and the timelines going on (the coverage loss at 4 s comes
 * in the second boot); power cuts are not resets for --max-resets. */
#include "api.h"
#include "boot_count.h"
#include "kavron_sim.h"

#include <stdio.h>
#include <stdlib.h>

static int initialised = 7;
static int seconds;

void kavron_sim_setup(void) { kavron_sim_power_cut_at(6200); }

void app_main(void *table) {
    int boot;
    get_kAPI(table);
    boot = next_boot();
    kAPI_Debug("boot %d: seconds %d, initialised %d, %s, pin 5 %s\n", boot, seconds, initialised,
        kAPI_GetPowerUpEvent() == POWER_UP_SOFTWARE_RESET ? "after a reset" : "after power-on",
        kAPI_GpioGetValue(5) == KV_GPIORC_HIGH ? "high" : "low");
    for (;;) {
        kAPI_TaskSleep(200); /* a second of 5 ms ticks */
        ++seconds;
        ++initialised;
        kAPI_Debug("boot %d: second %d\n", boot, seconds);
        if (boot == 3 && seconds == 2) kAPI_SysPowerOff();
    }
}
