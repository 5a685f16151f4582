/* An old-style program built against the installed library and its older
 * headers only: it protects a kernel module by file and by name, calls the
 * retired entry points, switches a function of the security module by its
 * old number and back, reads the status and the version, and records and
 * reads the last error.
 * Usage: old_status_consumer PROGRAM MODULE.ko VERSION */
#include <velmo/deprecated/kmod_protect.h>
#include <velmo/deprecated/velmo_bwlist.h>
#include <velmo/deprecated/velmo_error.h>
#include <velmo/deprecated/velmo_func_status.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "consumer_expect.h"

/* Exits with 2 on wrong usage, 1 when a check failed or the module gave no name, and 0 otherwise. */
int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: old_status_consumer PROGRAM MODULE.ko VERSION\n");
        return 2;
    }
    const char *module = argv[2], *expected_version = argv[3];

    /* Fetched once and read again at the end without a second call, which works because the
       library keeps one record at a fixed address. */
    velmo_error_record *error = velmo_get_error();
    expect("no error yet", error->code == 0 && error->subject[0] == '\0' && error->message[0] == '\0', 1);

    /* The returned string belongs to the caller and is freed after the last by-name call. */
    char *name = get_kmod_name_from_ko(module);
    expect("module name", name != NULL, 1);
    if (name == NULL)
        return 1;
    expect("protect by name", add_kmod_to_kmod_protect(name), 0);
    /* The module is already protected here, which still counts as success; the second removal
       below is the same in reverse. */
    expect("protect by name again", add_kmod_to_kmod_protect_zet(name), 0);
    expect("unprotect by name", remove_kmod_from_kmod_protect(name), 0);
    expect("unprotect by name again", remove_kmod_from_kmod_protect_zet(name), 0);
    free(name);
    expect("protect by file", add_to_kmod_protect(module), 0);
    /* The second and third add find the module protected already, and the second and third removal
       find it gone. The answers stay 0. */
    expect("protect by file (zet)", add_to_kmod_protect_zet(module), 0);
    expect("protect by file (sm)", add_to_kmod_protect_sm(module), 0);
    expect("unprotect by file", remove_from_kmod_protect(module), 0);
    expect("unprotect by file (zet)", remove_from_kmod_protect_zet(module), 0);
    expect("unprotect by file (sm)", remove_from_kmod_protect_sm(module), 0);
    expect("no module file", add_to_kmod_protect(NULL), -1);

    expect("bwlist get", velmo_bwlist_get_root_distinguish_zet(1, "db"), -1);
    expect("bwlist set", velmo_bwlist_set_root_distinguish_zet(1, 1, "db"), -1);
    expect("bwlist select", velmo_bwlist_select_by_rpm_name_zet("w", "bash", 1, "db"), -1);
    expect("bwlist clear", velmo_bwlist_clear_policy_zet(1, "db"), -1);
    expect("netctl kernel", velmo_netctl_communicate_with_kernel(), 0);
    expect("ppro kernel", velmo_ppro_communicate_with_kernel(), 0);
    expect("ppro kernel (sm)", velmo_ppro_communicate_with_kernel_sm(), 0);
    expect("ppro kernel (zet)", velmo_ppro_communicate_with_kernel_zet(), 0);
    expect("pblk kernel", velmo_pblk_communicate_with_kernel(), 0);
    expect("pblk kernel (zet)", velmo_pblk_communicate_with_kernel_zet(), 0);

    /* The status must be above 0, since the same value is written back next and the machine has to
       keep its state. */
    const int velmo = velmo_getstatus();
    expect("security module on", velmo > 0, 1);
    expect("security module kept", velmo_setstatus(velmo), 0);
    const int netctl = velmo_get_func_status(1);
    expect("netctl status", netctl >= 0, 1);
    expect("netctl status (old name)", _get_func_status(1), netctl);
    /* Picks a status that differs from the current one (1 gives 2, 0 or 2 gives 1), so the
       read-back proves a real change. */
    const int other = netctl == 1 ? 2 : 1;
    expect("switch netctl", velmo_set_func_status(1, other), 0);
    expect("netctl switched", velmo_get_func_status(1), other);
    /* Puts the status found at the start back. */
    expect("switch netctl back", velmo_set_func_status(1, netctl), 0);
    expect("no function 7", velmo_set_func_status(7, 1), -1);

    /* Starts as NULL so that the text check and free() are harmless when the call fails. */
    char *version = NULL;
    expect("version", velmo_version_get(0, &version), 0);
    /* An exact comparison: a trailing newline in the version text must be in the VERSION argument
       too. */
    expect("version text", version != NULL && strcmp(version, expected_version) == 0, 1);
    free(version);
    expect("read-only process protection", velmo_check_readonly_ppro_support(), 1);
    expect("conf add", velmo_conf_add("key", "value"), -1);
    expect("conf set", velmo_conf_set("key", "value"), -1);

    /* The trailing newline is dropped when the record is filled, so the text compared below has
       none. */
    velmo_set_error(-1011, module, "faile to get absolute path\n");
    expect("error recorded", error->code == -1011 && strcmp(error->subject, module) == 0 &&
                                 strcmp(error->message, "faile to get absolute path") == 0, 1);

    if (failures == 0)
        printf("old status consumer: all calls answered as expected\n");
    return failures ? 1 : 0;
}
