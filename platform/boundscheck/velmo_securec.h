/* Bounds-checked copy and format functions (libvelmo_boundscheck).
 *
 * Every function takes the size of its destination and never writes past
 * it. Results follow the C11 Annex K convention: 0 (EOK) on success, a
 * non-zero errno_t otherwise.
 *
 * Two ways of handling a source that does not fit:
 *   strcpy_s(dest, destMax, src)
 *       copies the whole string or nothing: a source of destMax characters
 *       or more leaves dest empty (NUL in its first character) and returns
 *       ERANGE.
 *   strncpy_s(dest, destMax, src, count)
 *       copies at most count characters and always terminates; with
 *       count = destMax - 1 a longer source is cut to destMax - 1
 *       characters and 0 is returned. A count of destMax or more with a
 *       source that does not fit leaves dest empty and returns ERANGE.
 *
 * Argument errors (NULL pointers, destMax of 0 or above VELMO_SECUREC_MAX)
 * return EINVAL; dest is emptied whenever it is usable. Overlapping source
 * and destination return EOVERLAP with dest emptied.
 */
#ifndef VELMO_SECUREC_H
#define VELMO_SECUREC_H

#include <errno.h>
#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef VELMO_ERRNO_T_DEFINED
#define VELMO_ERRNO_T_DEFINED
typedef int errno_t;
#endif

#ifndef EOK
#define EOK 0
#endif

#ifndef EOVERLAP
#define EOVERLAP 1054
#endif

/* Largest destination size accepted (a larger size is taken as a mistake,
 * for example a negative value converted to size_t). */
#define VELMO_SECUREC_MAX ((size_t)0x7fffffffUL)

errno_t strcpy_s(char *dest, size_t destMax, const char *src);
errno_t strncpy_s(char *dest, size_t destMax, const char *src, size_t count);
errno_t strcat_s(char *dest, size_t destMax, const char *src);
errno_t memcpy_s(void *dest, size_t destMax, const void *src, size_t count);
errno_t memmove_s(void *dest, size_t destMax, const void *src, size_t count);
errno_t memset_s(void *dest, size_t destMax, int c, size_t count);

/* Formatting. sprintf_s/vsprintf_s: the whole text or nothing (dest emptied,
 * -1). snprintf_s/vsnprintf_s: at most count characters; when count is below
 * destMax a longer text is cut to count characters (still -1 is returned, the
 * cut text stays in dest); when count is destMax or more a text that does not
 * fit empties dest and returns -1. Success returns the number of characters
 * written, without the NUL. */
int sprintf_s(char *dest, size_t destMax, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
int vsprintf_s(char *dest, size_t destMax, const char *format, va_list ap)
    __attribute__((format(printf, 3, 0)));
int snprintf_s(char *dest, size_t destMax, size_t count, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
int vsnprintf_s(char *dest, size_t destMax, size_t count, const char *format, va_list ap)
    __attribute__((format(printf, 4, 0)));

#ifdef __cplusplus
}
#endif

#endif
