/* The execution whitelist functions ("/exec"). */
#include <stdlib.h>
#include <string.h>

#include "velmo/velmo_exec.h"
#include "velmo_call.h"

/* Turns plain C calls into requests to the daemon's /exec object and turns the answers back into C
   values. The functions that make a request open a call context bound to exec_family and hand it
   to a velmo_call helper together with the method name and arguments. Policy and label changes
   bring back just a result code, while the whitelist getters also copy records out of the GVariant
   reply through fill_entry, singly or as an array by way of get_list. Those records own their
   texts, so the caller gives them back with the matching free function. */
static const velmo_log_unit log_unit = { VELMO_LOG_SRC_UTILS, "exec", "velmo_exec" };
static const velmo_family exec_family = { "/exec", "com.tarun.velmo.exec", &log_unit };

/* The & before each s makes g_variant_get hand out pointers into the variant instead of copies, so
   they are valid only while that variant lives. The type it matches is (sssiii), the record type
   in LIST_REPLY, and the two have to change together. */
#define ENTRY_FORMAT "(&s&s&siii)"
#define LIST_REPLY "(ia(sssiii))"

/* --- changes of the whitelist ------------------------------------------ */

int velmo_exec_add_policy_by_multi_file(const char *const *files, size_t count)
{
    /* The macro declares c, so it has to come before any use of &c. */
    VELMO_CALL(c, exec_family);
    return velmo_call_scalar_text_list(&c, "addPolicyByMultiFile", "files or count", files, count);
}

int velmo_exec_add_policy_by_file(const char *file)
{
    VELMO_CALL(c, exec_family);
    return velmo_call_scalar_text(&c, "addPolicyByFile", "file", file);
}

int velmo_exec_add_policy_by_multi_dir(const char *const *dirs, size_t count)
{
    VELMO_CALL(c, exec_family);
    return velmo_call_scalar_text_list(&c, "addPolicyByMultiDir", "dirs or count", dirs, count);
}

int velmo_exec_add_policy_by_dir(const char *dir)
{
    VELMO_CALL(c, exec_family);
    return velmo_call_scalar_text(&c, "addPolicyByDir", "dir", dir);
}

int velmo_exec_add_policy_by_multi_pkg(const char *const *pkgs, size_t count)
{
    VELMO_CALL(c, exec_family);
    return velmo_call_scalar_text_list(&c, "addPolicyByMultiPkg", "pkgs or count", pkgs, count);
}

int velmo_exec_add_policy_by_pkg(const char *pkg)
{
    VELMO_CALL(c, exec_family);
    return velmo_call_scalar_text(&c, "addPolicyByPkg", "pkg", pkg);
}

int velmo_exec_del_policy_by_multi_file(const char *const *files, size_t count)
{
    VELMO_CALL(c, exec_family);
    return velmo_call_scalar_text_list(&c, "delPolicyByMultiFile", "files or count", files, count);
}

int velmo_exec_del_policy_by_file(const char *file)
{
    VELMO_CALL(c, exec_family);
    return velmo_call_scalar_text(&c, "delPolicyByFile", "file", file);
}

int velmo_exec_del_policy_by_multi_dir(const char *const *dirs, size_t count)
{
    VELMO_CALL(c, exec_family);
    return velmo_call_scalar_text_list(&c, "delPolicyByMultiDir", "dirs or count", dirs, count);
}

int velmo_exec_del_policy_by_dir(const char *dir)
{
    VELMO_CALL(c, exec_family);
    return velmo_call_scalar_text(&c, "delPolicyByDir", "dir", dir);
}

int velmo_exec_del_policy_by_multi_pkg(const char *const *pkgs, size_t count)
{
    VELMO_CALL(c, exec_family);
    return velmo_call_scalar_text_list(&c, "delPolicyByMultiPkg", "pkgs or count", pkgs, count);
}

int velmo_exec_del_policy_by_pkg(const char *pkg)
{
    VELMO_CALL(c, exec_family);
    return velmo_call_scalar_text(&c, "delPolicyByPkg", "pkg", pkg);
}

int velmo_exec_update_policy_by_multi_file(const char *const *files, size_t count)
{
    VELMO_CALL(c, exec_family);
    return velmo_call_scalar_text_list(&c, "updatePolicyByMultiFile", "files or count", files,
                                       count);
}

int velmo_exec_update_policy_by_file(const char *file)
{
    VELMO_CALL(c, exec_family);
    return velmo_call_scalar_text(&c, "updatePolicyByFile", "file", file);
}

/* The answer is the helper's return value alone; there is no out parameter, so callers read
   membership and failure from the same int. */
int velmo_exec_check_file_in_policy(const char *file)
{
    VELMO_CALL(c, exec_family);
    return velmo_call_scalar_text(&c, "checkFileInPolicy", "file", file);
}

/* --- labels ------------------------------------------------------------ */

int velmo_exec_set_file_xattr(const char *file)
{
    VELMO_CALL(c, exec_family);
    return velmo_call_scalar_text(&c, "setFileXattr", "file", file);
}

int velmo_exec_remove_file_xattr(const char *file)
{
    VELMO_CALL(c, exec_family);
    return velmo_call_scalar_text(&c, "removeFileXattr", "file", file);
}

int velmo_exec_set_dir_xattr(const char *dir)
{
    VELMO_CALL(c, exec_family);
    return velmo_call_scalar_text(&c, "setDirXattr", "dir", dir);
}

int velmo_exec_remove_dir_xattr(const char *dir)
{
    VELMO_CALL(c, exec_family);
    return velmo_call_scalar_text(&c, "removeDirXattr", "dir", dir);
}

/* On success the result is the length of the label, not the code of the call; the text itself goes
   out through label. A negative rc is passed on unchanged. */
int velmo_exec_get_file_xattr(const char *path, char **label)
{
    VELMO_CALL(c, exec_family);
    /* Both pointers are tested first because *label is written next and g_variant_new must not get
       NULL for an s. */
    if (!velmo_text_ok(path) || !label)
        return velmo_refuse(&c, "path");
    *label = NULL;
    int rc = velmo_call_text(&c, "getFileXattr", g_variant_new("(s)", path), label);
    /* The length is capped: a label of 20 bytes gives 20, one of 3000 gives 1024, so 1024 means at
       least that many. */
    return rc >= 0 ? (int)strnlen(*label, 1024) : rc;
}

/* --- records ------------------------------------------------------------ */

static void fill_entry(velmo_exec_whitelist *entry, GVariant *value)
{
    const char *fpath = NULL, *hash = NULL, *reserved = NULL;
    /* The integers are written straight into the record, so ftype, dtype and status must be 32-bit
       ints. */
    g_variant_get(value, ENTRY_FORMAT, &fpath, &hash, &reserved, &entry->ftype, &entry->dtype,
                  &entry->status);
    /* The three pointers lead into value, which the record outlives, so the record gets copies of
       its own. */
    entry->fpath = g_strdup(fpath);
    entry->hash = g_strdup(hash);
    entry->reserved = g_strdup(reserved);
}

/* Fits fill_entry to the callback shape of velmo_list_reply; record must point to a
   velmo_exec_whitelist. */
static void copy_entry(GVariant *element, void *record)
{
    fill_entry(record, element);
}

/* Fetches one record in a heap block of its own, to be released with
   velmo_exec_free_whitelist_struct. *whitelist is written only when the code is 0 or more and the
   allocation works; otherwise the caller's pointer keeps its old value. */
int velmo_exec_get_whitelist_by_file(const char *file, velmo_exec_whitelist **whitelist)
{
    VELMO_CALL(c, exec_family);
    if (!velmo_text_ok(file) || !whitelist)
        return velmo_refuse(&c, "file or whitelist");
    GVariant *reply = NULL;
    int rc = velmo_call_reply(&c, "getWhitelistByFile", g_variant_new("(s)", file),
                              "(i(sssiii))", &reply);
    if (rc < 0)
        return rc;
    gint32 code = 0;
    GVariant *value = NULL;
    /* The @ takes the inner record as a GVariant instead of unpacking it. That is a new reference,
       which is why value is released apart from reply below. */
    g_variant_get(reply, "(i@(sssiii))", &code, &value);
    /* code comes from inside the reply, while rc tells whether the call itself worked. Codes 0 and
       1 both produce an entry; -1 skips the allocation and is returned as it is. */
    if (code >= 0) {
        velmo_exec_whitelist *entry = calloc(1, sizeof(*entry));
        if (!entry) {
            VELMO_LOG(VELMO_LOG_ERROR, c.func, "calloc memory error");
            /* Replaces the daemon's code so that the caller sees the failure, then falls through
               to the two unrefs. */
            code = VELMO_RC_NO_MEMORY;
        } else {
            fill_entry(entry, value);
            *whitelist = entry;
        }
    }
    /* Has to come after fill_entry, which reads texts inside value. It runs for negative codes
       too, since value was fetched before code was tested. */
    g_variant_unref(value);
    g_variant_unref(reply);
    return code;
}

/* The list getters: the call, then the list reply copied into records. */
static int get_list(const velmo_call *c, const char *method, GVariant *params,
                    velmo_exec_whitelist **whitelists)
{
    GVariant *reply = NULL;
    int rc = velmo_call_reply(c, method, params, LIST_REPLY, &reply);
    if (rc < 0)
        return rc;
    /* reply is handed over and not released here. The size and copy_entry belong together: the
       callback fills a whole velmo_exec_whitelist, so a smaller size would make neighbouring
       records overlap. */
    return velmo_list_reply(c, reply, 0, sizeof(velmo_exec_whitelist), copy_entry, whitelists);
}

/* Makes no request: it takes a reply the caller already holds and converts it exactly as get_list
   does, so the records are released in the same way. */
int velmo_exec_parse_dbus_result_to_whitelist_struct_arr(GVariant *reply,
                                                         velmo_exec_whitelist **whitelists)
{
    VELMO_CALL(c, exec_family);
    if (velmo_take_list_reply(&c, reply, LIST_REPLY, whitelists != NULL, "reply or whitelists") != 0)
        return VELMO_RC_INVALID_PARAM;
    return velmo_list_reply(&c, reply, 0, sizeof(velmo_exec_whitelist), copy_entry, whitelists);
}

/* A refused key leaves *whitelists untouched. Past the check it is set to NULL, so a failed call
   cannot leave an old pointer behind that the caller might free again. */
int velmo_exec_get_whitelist_by_key(const char *key, velmo_exec_whitelist **whitelists)
{
    VELMO_CALL(c, exec_family);
    if (!velmo_text_ok(key) || !whitelists)
        return velmo_refuse(&c, "key or whitelists");
    *whitelists = NULL;
    return get_list(&c, "getWhitelistByKey", g_variant_new("(s)", key), whitelists);
}

int velmo_exec_get_whitelist_by_dir(const char *dir, velmo_exec_whitelist **whitelists)
{
    VELMO_CALL(c, exec_family);
    if (!velmo_text_ok(dir) || !whitelists)
        return velmo_refuse(&c, "dir or whitelists");
    *whitelists = NULL;
    return get_list(&c, "getWhitelistByDir", g_variant_new("(s)", dir), whitelists);
}

int velmo_exec_get_whitelist_by_pkg(const char *pkg, velmo_exec_whitelist **whitelists)
{
    VELMO_CALL(c, exec_family);
    if (!velmo_text_ok(pkg) || !whitelists)
        return velmo_refuse(&c, "pkg or whitelists");
    *whitelists = NULL;
    return get_list(&c, "getWhitelistByPkg", g_variant_new("(s)", pkg), whitelists);
}

int velmo_exec_get_all_whitelist(velmo_exec_whitelist **whitelists)
{
    VELMO_CALL(c, exec_family);
    if (!whitelists)
        return velmo_refuse(&c, "whitelists");
    *whitelists = NULL;
    /* The method takes no arguments, so NULL stands in place of a parameter tuple. */
    return get_list(&c, "getAllWhitelist", NULL, whitelists);
}

int velmo_exec_get_whitelist_by_status(int status, velmo_exec_whitelist **whitelists)
{
    VELMO_CALL(c, exec_family);
    /* 0 to 3 pass; -1 and 4 are refused before a request is made. */
    if (status < 0 || status > 3 || !whitelists)
        return velmo_refuse(&c, "status or whitelists");
    /* The caller's pointer is kept as it was unless records are handed out. */
    return get_list(&c, "getWhitelistByStatus", g_variant_new("(i)", status), whitelists);
}

int velmo_exec_get_whitelist_by_file_type(int file_type, velmo_exec_whitelist **whitelists)
{
    VELMO_CALL(c, exec_family);
    if (file_type < 0 || file_type > 3 || !whitelists)
        return velmo_refuse(&c, "file_type");
    *whitelists = NULL;
    return get_list(&c, "getWhitelistByFileType", g_variant_new("(i)", file_type), whitelists);
}

/* --- release ------------------------------------------------------------ */

static void free_entry_texts(velmo_exec_whitelist *entry)
{
    /* Frees the texts but not the record, because the elements of an array are not heap blocks of
       their own. */
    free(entry->fpath);
    free(entry->hash);
    free(entry->reserved);
}

void velmo_exec_free_whitelist_struct(velmo_exec_whitelist *whitelist)
{
    if (!whitelist)
        return;
    free_entry_texts(whitelist);
    free(whitelist);
}

/* count must be the number of records in the block, since nothing in the block marks its end. With
   3 records, entries 0 to 2 lose their texts and then the single block is freed; a larger count
   would read past it. */
void velmo_exec_free_whitelist_array(velmo_exec_whitelist *whitelists, size_t count)
{
    if (!whitelists)
        return;
    for (size_t i = 0; i < count; i++)
        free_entry_texts(&whitelists[i]);
    free(whitelists);
}
