/* Older interface: device-control policies as fixed-size records with the
 * older device-type numbers, over the current device functions. */
#include <stdlib.h>
#include <string.h>

#include "velmo/deprecated/velmo_devctl.h"
#include "velmo/velmo_dev.h"
#include "deprecated/velmo_old.h"
#include "deprecated/velmo/velmo_devctl_trans.h"
#include "velmo_call.h"

static const velmo_log_unit log_unit = { VELMO_LOG_SRC_UTILS, "deprecated_dev", "deprecated/velmo/velmo_devctl" };

#define NONE (-1)

/* Current type -> older number, per kind; NONE where there is none. */
static const int interface_types[] = { NONE, 2, 3, 13, 14, 4, 19, 20 };
static const int device_types[] = { NONE, 9, 21, 22, NONE, 24, 29, 25, NONE, 28, 8, 7, 6, 30, 31, 5, 42, 43 };
static const int usb_types[] = { 0, 7, 8, 9, 10, 11, 12, 3, 1, 13, 14, 15, 16, 4, 5, 17, 18, 19, 20, 21, 2 };

struct kind_row {
    const int *table;
    unsigned int size;
    const char *message;
};

static const struct kind_row kinds[] = {
    { interface_types, sizeof(interface_types) / sizeof(int),
      "failed to convert from invalid scene devctl interface type %d\n" },
    { device_types, sizeof(device_types) / sizeof(int),
      "failed to convert from invalid scene devctl device type %d\n" },
    { usb_types, sizeof(usb_types) / sizeof(int), "failed to convert from invalid scene devctl usb type %d\n" },
};

int trans_type_v2_to_v1(int kind, int type)
{
    /* Unsigned range tests: a negative kind or type is out of range. */
    if ((unsigned int)kind - 1u >= sizeof(kinds) / sizeof(kinds[0])) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "failed to convert from invalid scene devctl type %d\n", kind);
        return NONE;
    }
    const struct kind_row *row = &kinds[kind - 1];
    if ((unsigned int)type >= row->size || row->table[type] == NONE) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, row->message, type);
        return NONE;
    }
    return row->table[type];
}

#define USB_KIND 3

/* A block of n zeroed records, or NULL after an error line; a block of no
 * records is still a block the caller frees. */
static velmo_devctl_record *new_records(const char *func, int n)
{
    velmo_devctl_record *records = calloc(n > 0 ? (size_t)n : 1u, sizeof(*records));
    if (records == NULL)
        VELMO_LOG(VELMO_LOG_ERROR, func, "faile to calloc velmo_devctl_record");
    return records;
}

/* The record of a product/vendor policy (the record is zeroed). */
static void fill_pvid_record(velmo_devctl_record *r, const velmo_dev_pvid_policy *p)
{
    r->pid = p->pid;
    r->vid = p->vid;
    r->perm = p->perm;
    r->pvid_usb_type = trans_type_v2_to_v1(USB_KIND, p->usb_type);
    velmo_cut_text_field(r->serial, sizeof(r->serial), p->serial);
    /* The field holds 256 bytes; older callers read at most 127 characters. */
    velmo_cut_text_field(r->name, 128, p->name);
}

/* The current type policies (*types, released with free()) and a block of
 * as many zeroed records; NULL when count is NULL or either cannot be had. */
static velmo_devctl_record *fetch_types(const char *func, const int *count, velmo_dev_type_policy **types,
                                        int *n)
{
    *types = NULL;
    if (count == NULL)
        return NULL;
    *n = velmo_dev_get_all_type_policy(types);
    if (*n < 0)
        return NULL;
    velmo_devctl_record *records = new_records(func, *n);
    if (records == NULL) {
        free(*types);
        *types = NULL;
    }
    return records;
}

velmo_devctl_record *velmo_devctl_read_all_dev_data(int *count)
{
    velmo_dev_type_policy *types;
    int n;
    velmo_devctl_record *records = fetch_types(__func__, count, &types, &n);
    if (records == NULL)
        return NULL;
    for (int i = 0; i < n; i++) {
        records[i].type = trans_type_v2_to_v1(types[i].devctl_type, types[i].sub_type);
        records[i].perm = types[i].perm;
    }
    free(types);

    velmo_dev_pvid_policy *pvids = NULL;
    const int m = velmo_dev_get_all_pvid_policy(&pvids);
    if (m <= 0) {
        *count = n;
        return records;
    }
    velmo_devctl_record *all = realloc(records, ((size_t)n + (size_t)m) * sizeof(*records));
    if (all == NULL) {
        /* The type records stay as they were. */
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "faile to realloc velmo_devctl_record");
        free(pvids);
        *count = n;
        return records;
    }
    memset(all + n, 0, (size_t)m * sizeof(*all));
    for (int i = 0; i < m; i++) {
        all[n + i].usb_type = pvids[i].usb_type;
        fill_pvid_record(&all[n + i], &pvids[i]);
    }
    free(pvids);
    *count = n + m;
    return all;
}

velmo_devctl_record *velmo_devctl_read_not_special_data(int *count)
{
    velmo_dev_type_policy *types;
    int n;
    velmo_devctl_record *records = fetch_types(__func__, count, &types, &n);
    if (records == NULL)
        return NULL;
    for (int i = 0; i < n; i++) {
        if (types[i].devctl_type == USB_KIND) {
            records[i].type = 1;
            records[i].usb_type = trans_type_v2_to_v1(USB_KIND, types[i].sub_type);
        } else {
            records[i].type = trans_type_v2_to_v1(types[i].devctl_type, types[i].sub_type);
        }
        records[i].perm = types[i].perm;
    }
    free(types);
    *count = n;
    return records;
}

velmo_devctl_record *velmo_devctl_read_special_xmldata(int *count)
{
    if (count == NULL)
        return NULL;
    velmo_dev_pvid_policy *pvids = NULL;
    const int m = velmo_dev_get_all_pvid_policy(&pvids);
    if (m <= 0)
        return NULL;
    velmo_devctl_record *records = new_records(__func__, m);
    if (records == NULL) {
        free(pvids);
        return NULL;
    }
    for (int i = 0; i < m; i++)
        fill_pvid_record(&records[i], &pvids[i]);
    free(pvids);
    *count = m;
    return records;
}
