/* libvelmo_utils: protection of user accounts and their boxes ("/box",
 * "com.tarun.velmo.box").
 *
 * Plain C. Every function is one blocking call of the daemon and returns its
 * result code (see velmo_error_code.h). Strings handed in are only read.
 */
#ifndef VELMO_BOX_H
#define VELMO_BOX_H

#ifdef __cplusplus
extern "C" {
#endif

int velmo_box_add_user_protect(const char *user);
int velmo_box_remove_user_protect(const char *user);
int velmo_box_remove_all_user_protect(void);
int velmo_box_remove_box(const char *user, const char *box_name);
int velmo_box_remove_all_box_for_user(const char *user);
int velmo_box_remove_all_box(void);
int velmo_box_remove_all_policy_for_user(const char *user);
int velmo_box_remove_all_policy(void);
/* attr 0 or 1; 1 comes back when the attribute is already set. */
int velmo_box_set_attr(const char *user, const char *box_name, int attr);
/* 0 with *attr, 2 when the box has no attribute, -4 when the query fails;
 * *attr is written whenever the daemon answered. */
int velmo_box_get_attr(const char *user, const char *box_name, int *attr);
int velmo_box_check_user_protected(const char *user);

#ifdef __cplusplus
}
#endif

#endif
