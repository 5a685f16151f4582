/* Older interface: the security module and its functions by their old
 * numbers, the version of the security module's kernel side, and the retired
 * configuration entry points. Kept for programs built against the earlier
 * generation of libvelmo_utils; new code uses velmo/velmo_status.h.
 *
 * Old function numbers and the sub-modules they stand for:
 *   0 to 6  sub-modules 0 to 6 (exectl, netctl, filectl, kmodctl, admctl,
 *           taskctl, devctl)
 *   9       the security-management mode (read only)
 *   10      sub-module 11 (pblkctl)
 *   any other number (7, 8, 11 and up, negative ones) has no sub-module: -1,
 *   and nothing is asked of the daemon. */
#ifndef VELMO_DEPRECATED_VELMO_FUNC_STATUS_H
#define VELMO_DEPRECATED_VELMO_FUNC_STATUS_H

#ifdef __cplusplus
extern "C" {
#endif

/* The sub-module's status (or, for 9, whether the security-management mode is
 * on) as velmo_get_sub_module_status() / velmo_get_sm_status() answer it,
 * negative library codes included; -1 for a number without a sub-module. */
int velmo_get_func_status(int func);
int _get_func_status(int func);

/* Switches the sub-module with velmo_set_sub_module_status(sub-module,
 * status, 1) and answers as it does; -1 for a number without a switch (9
 * included). */
int velmo_set_func_status(int func, int status);

/* velmo_get_velmo_status() unchanged: 0 off, 2 enforcing, 4 permissive, or a
 * negative code. */
int velmo_getstatus(void);

/* Switches the security module persistently, without a reboot: 0 done, -1
 * refused or failed. */
int velmo_setstatus(int status);

/* The version of the security module's kernel side, the first 19 bytes of
 * "/sys/kernel/security/velmo/version" as they are (a trailing newline
 * stays), in *version for the caller to free(). 0 done, -2 no version file,
 * -3 any other failure (a NULL version pointer included); *version is written
 * only on success. The first argument is not used (pass 0). */
int velmo_version_get(int unused, char **version);

/* 1 when the version text compares (strcmp) equal to or above "5.1", else 0
 * (also when there is no version). */
int velmo_check_readonly_ppro_support(void);

/* Retired: whatever they are given, -1. */
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 202311L)
int velmo_conf_add(...);
int velmo_conf_set(...);
#else
int velmo_conf_add();
int velmo_conf_set();
#endif

#ifdef __cplusplus
}
#endif

#endif
