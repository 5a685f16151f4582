/* libvelmo_utils: banned programs ("/execban", "com.tarun.velmo.execban").
 *
 * Plain C. Every function is one blocking call of the daemon and returns its
 * result code (see velmo_error_code.h). Strings handed in are only read.
 * The list of velmo_execban_get_all_policy belongs to the caller: free()
 * each of its strings, then the array.
 */
#ifndef VELMO_EXECBAN_H
#define VELMO_EXECBAN_H

#ifdef __cplusplus
extern "C" {
#endif

/* 0 banned, 1 banned already. */
int velmo_execban_add_policy_by_file(const char *file);
/* 0 released, 2 not banned. */
int velmo_execban_del_policy_by_file(const char *file);
/* 1 banned, 0 not. */
int velmo_execban_check_file_in_policy(const char *file);
/* The banned paths: their number, with *files set when it is above 0. */
int velmo_execban_get_all_policy(char ***files);

#ifdef __cplusplus
}
#endif

#endif
