/* Older interface: retired black/white-list entry points, which log their
 * arguments and refuse, and the kernel-communication entry points, which no
 * longer have anything to do. */
#include "velmo/deprecated/velmo_bwlist.h"
#include "deprecated/velmo_old.h"

static const velmo_log_unit log_unit = { VELMO_LOG_SRC_UTILS, "deprecated_whlist", "deprecated/velmo/velmo_bwlist" };

/* Nothing is looked up: the arguments go only into the log line, and -1 is returned whatever they
   are. */
int velmo_bwlist_get_root_distinguish_zet(int data_source_type, const char *data_source_name)
{
    /* Logged at error level, so each remaining use of this old call shows up in the log. The text
       argument goes through VELMO_OLD_TEXT before it meets %s, as in the functions below. */
    VELMO_LOG(VELMO_LOG_ERROR, __func__,
                  "deprecated, not surport, data_source_type[%d], data_source_name[%s]",
                  data_source_type, VELMO_OLD_TEXT(data_source_name));
    return -1;
}

/* No switch is changed; bw_switch is only logged, and the caller gets -1. */
int velmo_bwlist_set_root_distinguish_zet(int bw_switch, int data_source_type,
                                          const char *data_source_name)
{
    VELMO_LOG(VELMO_LOG_ERROR, __func__,
                  "deprecated, not surport, bw_switch[%d], data_source_type[%d], data_source_name[%s]",
                  bw_switch, data_source_type, VELMO_OLD_TEXT(data_source_name));
    return -1;
}

/* Selects nothing and has no output argument, so -1 is the whole answer. */
int velmo_bwlist_select_by_rpm_name_zet(const char *bw_value, const char *rpm_name,
                                        int data_source_type, const char *data_source_name)
{
    VELMO_LOG(VELMO_LOG_ERROR, __func__,
                  "deprecated, not surport, bw_value[%s], rpm_name[%s], data_source_type[%d], "
                  "data_source_name[%s]",
                  VELMO_OLD_TEXT(bw_value), VELMO_OLD_TEXT(rpm_name), data_source_type,
                  VELMO_OLD_TEXT(data_source_name));
    return -1;
}

/* Existing policies stay as they are: the call is refused and clears nothing. */
int velmo_bwlist_clear_policy_zet(int data_source_type, const char *data_source_name)
{
    VELMO_LOG(VELMO_LOG_ERROR, __func__,
                  "deprecated, not surport, data_source_type[%d], data_source_name[%s]",
                  data_source_type, VELMO_OLD_TEXT(data_source_name));
    return -1;
}

/* Unlike the refusing calls above, this reports success and logs nothing, so older callers that
   test the result carry on. */
int velmo_netctl_communicate_with_kernel(void)
{
    return 0;
}
/* The older names from here on are tied to the one function above, so a change to its result
   reaches callers of each of them. */
VELMO_OLD_ALIAS(velmo_netctl_communicate_with_kernel, velmo_ppro_communicate_with_kernel)
VELMO_OLD_ALIAS(velmo_netctl_communicate_with_kernel, velmo_ppro_communicate_with_kernel_sm)
VELMO_OLD_ALIAS(velmo_netctl_communicate_with_kernel, velmo_ppro_communicate_with_kernel_zet)
VELMO_OLD_ALIAS(velmo_netctl_communicate_with_kernel, velmo_pblk_communicate_with_kernel)
VELMO_OLD_ALIAS(velmo_netctl_communicate_with_kernel, velmo_pblk_communicate_with_kernel_zet)
