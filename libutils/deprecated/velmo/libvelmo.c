/* Older interface: the execution label of a file, and the package-signature
 * checks over the current package-signature functions. */
#include <stdlib.h>
#include <string.h>

#include "velmo/deprecated/libvelmo.h"
#include "velmo/velmo_exec.h"
#include "velmo/velmo_pkgsign.h"
#include "velmo_core.h"
#include "deprecated/velmo_old.h"

static const velmo_log_unit log_unit = { VELMO_LOG_SRC_UTILS, "deprecated_velmo", "deprecated/velmo/libvelmo" };

int velmo_exectl_get(const char *path, char **label)
{
    if (path == NULL || label == NULL)
        return -1;
    *label = NULL;
    char *absolute = get_absolute_path(path);
    if (absolute == NULL) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "faile to get absolute path: %s", path);
        return -1;
    }
    char lookup[VELMO_OLD_PATH_MAX];
    add_data_prefix(absolute, lookup);
    /* The "/data" form of a path near the size limit does not fit: cut, it
     * would name another file, whose label would be answered. */
    const int cut = strcmp(lookup, absolute) != 0 && strlen(lookup) != strlen(absolute) + 5;
    free(absolute);
    if (cut)
        return -1;
    return velmo_exec_get_file_xattr(lookup, label) < 0 ? -1 : 0;
}

/* The old checks answer yes for the verdicts 1 and 2 only. */
static int pkg_sign_accepted(int verdict)
{
    return verdict == 1 || verdict == 2;
}

int velmo_check_pkg_sign(const char *path)
{
    return pkg_sign_accepted(velmo_pkgsign_auth_deb(path));
}

int velmo_check_custom_pkg_sign(const char *path, const char *extra)
{
    return pkg_sign_accepted(velmo_pkgsign_auth_moravel(path, extra));
}

int velmo_notify_pkg_sign(const char *pkg)
{
    return pkg_sign_accepted(velmo_pkgsign_notify_deb(pkg));
}
