/* An application that puts a function of its own in the start routine's
 * section: linked first, it takes the image's first byte, and the checks
 * after the link must refuse the image. */
#include "api.h"
#include "kavron_app.h"

__attribute__((section(".kavron_start"), used)) void early(void) {}

void app_main(void *service_table) {
    (void)service_table;
    kAPI_Debug("started\n");
}
