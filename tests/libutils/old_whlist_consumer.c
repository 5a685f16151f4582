/* An old-style program built against the installed library and its older
 * headers only: every whitelist label-list name once, in the test world.
 * Usage: consumer PROGRAM KO_FILE */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <velmo/deprecated/velmo_whlist.h>

/* Drives the old whitelist interface from plain C and counts mismatches. main writes a script and
   a text file into a fresh temporary directory, passes each call through EXPECT_RC or expect, and
   goes on after a mismatch, so one run reports every wrong answer. Order matters: the calls change
   one shared policy, so an add is followed by the delete that lets the next step start from an
   unlisted file. */
static int failures;

static void expect(int ok, const char *what, int got)
{
    if (!ok) {
        fprintf(stderr, "FAILED: %s (got %d)\n", what, got);
        failures++;
    }
}

/* The call is evaluated once and kept in rc_, so a call that changes policy is not repeated for
   the message. #call turns the source text into the label, and the do-while makes the macro one
   statement. */
#define EXPECT_RC(call, want)                     \
    do {                                          \
        int rc_ = (call);                         \
        expect(rc_ == (want), #call, rc_);        \
    } while (0)

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s PROGRAM KO_FILE\n", argv[0]);
        return 2;
    }
    const char *prog = argv[1];
    const char *ko = argv[2];
    /* mkdtemp writes the chosen name over the six X's, so this has to be a writable array and not
       a pointer to a literal. */
    char dir[] = "/tmp/velmo-whlist-consumer-XXXXXX";
    if (mkdtemp(dir) == NULL)
        return 2;
    char script[256], text[256];
    snprintf(script, sizeof script, "%s/s.sh", dir);
    snprintf(text, sizeof text, "%s/t.txt", dir);
    FILE *f = fopen(script, "w");
    fputs("#!/bin/sh\nexit 0\n", f);
    fclose(f);
    f = fopen(text, "w");
    fputs("text\n", f);
    fclose(f);

    /* The daemon refuses to add a listed file again: updates go to files
     * that are not listed. */
    EXPECT_RC(velmo_whlist_add(0, script), 0);
    EXPECT_RC(velmo_whlist_delete(0, script), 0);
    EXPECT_RC(velmo_whlist_update(0, script), 0);
    EXPECT_RC(velmo_whlist_delete(0, script), 0);
    EXPECT_RC(velmo_whlist_add_sm(1, text), 0);
    EXPECT_RC(velmo_whlist_delete_sm(1, text), 0);
    EXPECT_RC(velmo_whlist_exectl_add(script), 0);
    EXPECT_RC(velmo_whlist_exectl_remove(script), 0);
    EXPECT_RC(velmo_whlist_exectl_update(script), 0);
    EXPECT_RC(velmo_whlist_exectl_remove(script), 0);
    EXPECT_RC(velmo_whlist_add_by_package(NULL), -1007);
    EXPECT_RC(velmo_whlist_delete_by_package("velmo-not-installed"), -1008);
    /* The directory holds only s.sh and t.txt. "script" finds s.sh and succeeds, "kmodule" finds
       nothing and gives -1008, and "other" under kind 1 answers the number of files, here 1 for
       t.txt. */
    EXPECT_RC(velmo_whlist_add_by_dir(0, "script", dir), 0);
    EXPECT_RC(velmo_whlist_add_by_dir(0, "kmodule", dir), -1008);
    EXPECT_RC(velmo_whlist_add_by_dir_sm(1, "other", dir), 1);
    EXPECT_RC(velmo_whlist_delete_by_dir(0, NULL, dir), 0);
    EXPECT_RC(velmo_whlist_delete_by_dir_sm(1, "other", dir), 1);
    EXPECT_RC(velmo_exectl_ldd_set(prog, "verified"), 0);
    EXPECT_RC(velmo_whlist_ldd_add(prog), 0);
    EXPECT_RC(velmo_whlist_update_rmmodpro_sm(1, ko), 0);
    EXPECT_RC(velmo_whlist_update_rmmodpro_sm(0, ko), 0);

    velmo_whlist_object *list = NULL;
    EXPECT_RC(velmo_whlist_load(0, NULL, &list), 0);
    velmo_whlist_objects_free(&list);
    EXPECT_RC(velmo_whlist_load_sm(1, "", &list), 0);
    velmo_whlist_objects_free(&list);
    /* The free function takes the address of the pointer and leaves it null, so the same variable
       can serve the next load. */
    expect(list == NULL, "list released", 0);
    velmo_kmod_whlist_object *mods = NULL;
    EXPECT_RC(velmo_kmod_whlist_load(0, &mods), 0);
    velmo_kmod_whlist_objects_free(&mods);
    EXPECT_RC(velmo_kmod_whlist_load_sm(0, &mods), 0);
    velmo_kmod_whlist_objects_free(&mods);
    expect(sizeof(velmo_whlist_object) == 48 && sizeof(velmo_kmod_whlist_object) == 24, "record sizes", 0);

    EXPECT_RC(velmo_bgset_set(NULL), -1);
    int rc = velmo_bgset_unset();
    expect(rc == 0 || rc == -1, "velmo_bgset_unset", rc);
    EXPECT_RC(velmo_udeblist_create(), -1);
    EXPECT_RC(velmo_udeblist_add_sm("1", "a.deb"), -1);
    EXPECT_RC(velmo_udeblist_del("1", "a.deb"), -1);
    EXPECT_RC(velmo_udeblist_clear(), -1);
    EXPECT_RC(velmo_udeblist_set_root_distinguish_sm(1), -1);

    int fd = -1;
    /* The result is a wait status, not an exit code, so it is unpacked with WIFEXITED and
       WEXITSTATUS. */
    rc = run_command("printf hello; exit 2", &fd);
    expect(WIFEXITED(rc) && WEXITSTATUS(rc) == 2, "run_command status", rc);
    char buf[16] = { 0 };
    /* The descriptor is tested first so that read never gets -1. Reading one byte less than the
       zeroed buffer holds keeps a terminator for strcmp. */
    expect(fd >= 0 && read(fd, buf, sizeof buf - 1) == 5 && strcmp(buf, "hello") == 0, "run_command output", fd);
    if (fd >= 0)
        close(fd);

    unlink(script);
    unlink(text);
    rmdir(dir);
    if (failures == 0)
        printf("old whitelist consumer: all names called\n");
    /* 1 means a failed expectation, while 2 is kept for bad usage or no temporary directory. */
    return failures == 0 ? 0 : 1;
}
