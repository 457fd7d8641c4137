/* While a platform block is out, the C library's free() and realloc() look
 * at every block they release for the platform's tag.  Blocks of every size
 * class, the first of their class in a fresh program (where a sanitizer's
 * allocator has nothing in front of them), are released all the same. */
#include <stdio.h>
#include <stdlib.h>

#include "api.h"

void app_main(void *table) {
    void *platform;
    unsigned size;
    unsigned released = 0;
    get_kAPI(table);
    platform = kAPI_Malloc(16);
    for (size = 1; size <= (1u << 20); size += size / 8 + 1) {
        void *p = malloc(size);
        void *q = malloc(size);
        if (p == NULL || q == NULL) break;
        q = realloc(q, size * 2);
        free(p);
        free(q);
        ++released;
    }
    kAPI_Free(platform);
    printf("released blocks of %u sizes\n", released);
}
