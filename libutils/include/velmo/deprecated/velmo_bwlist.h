/* Older interface: retired black/white-list and kernel-communication entry
 * points. The black/white-list ones log their arguments and answer -1; the
 * kernel-communication ones answer 0 and do nothing. */
#ifndef VELMO_DEPRECATED_VELMO_BWLIST_H
#define VELMO_DEPRECATED_VELMO_BWLIST_H

#ifdef __cplusplus
extern "C" {
#endif

int velmo_bwlist_get_root_distinguish_zet(int data_source_type, const char *data_source_name);
int velmo_bwlist_set_root_distinguish_zet(int bw_switch, int data_source_type,
                                          const char *data_source_name);
int velmo_bwlist_select_by_rpm_name_zet(const char *bw_value, const char *rpm_name,
                                        int data_source_type, const char *data_source_name);
int velmo_bwlist_clear_policy_zet(int data_source_type, const char *data_source_name);

int velmo_netctl_communicate_with_kernel(void);
int velmo_ppro_communicate_with_kernel(void);
int velmo_ppro_communicate_with_kernel_sm(void);
int velmo_ppro_communicate_with_kernel_zet(void);
int velmo_pblk_communicate_with_kernel(void);
int velmo_pblk_communicate_with_kernel_zet(void);

#ifdef __cplusplus
}
#endif

#endif
