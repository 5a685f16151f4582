/* Older interface: network access of programs and packages as fixed-size
 * records, over the current network functions. */
#include <stdlib.h>

#include "velmo/deprecated/velmo_netctl.h"
#include "velmo/velmo_net.h"
#include "deprecated/velmo_old.h"
#include "velmo_call.h"

/* Passes old network-access calls for programs and packages to the current functions and reduces
   their answers to the old codes. The readers fetch current policies, copy them into zero-filled
   heap records of fixed size, release the policies on success and on failed allocation alike, and
   leave the records to the caller. The array readers return one block, so a single free() releases
   it. */
static const velmo_log_unit log_unit = { VELMO_LOG_SRC_UTILS, "deprecated_net", "deprecated/velmo/velmo_netctl" };

/* The older add answer: 1 already present, -1 any failure, else 0. */
static int add_result(int rc)
{
    /* Positive answers other than 1 count as success: 1 stays 1, 5 becomes 0, -7 becomes -1. */
    return rc == 1 ? 1 : rc < 0 ? -1 : 0;
}

static int update_result(int rc)
{
    /* Unlike an add, an answer of 1 is plain success here and becomes 0. */
    return rc < 0 ? -1 : 0;
}

int velmo_netctl_add(unsigned int uid, const char *path, int status)
{
    return add_result(velmo_net_add_policy_by_file(uid, path, status));
}

int velmo_netctl_update(unsigned int uid, const char *path, int status)
{
    return update_result(velmo_net_update_policy_by_file(uid, path, status));
}

int velmo_netctl_pkg_add(unsigned int uid, const char *pkg, int status)
{
    return add_result(velmo_net_add_policy_by_pkg(uid, pkg, status));
}

int velmo_netctl_pkg_update(unsigned int uid, const char *pkg, int status)
{
    return update_result(velmo_net_update_policy_by_pkg(uid, pkg, status));
}

/* Icon bytes that the program array reader copies. */
#define ARRAY_ICON_BYTES 256

/* The size comes from sizeof, so the field must be an array in the record; with a pointer the
   limit would be the pointer's size. */
#define CUT(record, field, text) velmo_cut_text_field((record)->field, sizeof((record)->field), text)

/* A program record (zero-filled) from a current policy; the icon keeps at
 * most icon_bytes bytes. */
static void fill_netctl(velmo_netctl *r, const velmo_net_file_policy *p, size_t icon_bytes)
{
    CUT(r, path, p->path);
    /* The size passed includes the terminating NUL: 256 icon bytes give 257. So icon_bytes may be
       at most sizeof(r->ico) - 1, which is what the single-node reader passes to use the whole
       field. */
    velmo_cut_text_field(r->ico, icon_bytes + 1, p->ico);
    r->type = p->type;
    r->server_type = p->server_type;
}

static void fill_net_pkg(velmo_net_pkg *r, const velmo_net_pkg_policy *p)
{
    CUT(r, pkg, p->pkg);
    CUT(r, ico, p->ico);
    CUT(r, desktop, p->desktop);
    r->type = p->type;
    r->server_type = p->server_type;
}

velmo_netctl *velmo_netctl_read_all_data_with_uid(unsigned int uid, int *count)
{
    if (count == NULL)
        return NULL;
    velmo_net_file_policy *policies = NULL;
    const int n = velmo_net_get_all_file_policy(uid, &policies);
    /* An empty list and a failed query look the same to the caller: NULL with a count of 0. */
    if (n <= 0) {
        *count = 0;
        return NULL;
    }
    /* Zero-filled because fill_netctl sets only some of the fields. */
    velmo_netctl *records = calloc((size_t)n, sizeof(*records));
    if (records == NULL) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "faile to calloc velmo_netctl");
        velmo_net_free_file_policy_array(policies, (size_t)n);
        *count = 0;
        return NULL;
    }
    for (int i = 0; i < n; i++)
        fill_netctl(&records[i], &policies[i], ARRAY_ICON_BYTES);
    velmo_net_free_file_policy_array(policies, (size_t)n);
    *count = n;
    return records;
}

velmo_netctl *velmo_netctl_read_node_with_uid(unsigned int uid, const char *path)
{
    velmo_net_file_policy *policy = NULL;
    /* Anything below 1 means no policy was delivered, so NULL covers both "not found" and failure. */
    if (velmo_net_get_policy_by_file(uid, path, &policy) < 1 || policy == NULL)
        return NULL;
    velmo_netctl *record = calloc(1, sizeof(*record));
    /* No early return: the policy must still be released below, and the NULL record is then the
       result. */
    if (record == NULL)
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "faile to calloc velmo_netctl");
    else
        fill_netctl(record, policy, sizeof(record->ico) - 1);
    velmo_net_free_file_policy_struct(policy);
    return record;
}

velmo_net_pkg *velmo_netctl_pkg_read_all_data_with_uid(unsigned int uid, int *count)
{
    if (count == NULL)
        return NULL;
    velmo_net_pkg_policy *policies = NULL;
    const int n = velmo_net_get_all_pkg_policy(uid, &policies);
    /* *count is written only together with a non-NULL result, so here it keeps the caller's value;
       the program reader sets it to 0 instead. */
    if (n <= 0)
        return NULL;
    velmo_net_pkg *records = calloc((size_t)n, sizeof(*records));
    if (records == NULL) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "faile to calloc velmo_net_pkg");
        velmo_net_free_pkg_policy_array(policies, (size_t)n);
        return NULL;
    }
    /* The records keep the order of the policies; their texts are cut to the field sizes. */
    for (int i = 0; i < n; i++)
        fill_net_pkg(&records[i], &policies[i]);
    velmo_net_free_pkg_policy_array(policies, (size_t)n);
    *count = n;
    return records;
}

velmo_net_pkg *velmo_netctl_pkg_read_node_with_uid(unsigned int uid, const char *pkg)
{
    velmo_net_pkg_policy *policy = NULL;
    if (velmo_net_get_policy_by_pkg(uid, pkg, &policy) < 1 || policy == NULL)
        return NULL;
    velmo_net_pkg *record = calloc(1, sizeof(*record));
    if (record == NULL)
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "faile to calloc velmo_net_pkg");
    else
        fill_net_pkg(record, policy);
    /* Released only after the texts were copied into the record. */
    velmo_net_free_pkg_policy_struct(policy);
    return record;
}
