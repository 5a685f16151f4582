/* Linked into tests whose library objects use -Wl,--wrap=calloc: with
 * velmo_test_fail_calloc set to N, the Nth calloc from then on fails (1: the
 * next one). Likewise velmo_test_fail_strdup for objects linked with
 * -Wl,--wrap=strdup. */
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

void *__real_calloc(size_t n, size_t size);

int velmo_test_fail_calloc = 0;

void *__wrap_calloc(size_t n, size_t size)
{
    if (velmo_test_fail_calloc > 0 && --velmo_test_fail_calloc == 0)
        return NULL;
    return __real_calloc(n, size);
}

int velmo_test_fail_strdup = 0;

/* Needs no __real_strdup, so tests without the strdup wrap link as before. */
char *__wrap_strdup(const char *s)
{
    if (velmo_test_fail_strdup > 0 && --velmo_test_fail_strdup == 0)
        return NULL;
    const size_t size = strlen(s) + 1;
    char *copy = malloc(size);
    if (copy != NULL)
        memcpy(copy, s, size);
    return copy;
}
