#ifndef VELMO_KMODBL_SERVICE_H
#define VELMO_KMODBL_SERVICE_H

#include "BaseService.h"
#include "ServiceType.h"
#include "VelmoDbusTypes.h"
#include "VelmoKmodblModel.h"

// The kmodbl service: "com.tarun.velmo.kmodbl" at "/kmodbl".
class VelmoKmodblService : public BaseService
{
    Q_OBJECT
public:
    explicit VelmoKmodblService(QObject *parent = nullptr);
    ~VelmoKmodblService() override;

    QString serviceName() const override { return QStringLiteral("kmodbl_service"); }
    int serviceType() const override { return SERVICE_TYPE_KMODBL; }
    QString objectPath() const override { return QStringLiteral("/kmodbl"); }

public slots:

protected:
    QString permissionModule() const override { return QStringLiteral("kmodbl"); }

private:
    BaseModel *model() { return &m_model; }
    VelmoKmodblModel m_model;
};

#endif
