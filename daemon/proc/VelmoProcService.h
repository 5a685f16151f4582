#ifndef VELMO_PROC_SERVICE_H
#define VELMO_PROC_SERVICE_H

#include "BaseService.h"
#include "ServiceType.h"
#include "VelmoDbusTypes.h"
#include "VelmoProcModel.h"

// The proc service: "com.tarun.velmo.proc" at "/proc".
class VelmoProcService : public BaseService
{
    Q_OBJECT
public:
    explicit VelmoProcService(QObject *parent = nullptr);
    ~VelmoProcService() override;

    QString serviceName() const override { return QStringLiteral("proc_service"); }
    int serviceType() const override { return SERVICE_TYPE_PROC; }
    QString objectPath() const override { return QStringLiteral("/proc"); }

public slots:

protected:
    QString permissionModule() const override { return QStringLiteral("proc"); }
    int permissionId() const override { return PERMISSION_ID_PROC; }
    int permissionModuleId() const override { return MODULE_ID_PROC; }

private:
    BaseModel *model() { return m_model; }
    VelmoProcModel *m_model = nullptr;
};

#endif
