#ifndef VELMO_EXEC_SERVICE_H
#define VELMO_EXEC_SERVICE_H

#include "BaseService.h"
#include "ServiceType.h"
#include "VelmoDbusTypes.h"
#include "VelmoExecModel.h"

// The exec service: "com.tarun.velmo.exec" at "/exec".
class VelmoExecService : public BaseService
{
    Q_OBJECT
public:
    explicit VelmoExecService(QObject *parent = nullptr);
    ~VelmoExecService() override;

    QString serviceName() const override { return QStringLiteral("exec_service"); }
    int serviceType() const override { return SERVICE_TYPE_EXEC; }
    QString objectPath() const override { return QStringLiteral("/exec"); }

public slots:

protected:
    QString permissionModule() const override { return QStringLiteral("exec"); }

private:
    BaseModel *model() { return &m_model; }
    VelmoExecModel m_model;
};

#endif
