#ifndef VELMO_STATUS_SERVICE_H
#define VELMO_STATUS_SERVICE_H

#include <QMutex>

#include "BaseService.h"
#include "ServiceType.h"
#include "VelmoDbusTypes.h"
#include "VelmoStatusModel.h"

// The status service: "com.tarun.velmo.status" at "/status".
//
// The setters and the locked readers hold m_lock for their whole call. The
// permission step of any call may reach getSubModuleStatus and getVelmoStatus
// in-process on the same thread, so those two never take the lock.
class VelmoStatusService : public BaseService
{
    Q_OBJECT
public:
    explicit VelmoStatusService(QObject *parent = nullptr);
    ~VelmoStatusService() override;

    QString serviceName() const override { return QStringLiteral("status_service"); }
    int serviceType() const override { return SERVICE_TYPE_STATUS; }
    QString objectPath() const override { return QStringLiteral("/status"); }

public slots:
    int getVelmoStatus();
    int getSubModuleStatus(int subModule);

protected:
    QString permissionModule() const override { return QStringLiteral("status"); }

private:
    BaseModel *model() { return m_model; }
    VelmoStatusModel *m_model = nullptr;
    QMutex m_lock;
};

#endif
