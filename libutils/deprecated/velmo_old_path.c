/* The "/data" path rules of the older interface. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "velmo_core.h"
#include "velmo_old.h"

/* Converts paths between their "/data" form and their short form, rewriting only when the file
   system confirms that both name the same place. Changes use the short form, look-ups the long
   one. */
char *strip_data_prefix(char *path)
{
    if (path == NULL)
        return path;
    if (strncmp(path, "/data/home", 10) != 0 && strncmp(path, "/data/root", 10) != 0)
        return path;
    /* Only 1 means "the same file": -1 is a path that cannot be examined. */
    if (path_is_same(path, path + 5) != 1)
        return path;
    /* The ranges overlap, hence memmove; the extra byte is the NUL. "/data/home/a" becomes
       "/home/a". */
    memmove(path, path + 5, strlen(path + 5) + 1);
    return path;
}

char *add_data_prefix(const char *path, char *out)
{
    if (path == NULL) {
        out[0] = '\0';
        return out;
    }
    /* The mount is examined only after the text matches, so other paths cost no check. */
    if ((strncmp(path, "/home", 5) == 0 && path_is_mount_bind("/data", "/home") == 1) ||
        (strncmp(path, "/root", 5) == 0 && path_is_mount_bind("/data", "/root") == 1))
        snprintf(out, VELMO_OLD_PATH_MAX, "/data%s", path);
    else
        snprintf(out, VELMO_OLD_PATH_MAX, "%s", path);
    return out;
}

char *velmo_old_absolute_path(const char *path)
{
    if (path == NULL) {
        errno = EINVAL;
        return NULL;
    }
    char *absolute = get_absolute_path(path);
    /* A NULL from get_absolute_path passes through unchanged. */
    return strip_data_prefix(absolute);
}
