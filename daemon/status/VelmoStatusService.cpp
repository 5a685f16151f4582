/*
 * Carries out status requests: it checks the scene and the caller, then reads or changes the
 * setting through the shared VelmoStatusModel or the security-module objects. Requests that use
 * those objects or SecurityModuleConfig hold m_lock and run initSecurityModules first, so that
 * they work on freshly loaded state; framework and sub-module requests go straight to the model
 * without the lock. Failure details go to the log while the caller gets a general -800, and -502
 * means that the sm scene forbids the change. The SELinux mode is switched by running setenforce
 * and then rewriting its config file.
 */
#include "VelmoStatusService.h"

#include <QMutexLocker>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

#include "CallerContext.h"
#include "HostContext.h"
#include "LevelgateClientCaller.h"
#include "SecurityModule.h"
#include "SecurityModuleCommon.h"
#include "SecurityModuleConfig.h"
#include "velmo_unit_log.h"

static const velmo_log_unit log_unit = { VELMO_LOG_SRC_DAEMON, "VelmoStatusService", "status/VelmoStatusService" };

namespace {

// Sub-modules that security-management mode keeps for its own tools (those
// of the file, kmod, proc, dev and execban services).
const unsigned kSmReservedSubModules = 0x86C;

const char *const kSetenforce = "/usr/sbin/setenforce";
// Becomes the whole environment of the setenforce child.
const char *const kSetenforcePath = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/root/bin";
const char *const kSelinuxConfigFile = "/etc/selinux/config";

std::string levelName(int level)
{
    switch (level) {
    case 0:
        return "关闭(off)";
    case 1:
        return "推荐(default)";
    case 2:
        return "安全优先(strict)";
    case 3:
        return "用户自定义(custom)";
    default:
        return std::string();
    }
}

// One row of the level text: display text, current and default status names.
std::string moduleRow(const char *format, SecurityModuleBase *module, int status, int defaultStatus)
{
    // Uses find() because operator[] would add an entry to the module's map for each unknown
    // status. An unknown status shows as an empty name.
    auto name = [&](int value) {
        const auto it = module->status_names.find(value);
        return it == module->status_names.end() ? std::string() : it->second;
    };
    char row[128];
    // The widths in format count bytes, not screen columns, and a Chinese character takes three
    // bytes in UTF-8, so check the printed table after changing a width or a display text.
    // snprintf cuts a row that exceeds the buffer.
    snprintf(row, sizeof(row), format, module->display_text.c_str(), name(status).c_str(),
             name(defaultStatus).c_str());
    return row;
}

// The level text for the switching tool (under the lock).
std::string levelText();

} // namespace

VelmoStatusService::VelmoStatusService(QObject *parent)
    : BaseService(parent)
    , m_model(VelmoStatusModel::instance())
{
    // The registry creates this service's adaptor right after the service.
}

VelmoStatusService::~VelmoStatusService() = default;

bool VelmoStatusService::smSceneOn()
{
    // Only the value 1 counts as on; without a host context the scene counts as off.
    return m_host != nullptr && m_host->isSmEnabled() == 1;
}

// Refreshes the three module objects and reloads the configuration. It runs under m_lock at the
// start of each request that uses them, and it also clears the password settings of the 3adm
// module and drops the Levelgate interface that checkPermissionForSetSecurityLevel creates.
void VelmoStatusService::initSecurityModules()
{
    SecurityModuleBase *admin3 = createSecurityModule(SECURITY_MODULE_3ADM);
    SecurityModuleBase *velmo = createSecurityModule(SECURITY_MODULE_VELMO);
    SecurityModuleBase *selinux = createSecurityModule(SECURITY_MODULE_SELINUX);
    admin3->update_status();
    velmo->update_status();
    selinux->update_status();
    admin3->set_skip_password(0);
    admin3->set_auto_password(0);
    LevelgateClientCaller::instance()->deleteInterface();
    SecurityModuleConfig::instance()->load();
}

int VelmoStatusService::checkPermissionForSetSecurityModuleStatus(int module, int moduleStatus)
{
    (void)moduleStatus;
    // The cast turns a negative module into a very large number, so it is not caught by this range
    // test and goes on to the permission check.
    if (smSceneOn() && static_cast<unsigned>(module) <= SECURITY_MODULE_3ADM)
        return -502;
    CallerContext caller;
    return checkPermission(caller, true, false, model());
}

int VelmoStatusService::checkPermissionForSetSecurityLevel(int level)
{
    (void)level;
    // Comes before the checks because both refusals below print a message to the client.
    LevelgateClientCaller::instance()->createInterface();
    if (smSceneOn()) {
        printToClient("It is forbidden to set security level in sm scene\n");
        return -502;
    }
    CallerContext caller;
    const int ret = checkPermission(caller, true, false, model());
    if (ret != 0)
        printToClient("There is no permission to set security level\n");
    return ret;
}

int VelmoStatusService::getSmStatus()
{
    return m_host != nullptr ? m_host->isSmEnabled() : 0;
}

// Runs read with m_lock held and the module state just refreshed, so the callbacks need no locking
// or loading of their own and see one consistent state.
int VelmoStatusService::lockedRead(const std::function<int()> &read)
{
    CallerContext caller;
    checkPermission(caller, false, false, model());
    QMutexLocker locker(&m_lock);
    initSecurityModules();
    return read();
}

int VelmoStatusService::getSecurityModuleStatus(int module)
{
    return lockedRead([module] {
        SecurityModuleBase *object = createSecurityModule(module);
        if (object == nullptr) {
            // The name is written out because __func__ inside a lambda would give operator()
            // instead of the method.
            VELMO_LOG(VELMO_LOG_ERROR, "getSecurityModuleStatus", "Failed to create security module [%d] class instance", module);
            return -800;
        }
        return object->getstatus();
    });
}

int VelmoStatusService::getVelmoStatus()
{
    CallerContext caller;
    checkPermission(caller, false, false, model());
    const int ret = m_model->getVelmoStatus();
    if (ret < 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Failed to get velmo status error, ret=%d", ret);
        return -800;
    }
    return ret;
}

int VelmoStatusService::getVelmoConfigStatus()
{
    CallerContext caller;
    checkPermission(caller, false, false, model());
    const int ret = m_model->getVelmoConfigStatus();
    if (ret < 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Failed to get velmo config status error, ret=%d", ret);
        return -800;
    }
    return ret;
}

int VelmoStatusService::getSecurityLevel()
{
    return lockedRead([] { return static_cast<int>(SecurityModuleConfig::instance()->getSecurityLevel()); });
}

int VelmoStatusService::getConfigSecurityLevel()
{
    return lockedRead([] { return static_cast<int>(SecurityModuleConfig::instance()->getConfigSecurityLevel()); });
}

int VelmoStatusService::getSecurityLevelForLevelgate(QString &levelStr)
{
    // Capturing levelStr by reference is fine because lockedRead runs the callback before it
    // returns.
    return lockedRead([&levelStr] {
        levelStr = QString::fromStdString(levelText());
        return 0;
    });
}

namespace {

// Builds the heading with the current level and, unless the level is 0, a table of the modules
// that are not off. At level 1 with only SELinux on, the heading shows the default level and the
// table has a single row.
std::string levelText()
{
    struct Row {
        SecurityModuleBase *module;
        const char *format;
        int defaultStatus;
        int status;
    };
    Row rows[] = {
        {createSecurityModule(SECURITY_MODULE_VELMO), "  %-15s%-21s%-19s\n", 2, 0},
        {createSecurityModule(SECURITY_MODULE_SELINUX), "  %-15s%-21s%-19s\n", 1, 0},
        {createSecurityModule(SECURITY_MODULE_3ADM), "  %-19s%-21s%-19s\n", 2, 0},
    };
    // Reads the statuses once up front, so the filter and the printed row below use the same
    // value.
    for (Row &row : rows)
        row.status = row.module->getstatus();
    const int level = SecurityModuleConfig::instance()->getSecurityLevel();

    std::string text = "\n当前安全级别 : " + levelName(level) + "\n";
    if (level != 0) {
        const char *separator = "-----------------------------------------------------\n";
        text += separator;
        text += "  安全模块     |     当前状态     |     默认状态       \n";
        text += separator;
        for (const Row &row : rows) {
            // Only status 0 hides a row. A negative status is still listed, with an empty name if
            // the module has none for it.
            if (row.status != 0)
                text += moduleRow(row.format, row.module, row.status, row.defaultStatus);
        }
    }
    return text;
}

} // namespace

int VelmoStatusService::setSubModuleStatus(int subModule, int subModuleStatus, int sync)
{
    const unsigned bit = static_cast<unsigned>(subModule);
    // The test for less than 32 must come before the shift, since shifting by the full width or
    // more is undefined; a negative number became huge in the cast and stops there too. 0x86C has
    // bits 2, 3, 5, 6 and 11 set: for sub-module 3 the shift gives 0x10D, whose lowest bit is 1,
    // so it is refused, while 4 gives 0x86 and passes.
    if (smSceneOn() && bit < 32 && ((kSmReservedSubModules >> bit) & 1u)) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "It is forbidden to modify sub module status in sm scene");
        return -502;
    }
    CallerContext caller;
    const int permission = checkPermission(caller, true, false, model());
    if (permission != 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "There is no permission to set velmo sub module status, permission=%d", permission);
        // The permission code is returned as it is, so the caller can tell a refusal from the -800
        // of a failed set.
        return permission;
    }
    const int ret = m_model->setSubModuleStatus(subModule, subModuleStatus, sync, false);
    if (ret != 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Failed to set velmo subModule[%d] status[%d] error, ret=%d", subModule, subModuleStatus, ret);
        return -800;
    }
    return 0;
}

int VelmoStatusService::getSubModuleStatus(int subModule)
{
    CallerContext caller;
    checkPermission(caller, false, false, model());
    // With the framework off every sub-module is off; a failed read of the
    // framework status still asks the sub-module itself.
    if (m_model->getVelmoStatus() == 0)
        return 0;
    const int ret = m_model->getSubModuleStatus(subModule);
    if (ret < 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Failed to get velmo subModule[%d] status error, ret=%d", subModule, ret);
        return -800;
    }
    return ret;
}

int VelmoStatusService::getSubModuleConfigStatus(int subModule)
{
    CallerContext caller;
    checkPermission(caller, false, false, model());
    const int ret = m_model->getSubModuleConfigStatus(subModule);
    if (ret < 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Failed to get velmo subModule[%d] config status error, ret=%d", subModule, ret);
        return -800;
    }
    return ret;
}

int VelmoStatusService::setSelinuxPolicy(const QString &policyName)
{
    QMutexLocker locker(&m_lock);
    // Loads the configuration that the 3adm test below reads.
    initSecurityModules();
    CallerContext caller;
    const int permission = checkPermission(caller, true, false, model());
    if (permission != 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "There is no permission to set security module status, permission=%d", permission);
        return permission;
    }
    const std::string name = policyName.toStdString();
    if (!checkSelinuxPolicyName(name)) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "selinux policy name [%s] error", name.c_str());
        return -800;
    }
    const int type = selinuxPolicyType(name);
    SecurityModuleConfig *config = SecurityModuleConfig::instance();
    // With 3adm configured off, only the targeted policy type is accepted.
    if (config->getModuleConfigStatus(SECURITY_MODULE_3ADM) == 0 && type != SELINUX_POLICY_TARGETED) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "When the adm3 are turned off, it is impossible to switch strategies other than targeted ones");
        return -800;
    }
    // apply_config() is given no policy, so the choice has to be stored in the configuration
    // before it is called.
    config->setSelinuxPolicyType(type);
    SecurityModuleBase *selinux = createSecurityModule(SECURITY_MODULE_SELINUX);
    if (selinux->apply_config() != 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "%s", selinux->error_text.c_str());
        return -800;
    }
    // A non-zero result is not yet a failure: 3adm is then disabled instead, and the request still
    // succeeds if that works.
    if (config->sync3AdmConfig() != 0) {
        SecurityModuleBase *admin3 = createSecurityModule(SECURITY_MODULE_3ADM);
        // do_disable() runs only if check_system_config(0) returned 0.
        if (admin3->check_system_config(0) != 0 || admin3->do_disable() != 0) {
            VELMO_LOG(VELMO_LOG_ERROR, __func__, "%s", admin3->error_text.c_str());
            return -800;
        }
    }
    return 0;
}

// Returns 1 on success and 0 on failure, unlike the methods above, where 0 is success. The running
// mode is changed first, so if setenforce fails the config file stays untouched.
int VelmoStatusService::setSelinuxModuleState(int status)
{
    if (!runSetenforce(status)) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "execute setenforce failed");
        return 0;
    }
    // runSetenforce has already rejected everything but 1 and 4, so the second case stands for 4.
    const char *line = status == 1 ? "SELINUX=enforcing\n" : "SELINUX=permissive\n";
    // The equals sign in the pattern keeps the SELINUXTYPE= line from matching, and the anchor
    // leaves commented lines alone.
    if (!replaceFileLine(kSelinuxConfigFile, {"^SELINUX="}, line, false)) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "修改selinux配置文件[%s]失败", kSelinuxConfigFile);
        return 0;
    }
    return 1;
}

bool VelmoStatusService::runSetenforce(int status)
{
    // Status 1 becomes the argument "1" and 4 becomes "0"; any other status fails before a process
    // is started.
    const char *mode = status == 1 ? "1" : status == 4 ? "0" : nullptr;
    if (mode == nullptr)
        return false;
    // Everything the child needs exists before the fork.
    char arg0[] = "setenforce";
    // Writable arrays are used because execve takes pointers to non-const char.
    char arg1[2] = {mode[0], '\0'};
    char *const argv[] = {arg0, arg1, nullptr};
    char pathEntry[128];
    snprintf(pathEntry, sizeof(pathEntry), "%s", kSetenforcePath);
    char *const envp[] = {pathEntry, nullptr};
    static const char kFailed[] = "execve setenforce failed: ";

    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        // execve returns only when it fails, so the lines after it are the error path of the
        // child.
        execve(kSetenforce, argv, envp);
        const char *reason = strerrordesc_np(errno);
        // Plain write() is used because stdio may hold a lock copied in mid-use from another
        // thread at the fork. The size leaves out the terminating zero.
        if (write(STDERR_FILENO, kFailed, sizeof(kFailed) - 1) >= 0 && reason != nullptr &&
            write(STDERR_FILENO, reason, strlen(reason)) >= 0)
            (void)!write(STDERR_FILENO, "\n", 1);
        // _exit skips the exit handlers and the stdio buffers inherited from the daemon, which
        // would otherwise run or be written twice. The parent sees 127 as a failure.
        _exit(127);
    }
    int wstatus = 0;
    pid_t waited;
    do {
        // A signal can interrupt the wait, so it is repeated; giving up would leave the child
        // unreaped and its result unknown.
        waited = waitpid(pid, &wstatus, 0);
    } while (waited < 0 && errno == EINTR);
    // A child killed by a signal has no exit code and counts as a failure, as does any code other
    // than 0.
    return waited == pid && WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0;
}
