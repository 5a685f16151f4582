/*
 * Hands the two wallpaper bus calls on to the service; with no out arguments, the int result is
 * all that a client gets back.
 */
#include "VelmoWallpaperAdaptor.h"

#include "DbusAdaptorForward.h"

VelmoWallpaperAdaptor::VelmoWallpaperAdaptor(QObject *parent)
    : QDBusAbstractAdaptor(parent)
{
    setAutoRelaySignals(true);
}

VelmoWallpaperAdaptor::~VelmoWallpaperAdaptor() = default;

int VelmoWallpaperAdaptor::globalSet(const QString &path)
{
    return forwardToService(this, "globalSet",
                            VELMO_IN(QString, path));
}

int VelmoWallpaperAdaptor::globalUnset()
{
    return forwardToService(this, "globalUnset");
}
