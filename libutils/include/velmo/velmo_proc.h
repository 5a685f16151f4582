/* libvelmo_utils: process protection ("/proc", "com.tarun.velmo.proc").
 *
 * Plain C. Every function is one blocking call of the daemon and returns its
 * result code (see velmo_error_code.h), except the free function. Strings
 * handed in are only read; input lists are arrays of `count` entries.
 * Resource types of exceptions: 1 file, 2 directory, 3 package.
 *
 * Everything handed out belongs to the caller: free() each string of a string
 * list, then the array; a policy array with one free(); an exception array
 * with velmo_proc_free_except_data_array and the count the getter returned.
 */
#ifndef VELMO_PROC_H
#define VELMO_PROC_H

#include <stddef.h>

#include <velmo/velmo_file.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One protected program; a longer path is cut to 4095 characters. */
typedef struct velmo_proc_policy {
    char path[4096];
    int type;
} velmo_proc_policy;

int velmo_proc_add_policy_by_multi_file_and_type(const char *const *files, size_t count, int proc_type);
int velmo_proc_add_policy_by_file_and_type(const char *file, int proc_type);
int velmo_proc_add_policy_by_multi_pid_and_type(const int *pids, size_t count, int proc_type);
int velmo_proc_add_policy_by_pid_and_type(int pid, int proc_type);
/* The same with protection type 1. */
int velmo_proc_add_policy_by_multi_file(const char *const *files, size_t count);
int velmo_proc_add_policy_by_file(const char *file);
int velmo_proc_add_policy_by_multi_pid(const int *pids, size_t count);
int velmo_proc_add_policy_by_pid(int pid);
int velmo_proc_update_policy_by_file_and_type(const char *file, int proc_type);
int velmo_proc_update_policy_by_pid_and_type(int pid, int proc_type);
int velmo_proc_del_policy_by_multi_file(const char *const *files, size_t count);
int velmo_proc_del_policy_by_file(const char *file);
int velmo_proc_del_policy_by_multi_pid(const int *pids, size_t count);
int velmo_proc_del_policy_by_pid(int pid);

int velmo_proc_add_multi_except_policy_by_file(const char *file, int e_type, const char *const *e_resources,
                                               size_t count);
int velmo_proc_add_except_policy_by_file(const char *file, int e_type, const char *e_resource);
int velmo_proc_add_multi_except_policy_by_pid(int pid, int e_type, const char *const *e_resources, size_t count);
int velmo_proc_add_except_policy_by_pid(int pid, int e_type, const char *e_resource);
int velmo_proc_del_multi_except_policy_by_file(const char *file, int e_type, const char *const *e_resources,
                                               size_t count);
int velmo_proc_del_except_policy_by_file(const char *file, int e_type, const char *e_resource);
int velmo_proc_del_multi_except_policy_by_pid(int pid, int e_type, const char *const *e_resources, size_t count);
int velmo_proc_del_except_policy_by_pid(int pid, int e_type, const char *e_resource);
int velmo_proc_add_self_protect_except_policy(int e_type, const char *e_resource);
int velmo_proc_del_self_protect_except_policy(int e_type, const char *e_resource);

/* 1 on the program blacklist / protected / an exception of it, 0 not. */
int velmo_proc_check_file_in_blacklist(const char *file);
int velmo_proc_check_file_in_policy(const char *file);
int velmo_proc_check_in_except_policy(const char *p_resource, const char *e_resource);

/* The lists: their number of entries, with the output set when above 0.
 * *paths of velmo_proc_get_all_blacklist is NULL unless a list is handed out. */
int velmo_proc_get_all_blacklist(char ***paths);
int velmo_proc_get_policy_by_type(int proc_type, char ***paths);
int velmo_proc_get_all_policy(velmo_proc_policy **paths);
int velmo_proc_get_all_except_policy(velmo_except_data **excepts);
void velmo_proc_free_except_data_array(velmo_except_data *array, size_t count);

#ifdef __cplusplus
}
#endif

#endif
