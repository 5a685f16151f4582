#ifndef VELMO_WALLPAPER_SERVICE_H
#define VELMO_WALLPAPER_SERVICE_H

#include "BaseService.h"
#include "ServiceType.h"
#include "VelmoDbusTypes.h"

// The wallpaper service: "com.tarun.velmo.wallpaper" at "/wallpaper".
class VelmoWallpaperService : public BaseService
{
    Q_OBJECT
public:
    explicit VelmoWallpaperService(QObject *parent = nullptr);
    ~VelmoWallpaperService() override;

    QString serviceName() const override { return QStringLiteral("wallpaper_service"); }
    int serviceType() const override { return SERVICE_TYPE_WALLPAPER; }
    QString objectPath() const override { return QStringLiteral("/wallpaper"); }

public slots:

protected:
    QString permissionModule() const override { return QStringLiteral("bgset"); }
    int permissionId() const override { return PERMISSION_ID_WALLPAPER; }
    int permissionModuleId() const override { return MODULE_ID_WALLPAPER; }

private:
};

#endif
