#ifndef VELMO_KMOD_SERVICE_H
#define VELMO_KMOD_SERVICE_H

#include "BaseService.h"
#include "ServiceType.h"
#include "VelmoDbusTypes.h"
#include "VelmoKmodModel.h"

// The kmod service: "com.tarun.velmo.kmod" at "/kmod".
class VelmoKmodService : public BaseService
{
    Q_OBJECT
public:
    explicit VelmoKmodService(QObject *parent = nullptr);
    ~VelmoKmodService() override;

    QString serviceName() const override { return QStringLiteral("kmod_service"); }
    int serviceType() const override { return SERVICE_TYPE_KMOD; }
    QString objectPath() const override { return QStringLiteral("/kmod"); }

public slots:

protected:
    QString permissionModule() const override { return QStringLiteral("kmod"); }
    int permissionId() const override { return PERMISSION_ID_KMOD; }
    int permissionModuleId() const override { return MODULE_ID_KMOD; }

private:
    BaseModel *model() { return m_model; }
    VelmoKmodModel *m_model = nullptr;
};

#endif
