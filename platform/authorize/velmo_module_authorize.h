/* Module authorisation (libvelmo_module_authorize).
 *
 * Answers whether security-management mode is on, whether a process holds a
 * permission, and which programs of other products hold a permission. The
 * answers come from the settings file /etc/velmo-platform/authorize.conf
 * (see platform/README.md); every call answers from the file as it is at
 * that moment (a parsed copy is reused while one lstat shows the file
 * unchanged). The file is trusted
 * only when it is a regular file owned by root and not writable by group or
 * others; an untrusted file grants nothing.
 */
#ifndef VELMO_MODULE_AUTHORIZE_H
#define VELMO_MODULE_AUTHORIZE_H

#ifdef __cplusplus
extern "C" {
#endif

#define LPX_AUTHORIZE_CONF "/etc/velmo-platform/authorize.conf"

/* One program that holds a permission; a singly linked list. */
typedef struct lpx_program_list {
    char *path;                     /* program path */
    int permission_id;              /* the permission it holds */
    struct lpx_program_list *next;
} lpx_program_list;

/* 1 when security-management mode is on, 0 when it is off or the settings
 * cannot be trusted. */
int lpx_check_sm_enable(void);

/* Answers whether process pid holds permission permission_id (for module
 * module_id; permission_arg is accepted for compatibility and not used).
 * Returns 0 when the question was answered, *result then 1 (held) or 0 (not
 * held); a negative errno value when it cannot be answered (bad arguments,
 * unknown process, untrusted settings), *result then untouched.
 * *caller_type is left as the caller set it. */
int lpx_get_permission_bypid(int pid, int permission_id, int *result, int permission_arg,
                             int module_id, int *caller_type);

/* Programs of other products that hold permission_id. Returns 0 and sets
 * *list to a list that the caller releases with lpx_free_program_list, or
 * to NULL when there is none; a negative errno value on failure (*list then
 * NULL). */
int lpx_get_third_party_permission(int permission_id, lpx_program_list **list);

void lpx_free_program_list(lpx_program_list *list);

#ifdef __cplusplus
}
#endif

#endif
