/* An old-style program built against the installed library and its older
 * headers only: it bans and protects a program through the old process block
 * and protection lists, reads the nodes and lists back, hashes the path, and
 * undoes everything, under every name of both lists.
 * Usage: old_proglist_consumer PROGRAM */
#include <velmo/deprecated/velmo_error.h>
#include <velmo/deprecated/velmo_pblk.h>
#include <velmo/deprecated/velmo_ppro.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "consumer_expect.h"

/* Counts a mismatch and carries on, so one run reports each step that went wrong. A null `got`
   counts as a failure too and is printed as "(no node)", which lets callers pass on the result of
   a failed read. */
static void expect_path(const char *what, const char *got, const char *want)
{
    if (got != NULL && strcmp(got, want) == 0)
        return;
    fprintf(stderr, "%s: %s, expected %s\n", what, got ? got : "(no node)", want);
    failures++;
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: old_proglist_consumer PROGRAM\n");
        return 2;
    }
    const char *prog = argv[1];
    char blocked[4096];
    /* Derived from the argument so that it differs from `prog`: "/tmp/p" gives "/tmp/p-blocked". */
    snprintf(blocked, sizeof blocked, "%s-blocked", prog);
    /* Results are ignored because the directories may already exist; if one is really missing, the
       fopen below fails and reports it. The parent has to come first. */
    mkdir("/etc/velmo", 0755);
    mkdir("/etc/velmo/proc", 0755);
    /* Mode "w" empties an existing file, so afterwards the blacklist names one program only. */
    FILE *blacklist = fopen("/etc/velmo/proc/proc_blacklist", "w");
    if (blacklist == NULL) {
        perror("/etc/velmo/proc/proc_blacklist");
        return 1;
    }
    fprintf(blacklist, "%s\n", blocked);
    /* The line may sit in the stdio buffer until this close, so it must come before the library
       calls that depend on the blacklist. */
    fclose(blacklist);

    /* The block list. */
    expect("pblk add", velmo_pblk_add(prog), 0);
    /* The 1 shows that this name works on the same list as `velmo_pblk_add`. */
    expect("pblk add again", velmo_pblk_add_zet(prog), 1);
    velmo_pblk_kernel *bnode = velmo_pblk_read_node_with_path(prog);
    expect_path("pblk node", bnode ? bnode->path : NULL, prog);
    free(bnode);
    /* Starts at a value no list length can have, so a reader that leaves it alone is noticed. */
    int count = -1;
    velmo_pblk_kernel *blist = velmo_pblk_read_all_data(&count);
    /* Exactly one entry is expected, so the program needs a block list that is empty when it
       starts. */
    expect("pblk list", count, 1);
    expect_path("pblk list entry", blist ? blist[0].path : NULL, prog);
    free(blist);
    expect("pblk remove", velmo_pblk_remove(prog), 0);
    expect("pblk remove again", tarun_pblk_list_del(prog), 0);
    expect("pblk node after removal", velmo_pblk_read_node_with_path(prog) == NULL, 1);

    char *hash = velmo_pblk_get_path_hash("abc");
    expect_path("hash", hash, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    free(hash);

    /* The protection list. */
    expect("ppro add", velmo_ppro_add(prog), 0);
    expect("ppro add again", velmo_ppro_add_zet(prog), 1);
    expect("ppro add blacklisted", velmo_ppro_add_sm(blocked), 2);
    velmo_ppro_kernel *pnode = velmo_ppro_read_node_with_path(prog);
    expect_path("ppro node", pnode ? pnode->path : NULL, prog);
    free(pnode);
    pnode = velmo_ppro_read_node_with_path_sm(prog);
    expect_path("ppro node (sm)", pnode ? pnode->path : NULL, prog);
    free(pnode);
    count = -1;
    velmo_ppro_kernel *plist = velmo_ppro_read_all_data(&count);
    expect("ppro list", count, 1);
    expect_path("ppro list entry", plist ? plist[0].path : NULL, prog);
    free(plist);
    count = -1;
    plist = velmo_ppro_read_all_data_sm(&count);
    expect("ppro list (sm)", count, 1);
    free(plist);
    expect("ppro remove", velmo_ppro_remove(prog), 0);
    expect("ppro remove again", velmo_ppro_remove_zet(prog), 0);
    expect("ppro remove (sm)", velmo_ppro_remove_sm(prog), 0);
    count = -1;
    /* `&&` finishes the call on its left before `count` is read, so the comparison sees the value
       the reader wrote. */
    expect("ppro list after removal", velmo_ppro_read_all_data(&count) == NULL && count == 0, 1);
    expect("ppro add of an unresolvable path", velmo_ppro_add("/etc/passwd/x"), -1);
    /* Read straight after the failing add, before another library call could replace the record. */
    const velmo_error_record *err = velmo_get_error();
    expect("last error code", err->code, -1011);
    expect_path("last error subject", err->subject, "/etc/passwd/x");
    expect_path("last error message", err->message, "faile to get absolute path");

    return failures ? 1 : 0;
}
