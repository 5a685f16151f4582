/* Plain system utility functions shared by the daemon and the client
 * library: program path of a process, network argument checks, module name
 * of a kernel-module file; in the daemon also PAM authentication and the
 * members of the group "wheel" (built with VELMO_WITH_PAM_AUTH, target
 * velmo_system_utils_daemon).
 *
 * Results that these functions allocate are released with free().
 */
#ifndef VELMO_SYSTEM_UTILS_H
#define VELMO_SYSTEM_UTILS_H

#include <stddef.h>
#include <sys/types.h>

#ifdef VELMO_WITH_PAM_AUTH
#include <security/pam_appl.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define VELMO_UTILS_EXPORT __attribute__((visibility("default")))

/* Smallest buffer that velmo_get_program_path accepts. */
#define VELMO_PROGRAM_PATH_MIN 256
/* Size of the buffer that velmo_get_ko_name_from_path returns. */
#define VELMO_KO_NAME_SIZE 1024

/* Always 0. */
VELMO_UTILS_EXPORT int velmo_get_system_boot_mode(void);

/* Copies the executable path of process pid (the target of /proc/<pid>/exe)
 * into buf. 0 on success; -1 when buf is NULL, size is below 256, the link
 * cannot be read, or its target does not fit into size bytes with its NUL
 * (buf is then left untouched). */
VELMO_UTILS_EXPORT int velmo_get_program_path(int pid, char *buf, size_t size);

/* 0 for "tcp", "udp", "icmp", "all" in any letter case; else -1. */
VELMO_UTILS_EXPORT int velmo_check_net_protocol(const char *protocol);

/* 0 for "all" (any case), one dotted IPv4 address, or two joined by '-';
 * else -1. */
VELMO_UTILS_EXPORT int velmo_check_net_ip(const char *ip);

/* 0 for "all" (any case), the empty text, or ports 0..65535 joined by ','
 * with ':' joining the ends of a non-descending range; else -1. */
VELMO_UTILS_EXPORT int velmo_check_net_ports(const char *ports);

/* Heap buffer of VELMO_KO_NAME_SIZE bytes holding the name that the
 * kernel-module file declares for its module, or NULL (logged). */
VELMO_UTILS_EXPORT char *velmo_get_ko_name_from_path(const char *ko_path);

#ifdef VELMO_WITH_PAM_AUTH

#define VELMO_AUTHORITY_PAM_SERVICE "velmo-authority"

typedef struct velmo_authority_conv_data {
    const char *password;            /* the caller's password, read only */
    struct pam_response *responses;  /* answers of the last conversation (PAM owns them) */
    char *message;                   /* first error or information text of PAM, or NULL */
} velmo_authority_conv_data;

int velmo_pam_conv(int count, const struct pam_message **msgs, struct pam_response **resp,
                   velmo_authority_conv_data *data);
int velmo_authority_authenticate(const char *user, const char *password);
int velmo_authority_authenticate_msg(const char *user, const char *password, char **out_message);

char **velmo_get_wheel_members(int *count);
int velmo_is_wheel_member(const char *user);
int velmo_uid_is_wheel_member(uid_t uid);

#endif

#ifdef __cplusplus
}
#endif

#endif
