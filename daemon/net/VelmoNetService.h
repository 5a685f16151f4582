#ifndef VELMO_NET_SERVICE_H
#define VELMO_NET_SERVICE_H

#include "BaseService.h"
#include "ServiceType.h"
#include "VelmoDbusTypes.h"
#include "VelmoNetModel.h"

// The net service: "com.tarun.velmo.net" at "/net".
class VelmoNetService : public BaseService
{
    Q_OBJECT
public:
    explicit VelmoNetService(QObject *parent = nullptr);
    ~VelmoNetService() override;

    QString serviceName() const override { return QStringLiteral("net_service"); }
    int serviceType() const override { return SERVICE_TYPE_NET; }
    QString objectPath() const override { return QStringLiteral("/net"); }

public slots:

protected:
    QString permissionModule() const override { return QStringLiteral("net"); }
    int permissionId() const override { return PERMISSION_ID_NET; }
    int permissionModuleId() const override { return MODULE_ID_NET; }

private:
    BaseModel *model() { return m_model; }
    int user_dist = 0; // per-user distinction of the policy files; never changed
    VelmoNetModel *m_model = nullptr;
};

#endif
