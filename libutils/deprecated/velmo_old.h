/* What the library's older interface shares: its export aliases and the two
 * "/data" path rules. Internal to the library.
 *
 * The older interface has no bus code of its own. Each of its entry points
 * converts its arguments, calls the current functions of the library in the
 * same process and reduces their answers to the old result codes. A family of
 * old names is one function exported under every name of the family. */
#ifndef VELMO_OLD_H
#define VELMO_OLD_H

#include <stddef.h>

#include "velmo_unit_log.h"

/* Exports `name` as a further name of the function `target` (the same code,
 * not a copy). */
#define VELMO_OLD_ALIAS(target, name) \
    extern __typeof__(target) name __attribute__((__alias__(#target)));

/* "%s" of a text that may be NULL. */
#define VELMO_OLD_TEXT(s) ((s) != NULL ? (s) : "(null)")

/* Size of the buffers that hold a path of the older interface. */
#define VELMO_OLD_PATH_MAX 4096

/* A path under "/data/home" or "/data/root" that names the same file as the
 * path without its leading "/data" loses that prefix, in place (the rest of
 * the text moves to the front). Every other path stays as it is. The prefix
 * test is a plain character test ("/data/homework" passes it); only a
 * confirmed same file is folded. Returns `path`. */
char *strip_data_prefix(char *path);

/* The look-up form of a path: "/data" followed by the path when it begins with
 * "/home" and /home is a bind mount of /data/home, or with "/root" and /root
 * is one of /data/root (the "/home" test first); else the path itself.
 * Written to `out` (VELMO_OLD_PATH_MAX bytes), cut to fit. Returns `out`;
 * a NULL path gives "". */
char *add_data_prefix(const char *path, char *out);

/* The absolute form of the caller's path (get_absolute_path) with
 * strip_data_prefix applied; a heap text the caller frees with free(), or
 * NULL (errno set) when the path is NULL or cannot be made absolute. */
char *velmo_old_absolute_path(const char *path);

#endif
