/* The user-id functions ("/userid"): the administrator that owns a
 * protected path, and the paths of one administrator. */
#include <stdlib.h>

#include "velmo/velmo_userid.h"
#include "velmo_call.h"

/* Looks up path and user pairs with method calls and hands them out as heap arrays of
   velmo_userid_data. The directory and package lookups share get_records, which fetches a reply of
   type LIST_REPLY and has velmo_list_reply build the array with copy_record. A reply obtained
   elsewhere enters the same path through velmo_userid_parse_dbus_result_to_arr. Arrays are given
   back through velmo_userid_free_data_array. */
static const velmo_log_unit log_unit = { VELMO_LOG_SRC_UTILS, "userid", "velmo_userid" };
static const velmo_family userid_family = { "/userid", "com.tarun.velmo.userid", &log_unit };

/* An int followed by an array of string pairs. The inner (ss) must stay in step with the format in
   copy_record. */
#define LIST_REPLY "(ia(ss))"

static void copy_record(GVariant *element, void *record)
{
    velmo_userid_data *data = record;
    const char *path = NULL, *user = NULL;
    /* The & makes g_variant_get lend pointers into the element instead of copying, so both strings
       are duplicated to outlive the reply. */
    g_variant_get(element, "(&s&s)", &path, &user);
    data->path = g_strdup(path);
    data->user = g_strdup(user);
}

int velmo_userid_get_user_from_policy_by_file(const char *file, char **user)
{
    VELMO_CALL(c, userid_family);
    if (!velmo_text_ok(file) || !user)
        return velmo_refuse(&c, "file or user");
    *user = NULL;
    return velmo_call_text(&c, "getUserFromPolicyByFile", g_variant_new("(s)", file), user);
}

/* The directory and package lookups: output cleared, then the list reply. */
static int get_records(const velmo_call *c, const char *method, const char *names,
                       const char *text, velmo_userid_data **out)
{
    /* The argument names come from the caller, so a refusal speaks of dir or pkg as the public
       function does. */
    if (!velmo_text_ok(text) || !out)
        return velmo_refuse(c, names);
    *out = NULL;
    GVariant *reply = NULL;
    int rc = velmo_call_reply(c, method, g_variant_new("(s)", text), LIST_REPLY, &reply);
    if (rc < 0)
        return rc;
    return velmo_list_reply(c, reply, 0, sizeof(velmo_userid_data), copy_record, out);
}

int velmo_userid_get_user_from_policy_by_dir(const char *dir, velmo_userid_data **userid_datas)
{
    VELMO_CALL(c, userid_family);
    return get_records(&c, "getUserFromPolicyByDir", "dir or userid_datas", dir, userid_datas);
}

int velmo_userid_get_user_from_policy_by_pkg(const char *pkg, velmo_userid_data **userid_datas)
{
    VELMO_CALL(c, userid_family);
    return get_records(&c, "getUserFromPolicyByPkg", "pkg or userid_datas", pkg, userid_datas);
}

/* User types 0, 1 and 2 are sent; -1 or 3 is refused. */
int velmo_userid_get_policy_by_user(int user_type, char ***paths)
{
    VELMO_CALL(c, userid_family);
    if (user_type < 0 || user_type > 2 || !paths)
        return velmo_refuse(&c, "user_type or paths");
    /* The caller's pointer is kept as it was unless paths are handed out. */
    return velmo_call_string_list(&c, "getPolicyByUser", g_variant_new("(i)", user_type), 0, paths);
}

int velmo_userid_parse_dbus_result_to_arr(GVariant *reply, velmo_userid_data **userid_datas)
{
    VELMO_CALL(c, userid_family);
    if (velmo_take_list_reply(&c, reply, LIST_REPLY, userid_datas != NULL, "reply or userid_datas") != 0)
        return VELMO_RC_INVALID_PARAM;
    return velmo_list_reply(&c, reply, 0, sizeof(velmo_userid_data), copy_record, userid_datas);
}

/* The count must be the array's real length: a larger one reads past the end, a smaller one leaks
   strings. The strings go before the array that holds their pointers. */
void velmo_userid_free_data_array(velmo_userid_data *userid_datas, size_t count)
{
    VELMO_CALL(c, userid_family);
    if (!userid_datas || count == 0) {
        (void)velmo_refuse(&c, "userid_datas or count");
        return;
    }
    for (size_t i = 0; i < count; i++) {
        free(userid_datas[i].path);
        free(userid_datas[i].user);
    }
    free(userid_datas);
}
