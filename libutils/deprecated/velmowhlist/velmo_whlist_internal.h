/* The label-list builders of the older whitelist interface, internal to the
 * library (not exported; the library's own tests call them on its objects).
 * Each returns one heap block of `*count` records, released with free(). */
#ifndef VELMO_WHLIST_INTERNAL_H
#define VELMO_WHLIST_INTERNAL_H

#include "velmo/deprecated/libvelmo.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The files of an installed package (a package file name gives the bare
 * name), labelled for adding (remove 0) or removing. NULL with *count
 * untouched when rpm cannot be run; NULL with *count 0 when no file
 * qualifies, -1 when memory ran out. */
velmo_mark_record *get_package_mark_list(int remove, const char *name, int *count);

/* The files under a directory for the list `kind`, optionally only those of
 * the type `type_name` names. NULL with *count untouched when the directory
 * is NULL or cannot be listed; otherwise as above. */
velmo_mark_record *get_dir_mark_list(int remove, int kind, const char *type_name, const char *dir, int *count);

/* The program and its needed libraries whose execution label reads
 * "unknown", each with `label`. NULL with *count untouched when the path is
 * no program; otherwise as above. */
velmo_mark_record *velmo_whlist_get_ldd_list(const char *program, const char *label, int *count);

#ifdef __cplusplus
}
#endif

#endif
