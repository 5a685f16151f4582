/* libvelmo_utils: which administrator owns a protected path ("/userid",
 * "com.tarun.velmo.userid").
 *
 * Plain C. Every function is one blocking call of the daemon and returns its
 * result code (see velmo_error_code.h), except the parser and the free
 * function. Strings handed in are only read. Administrator types: 0 root,
 * 1 secadm, 2 auditadm.
 *
 * Everything handed out belongs to the caller: free() a user text; release a
 * record array with velmo_userid_free_data_array and the count the getter
 * returned; free() each string of a path list, then the array.
 */
#ifndef VELMO_USERID_H
#define VELMO_USERID_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct _GVariant;

/* One protected path and the administrator that owns it: two heap strings. */
typedef struct velmo_userid_data {
    char *path;
    char *user; /* "root", "secadm" or "auditadm" */
} velmo_userid_data;

/* *user: the owner of `file` ("none" when no administrator owns it) with a
 * code of 0 or more; NULL otherwise. */
int velmo_userid_get_user_from_policy_by_file(const char *file, char **user);
/* The protected files of a directory or of an installed package: their
 * number, with *userid_datas set when above 0 (NULL otherwise). */
int velmo_userid_get_user_from_policy_by_dir(const char *dir, velmo_userid_data **userid_datas);
int velmo_userid_get_user_from_policy_by_pkg(const char *pkg, velmo_userid_data **userid_datas);
/* The protected paths of one administrator type: their number, with *paths
 * set only when above 0. */
int velmo_userid_get_policy_by_user(int user_type, char ***paths);
/* Turns a reply "(ia(ss))" into a record array; takes the reply over.
 * Returns the number of records stored in *userid_datas, 0 (nothing stored)
 * or a negative code. */
int velmo_userid_parse_dbus_result_to_arr(struct _GVariant *reply,
                                          velmo_userid_data **userid_datas);
void velmo_userid_free_data_array(velmo_userid_data *userid_datas, size_t count);

#ifdef __cplusplus
}
#endif

#endif
