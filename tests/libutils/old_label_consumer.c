/* An old-style program, built against the installed library and its old
 * header only: it labels a program for execution and protection, alone and as
 * lists, labels its directory, reads the label back and runs the package
 * checks (no authorisation tool or service in the world: all answer 0).
 * Usage: old_label_consumer PROGRAM */
#include <velmo/deprecated/libvelmo.h>

#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "consumer_expect.h"

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: old_label_consumer PROGRAM\n");
        return 2;
    }
    const char *prog = argv[1];
    char dir[4096];
    snprintf(dir, sizeof dir, "%s", prog);
    dirname(dir);

    expect("trusted", velmo_exectl_set(prog, "trusted"), 0);
    char *label = NULL;
    expect("label", velmo_exectl_get(prog, &label), 0);
    if (label == NULL) {
        fprintf(stderr, "no label\n");
        failures++;
    }
    free(label);
    expect("unknown", velmo_exectl_set(prog, "unknown"), 0);
    expect("bad label", velmo_exectl_set(prog, "Trusted"), -1);

    static velmo_mark_record list[2];
    snprintf(list[0].path, sizeof list[0].path, "%s", prog);
    snprintf(list[0].label, sizeof list[0].label, "original");
    snprintf(list[1].path, sizeof list[1].path, "%s", prog);
    expect("list add", velmo_exectl_multi_set(list, 1), 0);
    snprintf(list[0].label, sizeof list[0].label, "unknown");
    expect("list remove", velmo_exectl_multi_set(list, 1), 0);

    expect("readonly", velmo_protect_set(prog, "readonly"), 0);
    expect("verify", velmo_protect_set_sm(prog, "verify"), 0);
    expect("none", velmo_protect_set(prog, "none"), 0);
    expect("file form", velmo_protect_set_for_dir_sm(prog, "readonly"), 0);
    snprintf(list[0].label, sizeof list[0].label, "none");
    expect("list unprotect", velmo_protect_multi_set(list, 1), 1);
    /* The directory holds the program and whatever the build left: protect
     * and unprotect it whole. */
    int rc = velmo_protect_set_for_dir_sm(dir, "readonly");
    if (rc < 0) {
        fprintf(stderr, "directory form: %d\n", rc);
        failures++;
    }
    rc = velmo_protect_set_for_dir_sm(dir, "none");
    if (rc < 0) {
        fprintf(stderr, "directory form none: %d\n", rc);
        failures++;
    }

    expect("deb check", velmo_check_pkg_sign("hello.deb"), 0);
    expect("custom check", velmo_check_custom_pkg_sign("hello", "sig"), 0);
    expect("notify", velmo_notify_pkg_sign("hello.deb"), 0);

    if (failures == 0)
        printf("old label consumer: all calls answered as expected\n");
    return failures ? 1 : 0;
}
