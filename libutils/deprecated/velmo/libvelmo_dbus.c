/* Older interface: execution and protection labels turned into changes of the
 * execution whitelist and of the protected files, through the current exec and
 * file functions in the same process. */
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "velmo/deprecated/libvelmo.h"
#include "velmo/velmo_exec.h"
#include "velmo/velmo_file.h"
#include "velmo_adv.h"
#include "velmo_core.h"
#include "deprecated/velmo_old.h"

static const velmo_log_unit log_unit = { VELMO_LOG_SRC_UTILS, "deprecated_velmo_dbus", "deprecated/velmo/libvelmo_dbus" };

#define LABEL_SIZE sizeof(((velmo_mark_record *)0)->label)
#define RECORD_PATH_SIZE sizeof(((velmo_mark_record *)0)->path)

static const char *const protect_labels[] = { "readonly", "verify", "none" };
/* In the order they are tested. */
static const char *const exectl_labels[] = { "unknown", "original", "verified", "nabsoft",
                                             "parent",  "script",   "trusted" };

static int label_known(const char *label, const char *const *labels, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        if (strcmp(label, labels[i]) == 0)
            return 1;
    }
    return 0;
}

/* The label of a caller's record, read within its array only. */
static int record_label_is(const velmo_mark_record *record, const char *label)
{
    return strncmp(record->label, label, LABEL_SIZE) == 0;
}

static void free_paths(char **paths, int count)
{
    for (int i = 0; i < count; ++i)
        free(paths[i]);
    free(paths);
}

/* Heap copies of the records' paths, each read within its array (a path that
 * fills it ends at its end); NULL when any copy cannot be made. */
static char **record_paths(const velmo_mark_record *list, int count)
{
    char **paths = calloc((size_t)count, sizeof *paths);
    if (paths == NULL)
        return NULL;
    for (int i = 0; i < count; ++i) {
        const size_t len = strnlen(list[i].path, RECORD_PATH_SIZE);
        paths[i] = calloc(len + 1, 1);
        if (paths[i] == NULL) {
            free_paths(paths, i);
            return NULL;
        }
        memcpy(paths[i], list[i].path, len);
    }
    return paths;
}

/* An argument error: its line, then errno EINVAL for the caller (the log call
 * may have changed it). */
#define REFUSE(func, rc, ...)                          \
    do {                                               \
        VELMO_LOG(VELMO_LOG_ERROR, func, __VA_ARGS__);   \
        errno = EINVAL;                                \
        return rc;                                     \
    } while (0)

/* The caller's path made absolute and folded out of "/data"; NULL after the
 * function's line when that fails. */
static char *label_target(const char *func, const char *path)
{
    char *absolute = velmo_old_absolute_path(path);
    if (absolute == NULL)
        VELMO_LOG(VELMO_LOG_ERROR, func, "faile to get absolute path: %s", strerror(errno));
    return absolute;
}

static int velmo_protect_set_internal(const char *path, const char *label)
{
    if (path == NULL || label == NULL)
        REFUSE(__func__, -2, "invalid args");
    if (!label_known(label, protect_labels, sizeof protect_labels / sizeof *protect_labels))
        REFUSE(__func__, -1, "%s", strerror(EINVAL));
    char *target = label_target(__func__, path);
    if (target == NULL)
        return -1;
    int rc;
    if (strcmp(label, "none") == 0) {
        rc = velmo_file_del_policy_by_file(target);
        if (rc == 2)
            rc = 0;
    } else {
        rc = velmo_file_add_policy_by_file(target);
        if (rc == 1)
            rc = 0;
    }
    free(target);
    return rc;
}

int velmo_protect_set(const char *path, const char *label)
{
    return velmo_protect_set_internal(path, label);
}
VELMO_OLD_ALIAS(velmo_protect_set, velmo_protect_set_sm)

static int velmo_protect_set_for_dir_internal(const char *path, const char *label)
{
    if (path == NULL || label == NULL)
        return -1;
    if (path_is_dir(path) == 0)
        return velmo_protect_set_internal(path, label) == 0 ? 0 : -1;

    /* A directory is taken as passed, only folded out of "/data". */
    char *dir = strdup(path);
    if (dir == NULL)
        return -1;
    strip_data_prefix(dir);
    int count = 0;
    char **paths = get_path_list_from_dir(dir, &count);
    free(dir);
    if (paths == NULL)
        return -1;
    const char *const *list = (const char *const *)paths;
    const int rc = strcmp(label, "none") == 0 ? velmo_file_del_policy_by_multi_file(list, (size_t)count)
                                              : velmo_file_add_policy_by_multi_file(list, (size_t)count);
    if (rc != 0)
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "failed to set fpro label to %s, scene returned %d", label, rc);
    free_paths(paths, count);
    return rc;
}

int velmo_protect_set_for_dir_sm(const char *path, const char *label)
{
    return velmo_protect_set_for_dir_internal(path, label);
}

int velmo_protect_multi_set(const velmo_mark_record *list, int count)
{
    if (list == NULL || count == 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "list or count is invalid");
        return -2;
    }
    /* No copies can be made for a negative count: nothing is done. */
    if (count < 0)
        return 0;
    char **paths = record_paths(list, count);
    if (paths == NULL)
        return 0;
    const char *const *files = (const char *const *)paths;
    const int rc = record_label_is(&list[0], "none") ? velmo_file_del_policy_by_multi_file(files, (size_t)count)
                                                     : velmo_file_add_policy_by_multi_file(files, (size_t)count);
    free_paths(paths, count);
    return rc == 0 ? count : rc;
}

int velmo_exectl_set(const char *path, const char *label)
{
    if (path == NULL || label == NULL)
        REFUSE(__func__, -2, "args is null");
    if (!label_known(label, exectl_labels, sizeof exectl_labels / sizeof *exectl_labels))
        REFUSE(__func__, -1, "exectl is invalid");
    char *target = label_target(__func__, path);
    if (target == NULL)
        return -1;
    /* The label itself is not kept: every label but "unknown" lists the file. */
    const int rc = strcmp(label, "unknown") == 0 ? velmo_exec_del_policy_by_file(target)
                                                 : velmo_exec_add_policy_by_file(target);
    free(target);
    return rc > 0 ? 0 : rc;
}

int velmo_exectl_multi_set(const velmo_mark_record *list, int count)
{
    if (list == NULL || count == 0)
        REFUSE(__func__, -2, "list or count is invalid");
    if (count < 0)
        REFUSE(__func__, -1, "list or count is invalid");
    char **paths = record_paths(list, count);
    if (paths == NULL)
        return -1;
    const char *const *files = (const char *const *)paths;
    const int rc = record_label_is(&list[0], "unknown") ? velmo_exec_del_policy_by_multi_file(files, (size_t)count)
                                                        : velmo_exec_add_policy_by_multi_file(files, (size_t)count);
    free_paths(paths, count);
    return rc < 0 ? -1 : 0;
}
