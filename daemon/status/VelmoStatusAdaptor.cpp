/*
 * Passes calls arriving on the message bus to the status service behind the adaptor. Each slot
 * gives forwardToService its own name and its arguments and returns the integer that comes back,
 * so no checking, locking or status logic lives here and the adaptor keeps no state. The name
 * strings, the argument types and their order have to agree with the service's slots, because the
 * target is found by text and a mismatch is not something the compiler can see in these lines.
 */
#include "VelmoStatusAdaptor.h"

#include "DbusAdaptorForward.h"

VelmoStatusAdaptor::VelmoStatusAdaptor(QObject *parent)
    : QDBusAbstractAdaptor(parent)
{
    // Makes QtDBus relay signals of the parent that have a matching signal on this adaptor. The
    // class declares no signals, so the setting only has an effect once one is added here.
    setAutoRelaySignals(true);
}

// The parent QObject owns the adaptor and deletes it along with its other children, so nothing has
// to be released here.
VelmoStatusAdaptor::~VelmoStatusAdaptor() = default;

int VelmoStatusAdaptor::setSecurityModuleStatus(int module, int moduleStatus, int subModule, int subModuleStatus, int effectiveTime, int reboot)
{
    // Six values of the same type follow one another, so a swapped pair would still compile and
    // reach the service as a different setting. Keep them in the order of the slot's parameters.
    return forwardToService(this, "setSecurityModuleStatus",
                            VELMO_IN(int, module),
                            VELMO_IN(int, moduleStatus),
                            VELMO_IN(int, subModule),
                            VELMO_IN(int, subModuleStatus),
                            VELMO_IN(int, effectiveTime),
                            VELMO_IN(int, reboot));
}

int VelmoStatusAdaptor::checkSetSecurityModuleStatusNeedReboot(int module, int moduleStatus)
{
    return forwardToService(this, "checkSetSecurityModuleStatusNeedReboot",
                            VELMO_IN(int, module),
                            VELMO_IN(int, moduleStatus));
}

int VelmoStatusAdaptor::checkPermissionForSetSecurityModuleStatus(int module, int moduleStatus)
{
    return forwardToService(this, "checkPermissionForSetSecurityModuleStatus",
                            VELMO_IN(int, module),
                            VELMO_IN(int, moduleStatus));
}

int VelmoStatusAdaptor::setSecurityLevelForLevelgate(int level, int auto_pwd, int reboot)
{
    return forwardToService(this, "setSecurityLevelForLevelgate",
                            VELMO_IN(int, level),
                            VELMO_IN(int, auto_pwd),
                            VELMO_IN(int, reboot));
}

int VelmoStatusAdaptor::checkSetSecurityLevelNeedReboot(int level)
{
    return forwardToService(this, "checkSetSecurityLevelNeedReboot",
                            VELMO_IN(int, level));
}

int VelmoStatusAdaptor::checkPermissionForSetSecurityLevel(int level)
{
    return forwardToService(this, "checkPermissionForSetSecurityLevel",
                            VELMO_IN(int, level));
}

int VelmoStatusAdaptor::setSecurityLevelForQorDefender(int level, int reboot)
{
    return forwardToService(this, "setSecurityLevelForQorDefender",
                            VELMO_IN(int, level),
                            VELMO_IN(int, reboot));
}

int VelmoStatusAdaptor::getSmStatus()
{
    return forwardToService(this, "getSmStatus");
}

int VelmoStatusAdaptor::getSecurityModuleStatus(int module)
{
    return forwardToService(this, "getSecurityModuleStatus",
                            VELMO_IN(int, module));
}

int VelmoStatusAdaptor::getVelmoStatus()
{
    return forwardToService(this, "getVelmoStatus");
}

int VelmoStatusAdaptor::getVelmoConfigStatus()
{
    return forwardToService(this, "getVelmoConfigStatus");
}

int VelmoStatusAdaptor::getSecurityLevel()
{
    return forwardToService(this, "getSecurityLevel");
}

int VelmoStatusAdaptor::getConfigSecurityLevel()
{
    return forwardToService(this, "getConfigSecurityLevel");
}

int VelmoStatusAdaptor::getSecurityLevelForLevelgate(QString &levelStr)
{
    // levelStr goes along as an output: the service writes the text into it, while the returned
    // int is only the result code. QtDBus sends both in the reply, the int first.
    return forwardToService(this, "getSecurityLevelForLevelgate",
                            VELMO_OUT(QString, levelStr));
}

int VelmoStatusAdaptor::setSubModuleStatus(int subModule, int subModuleStatus, int sync)
{
    return forwardToService(this, "setSubModuleStatus",
                            VELMO_IN(int, subModule),
                            VELMO_IN(int, subModuleStatus),
                            VELMO_IN(int, sync));
}

int VelmoStatusAdaptor::getSubModuleStatus(int subModule)
{
    return forwardToService(this, "getSubModuleStatus",
                            VELMO_IN(int, subModule));
}

int VelmoStatusAdaptor::getSubModuleConfigStatus(int subModule)
{
    return forwardToService(this, "getSubModuleConfigStatus",
                            VELMO_IN(int, subModule));
}

int VelmoStatusAdaptor::setSelinuxPolicy(const QString &policyName)
{
    // The macro is given plain QString although the parameter is a const reference; Qt's
    // normalised signatures treat the two as the same type.
    return forwardToService(this, "setSelinuxPolicy",
                            VELMO_IN(QString, policyName));
}

int VelmoStatusAdaptor::sceneSwitch(const QList<int> &subModules, int subModuleStatus, int sceneType)
{
    // QList<int> can be a macro argument because it contains no comma. A type such as QPair<int,
    // int> would be split in two by the preprocessor and would need an alias first.
    return forwardToService(this, "sceneSwitch",
                            VELMO_IN(QList<int>, subModules),
                            VELMO_IN(int, subModuleStatus),
                            VELMO_IN(int, sceneType));
}

int VelmoStatusAdaptor::getContainerVelmoStatus(const QString &containerId)
{
    return forwardToService(this, "getContainerVelmoStatus",
                            VELMO_IN(QString, containerId));
}

int VelmoStatusAdaptor::setContainerVelmoStatus(const QString &containerId, int status)
{
    return forwardToService(this, "setContainerVelmoStatus",
                            VELMO_IN(QString, containerId),
                            VELMO_IN(int, status));
}

int VelmoStatusAdaptor::getContainerSubModuleStatus(const QString &containerId, int subModule)
{
    return forwardToService(this, "getContainerSubModuleStatus",
                            VELMO_IN(QString, containerId),
                            VELMO_IN(int, subModule));
}

int VelmoStatusAdaptor::setContainerSubModuleStatus(const QString &containerId, int subModule, int status)
{
    // Container id, sub-module, status: the same order in which the model later packs them for the
    // plug-in.
    return forwardToService(this, "setContainerSubModuleStatus",
                            VELMO_IN(QString, containerId),
                            VELMO_IN(int, subModule),
                            VELMO_IN(int, status));
}
