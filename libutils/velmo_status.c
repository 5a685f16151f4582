/* The security status functions ("/status"), and the two readers of the
 * kernel framework's status files in securityfs. */
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "velmo/velmo_status.h"
#include "velmo_call.h"

/* Sends status queries and changes as named method calls, and reads two kernel status files
   directly. Each public function builds its context c from status_family, turns down arguments
   outside the limits it checks through velmo_refuse, then packs the rest into a GVariant tuple and
   returns an int. The two no_dbus functions make no method call: they go through read_status_file
   and use c only for logging. Nothing is remembered between calls, as the statics here are
   constant. */
static const velmo_log_unit log_unit = { VELMO_LOG_SRC_UTILS, "status", "velmo_status" };
static const velmo_family status_family = { "/status", "com.tarun.velmo.status", &log_unit };

/* --- security modules ---------------------------------------------------- */

int velmo_set_security_module_status(int module, int module_status, int sub_module,
                                     int sub_module_status, int effective_time, int reboot)
{
    VELMO_CALL(c, status_family);
    /* The format string must match the arguments in number, type and order. They travel as
       varargs, so swapping two ints would still compile and would send the wrong meaning. */
    return velmo_call_scalar(&c, "setSecurityModuleStatus",
                             g_variant_new("(iiiiii)", module, module_status, sub_module,
                                           sub_module_status, effective_time, reboot));
}

/* Sends only module and module_status; the other four arguments of the setter play no part in this
   question. */
int velmo_check_set_security_module_status_need_reboot(int module, int module_status)
{
    VELMO_CALL(c, status_family);
    return velmo_call_scalar(&c, "checkSetSecurityModuleStatusNeedReboot",
                             g_variant_new("(ii)", module, module_status));
}

int velmo_check_permission_for_set_security_module_status(int module, int module_status)
{
    VELMO_CALL(c, status_family);
    return velmo_call_scalar(&c, "checkPermissionForSetSecurityModuleStatus",
                             g_variant_new("(ii)", module, module_status));
}

int velmo_get_security_module_status(int module)
{
    VELMO_CALL(c, status_family);
    return velmo_call_scalar(&c, "getSecurityModuleStatus", g_variant_new("(i)", module));
}

int velmo_get_sm_status(void)
{
    VELMO_CALL(c, status_family);
    return velmo_call_scalar(&c, "getSmStatus", NULL);
}

/* Asks through a method call, whereas velmo_get_velmo_status_no_dbus takes its answer from the
   kernel's file. */
int velmo_get_velmo_status(void)
{
    VELMO_CALL(c, status_family);
    return velmo_call_scalar(&c, "getVelmoStatus", NULL);
}

int velmo_get_velmo_config_status(void)
{
    VELMO_CALL(c, status_family);
    return velmo_call_scalar(&c, "getVelmoConfigStatus", NULL);
}

int velmo_set_selinux_policy(const char *policy_name)
{
    VELMO_CALL(c, status_family);
    return velmo_call_scalar_text(&c, "setSelinuxPolicy", "policy_name", policy_name);
}

/* --- security level ------------------------------------------------------ */

int velmo_set_security_level_for_level_gate(int level, int auto_pwd, int reboot)
{
    VELMO_CALL(c, status_family);
    /* The method string spells Levelgate with a small g, unlike the C name. The string is what
       goes out, so renaming the function must leave it alone. */
    return velmo_call_scalar(&c, "setSecurityLevelForLevelgate",
                             g_variant_new("(iii)", level, auto_pwd, reboot));
}

int velmo_check_set_security_level_need_reboot(int level)
{
    VELMO_CALL(c, status_family);
    return velmo_call_scalar(&c, "checkSetSecurityLevelNeedReboot", g_variant_new("(i)", level));
}

int velmo_check_permission_for_set_security_level(int level)
{
    VELMO_CALL(c, status_family);
    return velmo_call_scalar(&c, "checkPermissionForSetSecurityLevel",
                             g_variant_new("(i)", level));
}

int velmo_set_security_level_for_qor_defender(int level, int reboot)
{
    VELMO_CALL(c, status_family);
    return velmo_call_scalar(&c, "setSecurityLevelForQorDefender",
                             g_variant_new("(ii)", level, reboot));
}

int velmo_get_security_level(void)
{
    VELMO_CALL(c, status_family);
    return velmo_call_scalar(&c, "getSecurityLevel", NULL);
}

int velmo_get_config_security_level(void)
{
    VELMO_CALL(c, status_family);
    return velmo_call_scalar(&c, "getConfigSecurityLevel", NULL);
}

/* The return value carries only success or failure; the level itself comes back as text in
   *level_str. A code of 3 from the call is returned as 0, while -5 is passed on as -5. */
int velmo_get_security_level_for_level_gate(char **level_str)
{
    VELMO_CALL(c, status_family);
    if (!level_str)
        return velmo_refuse(&c, "level_str");
    /* Any code of 0 or more is success: 0, with the text handed out. */
    int rc = velmo_call_text(&c, "getSecurityLevelForLevelgate", NULL, level_str);
    return rc >= 0 ? 0 : rc;
}

/* --- sub-modules and the scene switch ------------------------------------ */

static int sub_module_status_ok(int status)
{
    /* Shared by the sub-module setter and the scene switch. The container functions accept other
       ranges and test them themselves. */
    return status >= 0 && status <= 2;
}

int velmo_set_sub_module_status(int sub_module, int sub_module_status, int sync)
{
    VELMO_CALL(c, status_family);
    /* Both ends are inclusive: sub-module 14 with status 2 is sent, while sub-module 15 or status
       3 is refused before any call is made. */
    if (sub_module < 0 || sub_module > 14 || !sub_module_status_ok(sub_module_status))
        return velmo_refuse(&c, "sub_modules or sub_module_status");
    return velmo_call_scalar(&c, "setSubModuleStatus",
                             g_variant_new("(iii)", sub_module, sub_module_status, sync));
}

/* The PAM module asks this for sub-module 4 and takes only an answer above 0 as on, so failures
   must never come back as positive numbers. */
int velmo_get_sub_module_status(int sub_module)
{
    VELMO_CALL(c, status_family);
    return velmo_call_scalar(&c, "getSubModuleStatus", g_variant_new("(i)", sub_module));
}

int velmo_get_sub_module_config_status(int sub_module)
{
    VELMO_CALL(c, status_family);
    return velmo_call_scalar(&c, "getSubModuleConfigStatus", g_variant_new("(i)", sub_module));
}

int velmo_scene_switch(const int *sub_modules, size_t count, int sub_module_status, int scene_type)
{
    VELMO_CALL(c, status_family);
    if (!sub_modules || count == 0 || !sub_module_status_ok(sub_module_status))
        return velmo_refuse(&c, "sub_modules or count or sub_module_status");
    /* In the format, @ai takes one ready-made array value and the two i after it take plain ints.
       Sub-modules 3 and 5 with status 1 and scene type 2 go out as ([3, 5], 1, 2). */
    return velmo_call_scalar(&c, "sceneSwitch",
                             g_variant_new("(@aiii)", velmo_int_list_value(sub_modules, count),
                                           sub_module_status, scene_type));
}

/* --- containers ---------------------------------------------------------- */

int velmo_get_container_velmo_status(const char *container_id)
{
    VELMO_CALL(c, status_family);
    return velmo_call_scalar_text(&c, "getContainerVelmoStatus", "container_id", container_id);
}

int velmo_set_container_velmo_status(const char *container_id, int status)
{
    VELMO_CALL(c, status_family);
    /* Containers take 0 to 4 here, a wider range than the 0 to 2 of sub-modules. */
    if (status < 0 || status > 4)
        return velmo_refuse(&c, "status");
    /* Checked before the tuple is built, because the s format of g_variant_new needs a non-null
       UTF-8 string. */
    if (!velmo_text_ok(container_id))
        return velmo_refuse(&c, "container_id");
    return velmo_call_scalar(&c, "setContainerVelmoStatus",
                             g_variant_new("(si)", container_id, status));
}

int velmo_get_container_sub_module_status(const char *container_id, int sub_module)
{
    VELMO_CALL(c, status_family);
    if (!velmo_text_ok(container_id))
        return velmo_refuse(&c, "container_id");
    return velmo_call_scalar(&c, "getContainerSubModuleStatus",
                             g_variant_new("(si)", container_id, sub_module));
}

int velmo_set_container_sub_module_status(const char *container_id, int sub_module, int status)
{
    VELMO_CALL(c, status_family);
    /* A container's sub-module is only switched between 0 and 1; the value 2 that
       velmo_set_sub_module_status accepts is refused here. */
    if (status != 0 && status != 1)
        return velmo_refuse(&c, "status");
    if (!velmo_text_ok(container_id))
        return velmo_refuse(&c, "container_id");
    return velmo_call_scalar(&c, "setContainerSubModuleStatus",
                             g_variant_new("(sii)", container_id, sub_module, status));
}

/* --- securityfs ---------------------------------------------------------- */

#define NOLT_STATUS_FILE "/sys/kernel/security/nolt/status"
#define NOLT_ADMCTL_FILE "/sys/kernel/security/nolt/paras/qor_defender_admctl/admctl"

/* Both codes are negative and the accepted file values are not, so a caller can tell a failure
   from a status by its sign. */
enum { SYSFS_READ_FAILED = -100, SYSFS_BAD_CONTENT = -800 };

/* One status file: its first line as a decimal int that must be one of
 * `accepted` (compared in order). A missing file reads as 0. `what` names
 * the file in the line for unexpected content. */
static int read_status_file(const velmo_call *c, const char *path, const int *accepted,
                            size_t n_accepted, const char *what)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return 0;
    FILE *f = fopen(path, "r");
    if (!f) {
        VELMO_LOG(VELMO_LOG_ERROR, c->func, "open file [%s] by read error: %s", path, strerror(errno));
        return SYSFS_READ_FAILED;
    }
    char text[256];
    /* fgets leaves errno alone at end of file, so clearing it keeps an empty file from being
       logged with the error of some earlier call. */
    errno = 0;
    if (!fgets(text, sizeof(text), f)) {
        /* Saved first, since fclose may overwrite errno before the message is written. */
        int err = errno;
        fclose(f);
        VELMO_LOG(VELMO_LOG_ERROR, c->func, "read file [%s] error: %s", path, strerror(err));
        return SYSFS_READ_FAILED;
    }
    fclose(f);
    size_t len = strlen(text);
    /* The newline has to go, or the *end test below would reject every normal line. */
    if (len > 0 && text[len - 1] == '\n')
        text[len - 1] = '\0';

    errno = 0;
    char *end = NULL;
    long value = strtol(text, &end, 10);
    /* The whole line must be one number that fits an int. "2" passes; an empty line fails because
       end == text, and "2x" fails because *end is 'x'. ERANGE catches numbers too large even for
       long. */
    if (errno == ERANGE || value < INT_MIN || value > INT_MAX || end == text || *end != '\0') {
        VELMO_LOG(VELMO_LOG_ERROR, c->func, "sys file %s [%s] error", what, text);
        return SYSFS_BAD_CONTENT;
    }
    /* A well-formed number can still be refused: with 2, 4 and 0 accepted, "4" returns 4 and "3"
       ends in SYSFS_BAD_CONTENT. */
    for (size_t i = 0; i < n_accepted; i++) {
        if (value == accepted[i])
            return accepted[i];
    }
    VELMO_LOG(VELMO_LOG_ERROR, c->func, "sys file %s [%s] error", what, text);
    return SYSFS_BAD_CONTENT;
}

int velmo_get_velmo_status_no_dbus(void)
{
    VELMO_CALL(c, status_family);
    /* A result of 0 can mean that the file says 0 or that it is missing; the caller can't tell
       which. The order of the values doesn't affect the result, but the count passed below must
       match the array. */
    static const int accepted[] = { 2, 4, 0 };
    return read_status_file(&c, NOLT_STATUS_FILE, accepted, 3, "status");
}

int velmo_get_3adm_status_no_dbus(void)
{
    VELMO_CALL(c, status_family);
    static const int accepted[] = { 0, 1 };
    return read_status_file(&c, NOLT_ADMCTL_FILE, accepted, 2, "3adm status");
}
