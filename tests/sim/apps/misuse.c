/* Releases a block twice: the run stops at the second release. */
#include "api.h"

void app_main(void *table) {
    void *block;
    get_kAPI(table);
    block = kAPI_Malloc(64);
    kAPI_Debug("allocated\n");
    kAPI_Free(block);
    kAPI_TaskSleep(10);
    kAPI_Debug("releasing again\n");
    kAPI_Free(block);
    kAPI_Debug("never reached\n");
}
