/* Linked into tests whose library objects use -Wl,--wrap=calloc: with
 * velmo_test_fail_calloc set to N, the Nth calloc from then on fails (1: the
 * next one). Tests that also link with -Wl,--wrap=realloc get the same switch
 * for realloc in velmo_test_fail_realloc (a failed realloc leaves the block
 * as it was), and those linked with -Wl,--wrap=strdup one for strdup in
 * velmo_test_fail_strdup. */
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

void *__real_calloc(size_t n, size_t size);
/* Weak: only tests that wrap realloc resolve it. */
extern void *__real_realloc(void *block, size_t size) __attribute__((weak));

int velmo_test_fail_calloc = 0;
int velmo_test_fail_realloc = 0;
int velmo_test_fail_strdup = 0;

void *__wrap_calloc(size_t n, size_t size)
{
    if (velmo_test_fail_calloc > 0 && --velmo_test_fail_calloc == 0)
        return NULL;
    return __real_calloc(n, size);
}

void *__wrap_realloc(void *block, size_t size)
{
    if (velmo_test_fail_realloc > 0 && --velmo_test_fail_realloc == 0)
        return NULL;
    return __real_realloc(block, size);
}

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
