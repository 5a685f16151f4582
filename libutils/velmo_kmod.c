/* The kernel-module protection functions ("/kmod"). */
#include "velmo/velmo_kmod.h"
#include "velmo_call.h"

/* Sends kernel-module protection requests to the daemon's /kmod object. A module can be given by
   file or by name, and each way has its own add, delete and check method. These functions pass
   their text through the shared helper and return its result, while the list getter hands out
   strings and the self-protection calls send a type together with a text. */
static const velmo_log_unit log_unit = { VELMO_LOG_SRC_UTILS, "kmod", "velmo_kmod" };
static const velmo_family kmod_family = { "/kmod", "com.tarun.velmo.kmod", &log_unit };

int velmo_kmod_add_policy_by_file(const char *file)
{
    VELMO_CALL(c, kmod_family);
    return velmo_call_scalar_text(&c, "addPolicyByFile", "file", file);
}

int velmo_kmod_add_policy_by_name(const char *name)
{
    VELMO_CALL(c, kmod_family);
    return velmo_call_scalar_text(&c, "addPolicyByName", "name", name);
}

int velmo_kmod_del_policy_by_file(const char *file)
{
    VELMO_CALL(c, kmod_family);
    return velmo_call_scalar_text(&c, "delPolicyByFile", "file", file);
}

int velmo_kmod_del_policy_by_name(const char *name)
{
    VELMO_CALL(c, kmod_family);
    return velmo_call_scalar_text(&c, "delPolicyByName", "name", name);
}

int velmo_kmod_check_file_in_policy(const char *file)
{
    VELMO_CALL(c, kmod_family);
    return velmo_call_scalar_text(&c, "checkFileInPolicy", "file", file);
}

/* Asks by module name; a path belongs in the file check, which calls another daemon method. */
int velmo_kmod_check_name_in_policy(const char *name)
{
    VELMO_CALL(c, kmod_family);
    return velmo_call_scalar_text(&c, "checkNameInPolicy", "name", name);
}

int velmo_kmod_get_all_policy(char ***names)
{
    VELMO_CALL(c, kmod_family);
    /* Refused before the request, as there would be nowhere to store the list. */
    if (!names)
        return velmo_refuse(&c, "names");
    /* The daemon answers 0 for a successful query: the list is read for 0 too. */
    return velmo_call_string_list(&c, "getAllPolicy", NULL, 0, names);
}

/* The deletion below takes the same pair, so a caller needs to keep both the type and the text to
   undo an addition. */
int velmo_kmod_add_self_protect_except_policy(int e_type, const char *e_resource)
{
    VELMO_CALL(c, kmod_family);
    return velmo_call_scalar_type_text(&c, "addSelfProtectExceptPolicy", "e_type or e_resource", e_type, e_resource);
}

int velmo_kmod_del_self_protect_except_policy(int e_type, const char *e_resource)
{
    VELMO_CALL(c, kmod_family);
    return velmo_call_scalar_type_text(&c, "delSelfProtectExceptPolicy", "e_type or e_resource", e_type, e_resource);
}
