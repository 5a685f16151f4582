#ifndef VELMO_WALLPAPER_ADAPTOR_H
#define VELMO_WALLPAPER_ADAPTOR_H

#include <QDBusAbstractAdaptor>
#include <QObject>
#include <QString>

#include "VelmoDbusTypes.h"

// Bus face of the wallpaper service: every slot forwards by name to the
// service's slot of the same name (see DbusAdaptorForward.h).
class VelmoWallpaperAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.tarun.velmo.wallpaper")
    Q_CLASSINFO("D-Bus Introspection", ""
"  <interface name=\"com.tarun.velmo.wallpaper\">\n"
"    <method name=\"globalSet\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"path\"/>\n"
"    </method>\n"
"    <method name=\"globalUnset\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"    </method>\n"
"  </interface>\n"
        "")
public:
    explicit VelmoWallpaperAdaptor(QObject *parent);
    ~VelmoWallpaperAdaptor() override;

public slots:
    int globalSet(const QString &path);
    int globalUnset();
};

#endif
