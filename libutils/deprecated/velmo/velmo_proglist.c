/* The older interface's program lists: changes, node reads and list reads over
 * the current functions that each list names. */
#include <stdlib.h>
#include <string.h>

#include "velmo_core.h"
#include "velmo/deprecated/velmo_error.h"
#include "deprecated/velmo/velmo_proglist.h"

/* The old interface's code for a path that cannot be made absolute. */
#define VELMO_OLD_ERROR_NO_PATH (-1011)

int velmo_proglist_change(const velmo_log_unit *unit, const char *func, const char *path,
                          int (*change)(const char *), bool record_error)
{
    char *absolute = velmo_old_absolute_path(path);
    if (absolute == NULL) {
        VELMO_LOG_FOR(unit, VELMO_LOG_ERROR, func, __LINE__, "faile to get absolute path: %s", VELMO_OLD_TEXT(path));
        if (record_error)
            velmo_set_error(VELMO_OLD_ERROR_NO_PATH, path, "faile to get absolute path");
        return -1;
    }
    int rc = change(absolute);
    free(absolute);
    return rc;
}

/* Node i of a block: its path field holds `path`, cut to fit, zero to the end
 * of the field; everything else of the node stays zero. */
static void fill_node(const velmo_proglist *list, void *nodes, size_t i, const char *path)
{
    char *field = (char *)nodes + i * list->node_size;
    memcpy(field, path, strnlen(path, VELMO_OLD_PATH_MAX - 1));
}

void *velmo_proglist_read_node(const velmo_proglist *list, const char *func, const char *path)
{
    if (path == NULL)
        return NULL;
    char *absolute = get_absolute_path(path);
    if (absolute == NULL) {
        VELMO_LOG_FOR(&list->unit, VELMO_LOG_ERROR, func, __LINE__, "faile to get absolute path: %s", path);
        return NULL;
    }
    char wanted[VELMO_OLD_PATH_MAX];
    add_data_prefix(absolute, wanted);
    free(absolute);
    if (list->check(wanted) < 1)
        return NULL;
    void *node = calloc(1, list->node_size);
    if (node == NULL) {
        VELMO_LOG_FOR(&list->unit, VELMO_LOG_ERROR, func, __LINE__, "faile to calloc %s", list->node_type);
        return NULL;
    }
    fill_node(list, node, 0, wanted);
    return node;
}

void *velmo_proglist_read_all(const velmo_proglist *list, const char *func, int *count)
{
    if (count == NULL) {
        VELMO_LOG_FOR(&list->unit, VELMO_LOG_ERROR, func, __LINE__, "Invalid parameter: count");
        return NULL;
    }
    *count = 0;
    char **paths = NULL;
    const int n = list->get_all(&paths);
    if (n <= 0 || paths == NULL)
        return NULL;
    void *nodes = calloc((size_t)n, list->node_size);
    if (nodes == NULL)
        VELMO_LOG_FOR(&list->unit, VELMO_LOG_ERROR, func, __LINE__, "faile to calloc %s", list->node_type);
    for (int i = 0; i < n; i++) {
        if (nodes != NULL)
            fill_node(list, nodes, (size_t)i, paths[i]);
        free(paths[i]);
    }
    free(paths);
    if (nodes != NULL)
        *count = n;
    return nodes;
}
