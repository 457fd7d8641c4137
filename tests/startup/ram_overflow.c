/* An application whose .bss is larger than the RAM region: its build must
 * fail and say by how much. */
#include "api.h"
#include "kavron_app.h"

/* volatile: the accesses must stay, so no compiler may drop the array. */
static volatile unsigned char samples[KAVRON_RAM_BYTES + 64];

void app_main(void *service_table) {
    (void)service_table;
    samples[0] = 1;
    kAPI_Debug("%u\n", (unsigned)samples[sizeof samples - 1]);
}
