/* Checked string, memory and format functions that funnel into a few shared workers. The string
   copies go through copy_string, memcpy_s and memmove_s through copy_memory, and the printf family
   ends in vsnprintf_s. The workers test the destination with dest_usable before writing a byte, so
   a failure there leaves it untouched, while later copy failures empty or zero it. */
#define _POSIX_C_SOURCE 200809L
#include "velmo_securec.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

static int dest_usable(const void *dest, size_t destMax)
{
    return dest != NULL && destMax > 0 && destMax <= VELMO_SECUREC_MAX;
}

/* Treats both ranges as half-open and compares them as integers, because C does not define < for
   pointers into different objects. Ranges that only touch do not overlap: 100..110 and 110..115
   fail on 110 < 110. */
static int overlaps(const void *a, size_t alen, const void *b, size_t blen)
{
    uintptr_t pa = (uintptr_t)a;
    uintptr_t pb = (uintptr_t)b;
    return pa < pb + blen && pb < pa + alen;
}

/* Copies at most limit characters of src; fails when src holds more and
 * cutting is not allowed. */
static errno_t copy_string(char *dest, size_t destMax, const char *src, size_t limit,
                           int may_cut)
{
    if (!dest_usable(dest, destMax))
        return EINVAL;
    if (src == NULL) {
        dest[0] = '\0';
        return EINVAL;
    }
    /* strnlen stops at the smaller bound, so strncpy_s may be given a source without a NUL within
       count characters. With destMax 8, a length of 8 is refused below because the NUL would have
       no room. */
    size_t len = strnlen(src, limit < destMax ? limit : destMax);
    if (len >= destMax) {
        dest[0] = '\0';
        return ERANGE;
    }
    if (len == limit && !may_cut && src[len] != '\0') {
        dest[0] = '\0';
        return ERANGE;
    }
    /* The whole destination counts here, not just the bytes to be written. */
    if (overlaps(dest, destMax, src, len + 1)) {
        dest[0] = '\0';
        return EOVERLAP;
    }
    memcpy(dest, src, len);
    dest[len] = '\0';
    return EOK;
}

errno_t strcpy_s(char *dest, size_t destMax, const char *src)
{
    return copy_string(dest, destMax, src, destMax, 0);
}

errno_t strncpy_s(char *dest, size_t destMax, const char *src, size_t count)
{
    /* count characters at most: a longer source is cut when count leaves room
     * for the NUL, else the whole copy fails. */
    return copy_string(dest, destMax, src, count, 1);
}

errno_t strcat_s(char *dest, size_t destMax, const char *src)
{
    if (!dest_usable(dest, destMax))
        return EINVAL;
    size_t used = strnlen(dest, destMax);
    if (used == destMax) {
        dest[0] = '\0';
        return EINVAL;
    }
    /* Only the free tail is handed on: with destMax 8 and "abc" in dest, 5 bytes remain, enough
       for 4 characters and the NUL. A failure there clears only dest[used], so the old text must
       be dropped separately. */
    errno_t rc = copy_string(dest + used, destMax - used, src, destMax - used, 0);
    if (rc != EOK)
        dest[0] = '\0';
    return rc;
}

static errno_t copy_memory(void *dest, size_t destMax, const void *src, size_t count,
                           int may_overlap)
{
    if (!dest_usable(dest, destMax))
        return EINVAL;
    /* A count of 0 succeeds before src is looked at, so src may be NULL, and dest keeps its
       content. */
    if (count == 0)
        return EOK;
    errno_t rc = EOK;
    if (src == NULL)
        rc = EINVAL;
    else if (count > destMax)
        rc = ERANGE;
    else if (!may_overlap && overlaps(dest, count, src, count))
        rc = EOVERLAP;
    if (rc != EOK) {
        memset(dest, 0, destMax);
        return rc;
    }
    memmove(dest, src, count);
    return EOK;
}

errno_t memcpy_s(void *dest, size_t destMax, const void *src, size_t count)
{
    return copy_memory(dest, destMax, src, count, 0);
}

errno_t memmove_s(void *dest, size_t destMax, const void *src, size_t count)
{
    return copy_memory(dest, destMax, src, count, 1);
}

errno_t memset_s(void *dest, size_t destMax, int c, size_t count)
{
    if (!dest_usable(dest, destMax))
        return EINVAL;
    /* An oversized count still fills the whole buffer with c before the error is returned. */
    if (count > destMax) {
        memset(dest, c, destMax);
        return ERANGE;
    }
    memset(dest, c, count);
    return EOK;
}

int vsnprintf_s(char *dest, size_t destMax, size_t count, const char *format, va_list ap)
{
    if (!dest_usable(dest, destMax))
        return -1;
    if (format == NULL) {
        dest[0] = '\0';
        return -1;
    }
    /* With destMax 8 and count 3, room is 4: "hello" leaves "hel" and returns -1. With count 8,
       room is 8 and an eight-character text empties dest. count + 1 cannot wrap, since count is
       below destMax. */
    int may_cut = count < destMax;
    size_t room = may_cut ? count + 1 : destMax;
    int n = vsnprintf(dest, room, format, ap);
    if (n < 0) {
        dest[0] = '\0';
        return -1;
    }
    if ((size_t)n >= room) {
        if (!may_cut)
            dest[0] = '\0';
        return -1;
    }
    return n;
}

int snprintf_s(char *dest, size_t destMax, size_t count, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf_s(dest, destMax, count, format, ap);
    va_end(ap);
    return n;
}

int vsprintf_s(char *dest, size_t destMax, const char *format, va_list ap)
{
    /* Passing destMax as count rules out cutting, which gives the whole text or nothing. */
    return vsnprintf_s(dest, destMax, destMax, format, ap);
}

int sprintf_s(char *dest, size_t destMax, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = vsprintf_s(dest, destMax, format, ap);
    va_end(ap);
    return n;
}
