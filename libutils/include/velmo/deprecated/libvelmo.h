/* Older interface: execution and protection labels, and the package-signature
 * checks. Kept for programs built against the earlier generation of
 * libvelmo_utils; new code uses velmo/velmo_exec.h, velmo/velmo_file.h and
 * velmo/velmo_pkgsign.h.
 *
 * An execution label says whether a program may run: "original", "verified",
 * "nabsoft", "parent", "script" and "trusted" put the file on the execution
 * whitelist (all six alike), "unknown" takes it off. A protection label says
 * whether a file is protected: "readonly" and "verify" protect it, "none"
 * ends its protection. Labels are compared exactly (case matters).
 *
 * The single-file setters make the path absolute; a path under "/data/home"
 * or "/data/root" that names the same file as its "/home" or "/root" form is
 * changed in that form. velmo_exectl_get asks in the "/data" form while /home
 * or /root is a bind mount of its counterpart under /data. */
#ifndef VELMO_DEPRECATED_LIBVELMO_H
#define VELMO_DEPRECATED_LIBVELMO_H

#ifdef __cplusplus
extern "C" {
#endif

/* One labelled path of the multi-setters' arrays (4128 bytes). Each field is
 * read only within its array: a path or label that fills its array without a
 * terminating NUL ends at the array's end. */
typedef struct velmo_mark_record {
    char path[4096];  /* file path, zero-terminated */
    char label[32];   /* label, zero-terminated */
} velmo_mark_record;

/* The execution label of a file: 0 with *label a heap string freed with
 * free(), -1 on any failure (*label then NULL once path and label are given). */
int velmo_exectl_get(const char *path, char **label);

/* 0 done (also when the file was already listed, or not listed on removal),
 * -2 a NULL argument, -1 an unknown label or a path that cannot be made
 * absolute (errno EINVAL for the argument errors), else the negative code of
 * the execution whitelist. */
int velmo_exectl_set(const char *path, const char *label);

/* The first record's label decides for the whole array: "unknown" takes all
 * paths off the whitelist, any other label puts them on. Paths are sent as
 * they are written (neither made absolute nor folded). 0 done, -2 a NULL list
 * or a count of 0 (errno EINVAL), -1 on failure. Left open before, built
 * thus: a negative count gives -1 before any size is computed, and so does a
 * failure to make the copies of the paths. */
int velmo_exectl_multi_set(const velmo_mark_record *list, int count);

/* 0 done (also when the file was already protected, or not protected on
 * removal), -2 a NULL argument, -1 an unknown label or a path that cannot be
 * made absolute (errno EINVAL for the argument errors), else the file
 * protection's code (negative codes unchanged). */
int velmo_protect_set(const char *path, const char *label);
int velmo_protect_set_sm(const char *path, const char *label);

/* A path that is no directory: velmo_protect_set, reduced to 0 or -1. A
 * directory (taken as passed, not made absolute): every path listed in it is
 * protected, or with "none" unprotected; 0 or the file protection's code;
 * -1 when it cannot be listed or an argument is NULL. Any label but "none"
 * protects. */
int velmo_protect_set_for_dir_sm(const char *path, const char *label);

/* The first record's label decides: "none" ends the protection of every
 * path, any other label protects them (paths sent as written). count when
 * done, -2 a NULL list or a count of 0, 0 when the copies of the paths cannot
 * be made, else the file protection's code. Left open before, built thus: a
 * negative count is tested before anything is allocated and gives 0. */
int velmo_protect_multi_set(const velmo_mark_record *list, int count);

/* Package-signature checks: 1 when the current check answers 1 or 2, else 0
 * (3, a failed check or a missing package, included). */
int velmo_check_pkg_sign(const char *path);
int velmo_check_custom_pkg_sign(const char *path, const char *extra);
int velmo_notify_pkg_sign(const char *pkg);

#ifdef __cplusplus
}
#endif

#endif
