#ifndef VELMO_FILE_SERVICE_H
#define VELMO_FILE_SERVICE_H

#include "BaseService.h"
#include "ServiceType.h"
#include "VelmoDbusTypes.h"
#include "VelmoFileModel.h"

// The file service: "com.tarun.velmo.file" at "/file".
class VelmoFileService : public BaseService
{
    Q_OBJECT
public:
    explicit VelmoFileService(QObject *parent = nullptr);
    ~VelmoFileService() override;

    QString serviceName() const override { return QStringLiteral("file_service"); }
    int serviceType() const override { return SERVICE_TYPE_FILE; }
    QString objectPath() const override { return QStringLiteral("/file"); }

public slots:

protected:
    QString permissionModule() const override { return QStringLiteral("file"); }
    int permissionId() const override { return PERMISSION_ID_FILE; }
    int permissionModuleId() const override { return MODULE_ID_FILE; }

private:
    BaseModel *model() { return m_model; }
    VelmoFileModel *m_model = nullptr;
};

#endif
