/* The banned-program functions ("/execban"). */
#include "velmo/velmo_execban.h"
#include "velmo_call.h"

/* Sends requests about banned programs to the daemon's /execban object: adding, deleting and
   checking one file, and fetching the whole list. The first three pass their text to a shared
   helper and return its result, while the list getter hands out strings through a pointer. */
static const velmo_log_unit log_unit = { VELMO_LOG_SRC_UTILS, "execban", "velmo_execban" };
static const velmo_family execban_family = { "/execban", "com.tarun.velmo.execban", &log_unit };

int velmo_execban_add_policy_by_file(const char *file)
{
    VELMO_CALL(c, execban_family);
    return velmo_call_scalar_text(&c, "addPolicyByFile", "file", file);
}

int velmo_execban_del_policy_by_file(const char *file)
{
    VELMO_CALL(c, execban_family);
    return velmo_call_scalar_text(&c, "delPolicyByFile", "file", file);
}

int velmo_execban_check_file_in_policy(const char *file)
{
    VELMO_CALL(c, execban_family);
    return velmo_call_scalar_text(&c, "checkFileInPolicy", "file", file);
}

int velmo_execban_get_all_policy(char ***files)
{
    VELMO_CALL(c, execban_family);
    /* Checked here because the list helper is to store its result through files. The 0 passed
       below lets an answer of 0 carry a list too. */
    if (!files)
        return velmo_refuse(&c, "files");
    return velmo_call_string_list(&c, "getAllPolicy", NULL, 0, files);
}
