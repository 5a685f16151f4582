// The security modules the status service reports and switches: the
// framework's own kernel protection (velmo), SELinux, the three-administrator
// mode (3adm), per-user boxes, AppArmor and audit, and two modules that
// nothing creates (firewall, package signatures).
//
// Every module is driven only through the virtual operations of
// SecurityModuleBase. Operations answer 0 on success and a negative result
// code on failure; a failing operation leaves its reason in error_text.
#ifndef VELMO_STATUS_SECURITY_MODULE_H
#define VELMO_STATUS_SECURITY_MODULE_H

#include <map>
#include <set>
#include <string>
#include <vector>

// Module numbers used on the bus and in the configuration.
enum SecurityModuleType {
    SECURITY_MODULE_VELMO = 0,
    SECURITY_MODULE_SELINUX = 1,
    SECURITY_MODULE_3ADM = 2,
    SECURITY_MODULE_BOX = 3,
    SECURITY_MODULE_APPARMOR = 4,
    SECURITY_MODULE_AUDIT = 7,
};

// Files the SELinux module and the configuration share.
extern const char *const kSelinuxEnforceFile;       // "/sys/fs/selinux/enforce"
extern const char *const kSelinuxPendingFile;       // "/etc/selinux/.reset_selinux_config"
extern const char *const kSelinuxRelabelFile;       // "/.autorelabel"
extern const char *const kApparmorEnabledFile;      // "/sys/module/apparmor/parameters/enabled"
extern const char *const kAuditWantsLink;           // "/etc/systemd/system/multi-user.target.wants/auditd.service"
extern const char *const kFirewallConfFile;         // "/etc/tarun-firewall/tarun-firewall.conf"
extern const char *const kPkgsignLibrary;           // "libtarun_signtool.so"
extern const char *const kAdm3StatusFlagFile;       // "/etc/velmo/tmp/.3adm_status"

class SecurityModuleBase
{
public:
    SecurityModuleBase(std::string moduleName, std::string displayText, std::string kernelSymbol,
                       std::vector<std::string> dependPackages, std::vector<std::string> dependFiles,
                       std::map<int, std::string> statusNames);
    virtual ~SecurityModuleBase();

    // The kernel knows the module's symbol ("/proc/kallsyms").
    virtual int check_kernel_config();
    // Every file of depend_files exists.
    virtual int check_depend_files();
    // Every package of depend_packages is found by "rpm -qa | grep".
    virtual int check_depend_packages();
    // Every package of depend_packages is in `installed`; error_text stays.
    virtual int check_installed_packages(const std::set<std::string> &installed);
    virtual void set_skip_password(int skip);
    virtual void set_auto_password(int autoPassword);
    // The name of a status value, "未知" for a value without one.
    virtual std::string get_status_name(int status);
    virtual int getstatus();
    virtual int getconfstatus();
    virtual void update_status();
    virtual int get_saved_status();
    virtual int check_system_config(int enable);
    virtual int reserved1();
    virtual int reserved2();
    virtual int reserved3();
    virtual int reserved4();
    virtual int do_enable();
    virtual int do_disable();
    virtual int apply_config();

    // Formats the reason of a failure into error_text (at most 1023 bytes).
    void set_error(const char *format, ...) __attribute__((format(printf, 2, 3)));

    std::string error_text;
    std::string module_name;
    std::string display_text;
    std::string kernel_symbol;
    std::vector<std::string> depend_packages;
    std::vector<std::string> depend_files;
    std::map<int, std::string> status_names;
};

class SecurityModuleVelmo : public SecurityModuleBase
{
public:
    SecurityModuleVelmo();
    int getstatus() override;
    int getconfstatus() override;
    void update_status() override;
    int get_saved_status() override;
    int do_enable() override;
    int do_disable() override;

    int saved_status = 0;
};

class SecurityModuleSelinux : public SecurityModuleBase
{
public:
    SecurityModuleSelinux();
    int getstatus() override;
    int getconfstatus() override;
    void update_status() override;
    int get_saved_status() override;
    // Write the mode and policy meant for the next start into the pending
    // file and set the relabel marker.
    int do_enable() override;
    int do_disable() override;
    // Rewrites the policy line of a pending switch.
    int apply_config() override;

    int saved_status = 0;
};

class SecurityModuleAdmin3 : public SecurityModuleBase
{
public:
    SecurityModuleAdmin3();
    void set_skip_password(int skip) override;
    void set_auto_password(int autoPassword) override;
    int getstatus() override;
    int getconfstatus() override;
    void update_status() override;
    int get_saved_status() override;
    int check_system_config(int enable) override;
    int do_enable() override;
    // Marks the mode off in its flag file; accounts and groups stay.
    int do_disable() override;

    bool skip_password = false;
    bool auto_password = false;
    int saved_status = 0;
};

class SecurityModuleBox : public SecurityModuleBase
{
public:
    SecurityModuleBox();
    int getstatus() override;
    int getconfstatus() override;
};

class SecurityModuleApparmor : public SecurityModuleBase
{
public:
    SecurityModuleApparmor();
    int getstatus() override;
    int getconfstatus() override;
    int do_enable() override;
    int do_disable() override;
};

class SecurityModuleAudit : public SecurityModuleBase
{
public:
    SecurityModuleAudit();
    int getstatus() override;
    int getconfstatus() override;
    int do_enable() override;
    int do_disable() override;
};

class SecurityModuleFirewall : public SecurityModuleBase
{
public:
    SecurityModuleFirewall();
    int getstatus() override;
    int getconfstatus() override;
    int do_enable() override;
    int do_disable() override;
};

class SecurityModulePkgsign : public SecurityModuleBase
{
public:
    SecurityModulePkgsign();
    int getstatus() override;
    int getconfstatus() override;
    int do_enable() override;
    int do_disable() override;

private:
    int control(int mode, const char *operation);
};

// The one object of the module's class (0 to 4 and 7), built on the first
// request; null for any other number.
SecurityModuleBase *createSecurityModule(int module);

#endif
