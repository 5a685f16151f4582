#ifndef VELMO_EXECBAN_SERVICE_H
#define VELMO_EXECBAN_SERVICE_H

#include "BaseService.h"
#include "ServiceType.h"
#include "VelmoDbusTypes.h"
#include "VelmoExecbanModel.h"

// The execban service: "com.tarun.velmo.execban" at "/execban".
class VelmoExecbanService : public BaseService
{
    Q_OBJECT
public:
    explicit VelmoExecbanService(QObject *parent = nullptr);
    ~VelmoExecbanService() override;

    QString serviceName() const override { return QStringLiteral("execban_service"); }
    int serviceType() const override { return SERVICE_TYPE_EXECBAN; }
    QString objectPath() const override { return QStringLiteral("/execban"); }

public slots:

protected:
    QString permissionModule() const override { return QStringLiteral("execban"); }
    int permissionId() const override { return PERMISSION_ID_EXECBAN; }
    int permissionModuleId() const override { return MODULE_ID_EXECBAN; }

private:
    BaseModel *model() { return &m_model; }
    VelmoExecbanModel m_model;
};

#endif
