#ifndef VELMO_WALLPAPER_ADAPTOR_H
#define VELMO_WALLPAPER_ADAPTOR_H

#include <QDBusAbstractAdaptor>
#include <QObject>

#include "VelmoDbusTypes.h"

// Bus face of the wallpaper service: every slot forwards by name to the
// service's slot of the same name (see DbusAdaptorForward.h).
class VelmoWallpaperAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.tarun.velmo.wallpaper")
    Q_CLASSINFO("D-Bus Introspection", ""
"  <interface name=\"com.tarun.velmo.wallpaper\">\n"
"  </interface>\n"
        "")
public:
    explicit VelmoWallpaperAdaptor(QObject *parent);
    ~VelmoWallpaperAdaptor() override;
};

#endif
