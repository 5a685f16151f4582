#ifndef VELMO_BOX_SERVICE_H
#define VELMO_BOX_SERVICE_H

#include "BaseService.h"
#include "ServiceType.h"
#include "VelmoDbusTypes.h"
#include "VelmoBoxModel.h"

// The box service: "com.tarun.velmo.box" at "/box".
class VelmoBoxService : public BaseService
{
    Q_OBJECT
public:
    explicit VelmoBoxService(QObject *parent = nullptr);
    ~VelmoBoxService() override;

    QString serviceName() const override { return QStringLiteral("box_service"); }
    int serviceType() const override { return SERVICE_TYPE_BOX; }
    QString objectPath() const override { return QStringLiteral("/box"); }

public slots:

protected:
    QString permissionModule() const override { return QStringLiteral("box"); }

private:
    BaseModel *model() { return &m_model; }
    VelmoBoxModel m_model;
};

#endif
