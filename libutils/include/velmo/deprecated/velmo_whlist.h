/* Older interface: whitelist labels of files, directories, packages and
 * programs with their libraries, the whitelists read back as linked lists,
 * and a command runner. Kept for programs built against the earlier
 * generation of libvelmo_utils; new code uses velmo/velmo_exec.h,
 * velmo/velmo_file.h and velmo/velmo_kmod.h.
 *
 * List kinds (`kind`): 0 the execution whitelist of programs, libraries and
 * scripts; 1 protected (read-only) files; 2 kernel modules. The set
 * operations take every kind but 0 and 2 as protected files.
 *
 * Labels: a file that is whitelisted gets "verified", or the label of the
 * first data list under /usr/share/velmo-utils/data/ that names it
 * (nabsoft_list "nabsoft", trust_list "trusted", parent_list "parent",
 * script_list "script"; one path per line, compared whole, or after symbolic
 * links in the line are followed). Protected files get "readonly"; removals
 * "unknown" and "none".
 *
 * Results: 0 success, -1 failure, -2 a path that does not exist, -3 a kind,
 * file type or program that does not fit, -1007 a missing argument, -1008 no
 * label list could be built; besides them the codes of the functions called
 * (velmo/deprecated/libvelmo.h, velmo/deprecated/kmod_protect.h).
 *
 * Built thus where the earlier interface left it open or was unsafe: a path
 * is never cut (a package-listing line over 1023 characters, a located
 * library path over 127 or a path over 4095 is skipped); an added file whose
 * absolute path cannot be had is left out; rpm, objdump and whereis get
 * argument vectors, never a shell ("--" before a package name or program
 * path; a library name beginning with "-" is skipped like one holding a shell
 * character); the data lists are read once per operation; the first argument
 * of velmo_kmod_whlist_load, which is ignored, is an int. */
#ifndef VELMO_DEPRECATED_VELMO_WHLIST_H
#define VELMO_DEPRECATED_VELMO_WHLIST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One entry of velmo_whlist_load's list (48 bytes); the list runs in the
 * reverse order of the daemon's records. */
typedef struct velmo_whlist_object {
    char *path;                       /* heap copy, at most 4096 characters */
    char *hash;                       /* heap copy, at most 65 characters; NULL when none */
    int32_t type;                     /* file type; 5 a protected file, 4 a kernel module */
    int32_t dtype;                    /* the whitelist entry's dtype; 0 for the other kinds */
    uint64_t reserved;                /* always 0 */
    int32_t status;                   /* the whitelist entry's status; 0 for the other kinds */
    struct velmo_whlist_object *next; /* NULL at the end */
} velmo_whlist_object;

/* One entry of velmo_kmod_whlist_load's list (24 bytes). */
typedef struct velmo_kmod_whlist_object {
    char *name;                            /* heap copy, at most 56 characters */
    int32_t status;                        /* always 1 */
    struct velmo_kmod_whlist_object *next; /* NULL at the end */
} velmo_kmod_whlist_object;

/* One file: add ("verified"; for kind 0 a program is added together with
 * its needed libraries, each only while its execution label reads
 * "unknown"), delete (the file alone), update. 0, -1 or a non-negative code
 * of the setter; -1007 for a NULL path. */
int velmo_whlist_add(int kind, const char *path);
int velmo_whlist_add_sm(int kind, const char *path);
int velmo_whlist_delete(int kind, const char *path);
int velmo_whlist_delete_sm(int kind, const char *path);
int velmo_whlist_update(int kind, const char *path);

/* One file, the kind chosen by its type (2 for a kernel module, else 0):
 * 0 done, -1 failed, -2 missing path, -3 a type that does not fit. */
int velmo_whlist_exectl_add(const char *path);
int velmo_whlist_exectl_update(const char *path);
int velmo_whlist_exectl_remove(const char *path);

/* The files of an installed package (`name` may also be a package file name
 * "name_version_arch..."): the result of velmo_exectl_multi_set, -1007 for a
 * NULL name, -1008 when no file qualifies or rpm cannot be run. */
int velmo_whlist_add_by_package(const char *name);
int velmo_whlist_delete_by_package(const char *name);

/* The files under a directory, optionally only those of one type
 * (`type_name` "program", "library", "script", "kmodule"; any other name
 * selects other files; NULL all): the result of velmo_exectl_multi_set
 * (kinds 0 and 2) or velmo_protect_multi_set; -1007, -1008. */
int velmo_whlist_add_by_dir(int kind, const char *type_name, const char *dir);
int velmo_whlist_add_by_dir_sm(int kind, const char *type_name, const char *dir);
int velmo_whlist_delete_by_dir(int kind, const char *type_name, const char *dir);
int velmo_whlist_delete_by_dir_sm(int kind, const char *type_name, const char *dir);

/* `label` on a program and its needed libraries, each only while its
 * execution label reads "unknown", in one request: 0 when nothing is to be
 * labelled, else the result of velmo_exectl_multi_set. */
int velmo_exectl_ldd_set(const char *path, const char *label);
/* The same one file at a time: 0, -1 (the libraries cannot be read), -2
 * missing path, -3 a directory or no program. */
int velmo_whlist_ldd_add(const char *path);

/* Kernel-module protection against unloading: `op` 0 ends it, any other
 * value starts it. The result of remove_from_kmod_protect_sm or
 * add_to_kmod_protect_sm; -1007 for a NULL path. */
int velmo_whlist_update_rmmodpro_sm(int op, const char *path);

/* Reads a whitelist (`kind` 0, 1 or 2; `key` narrows kind 0, NULL all) into
 * a new list at *list: 0 (also when the query fails: an empty list), -1 an
 * entry could not be allocated (the entries built so far stay in *list and
 * belong to the caller), -3 another kind, -1007 a NULL list. */
int velmo_whlist_load(int kind, const char *key, velmo_whlist_object **list);
int velmo_whlist_load_sm(int kind, const char *key, velmo_whlist_object **list);
/* Releases the list at *list and sets *list to NULL; NULL is ignored. */
void velmo_whlist_objects_free(velmo_whlist_object **list);

/* The protected kernel modules into a new list at *list: 0 (also when the
 * query fails), -3 an entry could not be allocated (the entries so far stay
 * in *list), -1007 a NULL list. The first argument is ignored. */
int velmo_kmod_whlist_load(int unused, velmo_kmod_whlist_object **list);
int velmo_kmod_whlist_load_sm(int unused, velmo_kmod_whlist_object **list);
void velmo_kmod_whlist_objects_free(velmo_kmod_whlist_object **list);

/* The global desktop background lock: 0 done, -1 refused or failed. */
int velmo_bgset_set(const char *path);
int velmo_bgset_unset(void);

/* The retired installer-package list: each logs and returns -1. */
int velmo_udeblist_create(void);
int velmo_udeblist_add_sm(const char *bw_value, const char *debname);
int velmo_udeblist_del(const char *bw_value, const char *debname);
int velmo_udeblist_clear(void);
int velmo_udeblist_set_root_distinguish_sm(int value);

/* Runs `command` with "/bin/bash -c" and an empty environment, and waits for
 * it. Its whole standard output, however large, is kept in an anonymous
 * memory file (so the command never waits to be read) and handed back in
 * *fd at offset 0, for the caller to read and close; the result is the
 * command's wait status (0 when it ended with status 0; bash that cannot be
 * run ends with status 127). -1 for a NULL argument, when the command cannot
 * be started or waited for. */
int run_command(const char *command, int *fd);

#ifdef __cplusplus
}
#endif

#endif
