/* libvelmo_utils: security state ("/status", "com.tarun.velmo.status").
 *
 * Plain C. Every function is one blocking call of the daemon and returns its
 * result code (see velmo_error_code.h), except the two securityfs readers,
 * which read the kernel framework's files directly and work without the
 * daemon. Strings handed in are only read.
 *
 * Security modules: 0 Velmo, 1 SELinux, 2 three-administrator mode, 3 box,
 * 4 AppArmor, 7 audit. Velmo status: 0 off, 2 enforcing, 4 permissive.
 * Security level: 0 to 3. Sub-modules: 0 to 14 (4: three-administrator
 * mode), sub-module status 0 to 2.
 */
#ifndef VELMO_STATUS_H
#define VELMO_STATUS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int velmo_set_security_module_status(int module, int module_status, int sub_module,
                                     int sub_module_status, int effective_time, int reboot);
/* 1 when the change needs a reboot, else 0. */
int velmo_check_set_security_module_status_need_reboot(int module, int module_status);
int velmo_check_permission_for_set_security_module_status(int module, int module_status);

int velmo_set_security_level_for_level_gate(int level, int auto_pwd, int reboot);
int velmo_check_set_security_level_need_reboot(int level);
int velmo_check_permission_for_set_security_level(int level);
int velmo_set_security_level_for_qor_defender(int level, int reboot);

/* 1 while the security-management mode is on. */
int velmo_get_sm_status(void);
int velmo_get_security_module_status(int module);
int velmo_get_velmo_status(void);
int velmo_get_velmo_config_status(void);
int velmo_get_security_level(void);
int velmo_get_config_security_level(void);
/* The level text (the caller free()s it) with 0, or a negative code with
 * *level_str not written. */
int velmo_get_security_level_for_level_gate(char **level_str);

int velmo_set_sub_module_status(int sub_module, int sub_module_status, int sync);
int velmo_get_sub_module_status(int sub_module);
int velmo_get_sub_module_config_status(int sub_module);
int velmo_set_selinux_policy(const char *policy_name);
/* Sets each of the `count` sub-modules to sub_module_status (0 to 2). */
int velmo_scene_switch(const int *sub_modules, size_t count, int sub_module_status, int scene_type);

/* Containers: Velmo status 0 to 4, sub-module status 0 or 1. */
int velmo_get_container_velmo_status(const char *container_id);
int velmo_set_container_velmo_status(const char *container_id, int status);
int velmo_get_container_sub_module_status(const char *container_id, int sub_module);
int velmo_set_container_sub_module_status(const char *container_id, int sub_module, int status);

/* From securityfs, without the daemon: 0 when the framework is not loaded,
 * -100 when the file cannot be read, -800 for unexpected content. */
int velmo_get_velmo_status_no_dbus(void);   /* 0, 2 or 4 */
int velmo_get_3adm_status_no_dbus(void);    /* 0 or 1 */

#ifdef __cplusplus
}
#endif

#endif
