/* Linked into tests whose library objects use -Wl,--wrap=calloc: with
 * velmo_test_fail_calloc set to N, the Nth calloc from then on fails (1: the
 * next one). */
#include <stddef.h>

void *__real_calloc(size_t n, size_t size);

int velmo_test_fail_calloc = 0;

void *__wrap_calloc(size_t n, size_t size)
{
    if (velmo_test_fail_calloc > 0 && --velmo_test_fail_calloc == 0)
        return NULL;
    return __real_calloc(n, size);
}
