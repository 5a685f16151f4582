// The status service's switches: the security level (interactive with its
// rollback, and silent), one security module, and the two questions whether
// a switch needs a reboot.
#include "VelmoStatusService.h"

#include <QMutexLocker>

#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "CallerContext.h"
#include "LevelgateClientCaller.h"
#include "SecurityModule.h"
#include "SecurityModuleCommon.h"
#include "SecurityModuleConfig.h"
#include "VelmoSystemUtils.h"
#include "velmo_unit_log.h"

// Switches the security level or a single module by storing the wanted statuses in
// SecurityModuleConfig, running the module objects' checks and their enabling or disabling, and
// then saving the startup configuration and the level file. A level is a fixed recipe shared by
// the interactive switch, which sends texts and rolls back on failure, and the silent one, which
// does neither. The three switches hold m_lock from start to end and begin with
// initSecurityModules(), which refreshes the saved statuses that the rollback reads. The two
// reboot questions take no lock and change no status themselves.
static const velmo_log_unit log_unit = { VELMO_LOG_SRC_DAEMON, "VelmoStatusService", "status/VelmoStatusService" };

namespace {

const char *const kRebootCommand = "/usr/sbin/reboot";
const char *const kStatusFlagZero = "echo 0 > /etc/velmo/tmp/.status";

// One configuration write of a level recipe.
struct ConfigWrite {
    int module;
    // The value for "on" depends on the module: SELinux takes 1, while velmo, 3adm and audit take
    // 2 in the recipes below. 0 is off for all four.
    int status;
    // Ends with a newline because it is printed to the tool as it stands; the silent switch cuts
    // that last character before logging.
    const char *failure;
};

// Each of the four modules has one write and stands in exactly one of the two lists. A status of 0
// in writes must match a place in disable, and any other status a place in enable, or the stored
// configuration and the switched modules would disagree. List order is the order of checking and
// switching.
struct LevelRecipe {
    ConfigWrite writes[4];
    std::vector<int> enable;
    std::vector<int> disable;
};

// The recipes are function statics, so the returned pointer stays valid for the life of the
// process. A level without a recipe, SECURITY_LEVEL_CUSTOM included, gives null, and callers must
// test for it before use.
const LevelRecipe *levelRecipe(int level)
{
    static const LevelRecipe strict = {{{SECURITY_MODULE_VELMO, 2, "Enable velmo failed\n"},
                                        {SECURITY_MODULE_SELINUX, 1, "Enable selinux failed\n"},
                                        {SECURITY_MODULE_3ADM, 2, "Enable 3Adm failed\n"},
                                        {SECURITY_MODULE_AUDIT, 2, "Enable audit failed\n"}},
                                       {SECURITY_MODULE_VELMO, SECURITY_MODULE_SELINUX, SECURITY_MODULE_3ADM,
                                        SECURITY_MODULE_AUDIT},
                                       {}};
    static const LevelRecipe standard = {{{SECURITY_MODULE_VELMO, 2, "Enable velmo failed\n"},
                                          {SECURITY_MODULE_SELINUX, 0, "Disable selinux failed\n"},
                                          {SECURITY_MODULE_3ADM, 0, "Disable 3Adm failed\n"},
                                          {SECURITY_MODULE_AUDIT, 2, "Enable audit failed\n"}},
                                         {SECURITY_MODULE_VELMO, SECURITY_MODULE_AUDIT},
                                         {SECURITY_MODULE_SELINUX, SECURITY_MODULE_3ADM}};
    static const LevelRecipe none = {{{SECURITY_MODULE_VELMO, 0, "Disable velmo failed\n"},
                                      {SECURITY_MODULE_SELINUX, 0, "Disable selinux failed\n"},
                                      {SECURITY_MODULE_3ADM, 0, "Disable 3Adm failed\n"},
                                      {SECURITY_MODULE_AUDIT, 0, "Disable audit failed\n"}},
                                     {},
                                     {SECURITY_MODULE_VELMO, SECURITY_MODULE_SELINUX, SECURITY_MODULE_3ADM,
                                      SECURITY_MODULE_AUDIT}};
    switch (level) {
    case SECURITY_LEVEL_STRICT:
        return &strict;
    case SECURITY_LEVEL_DEFAULT:
        return &standard;
    case SECURITY_LEVEL_NONE:
        return &none;
    default:
        return nullptr;
    }
}

// The pointers are borrowed and not deleted here. Settings such as set_auto_password() are made
// through an earlier createSecurityModule() call, so the switches depend on getting the same
// object again for the same number. Numbers are not checked for null, so pass just those that have
// a module object.
std::vector<SecurityModuleBase *> modulesOf(const std::vector<int> &numbers)
{
    std::vector<SecurityModuleBase *> modules;
    for (int number : numbers)
        modules.push_back(createSecurityModule(number));
    return modules;
}

// Texts to the switching tool, or none for the silent switch.
class Progress
{
public:
    explicit Progress(bool shown) : m_shown(shown) {}
    void say(const std::string &text) const
    {
        if (m_shown)
            printToClient(text);
    }
    // "OK", or "Failed" and the module's reason; the step's own result.
    int result(int ret, SecurityModuleBase *module) const
    {
        // Any non-zero result, a positive one too, is a failure and becomes -800. The reason is
        // taken from error_text straight after the step that set it. With a silent Progress
        // nothing is printed and the caller is left with just the code.
        if (ret == 0) {
            say("OK\n");
            return 0;
        }
        say("Failed\n");
        say(module->error_text + "\n");
        return -800;
    }

private:
    bool m_shown;
};

// The checks of every module to enable and to disable, then the enabling and
// the disabling, in list order; the first failure answers -800.
int switchModules(const std::vector<SecurityModuleBase *> &enable, const std::vector<SecurityModuleBase *> &disable,
                  const Progress &progress, const char *func)
{
    // The package list is read once and shared by the checks of all modules to enable. Without it
    // the package check could not be judged, so a failed read stops the switch before any module
    // is touched.
    std::set<std::string> installed;
    if (VelmoSystemUtils::getAllInstalledPkgs(installed) != 0) {
        progress.say("Failed get installed package list\n");
        VELMO_LOG(VELMO_LOG_ERROR, func, "Failed get installed package list\n");
        return -800;
    }
    // Checking everything first means that a missing package for the last module is found while
    // the first is still unchanged. The order within a module goes from kernel to packages, files
    // and system configuration, and stops at the first failure.
    for (SecurityModuleBase *module : enable) {
        const std::string name = module->display_text;
        progress.say("Checking kernel configuration for '" + name + "' ... ");
        if (progress.result(module->check_kernel_config(), module) != 0)
            return -800;
        progress.say("Checking package installation status for '" + name + "' ... ");
        if (progress.result(module->check_installed_packages(installed), module) != 0)
            return -800;
        progress.say("Checking file installation status for '" + name + "' ... ");
        if (progress.result(module->check_depend_files(), module) != 0)
            return -800;
        progress.say("Checking system configuration status for enabling '" + name + "' ... ");
        if (progress.result(module->check_system_config(1), module) != 0)
            return -800;
    }
    // Modules to disable need just the system configuration check, with 0 for closing where the
    // enabling check passes 1.
    for (SecurityModuleBase *module : disable) {
        progress.say("Checking system configuration status for closing '" + module->display_text + "' ... ");
        if (progress.result(module->check_system_config(0), module) != 0)
            return -800;
    }
    // From here on modules really change. If the second of three fails, the first stays enabled
    // and the third is not tried; undoing that is left to the caller. The result line is said in
    // one piece after do_enable() returns, while the disabling below says its first half
    // beforehand.
    for (SecurityModuleBase *module : enable) {
        if (module->do_enable() == 0) {
            progress.say("Enabling '" + module->display_text + "' ... OK\n");
            continue;
        }
        progress.say("Enabling '" + module->display_text + "' ... Failed\n");
        progress.say(module->error_text + "\n");
        return -800;
    }
    for (SecurityModuleBase *module : disable) {
        progress.say("Disabling '" + module->display_text + "' ... ");
        if (progress.result(module->do_disable(), module) != 0)
            return -800;
    }
    return 0;
}

bool runCommand(const char *command)
{
    std::string cmd = command;
    return executeCmd(cmd);
}

// lstat does not follow links, so a symbolic link whose target is gone still counts as existing.
// Any lstat error, not just a missing file, answers false.
bool exists(const char *path)
{
    struct stat st;
    return lstat(path, &st) == 0;
}

} // namespace

// ---- level switch ---------------------------------------------------------------

int VelmoStatusService::setSecurityLevelForLevelgate(int level, int auto_pwd, int reboot)
{
    // The lock is taken before initSecurityModules() because that call refreshes objects and saved
    // statuses shared by the locked calls. It stays held through the rollback, so the statuses
    // being restored cannot be replaced by another locked call in between.
    QMutexLocker locker(&m_lock);
    initSecurityModules();
    // Stands before the first printToClient(), since even the refusals below send a text to the
    // tool.
    LevelgateClientCaller::instance()->createInterface();
    // Judged before permission, so during security-management mode every caller gets -502. Neither
    // this refusal nor the permission one needs a rollback, as no status has been written yet.
    if (smSceneOn()) {
        printToClient("It is forbidden to modify security mode in sm scene\n");
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "It is forbidden to modify security level in sm scene");
        return -502;
    }
    CallerContext caller;
    const int permission = checkPermission(caller, true, false, model());
    if (permission != 0) {
        printToClient("There is no permission to set security level\n");
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "There is no permission to set security level, permission=%d", permission);
        return permission;
    }
    // Any failure inside leads to the rollback, an unknown level included. The rollback returns
    // nothing, so the caller gets the code of the failed switch whether or not the old state came
    // back.
    const int ret = executeSetSecurityLevelForLevelgate(level, auto_pwd);
    if (ret != 0) {
        printToClient("An error occurred while switching the system security level. Rollback operation\n");
        rollbackSecurityLevel();
        return ret;
    }
    // Just the value 1 asks for a reboot. A command that fails gives -802 with the new level
    // already in place and no rollback; the text asks the user to restart by hand.
    if (reboot == 1 && !runCommand(kRebootCommand)) {
        printToClient("执行[/usr/sbin/reboot]命令失败，请手动重启系统！\n");
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Failed to execute command [/usr/sbin/reboot]");
        return -802;
    }
    return 0;
}

// Stores the recipe, switches the modules, saves the startup configuration and then writes the
// level file. It undoes nothing itself: each failure answers -800 and leaves the restoring to
// setSecurityLevelForLevelgate().
int VelmoStatusService::executeSetSecurityLevelForLevelgate(int level, int auto_pwd)
{
    for (int module : {SECURITY_MODULE_VELMO, SECURITY_MODULE_SELINUX, SECURITY_MODULE_3ADM, SECURITY_MODULE_AUDIT})
        createSecurityModule(module);
    // Must be set before switchModules() runs the steps of 3adm. Any non-zero auto_pwd counts as
    // 1, so 5 and 1 act the same.
    createSecurityModule(SECURITY_MODULE_3ADM)->set_auto_password(auto_pwd != 0 ? 1 : 0);
    const LevelRecipe *recipe = levelRecipe(level);
    if (recipe == nullptr) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "unknown security level [%d]", level);
        return -800;
    }
    SecurityModuleConfig *config = SecurityModuleConfig::instance();
    for (const ConfigWrite &write : recipe->writes) {
        // The two -1 values mean that no sub-module pair goes with the write;
        // setSecurityModuleStatus() shows the form with a pair.
        if (!config->setModuleConfigStatus(CONFIG_SOURCE_LEVEL, write.module, write.status, -1, -1)) {
            printToClient(write.failure);
            return -800;
        }
    }
    // Follows the whole set of writes, so the policy is matched to the complete recipe and not to
    // a half-stored one, and comes before the modules are switched.
    config->syncSelinuxPolicy();
    const Progress progress(true);
    if (switchModules(modulesOf(recipe->enable), modulesOf(recipe->disable), progress, __func__) != 0)
        return -800;
    printToClient("Updating system startup configuration... ");
    std::string error;
    if (!config->saveToGrubCfg(error)) {
        printToClient("Failed\n");
        printToClient("Error updating system startup configuration: " + error + "\n");
        return -800;
    }
    printToClient("OK\n");
    printToClient("Writing system security configuration... ");
    // The level is recorded last, so a failure in a module or in the startup configuration leaves
    // the earlier level in the file.
    if (!setSecurityLevelToConfFile(level)) {
        printToClient("Failed\n");
        return -800;
    }
    printToClient("OK\n");
    // The command's result is ignored, so a failure to write the flag does not turn a finished
    // switch into an error.
    if (level == SECURITY_LEVEL_NONE)
        runCommand(kStatusFlagZero);
    return 0;
}

// Works from the statuses saved by initSecurityModules() at the start of the call, so it must run
// under the same lock and before the next refresh. It follows the forward path: configuration,
// checks, modules, startup configuration. The level file is not rewritten, because writing it is
// the last step of the switch that can fail.
void VelmoStatusService::rollbackSecurityLevel()
{
    SecurityModuleBase *admin3 = createSecurityModule(SECURITY_MODULE_3ADM);
    // Replaces the auto password choice made by the failed switch, and must come before
    // switchModules() handles 3adm again.
    admin3->set_auto_password(0);
    admin3->set_skip_password(1);
    SecurityModuleConfig *config = SecurityModuleConfig::instance();
    std::vector<SecurityModuleBase *> enable;
    std::vector<SecurityModuleBase *> disable;
    for (int number : {SECURITY_MODULE_VELMO, SECURITY_MODULE_SELINUX, SECURITY_MODULE_3ADM}) {
        SecurityModuleBase *module = createSecurityModule(number);
        (module->get_saved_status() == 0 ? disable : enable).push_back(module);
    }
    for (int number : {SECURITY_MODULE_VELMO, SECURITY_MODULE_SELINUX, SECURITY_MODULE_3ADM}) {
        const int saved = createSecurityModule(number)->get_saved_status();
        if (!config->setModuleConfigStatus(CONFIG_SOURCE_LEVEL, number, saved, -1, -1)) {
            printToClient("Rollback security failed...\n");
            return;
        }
        config->syncSelinuxPolicy();
    }
    const Progress progress(true);
    // A failed check or step ends the restoring here, before the startup configuration is saved;
    // switchModules() has already told the tool why.
    if (switchModules(enable, disable, progress, __func__) != 0)
        return;
    printToClient("Restoring system startup configuration... ");
    std::string error;
    if (!config->saveToGrubCfg(error)) {
        printToClient("Failed\n");
        printToClient("Error restoring system startup configuration: " + error + "\n");
        return;
    }
    printToClient("OK\n");
}

// Follows the same recipe as the interactive switch but sends no texts and calls no rollback, so a
// caller that gets -800 cannot assume that the old statuses still stand.
int VelmoStatusService::setSecurityLevelForQorDefender(int level, int reboot)
{
    QMutexLocker locker(&m_lock);
    initSecurityModules();
    if (smSceneOn()) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "It is forbidden to modify security level in sm scene");
        return -502;
    }
    CallerContext caller;
    const int permission = checkPermission(caller, true, false, model());
    if (permission != 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "There is no permission to set security level, permission=%d", permission);
        return permission;
    }
    // Set before switchModules(), since the strict recipe enables 3adm there. The rollback uses
    // the same setting.
    createSecurityModule(SECURITY_MODULE_3ADM)->set_skip_password(1);
    const LevelRecipe *recipe = levelRecipe(level);
    if (recipe == nullptr)
        return -800;
    SecurityModuleConfig *config = SecurityModuleConfig::instance();
    for (const ConfigWrite &write : recipe->writes) {
        // A failed write stops the switch before anything is built on
        // statuses that were not stored.
        if (!config->setModuleConfigStatus(CONFIG_SOURCE_LEVEL, write.module, write.status, -1, -1)) {
            const std::string text = write.failure;
            // Drops the final newline: "Enable velmo failed\n" has 20 characters and 19 are
            // logged.
            VELMO_LOG(VELMO_LOG_ERROR, __func__, "%s", text.substr(0, text.size() - 1).c_str());
            return -800;
        }
    }
    config->syncSelinuxPolicy();
    const Progress silent(false);
    if (switchModules(modulesOf(recipe->enable), modulesOf(recipe->disable), silent, __func__) != 0)
        return -800;
    std::string error;
    // The short circuit keeps the order: the level file is not written when saving the startup
    // configuration failed.
    if (!config->saveToGrubCfg(error) || !setSecurityLevelToConfFile(level))
        return -800;
    if (level == SECURITY_LEVEL_NONE)
        runCommand(kStatusFlagZero);
    if (reboot == 1 && !runCommand(kRebootCommand)) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Failed to execute command [/usr/sbin/reboot]");
        return -802;
    }
    return 0;
}

// Answers 1 when going from the current level to the asked one needs a reboot, otherwise 0. The
// permission result is dropped, so it does not affect the answer. It calls getSubModuleStatus()
// and getVelmoStatus(), which do not lock.
int VelmoStatusService::checkSetSecurityLevelNeedReboot(int level)
{
    CallerContext caller;
    checkPermission(caller, false, false, model());
    const int admin3 = getSubModuleStatus(4);
    const int current = SecurityModuleConfig::instance()->getSecurityLevel();
    // A custom level with 3adm on is treated like strict: moving to any other level answers 1, and
    // asking for strict answers 0.
    if (current == SECURITY_LEVEL_STRICT || (current == SECURITY_LEVEL_CUSTOM && admin3 == 1))
        return level != SECURITY_LEVEL_STRICT ? 1 : 0;
    if (level != SECURITY_LEVEL_STRICT)
        return 0;
    // Reached just when strict is asked for and the system is neither strict nor custom with 3adm
    // on.
    switch (current) {
    case SECURITY_LEVEL_CUSTOM:
        // With 3adm at 0, a velmo status of 2 or 4 gives 1 and a status of 0 gives 0. A 3adm value
        // other than 0 or 1 also gives 0.
        return admin3 == 0 && getVelmoStatus() != 0 ? 1 : 0;
    case SECURITY_LEVEL_DEFAULT:
        return 1;
    case SECURITY_LEVEL_NONE:
        return getVelmoStatus() != 0 ? 1 : 0;
    default:
        return 0;
    }
}

int VelmoStatusService::checkSetSecurityModuleStatusNeedReboot(int module, int moduleStatus)
{
    CallerContext caller;
    checkPermission(caller, false, false, model());
    const int admin3 = getSubModuleStatus(4);
    // All three conditions must hold. With 3adm at 1, switching SELinux to 0 answers 1, while
    // switching it to permissive (4) answers 0.
    return moduleStatus == 0 && (module == SECURITY_MODULE_VELMO || module == SECURITY_MODULE_SELINUX) &&
            admin3 == 1
        ? 1
        : 0;
}

// ---- module switch -----------------------------------------------------------------

int VelmoStatusService::setSecurityModuleStatus(int module, int moduleStatus, int subModule, int subModuleStatus,
                                                int effectiveTime, int reboot)
{
    // There are three ways through this method: a temporary switch (effectiveTime 2) that changes
    // just the running mode, a mode change between enforcing and permissive, and the full switch
    // with configuration, checks and startup files. The first two return early, before the startup
    // configuration, the level file and the reboot request are reached.
    QMutexLocker locker(&m_lock);
    initSecurityModules();
    // Security-management mode blocks just these three modules; audit and 3adm go on to the
    // permission step.
    if (smSceneOn() &&
        (module == SECURITY_MODULE_VELMO || module == SECURITY_MODULE_SELINUX || module == SECURITY_MODULE_APPARMOR)) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "It is forbidden to modify security module status in sm scene");
        return -502;
    }
    CallerContext caller;
    const int permission = checkPermission(caller, true, false, model());
    if (permission != 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "There is no permission to set the security module status, permission=%d",
                      permission);
        return permission;
    }
    SecurityModuleBase *object = createSecurityModule(module);
    SecurityModuleBase *selinux = createSecurityModule(SECURITY_MODULE_SELINUX);
    SecurityModuleBase *admin3 = createSecurityModule(SECURITY_MODULE_3ADM);
    // All three are tested now because SELinux and 3adm may have to follow a change of another
    // module further down.
    if (object == nullptr || selinux == nullptr || admin3 == nullptr) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Failed to create selinux or adm3 object");
        return -800;
    }
    const bool velmoOrSelinux = module == SECURITY_MODULE_VELMO || module == SECURITY_MODULE_SELINUX;
    // getstatus() is the running status and getconfstatus() the configured one. They can differ,
    // for instance after a temporary switch.
    const int current = object->getstatus();
    bool persistent = false;
    if (current == moduleStatus) {
        if (effectiveTime == 2)
            return 0;
        if (!velmoOrSelinux)
            persistent = true;
        else if (object->getconfstatus() == moduleStatus)
            return 0;
    } else if (effectiveTime == 2) {
        if (moduleStatus == 0) {
            VELMO_LOG(VELMO_LOG_ERROR, __func__, "cannot be switched to a temporary disable status");
            return -801;
        }
        if (module == SECURITY_MODULE_SELINUX) {
            // setenforce changes between enforcing and permissive but cannot start a disabled
            // SELinux.
            if (object->getstatus() == 0) {
                VELMO_LOG(VELMO_LOG_ERROR, __func__,
                              "selinux is currently in disabled status and cannot be switched to a temporary status");
                return -800;
            }
            if (runSetenforce(moduleStatus))
                return 0;
            VELMO_LOG(VELMO_LOG_ERROR, __func__, "switching selinux temporary status error");
            return -800;
        }
        if (module == SECURITY_MODULE_VELMO) {
            if (object->getstatus() == 0) {
                VELMO_LOG(VELMO_LOG_ERROR, __func__,
                              "velmo is currently in disabled status and cannot be switched to a temporary status");
                return -800;
            }
            // The second argument 2 asks for the temporary change; the lasting change further down
            // passes 1.
            if (m_model->setVelmoStatus(moduleStatus, 2) == 0)
                return 0;
            VELMO_LOG(VELMO_LOG_ERROR, __func__, "switching velmo temporary status error");
            return -800;
        }
        return 0;
    }
    // Between enforcing and permissive nothing but the mode changes.
    if (!persistent && moduleStatus != 0 && current != 0 && velmoOrSelinux) {
        if (module == SECURITY_MODULE_SELINUX) {
            // The result is the reverse of the model call below: here 0 is failure and 1 is done,
            // while setVelmoStatus() answers 0 for success.
            if (setSelinuxModuleState(moduleStatus) == 0) {
                VELMO_LOG(VELMO_LOG_ERROR, __func__, "switching selinux velmo [%d] error", moduleStatus);
                return -800;
            }
            return 0;
        }
        if (m_model->setVelmoStatus(moduleStatus, 1) != 0) {
            VELMO_LOG(VELMO_LOG_ERROR, __func__, "switching velmo status [%d] error", moduleStatus);
            return -800;
        }
        return 0;
    }

    SecurityModuleConfig *config = SecurityModuleConfig::instance();
    // Sub-modules 0 to 14 with statuses 0 to 2 make a pair, for velmo alone. The cast turns -1
    // into a huge number, so -1 means no pair; so does 15, and then the module's own status is
    // stored without one.
    const bool pairGiven = module == SECURITY_MODULE_VELMO && static_cast<unsigned>(subModule) <= 14 &&
        static_cast<unsigned>(subModuleStatus) <= 2;
    const bool written = pairGiven
        ? config->setModuleConfigStatus(CONFIG_SOURCE_MODULE, SECURITY_MODULE_VELMO, moduleStatus, subModule,
                                        subModuleStatus)
        : config->setModuleConfigStatus(CONFIG_SOURCE_MODULE, module, moduleStatus, -1, -1);
    if (!written) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Change security module [%d] config status failed", module);
        return -800;
    }
    // Runs after the module's new status is stored, so that 3adm can be matched to it. A negative
    // value is an error, and 1 means that 3adm has to be switched off as well, which is done after
    // the module's own switch.
    const int admin3Off = config->sync3AdmConfig();
    if (admin3Off < 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Change 3adm config status failed");
        return -800;
    }
    const int policyChanged = config->syncSelinuxPolicy();
    // A policy change caused by another module is applied to SELinux here. When SELinux is itself
    // the module being switched, its own enabling or disabling below takes care of it.
    if (module != SECURITY_MODULE_SELINUX && policyChanged && selinux->apply_config() != 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "%s", selinux->error_text.c_str());
        return -800;
    }
    auto failed = [](SecurityModuleBase *failing) {
        // The method name is spelled out because __func__ inside a lambda would give the name of
        // the lambda's call operator.
        VELMO_LOG(VELMO_LOG_ERROR, "setSecurityModuleStatus", "%s", failing->error_text.c_str());
        return -800;
    };
    if (moduleStatus == 0) {
        // Switching off needs no kernel, package or file checks. The short circuits here and in
        // the enabling branch keep do_disable() and do_enable() from running after a failed check,
        // and leave error_text with the step that failed.
        if (object->check_system_config(0) != 0 || object->do_disable() != 0)
            return failed(object);
    } else {
        if (object->check_kernel_config() != 0)
            return failed(object);
        std::set<std::string> installed;
        if (VelmoSystemUtils::getAllInstalledPkgs(installed) != 0) {
            VELMO_LOG(VELMO_LOG_ERROR, __func__, "Failed get installed package list\n");
            return -800;
        }
        if (object->check_installed_packages(installed) != 0 || object->check_depend_files() != 0 ||
            object->check_system_config(1) != 0 || object->do_enable() != 0)
            return failed(object);
    }
    // 3adm follows once the module's own switch has succeeded, so a failed switch leaves it as it
    // was.
    if (admin3Off == 1 && (admin3->check_system_config(0) != 0 || admin3->do_disable() != 0))
        return failed(admin3);
    std::string error;
    if (!config->saveToGrubCfg(error)) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "%s", error.c_str());
        return -800;
    }
    // The level is worked out from the stored configuration, since changing one module can move
    // the system to a different level. It therefore has to come after all the configuration writes
    // above.
    if (!setSecurityLevelToConfFile(config->getConfigSecurityLevel())) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Write system security configuration error");
        return -800;
    }
    if (module == SECURITY_MODULE_VELMO && moduleStatus == 0) {
        runCommand(kStatusFlagZero);
        // The polkit file is removed just when velmo goes off and takes 3adm with it. Testing for
        // it first keeps a file that is already gone from being reported as an error.
        if (admin3Off == 1 && exists(kAdm3PolkitInstalledFile) && !remove_file(kAdm3PolkitInstalledFile)) {
            VELMO_LOG(VELMO_LOG_ERROR, __func__, "update polkit configuration error");
            return -800;
        }
    }
    // Comes last, so that the configuration, the startup files and the flag are written before the
    // system goes down. -802 means that the switch is done but the reboot did not start.
    if (reboot == 1 && !runCommand(kRebootCommand)) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Failed to execute command [/usr/sbin/reboot]");
        return -802;
    }
    return 0;
}
