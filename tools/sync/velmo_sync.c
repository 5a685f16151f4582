/* velmo_sync: run at start-up with "--autoadd" and before a reboot with
 * "--autoupdate". While the security module is on it asks the device service
 * for the matching upkeep pass (the start-up pass only when no program of
 * another party holds device control), and ends with 0 whatever the daemon
 * answered. It prints and logs nothing of its own. */
#include <getopt.h>
#include <locale.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>

#include <glib.h>

#include <velmo/velmo_utils.h>
#include <velmo_module_authorize.h>

static void usage(void)
{
    printf("Usage: velmo_sync < --autoadd | --autoupdate | --help>\n");
}

static bool has_third_party_permission(void)
{
    lpx_program_list *list = NULL;
    if (lpx_get_third_party_permission(0, &list) != 0 || !list)
        return false;
    lpx_free_program_list(list);
    return true;
}

/* One method of the device service without parameters: its integer, or the
 * call's negative code. */
static int call_dev_method(const char *method)
{
    GVariant *reply = NULL;
    int rc = velmo_dbus_velmo_method("/dev", "com.tarun.velmo.dev", method, NULL, &reply);
    if (rc < 0)
        return rc;
    gint32 code = -600;
    if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(i)")))
        g_variant_get(reply, "(i)", &code);
    g_variant_unref(reply);
    return code;
}

static int auto_add_policy(void)
{
    return call_dev_method("addPolicyOnAutoStart");
}

static int call_update_record_before_reboot(void)
{
    return call_dev_method("updateRecordBeforeReboot");
}

int main(int argc, char **argv)
{
    static const struct option options[] = {
        { "autoadd", no_argument, NULL, 'a' },
        { "autoupdate", no_argument, NULL, 'u' },
        { "help", no_argument, NULL, 'h' },
        { NULL, 0, NULL, 0 },
    };
    bool add = false, update = false;

    setlocale(LC_ALL, "");
    int opt;
    while ((opt = getopt_long(argc, argv, "h", options, NULL)) != -1) {
        if (opt == 'a') {
            add = true;
        } else if (opt == 'u') {
            update = true;
        } else {
            usage();
            return 1;
        }
    }
    if (argc < 2) {
        usage();
        return 1;
    }
    if (add && velmo_get_velmo_status() > 0 && !has_third_party_permission())
        (void)auto_add_policy();
    if (update && velmo_get_velmo_status() > 0)
        (void)call_update_record_before_reboot();
    return 0;
}
