/* Older interface: protection of kernel modules against unloading, by module
 * name or by module file. Kept for programs built against the earlier
 * generation of libvelmo_utils; new code uses velmo/velmo_kmod.h. */
#ifndef VELMO_DEPRECATED_KMOD_PROTECT_H
#define VELMO_DEPRECATED_KMOD_PROTECT_H

#ifdef __cplusplus
extern "C" {
#endif

/* The name that a kernel-module file declares for its module: a heap buffer
 * of 1024 bytes freed with free(), or NULL. A path under "/data/home" or
 * "/data/root" is read in its "/home" or "/root" form when both are the same
 * file. */
char *get_kmod_name_from_ko(const char *ko_file);

/* 0 done or nothing to do (also with the security module off, when nothing is
 * sent), -2 no name, -3 refused or failed. */
int add_kmod_to_kmod_protect(const char *kmod_name);
int add_kmod_to_kmod_protect_zet(const char *kmod_name);
int remove_kmod_from_kmod_protect(const char *kmod_name);
int remove_kmod_from_kmod_protect_zet(const char *kmod_name);

/* -1 for a NULL path, else as above for the file's module name (-2 when the
 * file is no module file or its path cannot be made absolute). */
int add_to_kmod_protect(const char *ko_file);
int add_to_kmod_protect_zet(const char *ko_file);
int add_to_kmod_protect_sm(const char *ko_file);
int remove_from_kmod_protect(const char *ko_file);
int remove_from_kmod_protect_zet(const char *ko_file);
int remove_from_kmod_protect_sm(const char *ko_file);

#ifdef __cplusplus
}
#endif

#endif
