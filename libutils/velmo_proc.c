/* The process protection functions ("/proc"). */
#include <stdlib.h>

#include "velmo/velmo_proc.h"
#include "velmo_call.h"

/* Turns C calls about process protection into method calls of one family, passing arguments as
   GVariant tuples and handing back what the velmo_call helpers return. An exported function sets
   up a call record from the shared family constant, has its pointer arguments checked here or in a
   helper, and then names the method. Adding and deleting exceptions share four static helpers,
   which differ in file or pid and in one resource or a list. List queries store an allocated
   result through the caller's pointer; exception records are released by the function at the end. */
static const velmo_log_unit log_unit = { VELMO_LOG_SRC_UTILS, "proc", "velmo_proc" };
static const velmo_family proc_family = { "/proc", "com.tarun.velmo.proc", &log_unit };

/* A list of pids: not NULL and not empty. */
static bool pid_list_ok(const int *pids, size_t count)
{
    /* Looks at the pointer and the count alone: the pid values themselves are not examined, so a
       list holding 0 or a negative number passes. */
    return pids && count > 0;
}

/* --- the protection list ----------------------------------------------------- */

int velmo_proc_add_policy_by_multi_file_and_type(const char *const *files, size_t count, int proc_type)
{
    VELMO_CALL(c, proc_family);
    /* The check has to come before the tuple is built, because building it already walks the list
       for `count` entries. */
    if (!velmo_text_list_ok(files, count))
        return velmo_refuse(&c, "files or count");
    /* "(@asi)" reads as "@as" followed by "i": the "@" inserts a ready-made string array whole,
       and the new tuple takes over its floating reference. */
    return velmo_call_scalar(&c, "addPolicyByMultiFileAndType",
                             g_variant_new("(@asi)", velmo_text_list_value(files, count), proc_type));
}

int velmo_proc_add_policy_by_file_and_type(const char *file, int proc_type)
{
    VELMO_CALL(c, proc_family);
    /* GVariant's "s" needs a real string, so `file` is checked before g_variant_new sees it.
       `proc_type` is passed on without a range check. */
    if (!velmo_text_ok(file))
        return velmo_refuse(&c, "file");
    return velmo_call_scalar(&c, "addPolicyByFileAndType", g_variant_new("(si)", file, proc_type));
}

int velmo_proc_add_policy_by_multi_pid_and_type(const int *pids, size_t count, int proc_type)
{
    VELMO_CALL(c, proc_family);
    if (!pid_list_ok(pids, count))
        return velmo_refuse(&c, "pids or count");
    /* "(@aii)" is one finished int array and then one int, not two arrays; the format must keep
       matching what velmo_int_list_value returns. */
    return velmo_call_scalar(&c, "addPolicyByMultiPidAndType",
                             g_variant_new("(@aii)", velmo_int_list_value(pids, count), proc_type));
}

/* Nothing is refused here: both ints go into the tuple as given, so judging an odd pid or type is
   left to the receiver. */
int velmo_proc_add_policy_by_pid_and_type(int pid, int proc_type)
{
    VELMO_CALL(c, proc_family);
    return velmo_call_scalar(&c, "addPolicyByPidAndType", g_variant_new("(ii)", pid, proc_type));
}

/* The older adds: protection type 1. */
int velmo_proc_add_policy_by_multi_file(const char *const *files, size_t count)
{
    /* Delegates before any call record is set up, so the list check and the call happen once, in
       the typed function. The method sent is therefore addPolicyByMultiFileAndType. */
    return velmo_proc_add_policy_by_multi_file_and_type(files, count, 1);
}

int velmo_proc_add_policy_by_file(const char *file)
{
    return velmo_proc_add_policy_by_file_and_type(file, 1);
}

int velmo_proc_add_policy_by_multi_pid(const int *pids, size_t count)
{
    return velmo_proc_add_policy_by_multi_pid_and_type(pids, count, 1);
}

int velmo_proc_add_policy_by_pid(int pid)
{
    /* For example, pid 1234 ends up as addPolicyByPidAndType with the tuple (1234, 1). */
    return velmo_proc_add_policy_by_pid_and_type(pid, 1);
}

int velmo_proc_update_policy_by_file_and_type(const char *file, int proc_type)
{
    VELMO_CALL(c, proc_family);
    if (!velmo_text_ok(file))
        return velmo_refuse(&c, "file");
    /* Same tuple layout as the add by file; the method name alone tells an update from an add. */
    return velmo_call_scalar(&c, "updatePolicyByFileAndType", g_variant_new("(si)", file, proc_type));
}

int velmo_proc_update_policy_by_pid_and_type(int pid, int proc_type)
{
    VELMO_CALL(c, proc_family);
    return velmo_call_scalar(&c, "updatePolicyByPidAndType", g_variant_new("(ii)", pid, proc_type));
}

int velmo_proc_del_policy_by_multi_file(const char *const *files, size_t count)
{
    VELMO_CALL(c, proc_family);
    /* No check is written here: the helper receives the label "files or count" together with the
       list. */
    return velmo_call_scalar_text_list(&c, "delPolicyByMultiFile", "files or count", files, count);
}

int velmo_proc_del_policy_by_file(const char *file)
{
    VELMO_CALL(c, proc_family);
    return velmo_call_scalar_text(&c, "delPolicyByFile", "file", file);
}

int velmo_proc_del_policy_by_multi_pid(const int *pids, size_t count)
{
    VELMO_CALL(c, proc_family);
    if (!pid_list_ok(pids, count))
        return velmo_refuse(&c, "pids or count");
    /* Deleting takes no protection type, so the tuple holds just the pid array. */
    return velmo_call_scalar(&c, "delPolicyByMultiPid", g_variant_new("(@ai)", velmo_int_list_value(pids, count)));
}

int velmo_proc_del_policy_by_pid(int pid)
{
    VELMO_CALL(c, proc_family);
    return velmo_call_scalar(&c, "delPolicyByPid", g_variant_new("(i)", pid));
}

/* --- exceptions -------------------------------------------------------------- */

static int except_file_multi(const velmo_call *c, const char *method, const char *file, int e_type,
                             const char *const *e_resources, size_t count)
{
    /* Serves both adding and deleting, with `method` deciding which. The three checks share one
       refusal text, so the text does not tell which argument was wrong. */
    if (!velmo_text_ok(file) || !velmo_resource_type_ok(e_type) || !velmo_text_list_ok(e_resources, count))
        return velmo_refuse(c, "file or e_type or e_resource or count");
    return velmo_call_scalar(c, method,
                             g_variant_new("(si@as)", file, e_type, velmo_text_list_value(e_resources, count)));
}

static int except_file_one(const velmo_call *c, const char *method, const char *file, int e_type,
                           const char *e_resource)
{
    if (!velmo_text_ok(file) || !velmo_resource_type_ok(e_type) || !velmo_text_ok(e_resource))
        return velmo_refuse(c, "file or e_type or e_resource");
    return velmo_call_scalar(c, method, g_variant_new("(sis)", file, e_type, e_resource));
}

/* `pid` is not checked, which is why the refusal text leaves it out, unlike in the file variants. */
static int except_pid_multi(const velmo_call *c, const char *method, int pid, int e_type,
                            const char *const *e_resources, size_t count)
{
    if (!velmo_resource_type_ok(e_type) || !velmo_text_list_ok(e_resources, count))
        return velmo_refuse(c, "e_type or e_resource or count");
    /* `pid` and `e_type` are both plain ints in the tuple; swapping them would still fit the
       format, so their order must be kept by hand. */
    return velmo_call_scalar(c, method,
                             g_variant_new("(ii@as)", pid, e_type, velmo_text_list_value(e_resources, count)));
}

static int except_pid_one(const velmo_call *c, const char *method, int pid, int e_type, const char *e_resource)
{
    if (!velmo_resource_type_ok(e_type) || !velmo_text_ok(e_resource))
        return velmo_refuse(c, "e_type or e_resource");
    return velmo_call_scalar(c, method, g_variant_new("(iis)", pid, e_type, e_resource));
}

int velmo_proc_add_multi_except_policy_by_file(const char *file, int e_type, const char *const *e_resources,
                                               size_t count)
{
    VELMO_CALL(c, proc_family);
    return except_file_multi(&c, "addMultiExceptPolicyByFile", file, e_type, e_resources, count);
}

int velmo_proc_add_except_policy_by_file(const char *file, int e_type, const char *e_resource)
{
    VELMO_CALL(c, proc_family);
    return except_file_one(&c, "addExceptPolicyByFile", file, e_type, e_resource);
}

int velmo_proc_add_multi_except_policy_by_pid(int pid, int e_type, const char *const *e_resources, size_t count)
{
    VELMO_CALL(c, proc_family);
    return except_pid_multi(&c, "addMultiExceptPolicyByPid", pid, e_type, e_resources, count);
}

int velmo_proc_add_except_policy_by_pid(int pid, int e_type, const char *e_resource)
{
    VELMO_CALL(c, proc_family);
    return except_pid_one(&c, "addExceptPolicyByPid", pid, e_type, e_resource);
}

int velmo_proc_del_multi_except_policy_by_file(const char *file, int e_type, const char *const *e_resources,
                                               size_t count)
{
    VELMO_CALL(c, proc_family);
    return except_file_multi(&c, "delMultiExceptPolicyByFile", file, e_type, e_resources, count);
}

int velmo_proc_del_except_policy_by_file(const char *file, int e_type, const char *e_resource)
{
    VELMO_CALL(c, proc_family);
    return except_file_one(&c, "delExceptPolicyByFile", file, e_type, e_resource);
}

int velmo_proc_del_multi_except_policy_by_pid(int pid, int e_type, const char *const *e_resources, size_t count)
{
    VELMO_CALL(c, proc_family);
    return except_pid_multi(&c, "delMultiExceptPolicyByPid", pid, e_type, e_resources, count);
}

int velmo_proc_del_except_policy_by_pid(int pid, int e_type, const char *e_resource)
{
    VELMO_CALL(c, proc_family);
    return except_pid_one(&c, "delExceptPolicyByPid", pid, e_type, e_resource);
}

int velmo_proc_add_self_protect_except_policy(int e_type, const char *e_resource)
{
    VELMO_CALL(c, proc_family);
    /* A self-protection exception names neither file nor pid: the type and the resource are all
       that is passed. */
    return velmo_call_scalar_type_text(&c, "addSelfProtectExceptPolicy", "e_type or e_resource", e_type, e_resource);
}

int velmo_proc_del_self_protect_except_policy(int e_type, const char *e_resource)
{
    VELMO_CALL(c, proc_family);
    return velmo_call_scalar_type_text(&c, "delSelfProtectExceptPolicy", "e_type or e_resource", e_type, e_resource);
}

/* --- checks ------------------------------------------------------------------ */

int velmo_proc_check_file_in_blacklist(const char *file)
{
    VELMO_CALL(c, proc_family);
    return velmo_call_scalar_text(&c, "checkFileInBlackList", "file", file);
}

int velmo_proc_check_file_in_policy(const char *file)
{
    VELMO_CALL(c, proc_family);
    return velmo_call_scalar_text(&c, "checkFileInPolicy", "file", file);
}

int velmo_proc_check_in_except_policy(const char *p_resource, const char *e_resource)
{
    VELMO_CALL(c, proc_family);
    if (!velmo_text_ok(p_resource) || !velmo_text_ok(e_resource))
        return velmo_refuse(&c, "p_resource or e_resource");
    /* Both values are strings, so an exchange of the two would go unnoticed by the format:
       `p_resource` comes first, `e_resource` second. */
    return velmo_call_scalar(&c, "checkInExceptPolicy", g_variant_new("(ss)", p_resource, e_resource));
}

/* --- lists ------------------------------------------------------------------- */

int velmo_proc_get_all_blacklist(char ***paths)
{
    VELMO_CALL(c, proc_family);
    /* The pointer is checked before it is written through; the list is then set to NULL so the
       caller's variable has a defined value before the call starts. */
    if (!paths)
        return velmo_refuse(&c, "paths");
    *paths = NULL;
    return velmo_call_string_list(&c, "getAllBlackList", NULL, 1, paths);
}

int velmo_proc_get_policy_by_type(int proc_type, char ***paths)
{
    VELMO_CALL(c, proc_family);
    /* Types 1, 2 and 3 are accepted; 0 or 4, for example, is refused before any call is made. The
       add and update functions apply no such range. */
    if (proc_type < 1 || proc_type > 3 || !paths)
        return velmo_refuse(&c, "paths or proc_type");
    return velmo_call_string_list(&c, "getPolicyByType", g_variant_new("(i)", proc_type), 1, paths);
}

/* Callback for velmo_list_reply: fills one velmo_proc_policy from one "(si)" element. The format
   here must agree with the element type in the reply signature of getAllPolicy. */
static void copy_policy(GVariant *element, void *record)
{
    velmo_proc_policy *policy = record;
    const char *path = NULL;
    gint32 type = 0;
    /* "&s" lends a pointer into the element's own data, without a copy; it must not be freed or
       kept beyond the element, hence the copy into the record. */
    g_variant_get(element, "(&si)", &path, &type);
    /* The path goes into an array of fixed size inside the record, so the array's size is passed
       as the limit. */
    velmo_cut_text_field(policy->path, sizeof(policy->path), path);
    policy->type = type;
}

int velmo_proc_get_all_policy(velmo_proc_policy **paths)
{
    VELMO_CALL(c, proc_family);
    if (!paths)
        return velmo_refuse(&c, "paths");
    GVariant *reply = NULL;
    /* The expected reply is an int followed by an array of (string, int) pairs. A negative result
       returns at once, before `reply` is used. */
    int rc = velmo_call_reply(&c, "getAllPolicy", NULL, "(ia(si))", &reply);
    if (rc < 0)
        return rc;
    /* The record size and the callback belong together: copy_policy writes a whole
       velmo_proc_policy, so a smaller size would let it write past its slot. */
    return velmo_list_reply(&c, reply, 1, sizeof(velmo_proc_policy), copy_policy, paths);
}

int velmo_proc_get_all_except_policy(velmo_except_data **excepts)
{
    VELMO_CALL(c, proc_family);
    if (!excepts)
        return velmo_refuse(&c, "excepts");
    GVariant *reply = NULL;
    /* Here an array element is a string with its own list of strings, so the records own nested
       memory and need the dedicated free function below. */
    int rc = velmo_call_reply(&c, "getAllExceptPolicy", NULL, "(ia(sas))", &reply);
    if (rc < 0)
        return rc;
    return velmo_except_list_reply(&c, reply, VELMO_EXCEPT_PROC_RULES, excepts);
}

/* `count` must be the number of records in `array`, since the loop reads that many. Afterwards the
   array and the strings in it are invalid. */
void velmo_proc_free_except_data_array(velmo_except_data *array, size_t count)
{
    /* With a NULL array or a count of 0 nothing is freed. */
    if (!array || count == 0)
        return;
    for (size_t i = 0; i < count; i++) {
        free(array[i].resource);
        /* Inner strings go first, as the pointer table that leads to them is freed right after. A
           record whose count is 0 skips this loop and frees just its table and resource. */
        for (size_t j = 0; j < array[i].count; j++)
            free(array[i].excepts[j]);
        free(array[i].excepts);
    }
    free(array);
}
