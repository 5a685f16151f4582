/* libvelmo_utils: file protection ("/file", "com.tarun.velmo.file").
 *
 * Plain C. Every function is one blocking call of the daemon and returns its
 * result code (see velmo_error_code.h), except the free function. Strings
 * handed in are only read; input lists are arrays of `count` pointers to
 * NUL-terminated UTF-8 strings. Resource types: 1 file, 2 directory,
 * 3 package.
 *
 * Everything handed out belongs to the caller: free() each string of a string
 * list, then the array; release an exception array with
 * velmo_file_free_except_data_array and the count the getter returned.
 */
#ifndef VELMO_FILE_H
#define VELMO_FILE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One exception policy: the protected resource and its exception resources. */
typedef struct velmo_except_data {
    char *resource; /* the protected resource */
    char **excepts; /* `count` exception resources; NULL when count is 0 */
    size_t count;
} velmo_except_data;

int velmo_file_add_policy_by_multi_file(const char *const *files, size_t count);
int velmo_file_add_policy_by_file(const char *file);
int velmo_file_add_policy_by_multi_dir(const char *const *dirs, size_t count);
int velmo_file_add_policy_by_dir(const char *dir);
int velmo_file_add_policy_by_multi_pkg(const char *const *pkgs, size_t count);
int velmo_file_add_policy_by_pkg(const char *pkg);
int velmo_file_del_policy_by_multi_file(const char *const *files, size_t count);
int velmo_file_del_policy_by_file(const char *file);
int velmo_file_del_policy_by_multi_dir(const char *const *dirs, size_t count);
int velmo_file_del_policy_by_dir(const char *dir);
int velmo_file_del_policy_by_multi_pkg(const char *const *pkgs, size_t count);
int velmo_file_del_policy_by_pkg(const char *pkg);

int velmo_file_add_except_policy_multi(int p_type, const char *p_resource, int e_type,
                                       const char *const *e_resources, size_t count);
int velmo_file_add_except_policy(int p_type, const char *p_resource, int e_type, const char *e_resource);
int velmo_file_del_except_policy_multi(int p_type, const char *p_resource, int e_type,
                                       const char *const *e_resources, size_t count);
int velmo_file_del_except_policy(int p_type, const char *p_resource, int e_type, const char *e_resource);
int velmo_file_add_self_protect_except_policy(int e_type, const char *e_resource);
int velmo_file_del_self_protect_except_policy(int e_type, const char *e_resource);

/* 1 protected, 0 not. */
int velmo_file_check_file_in_policy(const char *file);
int velmo_file_check_dir_in_policy(const char *dir);
int velmo_file_check_pkg_in_policy(const char *pkg);
int velmo_file_check_except_in_except_policy(const char *p_resource, const char *e_resource);

/* Container policies; protect_type 0..2. */
int velmo_file_add_container_policy_by_file(const char *file, int protect_type);
int velmo_file_del_container_policy_by_file(const char *file);

/* The lists: their number of entries, with the output set when above 0. */
int velmo_file_get_all_file_policy(char ***files);
int velmo_file_get_all_dir_policy(char ***dirs);
int velmo_file_get_all_pkg_policy(char ***pkgs);
/* *excepts is NULL unless records are handed out. */
int velmo_file_get_all_except_policy(velmo_except_data **excepts);
void velmo_file_free_except_data_array(velmo_except_data *array, size_t count);

#ifdef __cplusplus
}
#endif

#endif
