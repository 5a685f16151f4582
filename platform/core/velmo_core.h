/* Path functions of the platform core library (libvelmo_core).
 *
 * Paths are NUL-terminated byte strings. Tests answer 1 for yes and 0 for
 * no; a NULL or empty path is always "no".
 */
#ifndef VELMO_CORE_H
#define VELMO_CORE_H

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when a directory entry of that name exists (a symbolic link counts, even
 * when its target is missing), else 0. Never negative: a caller that asks
 * whether a path is missing tests for 0 (or for anything but 1). */
int path_is_exist(const char *path);

/* 1 when the path, following symbolic links, is a directory, else 0. */
int path_is_dir(const char *path);

/* 1 when the path itself is a symbolic link, else 0. */
int path_is_link(const char *path);

/* 1 when both paths (links followed) name the same file: same device and
 * inode number; 0 when they differ; -1 when either cannot be examined. */
int path_is_same(const char *a, const char *b);

/* 1 when the mount point `directory` is a bind mount of `target` followed by
 * `directory` (path_is_mount_bind("/data", "/home"): /home is /data/home
 * mounted a second time); 0 otherwise, -1 on bad arguments. */
int path_is_mount_bind(const char *target, const char *directory);

/* Heap copy of the absolute form of the path (symbolic links resolved when
 * the path exists; for a missing path the lexical form relative to the
 * working directory with "." and ".." folded). NULL with errno set on
 * failure. Release with free(). */
char *get_absolute_path(const char *path);

/* Removes leading white space of the line in place; returns the line. */
char *ltrim_anyway(char *line);

#ifdef __cplusplus
}
#endif

#endif
