/* The public headers as a C program sees them: they compile as strict C
 * without GLib or C++, the record layouts are the exported ones, and the
 * library exports what the headers declare and nothing of its inside. */
#include <velmo/velmo_utils.h>

#include <dlfcn.h>
#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
#error "this test must be compiled as C"
#endif

_Static_assert(sizeof(int) == 4, "32-bit int fields");
_Static_assert(sizeof(velmo_exec_whitelist) == 3 * sizeof(char *) + 3 * sizeof(int) +
                   (sizeof(char *) == 8 ? 4 : 0),
               "velmo_exec_whitelist size");
_Static_assert(offsetof(velmo_exec_whitelist, fpath) == 0, "fpath");
_Static_assert(offsetof(velmo_exec_whitelist, hash) == sizeof(char *), "hash");
_Static_assert(offsetof(velmo_exec_whitelist, reserved) == 2 * sizeof(char *), "reserved");
_Static_assert(offsetof(velmo_exec_whitelist, ftype) == 3 * sizeof(char *), "ftype");
_Static_assert(offsetof(velmo_exec_whitelist, dtype) == 3 * sizeof(char *) + 4, "dtype");
_Static_assert(offsetof(velmo_exec_whitelist, status) == 3 * sizeof(char *) + 8, "status");

_Static_assert(sizeof(velmo_kmodbl_policy) == 4356, "velmo_kmodbl_policy size");
_Static_assert(offsetof(velmo_kmodbl_policy, path) == 0, "kmodbl path");
_Static_assert(offsetof(velmo_kmodbl_policy, name) == 4096, "kmodbl name");
_Static_assert(offsetof(velmo_kmodbl_policy, status) == 4352, "kmodbl status");
_Static_assert(sizeof(velmo_proc_policy) == 4100, "velmo_proc_policy size");
_Static_assert(offsetof(velmo_proc_policy, path) == 0, "proc path");
_Static_assert(offsetof(velmo_proc_policy, type) == 4096, "proc type");
_Static_assert(sizeof(velmo_except_data) == 2 * sizeof(char *) + sizeof(size_t), "velmo_except_data size");
_Static_assert(offsetof(velmo_except_data, resource) == 0, "except resource");
_Static_assert(offsetof(velmo_except_data, excepts) == sizeof(char *), "except excepts");
_Static_assert(offsetof(velmo_except_data, count) == 2 * sizeof(char *), "except count");

/* Every declared function, so the link fails for any that is not exported. */
typedef void (*any_function)(void);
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
};

int main(void)
{
    int failures = 0;
    for (size_t i = 0; i < sizeof(exported) / sizeof(exported[0]); i++) {
        if (!exported[i]) {
            printf("exported function %zu is missing\n", i);
            failures++;
        }
    }
    for (size_t i = 0; i < sizeof(internal) / sizeof(internal[0]); i++) {
        if (dlsym(RTLD_DEFAULT, internal[i])) {
            printf("%s is exported\n", internal[i]);
            failures++;
        }
    }
    return failures ? 1 : 0;
}
