#ifndef VELMO_STATUS_SERVICE_H
#define VELMO_STATUS_SERVICE_H

#include <QList>
#include <QMutex>
#include <QString>

#include <functional>

#include "BaseService.h"
#include "ServiceType.h"
#include "VelmoDbusTypes.h"
#include "VelmoStatusModel.h"

// The status service: "com.tarun.velmo.status" at "/status".
//
// The setters and the locked readers hold m_lock for their whole call. The
// permission step of any call may reach getSubModuleStatus and getVelmoStatus
// in-process on the same thread, so those two never take the lock, and no
// locked method may be reached from inside another one.
class VelmoStatusService : public BaseService
{
    Q_OBJECT
public:
    explicit VelmoStatusService(QObject *parent = nullptr);
    ~VelmoStatusService() override;

    QString serviceName() const override { return QStringLiteral("status_service"); }
    int serviceType() const override { return SERVICE_TYPE_STATUS; }
    QString objectPath() const override { return QStringLiteral("/status"); }

    // The start of every locked call: the module objects and their saved
    // statuses, the 3adm flags, the switching-tool proxy and the configuration.
    void initSecurityModules();
    // SELinux runtime switch (1 enforcing, 4 permissive) with its line in
    // "/etc/selinux/config": 1 done, 0 failed.
    int setSelinuxModuleState(int status);
    // Runs "/usr/sbin/setenforce 1" (status 1) or "0" (status 4) with a
    // fixed environment; true when it exited with status 0.
    bool runSetenforce(int status);
    // Puts the Velmo framework at the head of the security modules started at
    // boot, in "/etc/default/grub" and in the boot configuration; true when
    // both were rewritten.
    bool updateGrubFileForSceneSwitch();
    // The level switch with its texts to the switching tool: 0 or -800.
    int executeSetSecurityLevelForLevelgate(int level, int auto_pwd);
    // Puts velmo, SELinux and 3adm back to the statuses they had when the
    // call began, with texts to the switching tool.
    void rollbackSecurityLevel();

public slots:
    int setSecurityModuleStatus(int module, int moduleStatus, int subModule, int subModuleStatus,
                                int effectiveTime, int reboot);
    int checkSetSecurityModuleStatusNeedReboot(int module, int moduleStatus);
    int checkPermissionForSetSecurityModuleStatus(int module, int moduleStatus);
    int setSecurityLevelForLevelgate(int level, int auto_pwd, int reboot);
    int checkSetSecurityLevelNeedReboot(int level);
    int checkPermissionForSetSecurityLevel(int level);
    int setSecurityLevelForQorDefender(int level, int reboot);
    int getSmStatus();
    int getSecurityModuleStatus(int module);
    int getVelmoStatus();
    int getVelmoConfigStatus();
    int getSecurityLevel();
    int getConfigSecurityLevel();
    int getSecurityLevelForLevelgate(QString &levelStr);
    int setSubModuleStatus(int subModule, int subModuleStatus, int sync);
    int getSubModuleStatus(int subModule);
    int getSubModuleConfigStatus(int subModule);
    int setSelinuxPolicy(const QString &policyName);
    int sceneSwitch(const QList<int> &subModules, int subModuleStatus, int sceneType);
    int getContainerVelmoStatus(const QString &containerId);
    int setContainerVelmoStatus(const QString &containerId, int status);
    int getContainerSubModuleStatus(const QString &containerId, int subModule);
    int setContainerSubModuleStatus(const QString &containerId, int subModule, int status);

protected:
    QString permissionModule() const override { return QStringLiteral("status"); }
    // True while security-management mode is on (the host answers exactly 1).
    bool smSceneOn();

private:
    // The locked readers: permission step (classification only), then the
    // lock and a fresh view of the modules, then `read`.
    int lockedRead(const std::function<int()> &read);
    // The container calls: true when the framework (read in the ordinary
    // scene) is exactly 0, or when the container's own status is; each leaves
    // its scene text on the shared model.
    bool velmoOff();
    bool containerVelmoOff(const QString &containerId);

    BaseModel *model() { return m_model; }
    VelmoStatusModel *m_model = nullptr;
    QMutex m_lock;
};

#endif
