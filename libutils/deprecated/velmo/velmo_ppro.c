/* Older interface: the process protection list over the current process
 * protection functions (protection type 1). */
#include "velmo/deprecated/velmo_ppro.h"
#include "velmo/velmo_proc.h"
#include "deprecated/velmo/velmo_proglist.h"

/* The old list is the programs protected with type 1. */
static int ppro_get_all(char ***paths)
{
    /* Fixing the type here gives the query the one-argument shape that the list's get_all member
       needs. */
    return velmo_proc_get_policy_by_type(1, paths);
}

/* The initialisers are positional and must follow the member order of velmo_proglist. The two
   readers use the whole description; add and remove use only its log unit. */
static const velmo_proglist ppro_list = {
    { VELMO_LOG_SRC_UTILS, "deprecated_ppro", "deprecated/velmo/velmo_ppro" },
    "velmo_ppro_kernel",
    sizeof(velmo_ppro_kernel),
    velmo_proc_check_file_in_policy,
    ppro_get_all,
};

/* The process protection service's answer for a blacklisted program. */
#define PROC_ANSWER_BLACKLISTED 5

static int velmo_ppro_add_internal(const char *path)
{
    /* With true, a path that cannot be made absolute is also kept as the last error, which
       velmo_get_error then shows. */
    const int rc = velmo_proglist_change(&ppro_list.unit, __func__, path,
                                         velmo_proc_add_policy_by_file, true);
    if (rc < 0)
        return -1;
    if (rc == 1)
        return 1;
    /* Only here does a blacklisted program get its own code: 5 becomes 2, while other positive
       answers, such as 3, become 0. */
    return rc == PROC_ANSWER_BLACKLISTED ? 2 : 0;
}
/* The alias attribute needs its target defined in the same source file, so these lines must stay
   beside the function. */
VELMO_OLD_ALIAS(velmo_ppro_add_internal, velmo_ppro_add)
VELMO_OLD_ALIAS(velmo_ppro_add_internal, velmo_ppro_add_zet)
VELMO_OLD_ALIAS(velmo_ppro_add_internal, velmo_ppro_add_sm)

static int velmo_ppro_remove_internal(const char *path)
{
    /* Unlike an add, a failed removal for want of an absolute path leaves the last-error record as
       it was. */
    const int rc = velmo_proglist_change(&ppro_list.unit, __func__, path,
                                         velmo_proc_del_policy_by_file, false);
    return rc < 0 ? -1 : 0;
}
VELMO_OLD_ALIAS(velmo_ppro_remove_internal, velmo_ppro_remove)
VELMO_OLD_ALIAS(velmo_ppro_remove_internal, velmo_ppro_remove_zet)
VELMO_OLD_ALIAS(velmo_ppro_remove_internal, velmo_ppro_remove_sm)

static velmo_ppro_kernel *velmo_ppro_read_node_with_path_internal(const char *path)
{
    /* The node is one heap block with the path inside it, so a single free() by the caller
       releases it. */
    return velmo_proglist_read_node(&ppro_list, __func__, path);
}
VELMO_OLD_ALIAS(velmo_ppro_read_node_with_path_internal, velmo_ppro_read_node_with_path)
VELMO_OLD_ALIAS(velmo_ppro_read_node_with_path_internal, velmo_ppro_read_node_with_path_sm)

static velmo_ppro_kernel *velmo_ppro_read_all_data_with_file_internal(int *count)
{
    /* *count is set to 0 before the list is queried, so it is valid even when NULL comes back. */
    return velmo_proglist_read_all(&ppro_list, __func__, count);
}
VELMO_OLD_ALIAS(velmo_ppro_read_all_data_with_file_internal, velmo_ppro_read_all_data)
VELMO_OLD_ALIAS(velmo_ppro_read_all_data_with_file_internal, velmo_ppro_read_all_data_sm)
