#ifndef VELMO_DEV_SERVICE_H
#define VELMO_DEV_SERVICE_H

#include "BaseService.h"
#include "ServiceType.h"
#include "VelmoDbusTypes.h"
#include "VelmoDevModel.h"

// The dev service: "com.tarun.velmo.dev" at "/dev".
class VelmoDevService : public BaseService
{
    Q_OBJECT
public:
    explicit VelmoDevService(QObject *parent = nullptr);
    ~VelmoDevService() override;

    QString serviceName() const override { return QStringLiteral("dev_service"); }
    int serviceType() const override { return SERVICE_TYPE_DEV; }
    QString objectPath() const override { return QStringLiteral("/dev"); }

public slots:

protected:
    QString permissionModule() const override { return QStringLiteral("dev"); }
    int permissionId() const override { return PERMISSION_ID_DEV; }
    int permissionModuleId() const override { return MODULE_ID_DEV; }

private:
    BaseModel *model() { return &m_model; }
    QString m_connectionName = QStringLiteral("devctl_connection");
    VelmoDevModel m_model;
};

#endif
