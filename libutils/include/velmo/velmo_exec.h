/* libvelmo_utils: the execution whitelist ("/exec", "com.tarun.velmo.exec").
 *
 * Plain C; usable from C and C++. Every function is one blocking call of the
 * daemon and returns its result code (see velmo_error_code.h), except the two
 * free functions. Strings handed in are only read. Input lists are arrays of
 * `count` pointers to NUL-terminated UTF-8 strings.
 *
 * Everything handed out belongs to the caller: a single record is released
 * with velmo_exec_free_whitelist_struct, a record array with
 * velmo_exec_free_whitelist_array and the count the getter returned, the
 * label of velmo_exec_get_file_xattr with free().
 */
#ifndef VELMO_EXEC_H
#define VELMO_EXEC_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct _GVariant;

/* One whitelist entry: three heap strings, then three 32-bit ints. */
typedef struct velmo_exec_whitelist {
    char *fpath;    /* the file's path */
    char *hash;     /* the entry's hash; empty for a file that is not listed */
    char *reserved; /* always an empty string */
    int ftype;      /* file type: 0 program, 1 library, 2 script, 3 kernel module */
    int dtype;      /* the entry's dtype; for a file that is not listed -1 in the
                       directory and package views, 0 from a single-file lookup */
    int status;     /* the entry's status 0..3; 4 for a file that is not listed */
} velmo_exec_whitelist;

/* Changes of the whitelist: 0 or a count on success, the daemon's code
 * otherwise. */
int velmo_exec_add_policy_by_multi_file(const char *const *files, size_t count);
int velmo_exec_add_policy_by_file(const char *file);
int velmo_exec_add_policy_by_multi_dir(const char *const *dirs, size_t count);
int velmo_exec_add_policy_by_dir(const char *dir);
int velmo_exec_add_policy_by_multi_pkg(const char *const *pkgs, size_t count);
int velmo_exec_add_policy_by_pkg(const char *pkg);
int velmo_exec_del_policy_by_multi_file(const char *const *files, size_t count);
int velmo_exec_del_policy_by_file(const char *file);
int velmo_exec_del_policy_by_multi_dir(const char *const *dirs, size_t count);
int velmo_exec_del_policy_by_dir(const char *dir);
int velmo_exec_del_policy_by_multi_pkg(const char *const *pkgs, size_t count);
int velmo_exec_del_policy_by_pkg(const char *pkg);
int velmo_exec_update_policy_by_multi_file(const char *const *files, size_t count);
int velmo_exec_update_policy_by_file(const char *file);

/* 0 when the path is not listed, the entry's status + 1 when it is. */
int velmo_exec_check_file_in_policy(const char *file);

/* Execution labels. */
int velmo_exec_set_file_xattr(const char *file);
int velmo_exec_remove_file_xattr(const char *file);
int velmo_exec_set_dir_xattr(const char *dir);
int velmo_exec_remove_dir_xattr(const char *dir);
/* On success *label is a heap copy and the result its length (at most
 * 1024). Once the arguments are accepted (-801 writes nothing), *label is
 * NULL whenever no label is handed out. */
int velmo_exec_get_file_xattr(const char *path, char **label);

/* One file: the daemon's code (1 listed, 0 not listed, 3 type not governed);
 * for any of them *whitelist receives a new record. On failure *whitelist
 * keeps its value. */
int velmo_exec_get_whitelist_by_file(const char *file, velmo_exec_whitelist **whitelist);

/* Lists: the number of records handed out in *whitelists, or a negative
 * code. Refused arguments (-801) leave *whitelists as it was, and so does
 * velmo_exec_get_whitelist_by_status whenever no array is handed out; the
 * others then leave it NULL. */
int velmo_exec_get_whitelist_by_key(const char *key, velmo_exec_whitelist **whitelists);
int velmo_exec_get_whitelist_by_dir(const char *dir, velmo_exec_whitelist **whitelists);
int velmo_exec_get_whitelist_by_pkg(const char *pkg, velmo_exec_whitelist **whitelists);
int velmo_exec_get_all_whitelist(velmo_exec_whitelist **whitelists);
int velmo_exec_get_whitelist_by_status(int status, velmo_exec_whitelist **whitelists);
int velmo_exec_get_whitelist_by_file_type(int file_type, velmo_exec_whitelist **whitelists);

/* Turns a reply "(ia(sssiii))" into a record array; takes the reply over.
 * Returns the number of records stored in *whitelists, 0 (nothing stored) or
 * a negative code. */
int velmo_exec_parse_dbus_result_to_whitelist_struct_arr(struct _GVariant *reply,
                                                         velmo_exec_whitelist **whitelists);

void velmo_exec_free_whitelist_struct(velmo_exec_whitelist *whitelist);
void velmo_exec_free_whitelist_array(velmo_exec_whitelist *whitelists, size_t count);

#ifdef __cplusplus
}
#endif

#endif
