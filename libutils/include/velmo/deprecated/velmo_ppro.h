/* Older interface: the process protection list, today the program policy of
 * the process protection service with protection type 1
 * (velmo/velmo_proc.h). Kept for programs built against the earlier
 * generation of libvelmo_utils.
 *
 * Paths are made absolute first. A change names a program under "/data/home"
 * or "/data/root" in its "/home" or "/root" form when both are the same file;
 * a look-up asks for a program under "/home" or "/root" in its "/data" form
 * when that tree is a bind mount of its "/data" counterpart. */
#ifndef VELMO_DEPRECATED_VELMO_PPRO_H
#define VELMO_DEPRECATED_VELMO_PPRO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One protected program (4168 bytes). */
typedef struct velmo_ppro_kernel {
    char path[4096]; /* the path as looked up, zero to the end of the field */
    char hash[65];   /* all zero */
    int32_t reserved; /* 0 (at offset 4164) */
} velmo_ppro_kernel;

/* 1 protected already, 2 refused because the program is on the program
 * blacklist, 0 protected now, -1 failure. A path that cannot be made absolute
 * (NULL included) gives -1 and is kept as the last error (velmo_get_error):
 * code -1011, the path as subject, "faile to get absolute path". */
int velmo_ppro_add(const char *path);
int velmo_ppro_add_zet(const char *path);
int velmo_ppro_add_sm(const char *path);

/* 0 removed or not protected, -1 failure. */
int velmo_ppro_remove(const char *path);
int velmo_ppro_remove_zet(const char *path);
int velmo_ppro_remove_sm(const char *path);

/* The node of a protected program, freed with free(); NULL when it is not
 * protected and also when the list cannot be read. */
velmo_ppro_kernel *velmo_ppro_read_node_with_path(const char *path);
velmo_ppro_kernel *velmo_ppro_read_node_with_path_sm(const char *path);

/* Every program protected with type 1: one node per program, filled as
 * velmo_ppro_read_node_with_path fills its node (the path as listed), in one
 * block freed with free(); *count is their number. NULL with *count 0 when
 * nothing is protected or the list cannot be read; NULL for a NULL count. */
velmo_ppro_kernel *velmo_ppro_read_all_data(int *count);
velmo_ppro_kernel *velmo_ppro_read_all_data_sm(int *count);

#ifdef __cplusplus
}
#endif

#endif
