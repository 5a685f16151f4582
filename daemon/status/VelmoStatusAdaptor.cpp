#include "VelmoStatusAdaptor.h"

#include <QMetaObject>

VelmoStatusAdaptor::VelmoStatusAdaptor(QObject *parent)
    : QDBusAbstractAdaptor(parent)
{
    setAutoRelaySignals(true);
}

VelmoStatusAdaptor::~VelmoStatusAdaptor() = default;

int VelmoStatusAdaptor::setSecurityModuleStatus(int module, int moduleStatus, int subModule, int subModuleStatus, int effectiveTime, int reboot)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "setSecurityModuleStatus", Qt::AutoConnection, Q_RETURN_ARG(int, out0),
                              Q_ARG(int, module),
                              Q_ARG(int, moduleStatus),
                              Q_ARG(int, subModule),
                              Q_ARG(int, subModuleStatus),
                              Q_ARG(int, effectiveTime),
                              Q_ARG(int, reboot));
    return out0;
}

int VelmoStatusAdaptor::checkSetSecurityModuleStatusNeedReboot(int module, int moduleStatus)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "checkSetSecurityModuleStatusNeedReboot", Qt::AutoConnection, Q_RETURN_ARG(int, out0),
                              Q_ARG(int, module),
                              Q_ARG(int, moduleStatus));
    return out0;
}

int VelmoStatusAdaptor::checkPermissionForSetSecurityModuleStatus(int module, int moduleStatus)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "checkPermissionForSetSecurityModuleStatus", Qt::AutoConnection, Q_RETURN_ARG(int, out0),
                              Q_ARG(int, module),
                              Q_ARG(int, moduleStatus));
    return out0;
}

int VelmoStatusAdaptor::setSecurityLevelForLevelgate(int level, int auto_pwd, int reboot)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "setSecurityLevelForLevelgate", Qt::AutoConnection, Q_RETURN_ARG(int, out0),
                              Q_ARG(int, level),
                              Q_ARG(int, auto_pwd),
                              Q_ARG(int, reboot));
    return out0;
}

int VelmoStatusAdaptor::checkSetSecurityLevelNeedReboot(int level)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "checkSetSecurityLevelNeedReboot", Qt::AutoConnection, Q_RETURN_ARG(int, out0),
                              Q_ARG(int, level));
    return out0;
}

int VelmoStatusAdaptor::checkPermissionForSetSecurityLevel(int level)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "checkPermissionForSetSecurityLevel", Qt::AutoConnection, Q_RETURN_ARG(int, out0),
                              Q_ARG(int, level));
    return out0;
}

int VelmoStatusAdaptor::setSecurityLevelForQorDefender(int level, int reboot)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "setSecurityLevelForQorDefender", Qt::AutoConnection, Q_RETURN_ARG(int, out0),
                              Q_ARG(int, level),
                              Q_ARG(int, reboot));
    return out0;
}

int VelmoStatusAdaptor::getSmStatus()
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "getSmStatus", Qt::AutoConnection, Q_RETURN_ARG(int, out0));
    return out0;
}

int VelmoStatusAdaptor::getSecurityModuleStatus(int module)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "getSecurityModuleStatus", Qt::AutoConnection, Q_RETURN_ARG(int, out0),
                              Q_ARG(int, module));
    return out0;
}

int VelmoStatusAdaptor::getVelmoStatus()
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "getVelmoStatus", Qt::AutoConnection, Q_RETURN_ARG(int, out0));
    return out0;
}

int VelmoStatusAdaptor::getVelmoConfigStatus()
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "getVelmoConfigStatus", Qt::AutoConnection, Q_RETURN_ARG(int, out0));
    return out0;
}

int VelmoStatusAdaptor::getSecurityLevel()
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "getSecurityLevel", Qt::AutoConnection, Q_RETURN_ARG(int, out0));
    return out0;
}

int VelmoStatusAdaptor::getConfigSecurityLevel()
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "getConfigSecurityLevel", Qt::AutoConnection, Q_RETURN_ARG(int, out0));
    return out0;
}

int VelmoStatusAdaptor::getSecurityLevelForLevelgate(QString &levelStr)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "getSecurityLevelForLevelgate", Qt::AutoConnection, Q_RETURN_ARG(int, out0),
                              Q_ARG(QString &, levelStr));
    return out0;
}

int VelmoStatusAdaptor::setSubModuleStatus(int subModule, int subModuleStatus, int sync)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "setSubModuleStatus", Qt::AutoConnection, Q_RETURN_ARG(int, out0),
                              Q_ARG(int, subModule),
                              Q_ARG(int, subModuleStatus),
                              Q_ARG(int, sync));
    return out0;
}

int VelmoStatusAdaptor::getSubModuleStatus(int subModule)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "getSubModuleStatus", Qt::AutoConnection, Q_RETURN_ARG(int, out0),
                              Q_ARG(int, subModule));
    return out0;
}

int VelmoStatusAdaptor::getSubModuleConfigStatus(int subModule)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "getSubModuleConfigStatus", Qt::AutoConnection, Q_RETURN_ARG(int, out0),
                              Q_ARG(int, subModule));
    return out0;
}

int VelmoStatusAdaptor::setSelinuxPolicy(const QString &policyName)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "setSelinuxPolicy", Qt::AutoConnection, Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, policyName));
    return out0;
}

int VelmoStatusAdaptor::sceneSwitch(const QList<int> &subModules, int subModuleStatus, int sceneType)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "sceneSwitch", Qt::AutoConnection, Q_RETURN_ARG(int, out0),
                              Q_ARG(QList<int>, subModules),
                              Q_ARG(int, subModuleStatus),
                              Q_ARG(int, sceneType));
    return out0;
}

int VelmoStatusAdaptor::getContainerVelmoStatus(const QString &containerId)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "getContainerVelmoStatus", Qt::AutoConnection, Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, containerId));
    return out0;
}

int VelmoStatusAdaptor::setContainerVelmoStatus(const QString &containerId, int status)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "setContainerVelmoStatus", Qt::AutoConnection, Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, containerId),
                              Q_ARG(int, status));
    return out0;
}

int VelmoStatusAdaptor::getContainerSubModuleStatus(const QString &containerId, int subModule)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "getContainerSubModuleStatus", Qt::AutoConnection, Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, containerId),
                              Q_ARG(int, subModule));
    return out0;
}

int VelmoStatusAdaptor::setContainerSubModuleStatus(const QString &containerId, int subModule, int status)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "setContainerSubModuleStatus", Qt::AutoConnection, Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, containerId),
                              Q_ARG(int, subModule),
                              Q_ARG(int, status));
    return out0;
}
