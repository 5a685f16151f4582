/* libvelmo_utils: the kernel-module block list ("/kmodbl",
 * "com.tarun.velmo.kmodbl").
 *
 * Plain C. Every function is one blocking call of the daemon and returns its
 * result code (see velmo_error_code.h). Strings handed in are only read.
 * status: 1 listed only, 2 listed and blocked in the kernel.
 */
#ifndef VELMO_KMODBL_H
#define VELMO_KMODBL_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One block-list entry; texts longer than their field are cut. */
typedef struct velmo_kmodbl_policy {
    char path[4096]; /* the module's .ko file */
    char name[256];  /* the module name */
    int status;
} velmo_kmodbl_policy;

int velmo_kmodbl_add_policy_by_multi_file(const char *const *files, size_t count, int status);
int velmo_kmodbl_add_policy_by_file(const char *file, int status);
int velmo_kmodbl_del_policy_by_multi_name(const char *const *names, size_t count);
int velmo_kmodbl_del_policy_by_name(const char *name);
int velmo_kmodbl_update_policy_by_name(const char *name, int status);
/* 1 listed, 0 not. */
int velmo_kmodbl_check_file_in_policy(const char *file);
/* The whole list: the number of entries, with *policies set (one block, to
 * free()) when it is above 0. */
int velmo_kmodbl_get_all_policy(velmo_kmodbl_policy **policies);
/* 1 with *policy filled when the module is listed; 0 when not (the record's
 * texts are then empty). */
int velmo_kmodbl_get_policy_name(const char *name, velmo_kmodbl_policy *policy);

#ifdef __cplusplus
}
#endif

#endif
