/* The network access functions ("/net"). */
#include <stdlib.h>

#include "velmo/velmo_net.h"
#include "velmo_call.h"

/* Manages per-user network access rules through the daemon's /net object. Apart from the container
   calls, requests start with a uid, so the same file or package can be addressed for different
   users. Arguments are checked, packed into a GVariant tuple and sent, and changes return just a
   result code. The getters name a reply type, a record size and a copy callback, and both
   callbacks go through read_policy. The resulting records own three texts each and are released by
   the function that matches both their kind and their form, single or array. */
static const velmo_log_unit log_unit = { VELMO_LOG_SRC_UTILS, "net", "velmo_net" };
static const velmo_family net_family = { "/net", "com.tarun.velmo.net", &log_unit };

/* Code and one record; the list type below wraps the same record in an array. The record part must
   match the format in read_policy, since g_variant_get demands a fitting type. */
#define POLICY_REPLY "(i(sssii))"
#define POLICY_LIST_REPLY "(ia(sssii))"

static bool status_ok(int status)
{
    /* 1, 2 and 3 pass, 0 and 4 do not. The two update functions use this test; the add functions
       send status as they get it. */
    return status >= 1 && status <= 3;
}

/* --- changes ------------------------------------------------------------ */

int velmo_net_add_policy_by_multi_file(unsigned int uid, const char *const *files, size_t count,
                                       int status)
{
    VELMO_CALL(c, net_family);
    /* Tests the array against count before velmo_text_list_value reads it. */
    if (!velmo_text_list_ok(files, count))
        return velmo_refuse(&c, "files or count");
    /* uid 1000, files "/a" and "/b" and status 2 become (1000, ['/a', '/b'], 2), of type (uasi).
       The @as takes the array as a ready-made value, and the u matches the unsigned uid. */
    return velmo_call_scalar(&c, "addPolicyByMultiFile",
                             g_variant_new("(u@asi)", uid, velmo_text_list_value(files, count), status));
}

int velmo_net_add_policy_by_file(unsigned int uid, const char *file, int status)
{
    VELMO_CALL(c, net_family);
    if (!velmo_text_ok(file))
        return velmo_refuse(&c, "file");
    return velmo_call_scalar(&c, "addPolicyByFile", g_variant_new("(usi)", uid, file, status));
}

int velmo_net_add_policy_by_multi_pkg(unsigned int uid, const char *const *pkgs, size_t count,
                                      int status)
{
    VELMO_CALL(c, net_family);
    if (!velmo_text_list_ok(pkgs, count))
        return velmo_refuse(&c, "pkgs or count");
    return velmo_call_scalar(&c, "addPolicyByMultiPkg",
                             g_variant_new("(u@asi)", uid, velmo_text_list_value(pkgs, count), status));
}

int velmo_net_add_policy_by_pkg(unsigned int uid, const char *pkg, int status)
{
    VELMO_CALL(c, net_family);
    if (!velmo_text_ok(pkg))
        return velmo_refuse(&c, "pkg");
    return velmo_call_scalar(&c, "addPolicyByPkg", g_variant_new("(usi)", uid, pkg, status));
}

/* Deleting needs no status, so the tuple ends with the array. */
int velmo_net_del_policy_by_multi_file(unsigned int uid, const char *const *files, size_t count)
{
    VELMO_CALL(c, net_family);
    if (!velmo_text_list_ok(files, count))
        return velmo_refuse(&c, "files or count");
    return velmo_call_scalar(&c, "delPolicyByMultiFile",
                             g_variant_new("(u@as)", uid, velmo_text_list_value(files, count)));
}

int velmo_net_del_policy_by_file(unsigned int uid, const char *file)
{
    VELMO_CALL(c, net_family);
    if (!velmo_text_ok(file))
        return velmo_refuse(&c, "file");
    return velmo_call_scalar(&c, "delPolicyByFile", g_variant_new("(us)", uid, file));
}

int velmo_net_del_policy_by_multi_pkg(unsigned int uid, const char *const *pkgs, size_t count)
{
    VELMO_CALL(c, net_family);
    if (!velmo_text_list_ok(pkgs, count))
        return velmo_refuse(&c, "pkgs or count");
    return velmo_call_scalar(&c, "delPolicyByMultiPkg",
                             g_variant_new("(u@as)", uid, velmo_text_list_value(pkgs, count)));
}

int velmo_net_del_policy_by_pkg(unsigned int uid, const char *pkg)
{
    VELMO_CALL(c, net_family);
    if (!velmo_text_ok(pkg))
        return velmo_refuse(&c, "pkg");
    return velmo_call_scalar(&c, "delPolicyByPkg", g_variant_new("(us)", uid, pkg));
}

int velmo_net_update_policy_by_file(unsigned int uid, const char *file, int status)
{
    VELMO_CALL(c, net_family);
    /* Either a bad status or a bad file stops the call here, and one message names both. */
    if (!status_ok(status) || !velmo_text_ok(file))
        return velmo_refuse(&c, "file or status");
    return velmo_call_scalar(&c, "updatePolicyByFile", g_variant_new("(usi)", uid, file, status));
}

int velmo_net_update_policy_by_pkg(unsigned int uid, const char *pkg, int status)
{
    VELMO_CALL(c, net_family);
    if (!status_ok(status) || !velmo_text_ok(pkg))
        return velmo_refuse(&c, "pkg or status");
    return velmo_call_scalar(&c, "updatePolicyByPkg", g_variant_new("(usi)", uid, pkg, status));
}

/* Container rules carry neither uid nor status, which is why the plain one-text helper is enough
   here. */
int velmo_net_add_container_policy_by_file(const char *file)
{
    VELMO_CALL(c, net_family);
    return velmo_call_scalar_text(&c, "addContainerPolicyByFile", "file", file);
}

int velmo_net_del_container_policy_by_file(const char *file)
{
    VELMO_CALL(c, net_family);
    return velmo_call_scalar_text(&c, "delContainerPolicyByFile", "file", file);
}

/* --- records ------------------------------------------------------------ */

/* The file and package records share one shape: a name, the icon, the
 * desktop file (heap copies), then server_type and type. */
static void read_policy(GVariant *value, char **name, char **ico, char **desktop, int *server_type,
                        int *type)
{
    /* These point into value and are valid only while it lives, hence the copies below. */
    const char *n = NULL, *i = NULL, *d = NULL;
    /* The i format writes exactly 32 bits, so the numbers land in gint32 variables first and are
       then assigned to the caller's ints. */
    gint32 st = 0, t = 0;
    g_variant_get(value, "(&s&s&sii)", &n, &i, &d, &st, &t);
    *name = g_strdup(n);
    *ico = g_strdup(i);
    *desktop = g_strdup(d);
    *server_type = st;
    *type = t;
}

/* Ties the shared record shape to the file struct. The record arrives untyped, so this callback
   must always be paired with sizeof(velmo_net_file_policy). */
static void copy_file_policy(GVariant *value, void *record)
{
    velmo_net_file_policy *p = record;
    read_policy(value, &p->path, &p->ico, &p->desktop, &p->server_type, &p->type);
}

/* The same for packages: the first text goes into pkg instead of path. */
static void copy_pkg_policy(GVariant *value, void *record)
{
    velmo_net_pkg_policy *p = record;
    read_policy(value, &p->pkg, &p->ico, &p->desktop, &p->server_type, &p->type);
}

int velmo_net_get_policy_by_file(unsigned int uid, const char *file, velmo_net_file_policy **file_info)
{
    VELMO_CALL(c, net_family);
    if (!velmo_text_ok(file) || !file_info)
        return velmo_refuse(&c, "file or file_info");
    /* The 1 is the limit for the answer code; the list getters below pass 0 in the same place. The
       record handed out belongs to the caller, who releases it with
       velmo_net_free_file_policy_struct. */
    return velmo_call_record_value(&c, "getPolicyByFile", g_variant_new("(us)", uid, file), POLICY_REPLY,
                                   1, sizeof(velmo_net_file_policy), copy_file_policy, file_info);
}

int velmo_net_get_policy_by_pkg(unsigned int uid, const char *pkg, velmo_net_pkg_policy **pkg_info)
{
    VELMO_CALL(c, net_family);
    if (!velmo_text_ok(pkg) || !pkg_info)
        return velmo_refuse(&c, "pkg or pkg_info");
    return velmo_call_record_value(&c, "getPolicyByPkg", g_variant_new("(us)", uid, pkg), POLICY_REPLY,
                                   1, sizeof(velmo_net_pkg_policy), copy_pkg_policy, pkg_info);
}

/* Lists the file rules of one uid. The array is later freed with a count supplied by the caller,
   so the number of records has to be kept along with the pointer. */
int velmo_net_get_all_file_policy(unsigned int uid, velmo_net_file_policy **file_infos)
{
    VELMO_CALL(c, net_family);
    if (!file_infos)
        return velmo_refuse(&c, "file_infos");
    return velmo_call_record_list(&c, "getAllFilePolicy", g_variant_new("(u)", uid), POLICY_LIST_REPLY,
                                  0, sizeof(velmo_net_file_policy), copy_file_policy, file_infos);
}

int velmo_net_get_all_pkg_policy(unsigned int uid, velmo_net_pkg_policy **pkg_infos)
{
    VELMO_CALL(c, net_family);
    if (!pkg_infos)
        return velmo_refuse(&c, "pkg_infos");
    /* POLICY_LIST_REPLY serves files and packages alike; the size and the callback decide which
       struct is filled, so those two must be changed together. */
    return velmo_call_record_list(&c, "getAllPkgPolicy", g_variant_new("(u)", uid), POLICY_LIST_REPLY,
                                  0, sizeof(velmo_net_pkg_policy), copy_pkg_policy, pkg_infos);
}

/* --- release ------------------------------------------------------------ */

static void free_texts(char *name, char *ico, char *desktop)
{
    /* Takes the three pointers rather than a record, so both struct types can share it. free
       accepts NULL, so a text that was not set does no harm. */
    free(name);
    free(ico);
    free(desktop);
}

/* For a single record from velmo_net_get_policy_by_file. The texts go first, as their pointers are
   read from the record. */
void velmo_net_free_file_policy_struct(velmo_net_file_policy *file_info)
{
    if (!file_info)
        return;
    free_texts(file_info->path, file_info->ico, file_info->desktop);
    free(file_info);
}

/* The records lie in one block, so each gives up its texts in the loop and the block is freed
   once. Calling the struct version on an element would free memory inside the block. */
void velmo_net_free_file_policy_array(velmo_net_file_policy *file_infos, size_t count)
{
    if (!file_infos)
        return;
    for (size_t i = 0; i < count; i++)
        free_texts(file_infos[i].path, file_infos[i].ico, file_infos[i].desktop);
    free(file_infos);
}

void velmo_net_free_pkg_policy_struct(velmo_net_pkg_policy *pkg_info)
{
    if (!pkg_info)
        return;
    free_texts(pkg_info->pkg, pkg_info->ico, pkg_info->desktop);
    free(pkg_info);
}

/* count must match the block: with 2 records, elements 0 and 1 are visited. A smaller count would
   leak the texts of the rest, a larger one would read past the end. A NULL array is accepted with
   whatever count. */
void velmo_net_free_pkg_policy_array(velmo_net_pkg_policy *pkg_infos, size_t count)
{
    if (!pkg_infos)
        return;
    for (size_t i = 0; i < count; i++)
        free_texts(pkg_infos[i].pkg, pkg_infos[i].ico, pkg_infos[i].desktop);
    free(pkg_infos);
}
