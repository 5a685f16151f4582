// The status service's container methods and the scene switch. None of them
// takes the service lock.
#include "VelmoStatusService.h"

#include <string>

#include "CallerContext.h"
#include "SecurityModuleCommon.h"
#include "velmo_unit_log.h"

// Container status calls and the scene switch all pass the permission step and then work through
// the shared m_model. The model keeps a current scene text, so each container call sets the scene
// before its read or write and depends on which helper set it last. A framework status of 0 takes
// precedence over container state: getters then answer 0 and setters answer -6 without asking the
// model about the container. The scene switch may first bring up the framework, with its boot
// configuration if it was off, and then walks the sub-modules.
static const velmo_log_unit log_unit = { VELMO_LOG_SRC_DAEMON, "VelmoStatusService", "status/VelmoStatusService" };

namespace {

const char kSceneOrdinary[] = "ty";
const char kSceneSm[] = "sm";
const char kSceneContainer[] = "velmo_container";

// Container sub-modules: exectl, netctl and filectl only.
bool isContainerSubModule(int subModule)
{
    // The cast folds both bounds into one test: -1 becomes 4294967295 and fails, 2 passes and 3
    // fails.
    return static_cast<unsigned>(subModule) <= 2;
}

} // namespace

// Just an exact 0 counts as off. Permissive (4) and a negative read error both let the caller
// continue.
bool VelmoStatusService::velmoOff()
{
    m_model->setScene(QLatin1String(kSceneOrdinary));
    return m_model->getVelmoStatus() == 0;
}

bool VelmoStatusService::containerVelmoOff(const QString &containerId)
{
    m_model->setScene(QLatin1String(kSceneContainer));
    return m_model->getContainerVelmoStatus(containerId) == 0;
}

// The permission result is dropped, so a refused caller still gets the status.
int VelmoStatusService::getContainerVelmoStatus(const QString &containerId)
{
    CallerContext caller;
    checkPermission(caller, false, false, model());
    if (velmoOff())
        return 0;
    // velmoOff() left the ordinary scene on the model, so the container scene has to be set again
    // before this read.
    m_model->setScene(QLatin1String(kSceneContainer));
    const int ret = m_model->getContainerVelmoStatus(containerId);
    if (ret < 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Failed to get container[%s] velmo status error, ret=%d", qUtf8Printable(containerId), ret);
        return -800;
    }
    return ret;
}

// The model's non-negative results all become 0, so callers see 0, -6, -800 or the permission
// code.
int VelmoStatusService::setContainerVelmoStatus(const QString &containerId, int status)
{
    CallerContext caller;
    const int permission = checkPermission(caller, true, false, model());
    if (permission != 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "There is no permission to set container velmo status, permission=%d", permission);
        return permission;
    }
    if (velmoOff())
        return -6;
    m_model->setScene(QLatin1String(kSceneContainer));
    const int ret = m_model->setContainerVelmoStatus(containerId, status);
    if (ret < 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Failed to set container[%s] velmo status[%d] error, ret=%d", qUtf8Printable(containerId), status,
                  ret);
        return -800;
    }
    return 0;
}

int VelmoStatusService::getContainerSubModuleStatus(const QString &containerId, int subModule)
{
    CallerContext caller;
    checkPermission(caller, false, false, model());
    if (!isContainerSubModule(subModule)) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Invalid parameter: subModule");
        return -801;
    }
    // A failed read of the container's status goes on to the sub-module.
    if (velmoOff() || containerVelmoOff(containerId))
        return 0;
    // No setScene is needed here: velmoOff() answered false, so containerVelmoOff() ran after it
    // and left the container scene. Swapping those two tests would send this call out under the
    // ordinary scene.
    const int ret = m_model->getContainerSubModuleStatus(containerId, subModule);
    if (ret < 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Failed to get container[%s] velmo subModule[%d] status error, ret=%d", qUtf8Printable(containerId),
                  subModule, ret);
        return -800;
    }
    return ret;
}

// Permission is judged before the argument, so a refused caller passing sub-module 7 gets the
// permission code, not -801.
int VelmoStatusService::setContainerSubModuleStatus(const QString &containerId, int subModule, int status)
{
    CallerContext caller;
    const int permission = checkPermission(caller, true, false, model());
    if (permission != 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "There is no permission to set container velmo sub module status, permission=%d", permission);
        return permission;
    }
    if (!isContainerSubModule(subModule)) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Invalid parameter: subModule");
        return -801;
    }
    if (velmoOff() || containerVelmoOff(containerId))
        return -6;
    // Relies on the container scene left by containerVelmoOff(), as the getter does.
    const int ret = m_model->setContainerSubModuleStatus(containerId, subModule, status);
    if (ret < 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Failed to set container[%s] velmo subModule[%d] status[%d] error, ret=%d",
                  qUtf8Printable(containerId), subModule, status, ret);
        return -800;
    }
    return 0;
}

// Answers 1 when the boot configuration was rewritten and 0 when it was not. Turning on with the
// framework at 0 gives 1; with it at 4 the framework is just set to 2 and the answer is 0.
int VelmoStatusService::sceneSwitch(const QList<int> &subModules, int subModuleStatus, int sceneType)
{
    // Both values are judged before the permission step and before any
    // change, so a bad one leaves the framework and the boot configuration
    // as they were.
    if (static_cast<unsigned>(subModuleStatus) > 2) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Invalid parameter: subModuleStatus");
        return -801;
    }
    if (sceneType != 1 && sceneType != 2) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Invalid parameter: sceneType");
        return -801;
    }
    CallerContext caller;
    const int permission = checkPermission(caller, true, false, model());
    if (permission != 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "There is no permission to switch scene, permission=%d", permission);
        return permission;
    }

    // Turning sub-modules on needs the framework enforcing; when it is off it
    // must also start at the next boot. Nothing here is undone on a later
    // failure.
    bool bootConfigChanged = false;
    const int velmo = m_model->getVelmoStatus();
    if (subModuleStatus != 0 && (velmo == 0 || velmo == 4)) {
        if (velmo == 0) {
            // The boot files come before the running framework, so if they cannot be rewritten the
            // framework stays off.
            if (!updateGrubFileForSceneSwitch()) {
                VELMO_LOG(VELMO_LOG_ERROR, __func__, "scene switch update grub file error!");
                return -800;
            }
            bootConfigChanged = true;
        }
        if (m_model->setVelmoStatus(2, 1) < 0) {
            VELMO_LOG(VELMO_LOG_ERROR, __func__, "scene switch set velmo enable error!");
            return -800;
        }
    }

    m_model->setScene(QLatin1String(sceneType == 1 ? kSceneOrdinary : kSceneSm));
    for (int i = 0; i < subModules.size(); ++i) {
        // The last sub-module tells the plug-in that the switch is complete.
        const int sync = i + 1 < subModules.size() ? 1 : 2;
        const int ret = m_model->setSubModuleStatus(subModules.at(i), subModuleStatus, sync, true);
        if (ret < 0) {
            VELMO_LOG(VELMO_LOG_ERROR, __func__, "scene switch set sub module [%d] status [%d] error, ret=%d", subModules.at(i), subModuleStatus,
                      ret);
            // The model's own code goes back here, not -800, and sub-modules after the failing one
            // are not tried.
            return ret;
        }
    }
    return bootConfigChanged ? 1 : 0;
}

// The first step fills lsmWord from the etc file and the second puts it into the boot
// configuration, so their order is fixed.
bool VelmoStatusService::updateGrubFileForSceneSwitch()
{
    std::string lsmWord;
    if (!updateEtcGrubFileForSceneSwitch(lsmWord)) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "scene switch update etc grub file error!");
        return false;
    }
    // The first step can succeed without finding the word; stopping here keeps the boot
    // configuration from being rewritten with an empty one.
    if (lsmWord.empty()) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "scene switch update etc grub file error, not found lsm params!");
        return false;
    }
    if (!updateBootGrubFileForSceneSwitch(lsmWord)) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "scene switch update boot grub file error!");
        return false;
    }
    return true;
}
