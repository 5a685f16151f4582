/* Older interface: network access of programs and packages as fixed-size
 * records, and changes with small results. Kept for programs built against
 * the earlier generation of libvelmo_utils; new code uses velmo/velmo_net.h.
 *
 * Failures of the daemon call (a refusal included) are not passed on as
 * codes: changes answer -1, readers NULL. The records handed out are
 * zero-filled before they are written and belong to the caller, who releases
 * them with free(). A text longer than its field is cut to fit (at most 4095
 * characters, always terminated). */
#ifndef VELMO_DEPRECATED_VELMO_NETCTL_H
#define VELMO_DEPRECATED_VELMO_NETCTL_H

#ifdef __cplusplus
extern "C" {
#endif

/* The network policy of one program; 8524 bytes. The program's desktop file
 * has no field here. */
typedef struct velmo_netctl {
    char path[4096];     /* program path */
    char reserved1[68];  /* always 0 */
    int type;            /* the policy's status, 1 to 3 */
    char reserved2[256]; /* always 0 */
    char ico[4096];      /* icon */
    int server_type;
} velmo_netctl;

/* The network policy of one package; 12296 bytes. */
typedef struct velmo_net_pkg {
    char pkg[4096];      /* package name */
    int type;            /* the policy's status, 1 to 3 */
    char ico[4096];      /* icon */
    char desktop[4096];  /* desktop file */
    int server_type;
} velmo_net_pkg;

/* Adds: 1 already present, -1 failure, 0 otherwise. Updates: -1 failure,
 * else 0 (also for a program or package without a policy). */
int velmo_netctl_add(unsigned int uid, const char *path, int status);
int velmo_netctl_update(unsigned int uid, const char *path, int status);
int velmo_netctl_pkg_add(unsigned int uid, const char *pkg, int status);
int velmo_netctl_pkg_update(unsigned int uid, const char *pkg, int status);

/* The user's program policies, *count set to their number. Of each icon at
 * most the first 256 bytes are copied. NULL when count is NULL; NULL with
 * *count 0 when there are none, the policies cannot be read, or the records
 * cannot be allocated. */
velmo_netctl *velmo_netctl_read_all_data_with_uid(unsigned int uid, int *count);

/* One program's policy (icon whole), or NULL when it has none, it cannot be
 * read or the record cannot be allocated. */
velmo_netctl *velmo_netctl_read_node_with_uid(unsigned int uid, const char *path);

/* The user's package policies, *count set to their number. NULL with *count
 * as it was when count is NULL, there are none, the policies cannot be read,
 * or the records cannot be allocated. */
velmo_net_pkg *velmo_netctl_pkg_read_all_data_with_uid(unsigned int uid, int *count);

/* One package's policy, or NULL as for the program. */
velmo_net_pkg *velmo_netctl_pkg_read_node_with_uid(unsigned int uid, const char *pkg);

#ifdef __cplusplus
}
#endif

#endif
