/* Linked into tests whose library objects use -Wl,--wrap=calloc: the next
 * calloc fails while velmo_test_fail_calloc is set. */
#include <stddef.h>

void *__real_calloc(size_t n, size_t size);

int velmo_test_fail_calloc = 0;

void *__wrap_calloc(size_t n, size_t size)
{
    if (velmo_test_fail_calloc) {
        velmo_test_fail_calloc = 0;
        return NULL;
    }
    return __real_calloc(n, size);
}
