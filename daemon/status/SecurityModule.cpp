/*
 * Reports and switches kernel and system security features through one set of virtual operations.
 * createSecurityModule hands out one long-lived object per module number, so a saved status, a
 * password option or an error text stays on that object until it is overwritten. Live status comes
 * from kernel files, systemctl or VelmoStatusModel, while the status meant for the next start
 * comes from the configuration or the kernel command line. Switching mostly prepares the next
 * start by writing files or enabling services. For the three-administrator mode, update_status,
 * the password options and check_system_config belong before do_enable, which relies on all of
 * them.
 */
#include "SecurityModule.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "SafeFileWriter.h"
#include "SecurityModuleCommon.h"
#include "SecurityModuleConfig.h"
#include "VelmoStatusModel.h"

// A const object at namespace scope is private to its source file by default. The extern
// declarations in the header give these names external linkage, so the header has to stay included
// above them.
const char *const kSelinuxEnforceFile = "/sys/fs/selinux/enforce";
const char *const kSelinuxPendingFile = "/etc/selinux/.reset_selinux_config";
const char *const kSelinuxRelabelFile = "/.autorelabel";
const char *const kApparmorEnabledFile = "/sys/module/apparmor/parameters/enabled";
const char *const kAuditWantsLink = "/etc/systemd/system/multi-user.target.wants/auditd.service";
const char *const kFirewallConfFile = "/etc/tarun-firewall/tarun-firewall.conf";
const char *const kPkgsignLibrary = "libtarun_signtool.so";
const char *const kAdm3StatusFlagFile = "/etc/velmo/tmp/.3adm_status";

namespace {

const char *const kOff = "关闭";
const char *const kOn = "启用";
const char *const kEnforcing = "启用(Enforcing)";
const char *const kPermissive = "启用(Permissive)";

// The keys are the two values onOff() returns. Any other result, such as -800 or the base class's
// 5, has no entry and is named "未知".
const std::map<int, std::string> kOnOffNames = {{0, kOff}, {2, kOn}};

// lstat looks at the link itself, so a symbolic link counts as present even when its target is
// gone. That suits kAuditWantsLink, where the link is the mark being looked for.
bool pathExists(const char *path)
{
    struct stat st;
    return lstat(path, &st) == 0;
}

// First character of the file's first line, 0 when it cannot be read.
char firstCharOf(const char *path)
{
    std::string line;
    return getFileFirstLine(path, line) && !line.empty() ? line[0] : '\0';
}

// 2 when the word for the next start is "<key>1".
bool nextBootWordIsOn(const std::string &key)
{
    std::string word;
    // With the key "audit=", the word "audit=1" ends in "=1" and counts as on, while "audit=0" and
    // "audit=11" do not. The size test comes first because size() - 2 would wrap around for a
    // shorter word.
    return getNextBootKernelWord(key, word) && word.size() >= 2 && word.compare(word.size() - 2, 2, "=1") == 0;
}

int onOff(bool on)
{
    return on ? 2 : 0;
}

// Velmo's answer mapped to its status values (2, 4, else 0).
int velmoStatusOf(int answer)
{
    // An answer outside 2 and 4, a negative one included, becomes 0, so callers see it as switched
    // off and not as an error.
    return answer == 2 || answer == 4 ? answer : 0;
}

// Runs a switching command; on failure the module keeps `failure` as its
// reason and the answer is `code`.
int runSwitchCommand(SecurityModuleBase &module, const char *command, const char *failure, int code)
{
    std::string cmd = command;
    if (executeCmd(cmd))
        return 0;
    // error_text is written on failure alone. After a success it may still hold an older reason,
    // so callers must go by the returned code.
    module.error_text = failure;
    return code;
}

std::string selinuxPolicyLine()
{
    // The line carries its own newline because callers append it directly to a mode line or write
    // it as the whole file.
    return "SELINUXTYPE=" + selinuxPolicyName(SecurityModuleConfig::instance()->getSelinuxPolicyType()) + "\n";
}

std::vector<std::string> selinuxPackages()
{
    std::vector<std::string> packages = {"libselinux", "policycoreutils", "chpolicy", "libsemanage"};
    // This runs while the SELinux module is being constructed. The package list therefore reflects
    // the policy type configured at that moment and does not follow a later change.
    const int type = SecurityModuleConfig::instance()->getSelinuxPolicyType();
    if (type == SELINUX_POLICY_TARGETED)
        packages.push_back("selinux-policy-targeted");
    else if (type == SELINUX_POLICY_ZOMCS)
        packages.push_back("selinux-policy-zomcs");
    return packages;
}

} // namespace

// ---- base -----------------------------------------------------------------

SecurityModuleBase::SecurityModuleBase(std::string moduleName, std::string displayText, std::string kernelSymbol,
                                       std::vector<std::string> dependPackages,
                                       std::vector<std::string> dependFiles, std::map<int, std::string> statusNames)
    : module_name(std::move(moduleName))
    , display_text(std::move(displayText))
    , kernel_symbol(std::move(kernelSymbol))
    , depend_packages(std::move(dependPackages))
    , depend_files(std::move(dependFiles))
    , status_names(std::move(statusNames))
{
}

SecurityModuleBase::~SecurityModuleBase() = default;

void SecurityModuleBase::set_error(const char *format, ...)
{
    // The text is formatted into a local buffer first, so an argument may point into error_text
    // itself: the old text is replaced after formatting is done.
    char buffer[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    error_text = buffer;
}

int SecurityModuleBase::check_kernel_config()
{
    FILE *file = fopen("/proc/kallsyms", "re");
    if (file == nullptr) {
        set_error("\nError while getting kernel configuration information: %s\n", module_name.c_str());
        return -800;
    }
    char chunk[256];
    bool found = false;
    while (fgets(chunk, sizeof(chunk), file) != nullptr) {
        // This is a substring test, and an empty symbol is found in any line. Modules built with
        // "" (audit, firewall) therefore pass as soon as one line can be read.
        if (strstr(chunk, kernel_symbol.c_str()) != nullptr) {
            found = true;
            break;
        }
    }
    fclose(file);
    if (found)
        return 0;
    set_error("\n%s: Current kernel does not support\n", module_name.c_str());
    return -800;
}

int SecurityModuleBase::check_depend_files()
{
    // The first missing path ends the check and is the one named in error_text. Modules with an
    // empty list pass at once.
    for (const std::string &path : depend_files) {
        if (access(path.c_str(), F_OK) != 0) {
            set_error("file %s no exist!\n", path.c_str());
            return -800;
        }
    }
    return 0;
}

int SecurityModuleBase::check_depend_packages()
{
    for (const std::string &package : depend_packages) {
        std::string cmd = "rpm -qa | grep " + package;
        if (!executeCmd(cmd)) {
            set_error("Check for security module dependency package [%s] errors: Can not rpm -qa\n",
                      package.c_str());
            return -800;
        }
    }
    return 0;
}

// Answers from a set the caller has already gathered, by exact name and without running a command
// per package, which makes it the cheaper choice when several modules are checked in a row.
int SecurityModuleBase::check_installed_packages(const std::set<std::string> &installed)
{
    for (const std::string &package : depend_packages) {
        if (installed.count(package) == 0)
            return -800;
    }
    return 0;
}

// Modules without passwords accept both options and ignore them, so a caller can set them on any
// module without knowing its class.
void SecurityModuleBase::set_skip_password(int) {}
void SecurityModuleBase::set_auto_password(int) {}

std::string SecurityModuleBase::get_status_name(int status)
{
    const auto it = status_names.find(status);
    return it == status_names.end() ? std::string("未知") : it->second;
}

// 5 is the answer of a module that does not override the query. No status_names map in this code
// has that key, so it is shown as "未知".
int SecurityModuleBase::getstatus() { return 5; }
int SecurityModuleBase::getconfstatus() { return 5; }
void SecurityModuleBase::update_status() {}
// Box, AppArmor, audit and firewall keep no snapshot: update_status does nothing for them and this
// stays 5 whatever their live status is.
int SecurityModuleBase::get_saved_status() { return 5; }
int SecurityModuleBase::check_system_config(int) { return 0; }
int SecurityModuleBase::reserved1() { return 0; }
int SecurityModuleBase::reserved2() { return 0; }
int SecurityModuleBase::reserved3() { return 0; }
int SecurityModuleBase::reserved4() { return 0; }
// Success without any action is the default, so a module such as Box, which has no switching step
// of its own, can go through the same sequence as the others.
int SecurityModuleBase::do_enable() { return 0; }
int SecurityModuleBase::do_disable() { return 0; }
int SecurityModuleBase::apply_config() { return 0; }

// ---- velmo ------------------------------------------------------------------

SecurityModuleVelmo::SecurityModuleVelmo()
    : SecurityModuleBase("velmo", "Velmo", "nolt_init", {"velmo-utils", "velmo-daemon"}, {},
                         {{0, kOff}, {2, kEnforcing}, {4, kPermissive}})
{
}

int SecurityModuleVelmo::getstatus()
{
    return velmoStatusOf(VelmoStatusModel::instance()->getVelmoStatus());
}

int SecurityModuleVelmo::getconfstatus()
{
    return velmoStatusOf(VelmoStatusModel::instance()->getVelmoConfigStatus());
}

void SecurityModuleVelmo::update_status()
{
    // Takes a snapshot that get_saved_status returns unchanged until the next call, so a caller
    // can compare the state before and after a switch.
    saved_status = getstatus();
}

int SecurityModuleVelmo::get_saved_status()
{
    return saved_status;
}

// Velmo is switched through the configuration.
int SecurityModuleVelmo::do_enable() { return 0; }
int SecurityModuleVelmo::do_disable() { return 0; }

// ---- SELinux ----------------------------------------------------------------

SecurityModuleSelinux::SecurityModuleSelinux()
    : SecurityModuleBase("selinux", "SELinux", "selinux_init", selinuxPackages(), {"/usr/sbin/restorecon"},
                         {{0, kOff}, {1, kEnforcing}, {4, kPermissive}})
{
}

int SecurityModuleSelinux::getstatus()
{
    std::string line;
    // Without a readable enforce file SELinux is taken as off. A first character of '0' means
    // permissive and gives 4; anything else gives 1. Enforcing is 1 here but 2 for velmo, so the
    // numbers must not be compared across modules.
    if (!getFileFirstLine(kSelinuxEnforceFile, line) || line.empty())
        return 0;
    return line[0] == '0' ? 4 : 1;
}

int SecurityModuleSelinux::getconfstatus()
{
    // This is the configured value, not the content of the pending file, so it can differ from
    // what do_enable last wrote.
    return SecurityModuleConfig::instance()->getModuleConfigStatus(SECURITY_MODULE_SELINUX);
}

void SecurityModuleSelinux::update_status()
{
    saved_status = getstatus();
}

int SecurityModuleSelinux::get_saved_status()
{
    return saved_status;
}

namespace {

// Replaces the pending file with `content`; the old file stays whole on failure.
bool writePendingFile(const std::string &content)
{
    return SafeFileWriter::writeFile(kSelinuxPendingFile, content, nullptr, 0644);
}

} // namespace

int SecurityModuleSelinux::do_enable()
{
    // Only a configured 4 selects permissive. Any other value, 0 included, is written as
    // enforcing, so the configuration has to hold the wanted mode before this is called.
    const char *mode = SecurityModuleConfig::instance()->getModuleConfigStatus(SECURITY_MODULE_SELINUX) == 4
        ? "SELINUX=permissive\n"
        : "SELINUX=enforcing\n";
    // The mode is written before the marker is created, so a failed write does not request a
    // relabel. If the marker fails afterwards, the new pending file stays in place.
    if (!writePendingFile(mode + selinuxPolicyLine())) {
        error_text = std::string("Open") + kSelinuxPendingFile + "file error";
        return -800;
    }
    if (!create_file(kSelinuxRelabelFile)) {
        error_text = std::string("Create selinux relabel file error ") + kSelinuxRelabelFile;
        return -800;
    }
    return 0;
}

int SecurityModuleSelinux::do_disable()
{
    // The order is the reverse of do_enable: the relabel request is withdrawn first, and if that
    // fails the pending file still holds its former content.
    if (!remove_file(kSelinuxRelabelFile)) {
        error_text = std::string("Delete selinux relabel file error ") + kSelinuxRelabelFile;
        return -800;
    }
    if (!writePendingFile("SELINUX=disabled\n" + selinuxPolicyLine())) {
        error_text = std::string("Open ") + kSelinuxPendingFile + "file error";
        return -800;
    }
    return 0;
}

int SecurityModuleSelinux::apply_config()
{
    // Stays empty when there is no pending file, it cannot be opened or it does not start with a
    // mode line. The result is then a file with the policy line alone.
    std::string kept;
    if (pathExists(kSelinuxPendingFile)) {
        FILE *file = fopen(kSelinuxPendingFile, "re");
        if (file != nullptr) {
            char line[64];
            // The '=' in the prefix matters: "SELINUX=permissive" is kept, but "SELINUXTYPE=..."
            // differs at the eighth character and is not taken for a mode. That second case arises
            // when an earlier apply_config wrote the policy line alone.
            if (fgets(line, sizeof(line), file) != nullptr && strncmp(line, "SELINUX=", 8) == 0) {
                kept = line;
                // A mode line cut at 63 characters still ends its line.
                if (kept.back() != '\n')
                    kept += '\n';
            }
            fclose(file);
        }
    }
    // Only the mode line survives; whatever else the file held is replaced. A pending
    // "SELINUX=permissive" ends up followed by the policy type now configured.
    if (!writePendingFile(kept + selinuxPolicyLine())) {
        error_text = std::string("Open") + kSelinuxPendingFile + "file error";
        return -800;
    }
    if (!create_file(kSelinuxRelabelFile)) {
        error_text = std::string("Create selinux relabel file error ") + kSelinuxRelabelFile;
        return -800;
    }
    return 0;
}

// ---- three-administrator mode ---------------------------------------------

SecurityModuleAdmin3::SecurityModuleAdmin3()
    : SecurityModuleBase("3adm", "3Adm", "nolt_init", {"velmo-utils", "audit", "shadow", "util-linux", "passwd"},
                         {}, kOnOffNames)
{
}

void SecurityModuleAdmin3::set_skip_password(int skip)
{
    // The option stays on the shared object after do_enable has run, so a caller that once skipped
    // the passwords has to set it back before a run that needs them.
    skip_password = skip != 0;
}

void SecurityModuleAdmin3::set_auto_password(int autoPassword)
{
    auto_password = autoPassword != 0;
}

int SecurityModuleAdmin3::getstatus()
{
    // The 4 is the number VelmoStatusModel is asked for. It is unrelated to SecurityModuleType,
    // where this mode is 2 and 4 is AppArmor.
    return onOff(VelmoStatusModel::instance()->getSubModuleStatus(4) == 1);
}

int SecurityModuleAdmin3::getconfstatus()
{
    return onOff(VelmoStatusModel::instance()->getSubModuleConfigStatus(4) == 1);
}

void SecurityModuleAdmin3::update_status()
{
    saved_status = getstatus();
}

int SecurityModuleAdmin3::get_saved_status()
{
    return saved_status;
}

int SecurityModuleAdmin3::check_system_config(int enable)
{
    if (enable == 0)
        return 0;
    // This is more than a test: check_system_3adm creates missing groups, accounts and homes.
    // do_enable sets passwords and shells on those accounts, so it needs this to have succeeded
    // first.
    return check_system_3adm(error_text) ? 0 : -800;
}

int SecurityModuleAdmin3::do_enable()
{
    std::string error;
    // Passwords are set when the mode was not already on at the last update_status. Without such a
    // call saved_status is still 0 and this block runs. Each failure returns at once, and
    // passwords set before it remain changed.
    if (saved_status != 2 && !skip_password) {
        if (!enable_user("root", auto_password, error)) {
            error_text = "Unable to enable root account: " + error;
            return -800;
        }
        // The database's directory is root's alone (0700): secadm's entry on
        // the file needs one on the directory to reach it.
        std::string acl = "setfacl -m u:secadm:rw /etc/velmo/db/velmo.db 1>/dev/null 2>/dev/null";
        // The results of both setfacl commands are not looked at, so a failure here does not stop
        // the switch.
        executeCmd(acl);
        std::string dirAcl = "setfacl -m u:secadm:x /etc/velmo/db 1>/dev/null 2>/dev/null";
        executeCmd(dirAcl);
        if (!enable_user("secadm", auto_password, error)) {
            error_text = "Unable to enable secadm account: " + error;
            return -800;
        }
        if (!enable_user("auditadm", auto_password, error)) {
            error_text = "Unable to enable auditadm account: " + error;
            return -800;
        }
    }
    printToClient("usermod user secadm ...... ");
    // The unlock and login shell steps also run when the passwords were skipped, so enabling again
    // restores both accounts if they were locked or given another shell.
    if (runSwitchCommand(*this, "usermod -U -s /bin/bash secadm 1>/dev/null 2>/dev/null",
                         "set secadm account login shell error", -800) != 0)
        return -800;
    printToClient("usermod user auditadm ...... ");
    if (runSwitchCommand(*this, "usermod -U -s /bin/bash auditadm 1>/dev/null 2>/dev/null",
                         "set auditadm account login shell error", -800) != 0)
        return -800;
    printToClient("Creating 3adm_status flag file ...... ");
    if (runSwitchCommand(*this, "mkdir -p /etc/velmo/tmp/ ; echo 1 > /etc/velmo/tmp/.3adm_status 2>/dev/null",
                         "create 3adm_status flag file error", -800) != 0)
        return -800;
    // An existing entry of any kind is accepted as it is, which lets do_enable be repeated; link()
    // would otherwise fail with EEXIST.
    if (pathExists(kAdm3PolkitInstalledFile))
        return 0;
    // A hard link gives one file two names, so an edit made in place shows under both. It also
    // requires both directories to be on the same file system; otherwise link() fails with EXDEV
    // and the switch is reported as failed.
    if (link(kAdm3PolkitSourceFile, kAdm3PolkitInstalledFile) != 0) {
        error_text = std::string("update Polkit configuration error: ") + strerror(errno);
        return -800;
    }
    return 0;
}

int SecurityModuleAdmin3::do_disable()
{
    // The flag file's content is what "echo 0" writes.
    if (mkdir("/etc/velmo", 0755) != 0 && errno != EEXIST) {
        error_text = "create 3adm_status flag file error";
        return -800;
    }
    if ((mkdir("/etc/velmo/tmp", 0755) != 0 && errno != EEXIST) ||
        !SafeFileWriter::writeFile(kAdm3StatusFlagFile, std::string("0\n"), nullptr, 0644)) {
        error_text = "create 3adm_status flag file error";
        return -800;
    }
    return 0;
}

// ---- box ----------------------------------------------------------------------

SecurityModuleBox::SecurityModuleBox()
    : SecurityModuleBase("box", "Box", "nolt_init", {}, {}, kOnOffNames)
{
}

int SecurityModuleBox::getstatus()
{
    // As with the three-administrator mode, 10 is VelmoStatusModel's number for this part, not
    // SECURITY_MODULE_BOX, which is 3.
    return onOff(VelmoStatusModel::instance()->getSubModuleStatus(10) == 1);
}

int SecurityModuleBox::getconfstatus()
{
    return onOff(VelmoStatusModel::instance()->getSubModuleConfigStatus(10) == 1);
}

// ---- AppArmor -----------------------------------------------------------------

SecurityModuleApparmor::SecurityModuleApparmor()
    : SecurityModuleBase("apparmor", "Apparmor", "apparmor_init", {"apparmor"}, {}, kOnOffNames)
{
}

int SecurityModuleApparmor::getstatus()
{
    // The kernel prints this boolean parameter as 'Y' or 'N'. An unreadable or empty file gives
    // '\0' and so counts as off.
    return onOff(firstCharOf(kApparmorEnabledFile) == 'Y');
}

int SecurityModuleApparmor::getconfstatus()
{
    return onOff(nextBootWordIsOn("apparmor="));
}

int SecurityModuleApparmor::do_enable()
{
    // This enables the service unit and nothing else. getconfstatus reads the "apparmor=" kernel
    // word, so its answer does not follow from this step.
    return runSwitchCommand(*this, "systemctl enable apparmor.service 1>/dev/null 2>/dev/null",
                            "systemctl enable apparmor.service failed", -800);
}

int SecurityModuleApparmor::do_disable()
{
    return runSwitchCommand(*this, "systemctl disable apparmor.service 1>/dev/null 2>/dev/null",
                            "systemctl disable apparmor.service failed", -800);
}

// ---- audit --------------------------------------------------------------------

SecurityModuleAudit::SecurityModuleAudit()
    : SecurityModuleBase("audit", "audit", "", {"audit"}, {}, kOnOffNames)
{
}

int SecurityModuleAudit::getstatus()
{
    std::string cmd = "systemctl status auditd.service";
    std::string output;
    if (!executeCmd(cmd, output)) {
        error_text = "systemctl status auditd.service failed";
        return -800;
    }
    // The whole phrase is required, so a unit shown as "active (exited)" gives 0.
    return onOff(output.find("Active: active (running)") != std::string::npos);
}

int SecurityModuleAudit::getconfstatus()
{
    // Both halves are needed: the kernel word turns auditing on at boot and the wants link starts
    // the daemon. With "audit=1" but no link the answer is 0.
    return onOff(nextBootWordIsOn("audit=") && pathExists(kAuditWantsLink));
}

int SecurityModuleAudit::do_enable()
{
    return runSwitchCommand(*this, "systemctl enable auditd.service",
                            "systemctl enable auditd.service failed", -800);
}

int SecurityModuleAudit::do_disable()
{
    return runSwitchCommand(*this, "systemctl disable auditd.service",
                            "systemctl disable auditd.service failed", -800);
}

// ---- firewall (never created) -------------------------------------------------

SecurityModuleFirewall::SecurityModuleFirewall()
    : SecurityModuleBase("firewall", "Firewall", "", {"iptables"}, {}, kOnOffNames)
{
}

int SecurityModuleFirewall::getstatus()
{
    std::string line;
    if (!getFileLine(kFirewallConfFile, {"^Mode="}, line))
        return 0;
    // The order of the tests decides when a line contains more than one of the words: "all" wins
    // over "off", and "off" over the two zone names. "Mode=public" gives 2, and a line with none
    // of the words gives 0.
    if (line.find("all") != std::string::npos)
        return 2;
    if (line.find("off") != std::string::npos)
        return 0;
    return onOff(line.find("public") != std::string::npos || line.find("private") != std::string::npos);
}

int SecurityModuleFirewall::getconfstatus()
{
    // The mode in the configuration file is the one source for both questions, so live and
    // configured status cannot differ here.
    return getstatus();
}

int SecurityModuleFirewall::do_enable()
{
    return runSwitchCommand(*this, "tarun-firewall -s on > /dev/null;echo $?",
                            "set firewall on failed", -802);
}

int SecurityModuleFirewall::do_disable()
{
    return runSwitchCommand(*this, "tarun-firewall -s off > /dev/null;echo $?",
                            "set firewall off failed", -802);
}

// ---- factory ------------------------------------------------------------------

SecurityModuleBase *createSecurityModule(int module)
{
    // Each object is a function-local static: it is constructed on the first request for its
    // number, which is when the SELinux module reads the configuration, and lives until the
    // program ends. Callers share it and must not delete it.
    switch (module) {
    case SECURITY_MODULE_VELMO: {
        static SecurityModuleVelmo velmo;
        return &velmo;
    }
    case SECURITY_MODULE_SELINUX: {
        static SecurityModuleSelinux selinux;
        return &selinux;
    }
    case SECURITY_MODULE_3ADM: {
        static SecurityModuleAdmin3 admin3;
        return &admin3;
    }
    case SECURITY_MODULE_BOX: {
        static SecurityModuleBox box;
        return &box;
    }
    case SECURITY_MODULE_APPARMOR: {
        static SecurityModuleApparmor apparmor;
        return &apparmor;
    }
    case SECURITY_MODULE_AUDIT: {
        static SecurityModuleAudit audit;
        return &audit;
    }
    default:
        // Numbers without a case, 5 and 6 among them, end here, so callers have to test the
        // pointer before using it.
        return nullptr;
    }
}
