/* The public headers as a C program sees them: they compile as strict C
 * without GLib or C++, the record layouts are the exported ones, and the
 * library exports what the headers declare and nothing of its inside. */
#include <velmo/velmo_utils.h>
#include <velmo/deprecated/velmo_pblk.h>
#include <velmo/deprecated/velmo_ppro.h>
#include <velmo/deprecated/velmo_devctl.h>
#include <velmo/deprecated/velmo_netctl.h>
#include <velmo/deprecated/kmod_protect.h>
#include <velmo/deprecated/velmo_bwlist.h>
#include <velmo/deprecated/velmo_error.h>
#include <velmo/deprecated/velmo_func_status.h>

#include <dlfcn.h>
#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
#error "this test must be compiled as C"
#endif

/* Checks the binary interface at three moments. The static assertions stop the compilation when a
   record's size or a field's offset changes. The tables of function addresses make the linker
   resolve the names in them, so an absent one breaks the build before anything runs. At run time
   main walks those tables, looks up internal names with dlsym and expects to find none, and
   compares the addresses of names that must share one function. The functions called by main
   return a number of failures, which it adds up for the exit status. The library functions are
   never called, only their addresses are used. */
_Static_assert(sizeof(int) == 4, "32-bit int fields");
/* Three pointers and three ints. With 8-byte pointers that is 24 + 12 = 36 bytes, and the compiler
   adds 4 so that the next array element starts on a multiple of 8, giving 40. With 4-byte pointers
   it is 12 + 12 = 24 and nothing is added. */
_Static_assert(sizeof(velmo_exec_whitelist) == 3 * sizeof(char *) + 3 * sizeof(int) +
                   (sizeof(char *) == 8 ? 4 : 0),
               "velmo_exec_whitelist size");
/* The size alone would not notice two fields of the same type changing places, so the position of
   each field is fixed as well. */
_Static_assert(offsetof(velmo_exec_whitelist, fpath) == 0, "fpath");
_Static_assert(offsetof(velmo_exec_whitelist, hash) == sizeof(char *), "hash");
_Static_assert(offsetof(velmo_exec_whitelist, reserved) == 2 * sizeof(char *), "reserved");
/* The ints follow the pointers directly: with 8-byte pointers they sit at 24, 28 and 32, which
   leaves the padding at the very end of the record. */
_Static_assert(offsetof(velmo_exec_whitelist, ftype) == 3 * sizeof(char *), "ftype");
_Static_assert(offsetof(velmo_exec_whitelist, dtype) == 3 * sizeof(char *) + 4, "dtype");
_Static_assert(offsetof(velmo_exec_whitelist, status) == 3 * sizeof(char *) + 8, "status");

/* The parts add up without padding: 4096 bytes for the path, 256 for the name up to 4352, and 4
   for the status make 4356. A longer path or name buffer would shift the status for programs
   already built. */
_Static_assert(sizeof(velmo_kmodbl_policy) == 4356, "velmo_kmodbl_policy size");
_Static_assert(offsetof(velmo_kmodbl_policy, path) == 0, "kmodbl path");
_Static_assert(offsetof(velmo_kmodbl_policy, name) == 4096, "kmodbl name");
_Static_assert(offsetof(velmo_kmodbl_policy, status) == 4352, "kmodbl status");
/* 4096 bytes of path and a 4-byte type. The path length is a multiple of 4, so the type needs no
   gap before it. */
_Static_assert(sizeof(velmo_proc_policy) == 4100, "velmo_proc_policy size");
_Static_assert(offsetof(velmo_proc_policy, path) == 0, "proc path");
_Static_assert(offsetof(velmo_proc_policy, type) == 4096, "proc type");
/* Written in terms of pointer and size_t widths so that it holds for 32-bit and 64-bit builds: 8 +
   8 + 8 = 24 on the latter. The count comes last, after the array it belongs to. */
_Static_assert(sizeof(velmo_except_data) == 2 * sizeof(char *) + sizeof(size_t), "velmo_except_data size");
_Static_assert(offsetof(velmo_except_data, resource) == 0, "except resource");
_Static_assert(offsetof(velmo_except_data, excepts) == sizeof(char *), "except excepts");
_Static_assert(offsetof(velmo_except_data, count) == 2 * sizeof(char *), "except count");
/* Two pointers and nothing else, 16 bytes on a 64-bit build. A caller walks an array of these by
   this size, so even a field added at the end would break it. */
_Static_assert(sizeof(velmo_userid_data) == 2 * sizeof(char *), "velmo_userid_data size");
_Static_assert(offsetof(velmo_userid_data, path) == 0, "userid path");
_Static_assert(offsetof(velmo_userid_data, user) == sizeof(char *), "userid user");

/* Three 4-byte fields at 0, 4 and 8. The first one is not asserted by name, but the offset of the
   second leaves it exactly 4 bytes. */
_Static_assert(sizeof(velmo_dev_type_policy) == 12, "velmo_dev_type_policy size");
_Static_assert(offsetof(velmo_dev_type_policy, sub_type) == 4, "type sub_type");
_Static_assert(offsetof(velmo_dev_type_policy, perm) == 8, "type perm");
/* Four 4-byte fields fill the first 16 bytes, the serial takes 128 up to 144, and the name takes
   the remaining 256, so 144 + 256 = 400. */
_Static_assert(sizeof(velmo_dev_pvid_policy) == 400, "velmo_dev_pvid_policy size");
_Static_assert(offsetof(velmo_dev_pvid_policy, pid) == 4, "pvid pid");
_Static_assert(offsetof(velmo_dev_pvid_policy, vid) == 8, "pvid vid");
_Static_assert(offsetof(velmo_dev_pvid_policy, perm) == 12, "pvid perm");
_Static_assert(offsetof(velmo_dev_pvid_policy, serial) == 16, "pvid serial");
_Static_assert(offsetof(velmo_dev_pvid_policy, name) == 144, "pvid name");
/* A 4-byte field comes first and the name has the other 256 bytes: 4 + 256 = 260. */
_Static_assert(sizeof(velmo_dev_netcard_policy) == 260, "velmo_dev_netcard_policy size");
_Static_assert(offsetof(velmo_dev_netcard_policy, name) == 4, "netcard name");
/* Starts like the previous device record, with perm at 12 and the serial at 16, then continues
   with text fields in steps of 128: 144, 272 and 400. */
_Static_assert(sizeof(velmo_dev_sys_dev_info) == 688, "velmo_dev_sys_dev_info size");
_Static_assert(offsetof(velmo_dev_sys_dev_info, perm) == 12, "sys perm");
_Static_assert(offsetof(velmo_dev_sys_dev_info, serial) == 16, "sys serial");
_Static_assert(offsetof(velmo_dev_sys_dev_info, product) == 144, "sys product");
_Static_assert(offsetof(velmo_dev_sys_dev_info, manufacturer) == 272, "sys manufacturer");
_Static_assert(offsetof(velmo_dev_sys_dev_info, device_name) == 400, "sys device_name");
/* The device name has just 30 bytes, from 400 to 430. An offset of 430 is not a multiple of 4,
   which is fine for a character array but would not do for an int. From there to the end at 688
   are 258 bytes, tail padding included. */
_Static_assert(offsetof(velmo_dev_sys_dev_info, display_name) == 430, "sys display_name");
/* The serial and the access date take 128 bytes each, from 16 to 144 and on to 272. The duration
   has 20 bytes up to 292, and the display name has the last 256, which gives 548. */
_Static_assert(sizeof(velmo_dev_record_info) == 548, "velmo_dev_record_info size");
_Static_assert(offsetof(velmo_dev_record_info, serial) == 16, "record serial");
_Static_assert(offsetof(velmo_dev_record_info, access_date) == 144, "record access_date");
_Static_assert(offsetof(velmo_dev_record_info, duration_time) == 272, "record duration_time");
_Static_assert(offsetof(velmo_dev_record_info, display_name) == 292, "record display_name");
/* Needs no padding term, unlike the whitelist record: two ints make 8 bytes, so with 8-byte
   pointers 24 + 8 = 32 is already a multiple of 8. With 4-byte pointers the size is 12 + 8 = 20. */
_Static_assert(sizeof(velmo_net_file_policy) == 3 * sizeof(char *) + 2 * sizeof(int), "velmo_net_file_policy size");
_Static_assert(offsetof(velmo_net_file_policy, ico) == sizeof(char *), "net file ico");
_Static_assert(offsetof(velmo_net_file_policy, desktop) == 2 * sizeof(char *), "net file desktop");
_Static_assert(offsetof(velmo_net_file_policy, server_type) == 3 * sizeof(char *), "net file server_type");
_Static_assert(offsetof(velmo_net_file_policy, type) == 3 * sizeof(char *) + 4, "net file type");
/* The same shape as the file record above, three pointers and two ints, but a separate type, so it
   is checked separately and a change to one cannot slip past through the other. */
_Static_assert(sizeof(velmo_net_pkg_policy) == 3 * sizeof(char *) + 2 * sizeof(int), "velmo_net_pkg_policy size");
_Static_assert(offsetof(velmo_net_pkg_policy, pkg) == 0, "net pkg pkg");
_Static_assert(offsetof(velmo_net_pkg_policy, ico) == sizeof(char *), "net pkg ico");
_Static_assert(offsetof(velmo_net_pkg_policy, desktop) == 2 * sizeof(char *), "net pkg desktop");
_Static_assert(offsetof(velmo_net_pkg_policy, server_type) == 3 * sizeof(char *), "net pkg server_type");
_Static_assert(offsetof(velmo_net_pkg_policy, type) == 3 * sizeof(char *) + 4, "net pkg type");

/* The hash starts right after the 4096 bytes of path and has 65 bytes. The odd total also shows
   that the record holds no int: a size is always a multiple of the alignment, so this record has
   alignment 1 and its array elements follow each other without gaps. */
_Static_assert(sizeof(velmo_pblk_kernel) == 4161, "velmo_pblk_kernel size");
_Static_assert(offsetof(velmo_pblk_kernel, path) == 0, "pblk path");
_Static_assert(offsetof(velmo_pblk_kernel, hash) == 4096, "pblk hash");
/* Seven bytes longer than the record above although path and hash start at the same offsets. The
   int at 4164 must be aligned to 4, so if the hash ends at 4161 as above, three bytes of padding
   follow it, and 4164 + 4 = 4168. */
_Static_assert(sizeof(velmo_ppro_kernel) == 4168, "velmo_ppro_kernel size");
_Static_assert(offsetof(velmo_ppro_kernel, path) == 0, "ppro path");
_Static_assert(offsetof(velmo_ppro_kernel, hash) == 4096, "ppro hash");
_Static_assert(offsetof(velmo_ppro_kernel, reserved) == 4164, "ppro reserved");
/* The operand of sizeof is not evaluated, so the null pointer is never followed; it merely gives a
   way to name the member. The offset alone would not show whether the field is 4 bytes wide. */
_Static_assert(sizeof(((velmo_ppro_kernel *)0)->reserved) == 4, "ppro reserved int32");
/* The older interface's device and network records. */
_Static_assert(sizeof(velmo_devctl_record) == 412, "velmo_devctl_record size");
/* Six 4-byte fields reach up to 24, then come 128 bytes of serial up to 152, one more 4-byte
   field, and the name from 156 with 256 bytes: 156 + 256 = 412. The second type field in the
   middle is what moves the name off the end of the serial. */
_Static_assert(offsetof(velmo_devctl_record, usb_type) == 4, "devctl usb_type");
_Static_assert(offsetof(velmo_devctl_record, pid) == 8, "devctl pid");
_Static_assert(offsetof(velmo_devctl_record, vid) == 12, "devctl vid");
_Static_assert(offsetof(velmo_devctl_record, perm) == 16, "devctl perm");
_Static_assert(offsetof(velmo_devctl_record, reserved) == 20, "devctl reserved");
_Static_assert(offsetof(velmo_devctl_record, serial) == 24, "devctl serial");
_Static_assert(offsetof(velmo_devctl_record, pvid_usb_type) == 152, "devctl pvid_usb_type");
_Static_assert(offsetof(velmo_devctl_record, name) == 156, "devctl name");
/* The sum runs 4096 + 68 = 4164, + 4 for the type = 4168, + 256 = 4424, + 4096 for ico = 8520, + 4
   = 8524. The two reserved areas are part of it, so removing or shrinking one would move the
   fields after it. */
_Static_assert(sizeof(velmo_netctl) == 8524, "velmo_netctl size");
_Static_assert(offsetof(velmo_netctl, reserved1) == 4096, "netctl reserved1");
/* The size of a reserved area is asserted along with its offset, so that space cannot be moved
   silently between it and padding behind it. */
_Static_assert(sizeof(((velmo_netctl *)0)->reserved1) == 68, "netctl reserved1 size");
_Static_assert(offsetof(velmo_netctl, type) == 4164, "netctl type");
_Static_assert(offsetof(velmo_netctl, reserved2) == 4168, "netctl reserved2");
_Static_assert(sizeof(((velmo_netctl *)0)->reserved2) == 256, "netctl reserved2 size");
_Static_assert(offsetof(velmo_netctl, ico) == 4424, "netctl ico");
_Static_assert(offsetof(velmo_netctl, server_type) == 8520, "netctl server_type");
/* Text is stored inside the record here, not behind pointers as in velmo_net_pkg_policy: 4096 + 4
   = 4100, + 4096 = 8196, + 4096 = 12292, + 4 = 12296. The numbers are therefore the same for any
   pointer width. */
_Static_assert(sizeof(velmo_net_pkg) == 12296, "velmo_net_pkg size");
_Static_assert(offsetof(velmo_net_pkg, type) == 4096, "net_pkg type");
_Static_assert(offsetof(velmo_net_pkg, ico) == 4100, "net_pkg ico");
_Static_assert(offsetof(velmo_net_pkg, desktop) == 8196, "net_pkg desktop");
_Static_assert(offsetof(velmo_net_pkg, server_type) == 12292, "net_pkg server_type");

/* Every declared function, so the link fails for any that is not exported. */
typedef void (*any_function)(void);
/* The casts bring functions with different signatures to one pointer type so that they fit in a
   single array. C allows converting such a pointer and comparing it, but a call through the wrong
   type is undefined, so use the entries as addresses and nothing more. A function newly declared
   in the headers has to be added here, because nothing compares the table with them. The messages
   give positions in this table, so a reordering changes what a reported number refers to. */
static const any_function exported[] = {
    (any_function)velmo_dbus_velmo_method,
    (any_function)velmo_get_error_message_by_error_code,
    (any_function)velmo_get_system_boot_mode,
    (any_function)velmo_get_program_path,
    (any_function)velmo_check_net_protocol,
    (any_function)velmo_check_net_ip,
    (any_function)velmo_check_net_ports,
    (any_function)velmo_get_ko_name_from_path,
    (any_function)velmo_exec_add_policy_by_multi_file,
    (any_function)velmo_exec_add_policy_by_file,
    (any_function)velmo_exec_add_policy_by_multi_dir,
    (any_function)velmo_exec_add_policy_by_dir,
    (any_function)velmo_exec_add_policy_by_multi_pkg,
    (any_function)velmo_exec_add_policy_by_pkg,
    (any_function)velmo_exec_del_policy_by_multi_file,
    (any_function)velmo_exec_del_policy_by_file,
    (any_function)velmo_exec_del_policy_by_multi_dir,
    (any_function)velmo_exec_del_policy_by_dir,
    (any_function)velmo_exec_del_policy_by_multi_pkg,
    (any_function)velmo_exec_del_policy_by_pkg,
    (any_function)velmo_exec_update_policy_by_multi_file,
    (any_function)velmo_exec_update_policy_by_file,
    (any_function)velmo_exec_check_file_in_policy,
    (any_function)velmo_exec_set_file_xattr,
    (any_function)velmo_exec_remove_file_xattr,
    (any_function)velmo_exec_set_dir_xattr,
    (any_function)velmo_exec_remove_dir_xattr,
    (any_function)velmo_exec_get_file_xattr,
    (any_function)velmo_exec_get_whitelist_by_file,
    (any_function)velmo_exec_get_whitelist_by_key,
    (any_function)velmo_exec_get_whitelist_by_dir,
    (any_function)velmo_exec_get_whitelist_by_pkg,
    (any_function)velmo_exec_get_all_whitelist,
    (any_function)velmo_exec_get_whitelist_by_status,
    (any_function)velmo_exec_get_whitelist_by_file_type,
    (any_function)velmo_exec_parse_dbus_result_to_whitelist_struct_arr,
    (any_function)velmo_exec_free_whitelist_struct,
    (any_function)velmo_exec_free_whitelist_array,
    (any_function)velmo_execban_add_policy_by_file,
    (any_function)velmo_execban_del_policy_by_file,
    (any_function)velmo_execban_check_file_in_policy,
    (any_function)velmo_execban_get_all_policy,
    (any_function)velmo_kmod_add_policy_by_file,
    (any_function)velmo_kmod_add_policy_by_name,
    (any_function)velmo_kmod_del_policy_by_file,
    (any_function)velmo_kmod_del_policy_by_name,
    (any_function)velmo_kmod_check_file_in_policy,
    (any_function)velmo_kmod_check_name_in_policy,
    (any_function)velmo_kmod_get_all_policy,
    (any_function)velmo_kmod_add_self_protect_except_policy,
    (any_function)velmo_kmod_del_self_protect_except_policy,
    (any_function)velmo_kmodbl_add_policy_by_multi_file,
    (any_function)velmo_kmodbl_add_policy_by_file,
    (any_function)velmo_kmodbl_del_policy_by_multi_name,
    (any_function)velmo_kmodbl_del_policy_by_name,
    (any_function)velmo_kmodbl_update_policy_by_name,
    (any_function)velmo_kmodbl_check_file_in_policy,
    (any_function)velmo_kmodbl_get_all_policy,
    (any_function)velmo_kmodbl_get_policy_name,
    (any_function)velmo_file_add_policy_by_multi_file,
    (any_function)velmo_file_add_policy_by_file,
    (any_function)velmo_file_add_policy_by_multi_dir,
    (any_function)velmo_file_add_policy_by_dir,
    (any_function)velmo_file_add_policy_by_multi_pkg,
    (any_function)velmo_file_add_policy_by_pkg,
    (any_function)velmo_file_del_policy_by_multi_file,
    (any_function)velmo_file_del_policy_by_file,
    (any_function)velmo_file_del_policy_by_multi_dir,
    (any_function)velmo_file_del_policy_by_dir,
    (any_function)velmo_file_del_policy_by_multi_pkg,
    (any_function)velmo_file_del_policy_by_pkg,
    (any_function)velmo_file_check_file_in_policy,
    (any_function)velmo_file_check_dir_in_policy,
    (any_function)velmo_file_check_pkg_in_policy,
    (any_function)velmo_file_del_container_policy_by_file,
    (any_function)velmo_file_add_except_policy_multi,
    (any_function)velmo_file_add_except_policy,
    (any_function)velmo_file_del_except_policy_multi,
    (any_function)velmo_file_del_except_policy,
    (any_function)velmo_file_add_self_protect_except_policy,
    (any_function)velmo_file_del_self_protect_except_policy,
    (any_function)velmo_file_check_except_in_except_policy,
    (any_function)velmo_file_add_container_policy_by_file,
    (any_function)velmo_file_get_all_file_policy,
    (any_function)velmo_file_get_all_dir_policy,
    (any_function)velmo_file_get_all_pkg_policy,
    (any_function)velmo_file_get_all_except_policy,
    (any_function)velmo_file_free_except_data_array,
    (any_function)velmo_proc_add_policy_by_multi_file_and_type,
    (any_function)velmo_proc_add_policy_by_file_and_type,
    (any_function)velmo_proc_add_policy_by_multi_pid_and_type,
    (any_function)velmo_proc_add_policy_by_pid_and_type,
    (any_function)velmo_proc_add_policy_by_multi_file,
    (any_function)velmo_proc_add_policy_by_file,
    (any_function)velmo_proc_add_policy_by_multi_pid,
    (any_function)velmo_proc_add_policy_by_pid,
    (any_function)velmo_proc_update_policy_by_file_and_type,
    (any_function)velmo_proc_update_policy_by_pid_and_type,
    (any_function)velmo_proc_del_policy_by_multi_file,
    (any_function)velmo_proc_del_policy_by_file,
    (any_function)velmo_proc_del_policy_by_multi_pid,
    (any_function)velmo_proc_del_policy_by_pid,
    (any_function)velmo_proc_add_multi_except_policy_by_file,
    (any_function)velmo_proc_add_except_policy_by_file,
    (any_function)velmo_proc_add_multi_except_policy_by_pid,
    (any_function)velmo_proc_add_except_policy_by_pid,
    (any_function)velmo_proc_del_multi_except_policy_by_file,
    (any_function)velmo_proc_del_except_policy_by_file,
    (any_function)velmo_proc_del_multi_except_policy_by_pid,
    (any_function)velmo_proc_del_except_policy_by_pid,
    (any_function)velmo_proc_add_self_protect_except_policy,
    (any_function)velmo_proc_del_self_protect_except_policy,
    (any_function)velmo_proc_check_file_in_blacklist,
    (any_function)velmo_proc_check_file_in_policy,
    (any_function)velmo_proc_check_in_except_policy,
    (any_function)velmo_proc_get_all_blacklist,
    (any_function)velmo_proc_get_policy_by_type,
    (any_function)velmo_proc_get_all_policy,
    (any_function)velmo_proc_get_all_except_policy,
    (any_function)velmo_proc_free_except_data_array,
    (any_function)velmo_pkgsign_auth_deb,
    (any_function)velmo_pkgsign_auth_moravel,
    (any_function)velmo_pkgsign_notify_deb,
    (any_function)velmo_set_security_module_status,
    (any_function)velmo_check_set_security_module_status_need_reboot,
    (any_function)velmo_check_permission_for_set_security_module_status,
    (any_function)velmo_set_security_level_for_level_gate,
    (any_function)velmo_check_set_security_level_need_reboot,
    (any_function)velmo_check_permission_for_set_security_level,
    (any_function)velmo_set_security_level_for_qor_defender,
    (any_function)velmo_get_sm_status,
    (any_function)velmo_get_security_module_status,
    (any_function)velmo_get_velmo_status,
    (any_function)velmo_get_velmo_config_status,
    (any_function)velmo_get_security_level,
    (any_function)velmo_get_config_security_level,
    (any_function)velmo_get_security_level_for_level_gate,
    (any_function)velmo_set_sub_module_status,
    (any_function)velmo_get_sub_module_status,
    (any_function)velmo_get_sub_module_config_status,
    (any_function)velmo_set_selinux_policy,
    (any_function)velmo_scene_switch,
    (any_function)velmo_get_container_velmo_status,
    (any_function)velmo_set_container_velmo_status,
    (any_function)velmo_get_container_sub_module_status,
    (any_function)velmo_set_container_sub_module_status,
    (any_function)velmo_get_velmo_status_no_dbus,
    (any_function)velmo_get_3adm_status_no_dbus,
    (any_function)velmo_box_add_user_protect,
    (any_function)velmo_box_remove_user_protect,
    (any_function)velmo_box_remove_all_user_protect,
    (any_function)velmo_box_remove_box,
    (any_function)velmo_box_remove_all_box_for_user,
    (any_function)velmo_box_remove_all_box,
    (any_function)velmo_box_remove_all_policy_for_user,
    (any_function)velmo_box_remove_all_policy,
    (any_function)velmo_box_set_attr,
    (any_function)velmo_box_get_attr,
    (any_function)velmo_box_check_user_protected,
    (any_function)velmo_userid_get_user_from_policy_by_file,
    (any_function)velmo_userid_get_user_from_policy_by_dir,
    (any_function)velmo_userid_get_user_from_policy_by_pkg,
    (any_function)velmo_userid_get_policy_by_user,
    (any_function)velmo_userid_parse_dbus_result_to_arr,
    (any_function)velmo_userid_free_data_array,
    (any_function)velmo_wallpaper_global_set,
    (any_function)velmo_wallpaper_global_unset,
    (any_function)velmo_dev_set_usb_group_perm,
    (any_function)velmo_dev_get_usb_group_perm,
    (any_function)velmo_dev_get_bios_usb_status,
    (any_function)velmo_dev_add_policy_multi_by_dev_type,
    (any_function)velmo_dev_del_policy_multi_by_dev_type,
    (any_function)velmo_dev_update_policy_multi_by_dev_type,
    (any_function)velmo_dev_add_policy_multi_by_pvid,
    (any_function)velmo_dev_del_policy_multi_by_pvid,
    (any_function)velmo_dev_update_policy_multi_by_pvid,
    (any_function)velmo_dev_add_policy_multi_by_netcard,
    (any_function)velmo_dev_del_policy_multi_by_netcard,
    (any_function)velmo_dev_update_connect_record,
    (any_function)velmo_dev_update_multi_connect_record,
    (any_function)velmo_dev_get_type_policy_by_type,
    (any_function)velmo_dev_get_all_type_policy,
    (any_function)velmo_dev_get_all_pvid_policy,
    (any_function)velmo_dev_get_all_netcard_policy,
    (any_function)velmo_dev_get_sys_connect_dev_info,
    (any_function)velmo_dev_get_60_day_records,
    (any_function)velmo_net_add_policy_by_multi_file,
    (any_function)velmo_net_add_policy_by_file,
    (any_function)velmo_net_add_policy_by_multi_pkg,
    (any_function)velmo_net_add_policy_by_pkg,
    (any_function)velmo_net_del_policy_by_multi_file,
    (any_function)velmo_net_del_policy_by_file,
    (any_function)velmo_net_del_policy_by_multi_pkg,
    (any_function)velmo_net_del_policy_by_pkg,
    (any_function)velmo_net_update_policy_by_file,
    (any_function)velmo_net_update_policy_by_pkg,
    (any_function)velmo_net_add_container_policy_by_file,
    (any_function)velmo_net_del_container_policy_by_file,
    (any_function)velmo_net_get_policy_by_file,
    (any_function)velmo_net_get_policy_by_pkg,
    (any_function)velmo_net_get_all_file_policy,
    (any_function)velmo_net_get_all_pkg_policy,
    (any_function)velmo_net_free_file_policy_struct,
    (any_function)velmo_net_free_file_policy_array,
    (any_function)velmo_net_free_pkg_policy_struct,
    (any_function)velmo_net_free_pkg_policy_array,
    (any_function)velmo_pblk_add,
    (any_function)velmo_pblk_add_zet,
    (any_function)velmo_pblk_remove,
    (any_function)tarun_pblk_list_del,
    (any_function)velmo_pblk_read_node_with_path,
    (any_function)velmo_pblk_read_all_data,
    (any_function)velmo_pblk_get_path_hash,
    (any_function)velmo_ppro_add,
    (any_function)velmo_ppro_add_zet,
    (any_function)velmo_ppro_add_sm,
    (any_function)velmo_ppro_remove,
    (any_function)velmo_ppro_remove_zet,
    (any_function)velmo_ppro_remove_sm,
    (any_function)velmo_ppro_read_node_with_path,
    (any_function)velmo_ppro_read_node_with_path_sm,
    (any_function)velmo_ppro_read_all_data,
    (any_function)velmo_ppro_read_all_data_sm,
    /* older device and network records */
    (any_function)velmo_devctl_read_all_dev_data,
    (any_function)velmo_devctl_read_not_special_data,
    (any_function)velmo_devctl_read_special_xmldata,
    (any_function)velmo_netctl_add,
    (any_function)velmo_netctl_update,
    (any_function)velmo_netctl_pkg_add,
    (any_function)velmo_netctl_pkg_update,
    (any_function)velmo_netctl_read_all_data_with_uid,
    (any_function)velmo_netctl_read_node_with_uid,
    (any_function)velmo_netctl_pkg_read_all_data_with_uid,
    (any_function)velmo_netctl_pkg_read_node_with_uid,
};

/* Names inside the library that no caller may bind to. */
static const char *const internal[] = {
    "velmo_refuse", "velmo_text_ok", "velmo_text_list_ok", "velmo_text_field_value",
    "velmo_text_list_value", "velmo_call_reply", "velmo_call_scalar",
    "velmo_call_scalar_text", "velmo_call_scalar_text_list", "velmo_list_reply",
    "velmo_copy_text_field", "velmo_cut_text_field", "velmo_int_list_value",
    "velmo_call_string_list", "velmo_except_list_reply", "velmo_resource_type_ok",
    "velmo_call_scalar_type_text", "velmo_get_wheel_members", "velmo_is_wheel_member",
    "velmo_uid_is_wheel_member", "velmo_authority_authenticate", "velmo_pam_conv",
    "velmo_call_text", "velmo_take_list_reply",
    "velmo_text_field_values", "velmo_record_list_value", "velmo_call_scalar_record_list",
    "velmo_call_record_list", "velmo_call_record_value",
    "velmo_pblk_add_internal", "velmo_pblk_remove_internal", "velmo_ppro_add_internal",
    "velmo_ppro_remove_internal", "velmo_ppro_read_node_with_path_internal",
    "velmo_ppro_read_all_data_with_file_internal", "velmo_proglist_change",
    "velmo_proglist_read_node", "velmo_proglist_read_all",
    /* older device records */
    "trans_type_v2_to_v1",
};

/* Declared ahead because main calls it, while the body stands at the end of the file after the
   headers it needs. */
static int whlist_checks(void);

/* The older interface: module protection, retired entry points, last error,
 * old status and version. */
_Static_assert(sizeof(velmo_error_record) == 1284, "velmo_error_record size");
/* The code takes 4 bytes, the subject 256 up to 260, and the message 1024, so 260 + 1024 = 1284.
   Offsets and array sizes are both fixed, since a program may read the text using its own
   compiled-in lengths. */
_Static_assert(offsetof(velmo_error_record, code) == 0, "error code");
_Static_assert(offsetof(velmo_error_record, subject) == 4, "error subject");
_Static_assert(offsetof(velmo_error_record, message) == 260, "error message");
_Static_assert(sizeof(((velmo_error_record *)0)->subject) == 256, "error subject size");
_Static_assert(sizeof(((velmo_error_record *)0)->message) == 1024, "error message size");

/* Names that share one function are listed individually, since an old program may be linked
   against any of them. That they really are the same function is tested separately through dlsym. */
static const any_function old_exported[] = {
    (any_function)get_kmod_name_from_ko,
    (any_function)add_kmod_to_kmod_protect,
    (any_function)add_kmod_to_kmod_protect_zet,
    (any_function)remove_kmod_from_kmod_protect,
    (any_function)remove_kmod_from_kmod_protect_zet,
    (any_function)add_to_kmod_protect,
    (any_function)add_to_kmod_protect_zet,
    (any_function)add_to_kmod_protect_sm,
    (any_function)remove_from_kmod_protect,
    (any_function)remove_from_kmod_protect_zet,
    (any_function)remove_from_kmod_protect_sm,
    (any_function)velmo_bwlist_get_root_distinguish_zet,
    (any_function)velmo_bwlist_set_root_distinguish_zet,
    (any_function)velmo_bwlist_select_by_rpm_name_zet,
    (any_function)velmo_bwlist_clear_policy_zet,
    (any_function)velmo_netctl_communicate_with_kernel,
    (any_function)velmo_ppro_communicate_with_kernel,
    (any_function)velmo_ppro_communicate_with_kernel_sm,
    (any_function)velmo_ppro_communicate_with_kernel_zet,
    (any_function)velmo_pblk_communicate_with_kernel,
    (any_function)velmo_pblk_communicate_with_kernel_zet,
    (any_function)velmo_set_error,
    (any_function)velmo_get_error,
    (any_function)velmo_get_func_status,
    (any_function)_get_func_status,
    (any_function)velmo_set_func_status,
    (any_function)velmo_getstatus,
    (any_function)velmo_setstatus,
    (any_function)velmo_version_get,
    (any_function)velmo_check_readonly_ppro_support,
    (any_function)velmo_conf_add,
    (any_function)velmo_conf_set,
};

/* Kept as strings and not as function addresses: a reference to a hidden function would stop this
   program from linking, whereas a lookup by name can come back empty, which is the result wanted
   here. */
static const char *const old_internal[] = {
    "strip_data_prefix", "add_data_prefix", "velmo_old_absolute_path",
};

/* The further names of a family are the same function, not copies. */
static int old_aliases_share_code(void)
{
    /* A pair ties two names together, so a family of three needs two pairs to be covered in full.
       The fifth pair crosses from the netctl prefix to the pblk one: the kernel communication
       names share a function even across those families. */
    static const char *const pairs[][2] = {
        { "add_kmod_to_kmod_protect", "add_kmod_to_kmod_protect_zet" },
        { "remove_kmod_from_kmod_protect", "remove_kmod_from_kmod_protect_zet" },
        { "add_to_kmod_protect", "add_to_kmod_protect_sm" },
        { "remove_from_kmod_protect", "remove_from_kmod_protect_zet" },
        { "velmo_netctl_communicate_with_kernel", "velmo_pblk_communicate_with_kernel_zet" },
        { "velmo_get_func_status", "_get_func_status" },
        { "velmo_conf_add", "velmo_conf_set" },
    };
    int failures = 0;
    for (size_t i = 0; i < sizeof(pairs) / sizeof(pairs[0]); i++) {
        /* RTLD_DEFAULT searches the program and the libraries loaded with it, so no handle has to
           be opened for the library, but it must be linked in. */
        void *a = dlsym(RTLD_DEFAULT, pairs[i][0]), *b = dlsym(RTLD_DEFAULT, pairs[i][1]);
        /* The null test is needed as well as the comparison: if both names were absent, both
           lookups would return NULL, the pointers would be equal, and the pair would pass. */
        if (a == NULL || a != b) {
            printf("%s and %s are not one function\n", pairs[i][0], pairs[i][1]);
            failures++;
        }
    }
    return failures;
}

/* The older interface's labels and protection settings: the record's layout,
 * every name linked, none of its internals exported. */
#include <velmo/deprecated/libvelmo.h>

/* 4096 bytes of path and 32 of label. The label is the last field, so 4128 - 4096 gives its room,
   including any terminator. */
_Static_assert(sizeof(velmo_mark_record) == 4128, "velmo_mark_record size");
_Static_assert(offsetof(velmo_mark_record, path) == 0, "mark path");
_Static_assert(offsetof(velmo_mark_record, label) == 4096, "mark label");

/* A table of its own, because these functions are declared by the header included just above and
   not by those at the top. Its entries are addresses to test for null, as in the tables before it. */
static const any_function old_label_exported[] = {
    (any_function)velmo_exectl_get,
    (any_function)velmo_exectl_set,
    (any_function)velmo_exectl_multi_set,
    (any_function)velmo_protect_set,
    (any_function)velmo_protect_set_sm,
    (any_function)velmo_protect_set_for_dir_sm,
    (any_function)velmo_protect_multi_set,
    (any_function)velmo_check_pkg_sign,
    (any_function)velmo_check_custom_pkg_sign,
    (any_function)velmo_notify_pkg_sign,
};

/* Tests the label interface from three sides and returns the number of failures: the declared
   functions have addresses, the helper names cannot be found, and the two protect_set names are
   one function. No test ends the function early, so one failure does not hide the next. */
static int check_old_label_names(void)
{
    static const char *const internal_names[] = {
        "velmo_protect_set_internal", "velmo_protect_set_for_dir_internal", "strip_data_prefix",
        "add_data_prefix", "velmo_old_absolute_path",
    };
    int failures = 0;
    /* An ordinary missing function already stops the link or the start of the program, before this
       loop is reached. A null entry can remain for a reference declared weak, which links without
       a definition. */
    for (size_t i = 0; i < sizeof(old_label_exported) / sizeof(old_label_exported[0]); i++) {
        if (!old_label_exported[i]) {
            printf("old label function %zu is missing\n", i);
            failures++;
        }
    }
    /* Here a found symbol is the failure. The lookup covers the whole process, so a helper
       exported by another loaded library would be reported too. Three of the names also appear in
       old_internal, so if one of those leaks it counts twice, which does not alter the exit
       status. */
    for (size_t i = 0; i < sizeof(internal_names) / sizeof(internal_names[0]); i++) {
        if (dlsym(RTLD_DEFAULT, internal_names[i])) {
            printf("%s is exported\n", internal_names[i]);
            failures++;
        }
    }
    /* Compares the addresses taken at link time instead of looking up strings, which is possible
       because both names are declared. The casts give both sides one type, so the comparison
       compiles whatever the two signatures are. */
    if ((any_function)velmo_protect_set_sm != (any_function)velmo_protect_set) {
        printf("velmo_protect_set_sm is not velmo_protect_set\n");
        failures++;
    }
    return failures;
}

/* Adds up the failures of every group before deciding, so a single run prints all of them. The
   groups do not depend on each other: they read constant tables and look up symbols, and leave
   nothing behind that a later one uses. */
int main(void)
{
    int failures = check_old_label_names();
    failures += whlist_checks();
    /* The message has a position and not a name, because the table holds addresses only. It counts
       from zero: 3 stands for remove_kmod_from_kmod_protect, the fourth entry. */
    for (size_t i = 0; i < sizeof(old_exported) / sizeof(old_exported[0]); i++) {
        if (!old_exported[i]) {
            printf("old exported function %zu is missing\n", i);
            failures++;
        }
    }
    /* The opposite test to the loop before it: NULL from dlsym is the good result, and an address
       means that a caller could bind to a helper. */
    for (size_t i = 0; i < sizeof(old_internal) / sizeof(old_internal[0]); i++) {
        if (dlsym(RTLD_DEFAULT, old_internal[i])) {
            printf("%s is exported\n", old_internal[i]);
            failures++;
        }
    }
    /* Comes after the loop over old_exported, but does not rely on it, since it makes its own
       lookups and treats an absent name as a failure. */
    failures += old_aliases_share_code();
    /* Positions count from zero here too, so a report of 4 means velmo_check_net_protocol. The
       bound is computed from the array, so a new entry is covered without changing the loop. */
    for (size_t i = 0; i < sizeof(exported) / sizeof(exported[0]); i++) {
        if (!exported[i]) {
            printf("exported function %zu is missing\n", i);
            failures++;
        }
    }
    /* A misspelt or renamed entry in this list would pass unnoticed, because a name that does not
       exist is also not found. When a helper is renamed in the library, its string has to be
       changed here as well. */
    for (size_t i = 0; i < sizeof(internal) / sizeof(internal[0]); i++) {
        if (dlsym(RTLD_DEFAULT, internal[i])) {
            printf("%s is exported\n", internal[i]);
            failures++;
        }
    }
    /* The count is reduced to 0 or 1 because the system keeps just the low 8 bits of an exit
       status: 256 failures returned directly would look like success. */
    return failures ? 1 : 0;
}

/* The older interface's whitelist label lists. */
#include <stdint.h>
#include <velmo/deprecated/libvelmo.h>
#include <velmo/deprecated/velmo_whlist.h>

/* Repeats two assertions made further up. That is allowed, since a static assertion declares
   nothing, and it keeps this section complete by itself. */
_Static_assert(sizeof(velmo_mark_record) == 4128, "velmo_mark_record size");
_Static_assert(offsetof(velmo_mark_record, label) == 4096, "mark label");
/* Plain numbers, where velmo_exec_whitelist is described through sizeof(char *), so these describe
   a single layout, the 64-bit one. They do not adapt to a different pointer width. */
_Static_assert(sizeof(velmo_whlist_object) == 48, "velmo_whlist_object size");
_Static_assert(offsetof(velmo_whlist_object, hash) == 8, "whlist hash");
_Static_assert(offsetof(velmo_whlist_object, type) == 16, "whlist type");
_Static_assert(offsetof(velmo_whlist_object, dtype) == 20, "whlist dtype");
_Static_assert(offsetof(velmo_whlist_object, reserved) == 24, "whlist reserved");
/* Eight bytes separate the status from next at 40. If the status is a 4-byte int, as in
   velmo_exec_whitelist, the other 4 are padding that brings next to a multiple of 8, and 40 + 8 =
   48 is the whole record. */
_Static_assert(offsetof(velmo_whlist_object, status) == 32, "whlist status");
_Static_assert(offsetof(velmo_whlist_object, next) == 40, "whlist next");
/* The shorter list record follows the same pattern: 8 bytes before the status, 8 from there to
   next, and 8 for next itself, 24 in all. The link field is at 16 here and at 40 in the other
   record, so the two kinds of list cannot be walked with the same code. */
_Static_assert(sizeof(velmo_kmod_whlist_object) == 24, "velmo_kmod_whlist_object size");
_Static_assert(offsetof(velmo_kmod_whlist_object, status) == 8, "kmod whlist status");
_Static_assert(offsetof(velmo_kmod_whlist_object, next) == 16, "kmod whlist next");

/* Tests the whitelist names in two ways at once, as linked addresses and as strings given to
   dlsym, then makes sure the helpers cannot be found. Returns the number of failures for main to
   add. The tables are local because nothing else uses them. */
static int whlist_checks(void)
{
    /* Must stay in the same order as linked below, because one index is used for both. Position
       17, for example, is velmo_whlist_load in either table. With the order broken, a message
       could name the wrong function. */
    static const char *const names[] = {
        "velmo_whlist_add", "velmo_whlist_add_sm", "velmo_whlist_delete", "velmo_whlist_delete_sm",
        "velmo_whlist_update", "velmo_whlist_exectl_add", "velmo_whlist_exectl_update",
        "velmo_whlist_exectl_remove", "velmo_whlist_add_by_package", "velmo_whlist_delete_by_package",
        "velmo_whlist_add_by_dir", "velmo_whlist_add_by_dir_sm", "velmo_whlist_delete_by_dir",
        "velmo_whlist_delete_by_dir_sm", "velmo_exectl_ldd_set", "velmo_whlist_ldd_add",
        "velmo_whlist_update_rmmodpro_sm", "velmo_whlist_load", "velmo_whlist_load_sm",
        "velmo_whlist_objects_free", "velmo_kmod_whlist_load", "velmo_kmod_whlist_load_sm",
        "velmo_kmod_whlist_objects_free", "velmo_bgset_set", "velmo_bgset_unset", "velmo_udeblist_create",
        "velmo_udeblist_add_sm", "velmo_udeblist_del", "velmo_udeblist_clear",
        "velmo_udeblist_set_root_distinguish_sm", "run_command",
    };
    /* These are given as strings only and have no counterpart in linked, since naming a hidden
       function in code would make the link fail. */
    static const char *const inside[] = {
        "get_mark_label", "get_package_mark_list", "get_dir_mark_list", "velmo_whlist_get_ldd_list",
        "velmo_whlist_single_set", "velmo_whlist_load_internal", "velmo_kmod_whlist_load_internal",
        "create_object_list_entry_1", "create_kmod_object_list_entry", "velmo_child_run",
    };
    /* Linked by name as an old program does, and found by name. */
    static const any_function linked[] = {
        (any_function)velmo_whlist_add, (any_function)velmo_whlist_add_sm, (any_function)velmo_whlist_delete,
        (any_function)velmo_whlist_delete_sm, (any_function)velmo_whlist_update,
        (any_function)velmo_whlist_exectl_add, (any_function)velmo_whlist_exectl_update,
        (any_function)velmo_whlist_exectl_remove, (any_function)velmo_whlist_add_by_package,
        (any_function)velmo_whlist_delete_by_package, (any_function)velmo_whlist_add_by_dir,
        (any_function)velmo_whlist_add_by_dir_sm, (any_function)velmo_whlist_delete_by_dir,
        (any_function)velmo_whlist_delete_by_dir_sm, (any_function)velmo_exectl_ldd_set,
        (any_function)velmo_whlist_ldd_add, (any_function)velmo_whlist_update_rmmodpro_sm,
        (any_function)velmo_whlist_load, (any_function)velmo_whlist_load_sm,
        (any_function)velmo_whlist_objects_free, (any_function)velmo_kmod_whlist_load,
        (any_function)velmo_kmod_whlist_load_sm, (any_function)velmo_kmod_whlist_objects_free,
        (any_function)velmo_bgset_set, (any_function)velmo_bgset_unset, (any_function)velmo_udeblist_create,
        (any_function)velmo_udeblist_add_sm, (any_function)velmo_udeblist_del, (any_function)velmo_udeblist_clear,
        (any_function)velmo_udeblist_set_root_distinguish_sm, (any_function)run_command,
    };
    /* The loop takes its bound from names but also indexes linked, so a shorter linked would be
       read past its end. Fixing both at 31 turns a name added to just one table into a compile
       error. When adding a function, extend both tables and change both numbers. */
    _Static_assert(sizeof(names) / sizeof(names[0]) == 31, "31 names");
    _Static_assert(sizeof(linked) / sizeof(linked[0]) == 31, "31 linked names");
    int failures = 0;
    for (size_t i = 0; i < sizeof(names) / sizeof(names[0]); i++) {
        /* Either half failing counts once for the name. The string lookup adds something the
           address does not show: the name can be found at run time by a program that was not
           linked against it. */
        if (!linked[i] || !dlsym(RTLD_DEFAULT, names[i])) {
            printf("%s is not exported\n", names[i]);
            failures++;
        }
    }
    /* As in main, an address is the failure here. The names differ from those in the earlier
       lists, so no helper is reported by both. */
    for (size_t i = 0; i < sizeof(inside) / sizeof(inside[0]); i++) {
        if (dlsym(RTLD_DEFAULT, inside[i])) {
            printf("%s is exported\n", inside[i]);
            failures++;
        }
    }
    return failures;
}
