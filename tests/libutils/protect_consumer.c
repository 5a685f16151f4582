/* A separately built program that uses only the installed library and its
 * headers: it bans a program, protects a kernel module, keeps it on the block
 * list, protects a file and a process with an exception each, checks each and
 * undoes it.
 * Usage: protect_consumer PROGRAM MODULE.ko */
#include <velmo/velmo_utils.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Runs the add, query and delete calls for one kind of policy after another and counts here the
   results that differ from the wanted ones. A mismatch never ends the run, so later deletions
   still happen and one run reports every difference; main turns the count into the exit status.
   The block list and process exception checks want exactly one entry, so both lists must be empty
   at the start. */
static int failures;

/* The wanted value is passed in because it depends on the call: 0 for a change that worked, 1 for
   a check that finds its entry, and a count for the block list. */
static void expect(const char *what, int rc, int want)
{
    if (rc == want)
        return;
    fprintf(stderr, "%s: %d, expected %d (%s)\n", what, rc, want, velmo_get_error_message_by_error_code(rc));
    failures++;
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: protect_consumer PROGRAM MODULE.ko\n");
        return 2;
    }
    const char *prog = argv[1], *module = argv[2];

    expect("ban", velmo_execban_add_policy_by_file(prog), 0);
    expect("banned", velmo_execban_check_file_in_policy(prog), 1);
    expect("release", velmo_execban_del_policy_by_file(prog), 0);

    expect("protect module", velmo_kmod_add_policy_by_file(module), 0);
    expect("module protected", velmo_kmod_check_file_in_policy(module), 1);
    expect("unprotect module", velmo_kmod_del_policy_by_file(module), 0);

    expect("block", velmo_kmodbl_add_policy_by_file(module, 2), 0);
    velmo_kmodbl_policy entry;
    /* Sized from the record's own field so that the copy below fits, and initialised so that the
       two calls using it still get a defined string when no entry was copied. */
    char name[sizeof(entry.name)] = "";
    velmo_kmodbl_policy *list = NULL;
    int n = velmo_kmodbl_get_all_policy(&list);
    expect("block list", n, 1);
    if (n == 1) {
        if (strcmp(list[0].path, module) != 0 || list[0].status != 2) {
            fprintf(stderr, "block list entry: %s %d\n", list[0].path, list[0].status);
            failures++;
        }
        /* The name lives inside the array, so it has to be copied out before the free below. */
        memcpy(name, list[0].name, sizeof(name));
    }
    free(list);
    expect("listed by name", velmo_kmodbl_get_policy_name(name, &entry), 1);
    expect("unblock", velmo_kmodbl_del_policy_by_name(name), 0);

    expect("protect file", velmo_file_add_policy_by_file(prog), 0);
    expect("file protected", velmo_file_check_file_in_policy(prog), 1);
    expect("file exception", velmo_file_add_except_policy(1, prog, 1, "/usr/bin/cat"), 0);
    velmo_except_data *fex = NULL;
    n = velmo_file_get_all_except_policy(&fex);
    int found = 0;
    /* A negative result skips the loop and leaves found at 0. Unlike the process check further
       down, other exceptions may be present. */
    for (int i = 0; i < n; i++) {
        if (strcmp(fex[i].resource, prog) == 0 && fex[i].count == 1 && strcmp(fex[i].excepts[0], "/usr/bin/cat") == 0)
            found = 1;
    }
    /* A negative n cast to size_t would become a huge count, so it is passed as 0. */
    velmo_file_free_except_data_array(fex, n > 0 ? (size_t)n : 0);
    expect("file exception listed", found, 1);
    expect("unprotect file", velmo_file_del_policy_by_file(prog), 0);

    expect("protect process", velmo_proc_add_policy_by_file_and_type(prog, 2), 0);
    expect("process exception", velmo_proc_add_except_policy_by_file(prog, 1, "/usr/bin/kill"), 0);
    velmo_except_data *ex = NULL;
    n = velmo_proc_get_all_except_policy(&ex);
    expect("exceptions", n, 1);
    /* Testing n first keeps ex[0] from being read when the list is empty or the call failed. */
    if (n == 1 && (ex[0].count != 1 || strcmp(ex[0].excepts[0], "/usr/bin/kill") != 0)) {
        fprintf(stderr, "exception entry differs\n");
        failures++;
    }
    velmo_proc_free_except_data_array(ex, n > 0 ? (size_t)n : 0);
    expect("unprotect process", velmo_proc_del_policy_by_file(prog), 0);

    return failures ? 1 : 0;
}
