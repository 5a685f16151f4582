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
    (any_function)velmo_pkgsign_auth_deb,
    (any_function)velmo_pkgsign_auth_moravel,
    (any_function)velmo_pkgsign_notify_deb,
};

/* Names inside the library that no caller may bind to. */
static const char *const internal[] = {
    "velmo_refuse", "velmo_text_ok", "velmo_text_list_ok", "velmo_text_field_value",
    "velmo_text_list_value", "velmo_call_reply", "velmo_call_scalar",
    "velmo_call_scalar_text", "velmo_call_scalar_text_list", "velmo_list_reply",
    "velmo_copy_text_field", "velmo_get_wheel_members", "velmo_is_wheel_member",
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
