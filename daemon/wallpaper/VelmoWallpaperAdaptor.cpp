#include "VelmoWallpaperAdaptor.h"

#include <QMetaObject>

VelmoWallpaperAdaptor::VelmoWallpaperAdaptor(QObject *parent)
    : QDBusAbstractAdaptor(parent)
{
    setAutoRelaySignals(true);
}

VelmoWallpaperAdaptor::~VelmoWallpaperAdaptor() = default;

int VelmoWallpaperAdaptor::globalSet(const QString &path)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "globalSet", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, path));
    return out0;
}

int VelmoWallpaperAdaptor::globalUnset()
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "globalUnset", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0));
    return out0;
}
