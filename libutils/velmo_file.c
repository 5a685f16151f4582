/* The file protection functions ("/file"). */
#include <stdlib.h>

#include "velmo/velmo_file.h"
#include "velmo_call.h"

/* Sends file protection requests to the daemon's /file object, for files, directories, packages
   and the exceptions to their rules. Calls with one text or one text list go straight to the
   shared helpers, which get the parameter names for a refusal. Calls with mixed arguments check
   them here and then build the GVariant tuple, with except_multi and except_one serving both the
   add and the delete form. The getters hand out string lists or exception records, and the latter
   are released with velmo_file_free_except_data_array. */
static const velmo_log_unit log_unit = { VELMO_LOG_SRC_UTILS, "file", "velmo_file" };
static const velmo_family file_family = { "/file", "com.tarun.velmo.file", &log_unit };

int velmo_file_add_policy_by_multi_file(const char *const *files, size_t count)
{
    VELMO_CALL(c, file_family);
    return velmo_call_scalar_text_list(&c, "addPolicyByMultiFile", "files or count", files, count);
}

int velmo_file_add_policy_by_file(const char *file)
{
    VELMO_CALL(c, file_family);
    return velmo_call_scalar_text(&c, "addPolicyByFile", "file", file);
}

int velmo_file_add_policy_by_multi_dir(const char *const *dirs, size_t count)
{
    VELMO_CALL(c, file_family);
    return velmo_call_scalar_text_list(&c, "addPolicyByMultiDir", "dirs or count", dirs, count);
}

int velmo_file_add_policy_by_dir(const char *dir)
{
    VELMO_CALL(c, file_family);
    return velmo_call_scalar_text(&c, "addPolicyByDir", "dir", dir);
}

int velmo_file_add_policy_by_multi_pkg(const char *const *pkgs, size_t count)
{
    VELMO_CALL(c, file_family);
    return velmo_call_scalar_text_list(&c, "addPolicyByMultiPkg", "pkgs or count", pkgs, count);
}

int velmo_file_add_policy_by_pkg(const char *pkg)
{
    VELMO_CALL(c, file_family);
    return velmo_call_scalar_text(&c, "addPolicyByPkg", "pkg", pkg);
}

int velmo_file_del_policy_by_multi_file(const char *const *files, size_t count)
{
    VELMO_CALL(c, file_family);
    return velmo_call_scalar_text_list(&c, "delPolicyByMultiFile", "files or count", files, count);
}

int velmo_file_del_policy_by_file(const char *file)
{
    VELMO_CALL(c, file_family);
    return velmo_call_scalar_text(&c, "delPolicyByFile", "file", file);
}

int velmo_file_del_policy_by_multi_dir(const char *const *dirs, size_t count)
{
    VELMO_CALL(c, file_family);
    return velmo_call_scalar_text_list(&c, "delPolicyByMultiDir", "dirs or count", dirs, count);
}

int velmo_file_del_policy_by_dir(const char *dir)
{
    VELMO_CALL(c, file_family);
    return velmo_call_scalar_text(&c, "delPolicyByDir", "dir", dir);
}

int velmo_file_del_policy_by_multi_pkg(const char *const *pkgs, size_t count)
{
    VELMO_CALL(c, file_family);
    return velmo_call_scalar_text_list(&c, "delPolicyByMultiPkg", "pkgs or count", pkgs, count);
}

int velmo_file_del_policy_by_pkg(const char *pkg)
{
    VELMO_CALL(c, file_family);
    return velmo_call_scalar_text(&c, "delPolicyByPkg", "pkg", pkg);
}

int velmo_file_check_file_in_policy(const char *file)
{
    VELMO_CALL(c, file_family);
    return velmo_call_scalar_text(&c, "checkFileInPolicy", "file", file);
}

int velmo_file_check_dir_in_policy(const char *dir)
{
    VELMO_CALL(c, file_family);
    return velmo_call_scalar_text(&c, "checkDirInPolicy", "dir", dir);
}

/* Files, directories and packages each have a check method of their own, so a package name has to
   come here and not to the file check. */
int velmo_file_check_pkg_in_policy(const char *pkg)
{
    VELMO_CALL(c, file_family);
    return velmo_call_scalar_text(&c, "checkPkgInPolicy", "pkg", pkg);
}

int velmo_file_del_container_policy_by_file(const char *file)
{
    VELMO_CALL(c, file_family);
    return velmo_call_scalar_text(&c, "delContainerPolicyByFile", "file", file);
}

/* --- exceptions ------------------------------------------------------------ */

static int except_multi(const velmo_call *c, const char *method, int p_type, const char *p_resource, int e_type,
                        const char *const *e_resources, size_t count)
{
    /* The checks must pass before the tuple is built, since p_resource goes in as an s, which must
       not be NULL, and the list is read up to count. One message covers the five parameters, so it
       does not tell which of them was wrong. */
    if (!velmo_resource_type_ok(p_type) || !velmo_text_ok(p_resource) || !velmo_resource_type_ok(e_type) ||
        !velmo_text_list_ok(e_resources, count))
        return velmo_refuse(c, "p_type or p_resource or e_type or e_resources or count");
    /* The @as takes the array as a ready-made GVariant, while the i and s parts are built from
       plain C values. With the two exceptions "/a" and "/b" the tuple ends in ['/a', '/b'], and
       its type is (isias). */
    return velmo_call_scalar(c, method, g_variant_new("(isi@as)", p_type, p_resource, e_type,
                                                      velmo_text_list_value(e_resources, count)));
}

/* The single form of except_multi: the last part is a plain text, not an array of one, so the
   daemon methods behind the two helpers take different signatures, (isis) and (isias). */
static int except_one(const velmo_call *c, const char *method, int p_type, const char *p_resource, int e_type,
                      const char *e_resource)
{
    if (!velmo_resource_type_ok(p_type) || !velmo_text_ok(p_resource) || !velmo_resource_type_ok(e_type) ||
        !velmo_text_ok(e_resource))
        return velmo_refuse(c, "p_type or p_resource or e_type or e_resource");
    return velmo_call_scalar(c, method, g_variant_new("(isis)", p_type, p_resource, e_type, e_resource));
}

/* The multi form attaches several exceptions of one e_type to one protected resource; exceptions
   of different types need separate calls. */
int velmo_file_add_except_policy_multi(int p_type, const char *p_resource, int e_type,
                                       const char *const *e_resources, size_t count)
{
    VELMO_CALL(c, file_family);
    return except_multi(&c, "addExceptPolicyMulti", p_type, p_resource, e_type, e_resources, count);
}

int velmo_file_add_except_policy(int p_type, const char *p_resource, int e_type, const char *e_resource)
{
    VELMO_CALL(c, file_family);
    return except_one(&c, "addExceptPolicy", p_type, p_resource, e_type, e_resource);
}

int velmo_file_del_except_policy_multi(int p_type, const char *p_resource, int e_type,
                                       const char *const *e_resources, size_t count)
{
    VELMO_CALL(c, file_family);
    return except_multi(&c, "delExceptPolicyMulti", p_type, p_resource, e_type, e_resources, count);
}

int velmo_file_del_except_policy(int p_type, const char *p_resource, int e_type, const char *e_resource)
{
    VELMO_CALL(c, file_family);
    return except_one(&c, "delExceptPolicy", p_type, p_resource, e_type, e_resource);
}

/* There is no p_type or p_resource here: the exception applies to self-protection, so the type and
   text of the exception are enough. */
int velmo_file_add_self_protect_except_policy(int e_type, const char *e_resource)
{
    VELMO_CALL(c, file_family);
    return velmo_call_scalar_type_text(&c, "addSelfProtectExceptPolicy", "e_type or e_resource", e_type, e_resource);
}

int velmo_file_del_self_protect_except_policy(int e_type, const char *e_resource)
{
    VELMO_CALL(c, file_family);
    return velmo_call_scalar_type_text(&c, "delSelfProtectExceptPolicy", "e_type or e_resource", e_type, e_resource);
}

/* Takes the two resources without their types, unlike the add and delete calls, so the lookup is
   made by text alone. */
int velmo_file_check_except_in_except_policy(const char *p_resource, const char *e_resource)
{
    VELMO_CALL(c, file_family);
    if (!velmo_text_ok(p_resource) || !velmo_text_ok(e_resource))
        return velmo_refuse(&c, "p_resource or e_resource");
    return velmo_call_scalar(&c, "checkExceptInExceptPolicy", g_variant_new("(ss)", p_resource, e_resource));
}

int velmo_file_add_container_policy_by_file(const char *file, int protect_type)
{
    VELMO_CALL(c, file_family);
    /* 0, 1 and 2 are accepted; -1 and 3 are refused without a request. */
    if (!velmo_text_ok(file) || protect_type < 0 || protect_type > 2)
        return velmo_refuse(&c, "file or protect_type");
    return velmo_call_scalar(&c, "addContainerPolicyByFile", g_variant_new("(si)", file, protect_type));
}

/* --- lists ----------------------------------------------------------------- */

int velmo_file_get_all_file_policy(char ***files)
{
    VELMO_CALL(c, file_family);
    if (!files)
        return velmo_refuse(&c, "files");
    /* The 1 is the lowest answer for which the list is read, so an answer of 0 brings no strings.
       The directory and package getters below use the same limit. */
    return velmo_call_string_list(&c, "getAllFilePolicy", NULL, 1, files);
}

int velmo_file_get_all_dir_policy(char ***dirs)
{
    VELMO_CALL(c, file_family);
    if (!dirs)
        return velmo_refuse(&c, "dirs");
    return velmo_call_string_list(&c, "getAllDirPolicy", NULL, 1, dirs);
}

int velmo_file_get_all_pkg_policy(char ***pkgs)
{
    VELMO_CALL(c, file_family);
    if (!pkgs)
        return velmo_refuse(&c, "pkgs");
    return velmo_call_string_list(&c, "getAllPkgPolicy", NULL, 1, pkgs);
}

/* *excepts is cleared once the pointer is known to be usable, so after a failed call the caller
   holds NULL and can still pass it to the free function, which accepts that. */
int velmo_file_get_all_except_policy(velmo_except_data **excepts)
{
    VELMO_CALL(c, file_family);
    if (!excepts)
        return velmo_refuse(&c, "excepts");
    *excepts = NULL;
    GVariant *reply = NULL;
    /* Each array element is a protected resource followed by the array of its exceptions, which is
       why the records need a nested release. */
    int rc = velmo_call_reply(&c, "getAllExceptPolicy", NULL, "(ia(sas))", &reply);
    if (rc < 0)
        return rc;
    /* The reply is handed on and not released in this function. */
    return velmo_except_list_reply(&c, reply, VELMO_EXCEPT_FILE_RULES, excepts);
}

/* Two counts are at work: the parameter is the number of records, and each record's own count is
   the number of its exception texts. For 2 records with 3 and 0 exceptions, the inner loop runs
   three times and then not at all. */
void velmo_file_free_except_data_array(velmo_except_data *array, size_t count)
{
    if (!array)
        return;
    for (size_t i = 0; i < count; i++) {
        free(array[i].resource);
        /* A record without exceptions may hold NULL here, and the inner loop must not index it. */
        if (array[i].excepts) {
            for (size_t j = 0; j < array[i].count; j++)
                free(array[i].excepts[j]);
            /* The pointer table goes after its strings, and the record block goes last, because
               excepts and count are read from that block until the loop ends. */
            free(array[i].excepts);
        }
    }
    free(array);
}
