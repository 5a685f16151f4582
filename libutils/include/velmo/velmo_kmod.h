/* libvelmo_utils: kernel modules protected against unloading ("/kmod",
 * "com.tarun.velmo.kmod").
 *
 * Plain C. Every function is one blocking call of the daemon and returns its
 * result code (see velmo_error_code.h). Strings handed in are only read.
 * The list of velmo_kmod_get_all_policy belongs to the caller: free() each of
 * its strings, then the array.
 */
#ifndef VELMO_KMOD_H
#define VELMO_KMOD_H

#ifdef __cplusplus
extern "C" {
#endif

/* By the module's .ko file or by its module name. */
int velmo_kmod_add_policy_by_file(const char *file);
int velmo_kmod_add_policy_by_name(const char *name);
int velmo_kmod_del_policy_by_file(const char *file);
int velmo_kmod_del_policy_by_name(const char *name);
/* 1 protected, 0 not. */
int velmo_kmod_check_file_in_policy(const char *file);
int velmo_kmod_check_name_in_policy(const char *name);
/* The protected module names: their number, with *names set when above 0. */
int velmo_kmod_get_all_policy(char ***names);

/* Self-protection exceptions; e_type 1 file, 2 directory, 3 package. */
int velmo_kmod_add_self_protect_except_policy(int e_type, const char *e_resource);
int velmo_kmod_del_self_protect_except_policy(int e_type, const char *e_resource);

#ifdef __cplusplus
}
#endif

#endif
