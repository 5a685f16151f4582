/* Older interface: the process block list, today the banned-program list
 * (velmo/velmo_execban.h), and the SHA-256 text of a path. Kept for programs
 * built against the earlier generation of libvelmo_utils.
 *
 * Paths are made absolute first. A change names a program under "/data/home"
 * or "/data/root" in its "/home" or "/root" form when both are the same file;
 * a look-up asks for a program under "/home" or "/root" in its "/data" form
 * when that tree is a bind mount of its "/data" counterpart. */
#ifndef VELMO_DEPRECATED_VELMO_PBLK_H
#define VELMO_DEPRECATED_VELMO_PBLK_H

#ifdef __cplusplus
extern "C" {
#endif

/* One banned program (4161 bytes). */
typedef struct velmo_pblk_kernel {
    char path[4096]; /* the path as looked up, zero to the end of the field */
    char hash[65];   /* all zero */
} velmo_pblk_kernel;

/* 1 banned already, 0 banned now, -1 failure (also for a NULL path or one
 * that cannot be made absolute). */
int velmo_pblk_add(const char *path);
int velmo_pblk_add_zet(const char *path);

/* 0 released or not banned, -1 failure. */
int velmo_pblk_remove(const char *path);
int tarun_pblk_list_del(const char *path);

/* The node of a banned program, freed with free(); NULL when it is not banned
 * and also when the list cannot be read. */
velmo_pblk_kernel *velmo_pblk_read_node_with_path(const char *path);

/* Every banned program: one node per program, filled as
 * velmo_pblk_read_node_with_path fills its node (the path as listed), in one
 * block freed with free(); *count is their number. NULL with *count 0 when
 * nothing is banned or the list cannot be read; NULL for a NULL count. */
velmo_pblk_kernel *velmo_pblk_read_all_data(int *count);

/* The SHA-256 of the path's characters (of its first 4095 when it is longer)
 * as 64 lower-case hexadecimal digits, in 65 bytes freed with free(); NULL
 * for a NULL path or a failure. */
char *velmo_pblk_get_path_hash(const char *path);

#ifdef __cplusplus
}
#endif

#endif
