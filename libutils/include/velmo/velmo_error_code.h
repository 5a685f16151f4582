/* libvelmo_utils: messages of the system's result codes. Plain C. */
#ifndef VELMO_ERROR_CODE_H
#define VELMO_ERROR_CODE_H

#ifdef __cplusplus
extern "C" {
#endif

/* The English message of a result code: a static text, valid for the life
 * of the process, never NULL. Codes without a message of their own (0, every
 * positive value and the unlisted negative ones) give "unknown error code". */
const char *velmo_get_error_message_by_error_code(int code);

#ifdef __cplusplus
}
#endif

#endif
