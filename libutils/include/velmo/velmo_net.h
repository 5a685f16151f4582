/* libvelmo_utils: network access of programs and packages ("/net",
 * "com.tarun.velmo.net").
 *
 * Plain C. Every function but the free functions is one blocking call of the
 * daemon and returns its result code (see velmo_error_code.h). Strings and
 * lists handed in are only read; a list is `count` pointers to NUL-terminated
 * UTF-8 strings. `uid` selects whose policies are meant and is sent as it is.
 * status: 1 to 3, the network access state of a program or package.
 *
 * Records handed out belong to the caller: a single record is released with
 * the family's *_struct free function, an array with its *_array free
 * function and the count the getter returned.
 */
#ifndef VELMO_NET_H
#define VELMO_NET_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The network policy of one program: three heap strings (never NULL, may be
 * empty), then two 32-bit ints. */
typedef struct velmo_net_file_policy {
    char *path;      /* the program's path */
    char *ico;       /* icon name stored with the policy */
    char *desktop;   /* desktop file stored with the policy */
    int server_type; /* server type stored with the policy */
    int type;        /* the policy's status, 1 to 3 */
} velmo_net_file_policy;

/* The same for one package. */
typedef struct velmo_net_pkg_policy {
    char *pkg;       /* the package name */
    char *ico;       /* icon name of the package */
    char *desktop;   /* desktop file of the package */
    int server_type;
    int type;
} velmo_net_pkg_policy;

/* Changes: the daemon's code (0 done, 1 already present, 2 not present, the
 * count of a list, or a negative code). The add functions send any status;
 * the update functions refuse one outside 1 to 3. */
int velmo_net_add_policy_by_multi_file(unsigned int uid, const char *const *files, size_t count,
                                       int status);
int velmo_net_add_policy_by_file(unsigned int uid, const char *file, int status);
int velmo_net_add_policy_by_multi_pkg(unsigned int uid, const char *const *pkgs, size_t count,
                                      int status);
int velmo_net_add_policy_by_pkg(unsigned int uid, const char *pkg, int status);
int velmo_net_del_policy_by_multi_file(unsigned int uid, const char *const *files, size_t count);
int velmo_net_del_policy_by_file(unsigned int uid, const char *file);
int velmo_net_del_policy_by_multi_pkg(unsigned int uid, const char *const *pkgs, size_t count);
int velmo_net_del_policy_by_pkg(unsigned int uid, const char *pkg);
int velmo_net_update_policy_by_file(unsigned int uid, const char *file, int status);
int velmo_net_update_policy_by_pkg(unsigned int uid, const char *pkg, int status);
/* Container network policy of an absolute path. */
int velmo_net_add_container_policy_by_file(const char *file);
int velmo_net_del_container_policy_by_file(const char *file);

/* 1 with a new record in *file_info when the program has a policy; 0 (none)
 * or a negative code leave *file_info as it was. */
int velmo_net_get_policy_by_file(unsigned int uid, const char *file,
                                 velmo_net_file_policy **file_info);
int velmo_net_get_policy_by_pkg(unsigned int uid, const char *pkg, velmo_net_pkg_policy **pkg_info);
/* Every policy: the number of records, with *file_infos set to a new array
 * when it is above 0; 0 or a negative code leave the pointer as it was. */
int velmo_net_get_all_file_policy(unsigned int uid, velmo_net_file_policy **file_infos);
int velmo_net_get_all_pkg_policy(unsigned int uid, velmo_net_pkg_policy **pkg_infos);

/* Release what the getters handed out; NULL is allowed. */
void velmo_net_free_file_policy_struct(velmo_net_file_policy *file_info);
void velmo_net_free_file_policy_array(velmo_net_file_policy *file_infos, size_t count);
void velmo_net_free_pkg_policy_struct(velmo_net_pkg_policy *pkg_info);
void velmo_net_free_pkg_policy_array(velmo_net_pkg_policy *pkg_infos, size_t count);

#ifdef __cplusplus
}
#endif

#endif
