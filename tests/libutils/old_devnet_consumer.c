/* An old-style program: built against the installed library and its old
 * headers only, it reads device policies as older records and keeps the
 * network access of a program and a package through the older names.
 * Usage: old_devnet_consumer PROGRAM */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <velmo/velmo_dev.h>
#include <velmo/deprecated/velmo_devctl.h>
#include <velmo/deprecated/velmo_netctl.h>

/* Counts the checks that failed during the run. devices and network report through CHECK and carry
   on, and main turns a count above zero into exit status 1, so one run shows every mismatch. Both
   expect exact record counts, so the program needs a world without earlier device or network
   policies. */
static int failures;

/* The do/while wrapper makes the macro a single statement, which lets it stand under an if without
   braces, as it does below. */
#define CHECK(cond)                                              \
    do {                                                         \
        if (!(cond)) {                                           \
            fprintf(stderr, "line %d: %s\n", __LINE__, #cond);   \
            failures++;                                          \
        }                                                        \
    } while (0)

static void devices(void)
{
    /* Device policies are set through the current functions. */
    const velmo_dev_type_policy types[] = { { 3, 13, 2 } };
    velmo_dev_pvid_policy pvids[1];
    /* Clears the fields that are not set below, so no stray bytes go to the daemon. */
    memset(pvids, 0, sizeof(pvids));
    pvids[0].usb_type = 8;
    pvids[0].pid = 0x5567;
    pvids[0].vid = 0x781;
    pvids[0].perm = 1;
    strcpy(pvids[0].serial, "OLDSER");
    strcpy(pvids[0].name, "stick");
    CHECK(velmo_dev_add_policy_multi_by_dev_type(types, 1) == 1);
    CHECK(velmo_dev_add_policy_multi_by_pvid(pvids, 1) == 1);

    int count = 0;
    velmo_devctl_record *all = velmo_devctl_read_all_dev_data(&count);
    CHECK(all != NULL && count == 2);
    if (all != NULL && count == 2) {
        /* USB type 13 (kind 3) has the older number 4. This reader puts it in type and leaves
           usb_type 0. */
        CHECK(all[0].type == 4 && all[0].usb_type == 0 && all[0].perm == 2);
        /* The product/vendor record follows the type record. It keeps usb_type 8 and carries the
           converted number, 8 to 1, in pvid_usb_type. */
        CHECK(all[1].usb_type == 8 && all[1].pvid_usb_type == 1 && all[1].pid == 0x5567);
        CHECK(strcmp(all[1].serial, "OLDSER") == 0 && strcmp(all[1].name, "stick") == 0);
    }
    /* The records are one block, released with a single free(). */
    free(all);

    count = 0;
    velmo_devctl_record *plain = velmo_devctl_read_not_special_data(&count);
    CHECK(plain != NULL && count == 1);
    /* The same policy read here has type 1, and the converted 4 moves to usb_type. */
    if (plain != NULL && count == 1)
        CHECK(plain[0].type == 1 && plain[0].usb_type == 4);
    free(plain);

    count = 0;
    velmo_devctl_record *special = velmo_devctl_read_special_xmldata(&count);
    CHECK(special != NULL && count == 1);
    /* Unlike the reader of all records, this one leaves usb_type at 0. */
    if (special != NULL && count == 1)
        CHECK(special[0].type == 0 && special[0].usb_type == 0 && special[0].vid == 0x781);
    free(special);
}

static void network(const char *program)
{
    const char pkg[] = "velmo-old-consumer-pkg";
    CHECK(velmo_netctl_add(0, program, 2) == 0);
    /* Adding a listed program again gives 1. */
    CHECK(velmo_netctl_add(0, program, 2) == 1);
    CHECK(velmo_netctl_update(0, program, 3) == 0);
    CHECK(velmo_netctl_pkg_add(0, pkg, 2) == 0);
    CHECK(velmo_netctl_pkg_update(0, pkg, 3) == 0);

    velmo_netctl *node = velmo_netctl_read_node_with_uid(0, program);
    CHECK(node != NULL);
    if (node != NULL)
        CHECK(strcmp(node->path, program) == 0 && node->type == 3 && node->server_type == 2);
    free(node);
    int count = 0;
    velmo_netctl *programs = velmo_netctl_read_all_data_with_uid(0, &count);
    /* Exactly one, because a single program was added to a fresh store. */
    CHECK(programs != NULL && count == 1);
    free(programs);

    velmo_net_pkg *one = velmo_netctl_pkg_read_node_with_uid(0, pkg);
    CHECK(one != NULL);
    if (one != NULL)
        CHECK(strcmp(one->pkg, pkg) == 0 && one->type == 3);
    free(one);
    count = 0;
    velmo_net_pkg *pkgs = velmo_netctl_pkg_read_all_data_with_uid(0, &count);
    CHECK(pkgs != NULL && count == 1);
    free(pkgs);
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s PROGRAM\n", argv[0]);
        return 2;
    }
    /* A fresh world has no directory for the network policy files yet. */
    mkdir("/etc/velmo", 0755);
    /* Results are ignored, so directories that already exist do no harm. */
    mkdir("/etc/velmo/netctl", 0755);
    devices();
    network(argv[1]);
    /* Status 2 is kept for wrong usage, so 1 means that a check failed. */
    return failures ? 1 : 0;
}
