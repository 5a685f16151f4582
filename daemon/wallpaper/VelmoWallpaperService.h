#ifndef VELMO_WALLPAPER_SERVICE_H
#define VELMO_WALLPAPER_SERVICE_H

#include "BaseService.h"
#include "ServiceType.h"
#include "VelmoDbusTypes.h"

#include <QString>

struct CallerContext;

// The wallpaper service: "com.tarun.velmo.wallpaper" at "/wallpaper". Sets
// one locked desktop background for every user of the MATE desktop through
// the dconf system database, and removes it again. The caller's image is
// read only as far as the caller itself may read it; copies of images from
// outside "/usr/share/backgrounds/" are kept in "/etc/velmo/sm_backgrounds".
class VelmoWallpaperService : public BaseService
{
    Q_OBJECT
public:
    explicit VelmoWallpaperService(QObject *parent = nullptr);
    ~VelmoWallpaperService() override;

    QString serviceName() const override { return QStringLiteral("wallpaper_service"); }
    int serviceType() const override { return SERVICE_TYPE_WALLPAPER; }
    QString objectPath() const override { return QStringLiteral("/wallpaper"); }

    // Whether the system's MIME database, by name and by the content read
    // from fd, gives an "image/" type.
    static bool isImageFile(const QString &path, int fd);

public slots:
    int globalSet(const QString &path);
    int globalUnset();

protected:
    QString permissionModule() const override { return QStringLiteral("bgset"); }
    int permissionId() const override { return PERMISSION_ID_WALLPAPER; }
    int permissionModuleId() const override { return MODULE_ID_WALLPAPER; }

private:
    // The permission step of both methods (user and authorisation check);
    // a refusal is logged and returned.
    int permit(const char *func, CallerContext &caller);
};

#endif
