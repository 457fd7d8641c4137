/* An application linked the toolchain's default way, without the kit's
 * layout: its first byte is whatever the linker put first, not the start
 * routine, and the checks after the link must refuse it. */
#include "api.h"
#include "kavron_app.h"

void app_main(void *service_table) {
    get_kAPI(service_table);
    kAPI_Debug("started\n");
}
