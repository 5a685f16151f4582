/* What the older interface's two program lists share: the process block list
 * (banned programs) and the process protection list. Each list names the
 * current functions behind it; the helpers below make the caller's path fit
 * the list's rules, call them and build the fixed-size nodes. Internal to the
 * library. */
#ifndef VELMO_PROGLIST_H
#define VELMO_PROGLIST_H

#include <stdbool.h>
#include <stddef.h>

#include "deprecated/velmo_old.h"

typedef struct velmo_proglist {
    velmo_log_unit unit;
    const char *node_type;               /* "velmo_pblk_kernel", named in the allocation message */
    size_t node_size;                    /* the node begins with its 4096-byte path field */
    int (*check)(const char *path);      /* 1 listed, 0 not, negative failure */
    int (*get_all)(char ***paths);       /* the listed paths: their number, or a failure */
} velmo_proglist;

/* A change of a list: `change` called with the caller's path made absolute
 * and folded out of "/data" (strip_data_prefix); its answer is returned
 * unchanged. A path that cannot be made absolute (NULL included) is logged
 * under `func` and gives -1 without a call; with `record_error` it is also
 * kept as the last error (-1011, the path as passed). */
int velmo_proglist_change(const velmo_log_unit *unit, const char *func, const char *path,
                          int (*change)(const char *), bool record_error);

/* The node of the caller's path when the list holds it in its look-up form
 * (absolute, add_data_prefix), that form in the node's path field; NULL when
 * the path is NULL or cannot be made absolute, when it is not listed, when
 * the list cannot be read, or when no node can be allocated. */
void *velmo_proglist_read_node(const velmo_proglist *list, const char *func, const char *path);

/* One node per listed program in one block, in the list's order, each filled
 * as a read node; *count their number. NULL with *count 0 when nothing is
 * listed, the list cannot be read or the block cannot be allocated. */
void *velmo_proglist_read_all(const velmo_proglist *list, const char *func, int *count);

#endif
