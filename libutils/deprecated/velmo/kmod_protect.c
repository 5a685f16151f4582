/* Older interface: kernel-module protection by module name and module file,
 * over the current kernel-module and status functions. */
#include <stdlib.h>

#include "velmo/deprecated/kmod_protect.h"
#include "velmo/velmo_kmod.h"
#include "velmo/velmo_status.h"
#include "velmo/velmo_system.h"
#include "deprecated/velmo_old.h"

static const velmo_log_unit log_unit = { VELMO_LOG_SRC_UTILS, "deprecated_kmod", "deprecated/velmo/kmod_protect" };

char *get_kmod_name_from_ko(const char *ko_file)
{
    char *path = velmo_old_absolute_path(ko_file);
    if (path == NULL) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "faile to get absolute path: %s", VELMO_OLD_TEXT(ko_file));
        return NULL;
    }
    char *name = velmo_get_ko_name_from_path(path);
    free(path);
    return name;
}

/* One change of the module protection: nothing is sent while the security
 * module is off (a failed status query still sends); any refusal or failure of
 * the change is -3, every other answer 0. */
static int kmod_protect_change(const char *func, const char *kmod_name, int (*change)(const char *))
{
    if (kmod_name == NULL) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "get kmod name failed\n");
        return -2;
    }
    if (velmo_get_velmo_status() == 0)
        return 0;
    return change(kmod_name) < 0 ? -3 : 0;
}

int add_kmod_to_kmod_protect(const char *kmod_name)
{
    return kmod_protect_change(__func__, kmod_name, velmo_kmod_add_policy_by_name);
}
VELMO_OLD_ALIAS(add_kmod_to_kmod_protect, add_kmod_to_kmod_protect_zet)

int remove_kmod_from_kmod_protect(const char *kmod_name)
{
    return kmod_protect_change(__func__, kmod_name, velmo_kmod_del_policy_by_name);
}
VELMO_OLD_ALIAS(remove_kmod_from_kmod_protect, remove_kmod_from_kmod_protect_zet)

static int kmod_protect_file(const char *func, const char *ko_file, int (*by_name)(const char *))
{
    if (ko_file == NULL) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "ko_file is NULL\n");
        return -1;
    }
    char *name = get_kmod_name_from_ko(ko_file);
    int rc = by_name(name);
    free(name);
    return rc;
}

int add_to_kmod_protect(const char *ko_file)
{
    return kmod_protect_file(__func__, ko_file, add_kmod_to_kmod_protect);
}
VELMO_OLD_ALIAS(add_to_kmod_protect, add_to_kmod_protect_zet)
VELMO_OLD_ALIAS(add_to_kmod_protect, add_to_kmod_protect_sm)

int remove_from_kmod_protect(const char *ko_file)
{
    return kmod_protect_file(__func__, ko_file, remove_kmod_from_kmod_protect);
}
VELMO_OLD_ALIAS(remove_from_kmod_protect, remove_from_kmod_protect_zet)
VELMO_OLD_ALIAS(remove_from_kmod_protect, remove_from_kmod_protect_sm)
