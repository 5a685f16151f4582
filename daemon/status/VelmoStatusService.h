#ifndef VELMO_STATUS_SERVICE_H
#define VELMO_STATUS_SERVICE_H

#include "BaseService.h"
#include "ServiceType.h"
#include "VelmoDbusTypes.h"
#include "VelmoStatusModel.h"

// The status service: "com.tarun.velmo.status" at "/status".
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

protected:
    QString permissionModule() const override { return QStringLiteral("status"); }

private:
    BaseModel *model() { return m_model; }
    VelmoStatusModel *m_model = nullptr;
};

#endif
