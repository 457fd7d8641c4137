/* Prints the data model the program was built with: kavron::sim builds
 * for the module's (4-byte pointers and long, plain char unsigned). */
#include "api.h"

void app_main(void *table) {
    char c = (char)0xFF;
    get_kAPI(table);
    kAPI_Debug("pointer %u, long %u, char %s\n", (unsigned)sizeof(void *), (unsigned)sizeof(long),
        c > 0 ? "unsigned" : "signed");
}
