// What the daemon knows of the security configuration for the next start:
// the configured status of each security module, the SELinux policy type and
// the GRUB line that lists the kernel security modules. It turns module
// statuses into a security level and keeps the three-administrator mode and
// the SELinux policy consistent with each other.
#ifndef VELMO_STATUS_SECURITY_MODULE_CONFIG_H
#define VELMO_STATUS_SECURITY_MODULE_CONFIG_H

#include <map>
#include <string>
#include <vector>

class VelmoStatusModel;

// 0 none, 1 default, 2 strict, 3 custom.
enum SecurityLevel { SECURITY_LEVEL_NONE = 0, SECURITY_LEVEL_DEFAULT = 1, SECURITY_LEVEL_STRICT = 2,
                     SECURITY_LEVEL_CUSTOM = 3 };

// 1 targeted, 2 zomcs, 3 zomls.
enum SelinuxPolicyType { SELINUX_POLICY_TARGETED = 1, SELINUX_POLICY_ZOMCS = 2, SELINUX_POLICY_ZOMLS = 3 };

// Who stores a configured status: the level switch, the module switch, or
// this class itself.
enum ConfigSource { CONFIG_SOURCE_SELF = 0, CONFIG_SOURCE_LEVEL = 1, CONFIG_SOURCE_MODULE = 2 };

class SecurityModuleConfig
{
public:
    static SecurityModuleConfig *instance();

    // Reloads the GRUB security line, the policy type and the configured
    // statuses of modules 0, 1, 4 and 2 from the system.
    void load();
    void loadGrubLsmLine();
    void loadSelinuxPolicyType();

    // Configured status of module 0 to 4 as found in the system; -800 for others.
    int getModuleVelmoConfStatus(int module);
    // True when the module has no LSM word or its word is in the GRUB line.
    bool isLsmConfigured(int module);
    // The stored configured status, 0 when none is stored.
    int getModuleConfigStatus(int module);
    // Stores a configured status, switching velmo, its sub-modules and the
    // 3adm sub-module through the status model on the way.
    bool setModuleConfigStatus(int source, int module, int status, int subModule, int subModuleStatus);

    SecurityLevel getSecurityLevel();
    SecurityLevel getConfigSecurityLevel();
    static SecurityLevel computeSecurityLevel(int velmo, int selinux, int admin3);

    int getSelinuxPolicyType() const { return selinux_policy_type; }
    void setSelinuxPolicyType(int type) { selinux_policy_type = type; }
    // The policy the kernel has loaded (from sestatus), 1 when unknown.
    int readLoadedSelinuxPolicy();

    int getVelmoSubModuleStatus(int module, int subModule);

    // 1 when the policy type was changed to follow the 3adm configuration, 0
    // when there was nothing to do.
    int syncSelinuxPolicy();
    // 0 when 3adm may stay as configured; 1 when it was configured off here;
    // -1 when that failed.
    int sync3AdmConfig();

    // Turns the configured statuses into the "security=", "lsm=", "apparmor="
    // and "audit=" boot words and writes them into "/etc/default/grub" and
    // every boot configuration. False with the GRUB functions' reason in
    // `error` when a file could not be read or written.
    bool saveToGrubCfg(std::string &error);

    // The velmo sub-modules switched with velmo itself, in order.
    static const std::vector<int> &velmoSubModules();

    std::string grub_security_line;
    int selinux_policy_type = SELINUX_POLICY_TARGETED;
    std::map<int, std::string> lsm_names;
    std::map<int, int> conf_status;
    bool sub_modules_changed = false;
    VelmoStatusModel *model = nullptr;

private:
    SecurityModuleConfig();
};

#endif
