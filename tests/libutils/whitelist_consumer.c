/* A separately built program that uses only the installed library and its
 * headers: it puts a program on the execution whitelist, finds it there,
 * and takes it off again. Usage: whitelist_consumer PROGRAM */
#include <velmo/velmo_utils.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Walks one program path through the library's C interface and stops at the first unexpected
   result. After the add and again after the delete, main() asks twice, with the single check and
   with a scan of the whole list in listed_in_all(), so both views have to agree. A mismatch goes
   through failed(), which prints the code and its message and gives exit status 1. */
static int failed(const char *what, int rc)
{
    fprintf(stderr, "%s: %d (%s)\n", what, rc, velmo_get_error_message_by_error_code(rc));
    return 1;
}

/* Returns 1 or 0 for found or not and passes a negative code on, so main() can compare with one
   exact value. */
static int listed_in_all(const char *path)
{
    velmo_exec_whitelist *list = NULL;
    int n = velmo_exec_get_all_whitelist(&list);
    int found = 0;
    for (int i = 0; i < n; i++) {
        if (strcmp(list[i].fpath, path) == 0)
            found = 1;
    }
    /* A negative n cast to size_t would become a huge count, so an error is released as 0 entries. */
    velmo_exec_free_whitelist_array(list, n > 0 ? (size_t)n : 0);
    return n < 0 ? n : found;
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s PROGRAM\n", argv[0]);
        return 2;
    }
    const char *prog = argv[1];
    const char *files[] = { prog };

    int rc = velmo_exec_add_policy_by_multi_file(files, 1);
    if (rc < 0)
        return failed("add", rc);
    if ((rc = velmo_exec_check_file_in_policy(prog)) <= 0)
        return failed("check after add", rc);

    velmo_exec_whitelist *entry = NULL;
    if ((rc = velmo_exec_get_whitelist_by_file(prog, &entry)) != 1)
        return failed("lookup after add", rc);
    printf("listed: %s status %d type %d\n", entry->fpath, entry->status, entry->ftype);
    velmo_exec_free_whitelist_struct(entry);
    if ((rc = listed_in_all(prog)) != 1)
        return failed("whole list after add", rc);

    if ((rc = velmo_exec_del_policy_by_file(prog)) < 0)
        return failed("delete", rc);
    if ((rc = velmo_exec_check_file_in_policy(prog)) != 0)
        return failed("check after delete", rc);
    if ((rc = listed_in_all(prog)) != 0)
        return failed("whole list after delete", rc);
    printf("removed: %s\n", prog);
    return 0;
}
