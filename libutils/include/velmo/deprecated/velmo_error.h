/* Older interface: the last-error record. Kept for programs built against the
 * earlier generation of libvelmo_utils.
 *
 * One record for the whole process, in static storage, all zero until the
 * first error is recorded. velmo_get_error() hands out a pointer to it, so its
 * layout (1284 bytes: code at 0, subject at 4, message at 260) is part of the
 * interface. It takes no lock: the last writer wins, and a program that uses
 * the older interface from several threads serialises its calls itself.
 *
 * Within the library only velmo_ppro_add() records an error: code -1011,
 * the path it was given as subject and the message
 * "faile to get absolute path" (this message, not the one that
 * velmo_get_error_message_by_error_code() has for -1011). */
#ifndef VELMO_DEPRECATED_VELMO_ERROR_H
#define VELMO_DEPRECATED_VELMO_ERROR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct velmo_error_record {
    int32_t code;
    char subject[256];  /* at most 255 characters, zero-terminated */
    char message[1024]; /* at most 1023 characters, no trailing newline */
} velmo_error_record;

/* Replaces the whole record: code, the first 255 characters of subject (empty
 * when NULL) and the printf-style message cut to 1023 characters, without
 * its trailing newline (empty when format is NULL). */
void velmo_set_error(int code, const char *subject, const char *format, ...)
    __attribute__((__format__(__printf__, 3, 4)));

/* The record; never NULL. */
velmo_error_record *velmo_get_error(void);

#ifdef __cplusplus
}
#endif

#endif
