/* The kernel-module block-list functions ("/kmodbl"). */
#include <string.h>

#include "velmo/velmo_kmodbl.h"
#include "velmo_call.h"

/* Manages the kernel-module block list through the daemon's /kmodbl object. Adding and updating
   also carry a status, which is checked here before the request is built, while deleting and
   checking need only texts. Policies come back as records with the path and name stored inside
   them, filled by fill_policy for both the list and the single lookup. Such a record has no heap
   texts to release. */
static const velmo_log_unit log_unit = { VELMO_LOG_SRC_UTILS, "kmodbl", "velmo_kmodbl" };
static const velmo_family kmodbl_family = { "/kmodbl", "com.tarun.velmo.kmodbl", &log_unit };

/* 1 listed only, 2 listed and blocked in the kernel. */
static bool status_ok(int status)
{
    /* 0 and 3 are both refused, so a caller cannot use 0 to take a module off the list; that is
       what the delete calls are for. */
    return status == 1 || status == 2;
}

int velmo_kmodbl_add_policy_by_multi_file(const char *const *files, size_t count, int status)
{
    VELMO_CALL(c, kmodbl_family);
    /* The list is tested before the status, so when both are wrong the refusal names the list.
       Both tests come before the tuple is built from them. */
    if (!velmo_text_list_ok(files, count))
        return velmo_refuse(&c, "files or count");
    if (!status_ok(status))
        return velmo_refuse(&c, "status");
    return velmo_call_scalar(&c, "addPolicyByMultiFile",
                             g_variant_new("(@asi)", velmo_text_list_value(files, count), status));
}

int velmo_kmodbl_add_policy_by_file(const char *file, int status)
{
    VELMO_CALL(c, kmodbl_family);
    if (!velmo_text_ok(file))
        return velmo_refuse(&c, "file");
    if (!status_ok(status))
        return velmo_refuse(&c, "status");
    return velmo_call_scalar(&c, "addPolicyByFile", g_variant_new("(si)", file, status));
}

int velmo_kmodbl_del_policy_by_multi_name(const char *const *names, size_t count)
{
    VELMO_CALL(c, kmodbl_family);
    return velmo_call_scalar_text_list(&c, "delPolicyByMultiName", "names or count", names, count);
}

int velmo_kmodbl_del_policy_by_name(const char *name)
{
    VELMO_CALL(c, kmodbl_family);
    return velmo_call_scalar_text(&c, "delPolicyByName", "name", name);
}

/* Changes the status of an entry found by name, whereas adding goes by file. */
int velmo_kmodbl_update_policy_by_name(const char *name, int status)
{
    VELMO_CALL(c, kmodbl_family);
    if (!velmo_text_ok(name))
        return velmo_refuse(&c, "name");
    if (!status_ok(status))
        return velmo_refuse(&c, "status");
    return velmo_call_scalar(&c, "updatePolicyByName", g_variant_new("(si)", name, status));
}

int velmo_kmodbl_check_file_in_policy(const char *file)
{
    VELMO_CALL(c, kmodbl_family);
    return velmo_call_scalar_text(&c, "checkFileInPolicy", "file", file);
}

static void fill_policy(velmo_kmodbl_policy *policy, GVariant *value)
{
    const char *path = NULL, *name = NULL;
    gint32 status = 0;
    /* The & borrows the texts from value, so they have to be copied before it is released. */
    g_variant_get(value, "(&s&si)", &path, &name, &status);
    /* path and name are arrays inside the record, so sizeof gives their full capacity; the helper
       gets it as the limit, and longer texts are cut. */
    velmo_cut_text_field(policy->path, sizeof(policy->path), path);
    velmo_cut_text_field(policy->name, sizeof(policy->name), name);
    policy->status = status;
}

static void copy_policy(GVariant *element, void *record)
{
    fill_policy(record, element);
}

/* Does not set *policies itself before the call, so a caller that tests the pointer after a
   failure should start it at NULL. */
int velmo_kmodbl_get_all_policy(velmo_kmodbl_policy **policies)
{
    VELMO_CALL(c, kmodbl_family);
    if (!policies)
        return velmo_refuse(&c, "policies");
    GVariant *reply = NULL;
    int rc = velmo_call_reply(&c, "getAllPolicy", NULL, "(ia(ssi))", &reply);
    if (rc < 0)
        return rc;
    return velmo_list_reply(&c, reply, 1, sizeof(velmo_kmodbl_policy), copy_policy, policies);
}

/* Fills a record that the caller provides, so nothing is allocated. If the call fails or the
   daemon's code is negative, the record keeps its old content. */
int velmo_kmodbl_get_policy_name(const char *name, velmo_kmodbl_policy *policy)
{
    VELMO_CALL(c, kmodbl_family);
    if (!velmo_text_ok(name) || !policy)
        return velmo_refuse(&c, "name or policy");
    GVariant *reply = NULL;
    int rc = velmo_call_reply(&c, "getPolicyByName", g_variant_new("(s)", name), "(i(ssi))", &reply);
    if (rc < 0)
        return rc;
    gint32 code = 0;
    GVariant *value = NULL;
    g_variant_get(reply, "(i@(ssi))", &code, &value);
    /* A 0 also overwrites the record (with empty texts): callers read it
     * only after a 1. */
    if (code >= 0) {
        /* Clears the record first, so no bytes of an earlier policy remain behind shorter texts. */
        memset(policy, 0, sizeof(*policy));
        fill_policy(policy, value);
    }
    /* Releases the reference that @ gave, after fill_policy has finished with the texts inside
       value. */
    g_variant_unref(value);
    g_variant_unref(reply);
    return code;
}
