/* libvelmo_utils: device control ("/dev", "com.tarun.velmo.dev").
 *
 * Plain C. Every function is one blocking call of the daemon and returns its
 * result code (see velmo_error_code.h). Records handed in are only read: an
 * input array is `count` consecutive records, and each text field is read
 * at most up to the end of its array. Records are plain data; the arrays
 * that the getters hand out are one block each, released with free().
 *
 * perm: 0 none, 1 allow, 2 disable, 5 read-only, 6 read-write,
 * 7 read-execute, 8 read-write-execute. devctl_type: 1 interface, 2 device,
 * 3 USB (sub_type then a USB type number).
 *
 * A text from the daemon that does not fit its array leaves that field empty.
 */
#ifndef VELMO_DEV_H
#define VELMO_DEV_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A policy by device type; 12 bytes. */
typedef struct velmo_dev_type_policy {
    int devctl_type;
    int sub_type;
    int perm;
} velmo_dev_type_policy;

/* A policy by USB product and vendor id; 400 bytes. */
typedef struct velmo_dev_pvid_policy {
    int usb_type;
    unsigned int pid;
    unsigned int vid;
    int perm;
    char serial[128];
    char name[256];
} velmo_dev_pvid_policy;

/* A policy of a network card; 260 bytes. */
typedef struct velmo_dev_netcard_policy {
    int netcard_type;
    char name[256];
} velmo_dev_netcard_policy;

/* One device connected now; 688 bytes. */
typedef struct velmo_dev_sys_dev_info {
    int usb_type;
    unsigned int pid;
    unsigned int vid;
    int perm;
    char serial[128];
    char product[128];
    char manufacturer[128];
    char device_name[30];
    char display_name[256];
} velmo_dev_sys_dev_info;

/* One connection record; 548 bytes. access_date "%Y-%m-%d %H:%M:%S" local
 * time; duration_time "HH:MM:SS", "00:00:00" while the connection is open. */
typedef struct velmo_dev_record_info {
    int usb_type;
    unsigned int pid;
    unsigned int vid;
    int perm;
    char serial[128];
    char access_date[128];
    char duration_time[20];
    char display_name[256];
} velmo_dev_record_info;

/* The USB device group: 1 allowed, 2 disabled (any other perm is refused,
 * and the line "perm = <perm>" is printed on standard output). */
int velmo_dev_set_usb_group_perm(int perm);
int velmo_dev_get_usb_group_perm(void);
int velmo_dev_get_bios_usb_status(void);

/* Policy lists: the number of policies handled, or the daemon's code. */
int velmo_dev_add_policy_multi_by_dev_type(const velmo_dev_type_policy *policies, size_t count);
int velmo_dev_del_policy_multi_by_dev_type(const velmo_dev_type_policy *policies, size_t count);
int velmo_dev_update_policy_multi_by_dev_type(const velmo_dev_type_policy *policies, size_t count);
int velmo_dev_add_policy_multi_by_pvid(const velmo_dev_pvid_policy *policies, size_t count);
int velmo_dev_del_policy_multi_by_pvid(const velmo_dev_pvid_policy *policies, size_t count);
int velmo_dev_update_policy_multi_by_pvid(const velmo_dev_pvid_policy *policies, size_t count);
int velmo_dev_add_policy_multi_by_netcard(const velmo_dev_netcard_policy *policies, size_t count);
int velmo_dev_del_policy_multi_by_netcard(const velmo_dev_netcard_policy *policies, size_t count);

/* Connection records, matched by vid, pid and serial. */
int velmo_dev_update_connect_record(const velmo_dev_record_info *record_info);
int velmo_dev_update_multi_connect_record(const velmo_dev_record_info *record_infos, size_t count);

/* Getters: the number of records, with the output set to a new block when it
 * is above 0; 0 or a negative code leave the output as it was. */
int velmo_dev_get_type_policy_by_type(int type, velmo_dev_type_policy **policies);
int velmo_dev_get_all_type_policy(velmo_dev_type_policy **policies);
int velmo_dev_get_all_pvid_policy(velmo_dev_pvid_policy **policies);
int velmo_dev_get_all_netcard_policy(velmo_dev_netcard_policy **policies);
int velmo_dev_get_sys_connect_dev_info(velmo_dev_sys_dev_info **sys_infos);
int velmo_dev_get_60_day_records(velmo_dev_record_info **record_infos);

#ifdef __cplusplus
}
#endif

#endif
