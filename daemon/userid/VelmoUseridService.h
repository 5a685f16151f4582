#ifndef VELMO_USERID_SERVICE_H
#define VELMO_USERID_SERVICE_H

#include "BaseService.h"
#include "ServiceType.h"
#include "VelmoDbusTypes.h"
#include "VelmoUseridModel.h"

// The userid service: "com.tarun.velmo.userid" at "/userid".
class VelmoUseridService : public BaseService
{
    Q_OBJECT
public:
    explicit VelmoUseridService(QObject *parent = nullptr);
    ~VelmoUseridService() override;

    QString serviceName() const override { return QStringLiteral("userid_service"); }
    int serviceType() const override { return SERVICE_TYPE_USERID; }
    QString objectPath() const override { return QStringLiteral("/userid"); }

public slots:

protected:
    QString permissionModule() const override { return QStringLiteral("userid"); }

private:
    BaseModel *model() { return &m_model; }
    VelmoUseridModel m_model;
};

#endif
