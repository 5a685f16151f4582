/* The file exchange with the package authorisation tool nolt_auth.
 *
 * The caller writes one request record to NOLT_AUTH_REQUEST_PATH, runs the
 * tool, and reads the first 16 bytes of NOLT_AUTH_RESULT_PATH. Records are in
 * the host's byte order; every byte that no field sets is 0. Internal to the
 * library (and to the tool's test stand-in). */
#ifndef NOLT_AUTH_PROTO_H
#define NOLT_AUTH_PROTO_H

#include <stddef.h>
#include <stdint.h>

#define NOLT_AUTH_REQUEST_PATH "/tmp/nolt-auth.pid"
#define NOLT_AUTH_RESULT_PATH "/tmp/.nolt-auth.result"
#define NOLT_AUTH_TOOL "nolt_auth"
#define NOLT_AUTH_TEXT_SIZE 4096
/* How long the caller waits for the tool, in seconds; then the tool is
 * killed and the exchange has failed. As long as the switching tool is given
 * for a password entry. */
#define NOLT_AUTH_WAIT_LIMIT_S 30

enum { NOLT_AUTH_TYPE_DEB = 9, NOLT_AUTH_TYPE_MORAVEL = 20 };

typedef struct nolt_auth_request {
    int32_t pid;                    /* the caller's process id */
    uint8_t reserved0[4];
    uint64_t cookie;                /* drawn for this request, echoed in the result */
    uint8_t reserved1[16];
    int32_t type;                   /* NOLT_AUTH_TYPE_DEB or NOLT_AUTH_TYPE_MORAVEL */
    uint8_t reserved2[28];
    char text[NOLT_AUTH_TEXT_SIZE]; /* NUL-terminated, zero-filled after it */
} nolt_auth_request;

typedef struct nolt_auth_result {
    int32_t pid;     /* the process the verdict is for */
    int32_t result;  /* the verdict */
    uint64_t cookie; /* the cookie of the request it answers */
} nolt_auth_result;

#ifdef __cplusplus
#define NOLT_AUTH_ASSERT static_assert
#else
#define NOLT_AUTH_ASSERT _Static_assert
#endif
NOLT_AUTH_ASSERT(sizeof(nolt_auth_request) == 4160, "request record size");
NOLT_AUTH_ASSERT(offsetof(nolt_auth_request, cookie) == 8, "request cookie");
NOLT_AUTH_ASSERT(offsetof(nolt_auth_request, type) == 32, "request type");
NOLT_AUTH_ASSERT(offsetof(nolt_auth_request, text) == 64, "request text");
NOLT_AUTH_ASSERT(sizeof(nolt_auth_result) == 16, "result record size");
NOLT_AUTH_ASSERT(offsetof(nolt_auth_result, cookie) == 8, "result cookie");
#undef NOLT_AUTH_ASSERT

#endif
