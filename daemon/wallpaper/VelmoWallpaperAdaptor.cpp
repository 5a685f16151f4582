#include "VelmoWallpaperAdaptor.h"

VelmoWallpaperAdaptor::VelmoWallpaperAdaptor(QObject *parent)
    : QDBusAbstractAdaptor(parent)
{
    setAutoRelaySignals(true);
}

VelmoWallpaperAdaptor::~VelmoWallpaperAdaptor() = default;
