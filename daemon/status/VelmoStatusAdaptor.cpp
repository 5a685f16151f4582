#include "VelmoStatusAdaptor.h"

#include <QMetaObject>

VelmoStatusAdaptor::VelmoStatusAdaptor(QObject *parent)
    : QDBusAbstractAdaptor(parent)
{
    setAutoRelaySignals(true);
}

VelmoStatusAdaptor::~VelmoStatusAdaptor() = default;

int VelmoStatusAdaptor::getVelmoStatus()
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "getVelmoStatus", Qt::AutoConnection, Q_RETURN_ARG(int, out0));
    return out0;
}

int VelmoStatusAdaptor::getSubModuleStatus(int subModule)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "getSubModuleStatus", Qt::AutoConnection, Q_RETURN_ARG(int, out0),
                              Q_ARG(int, subModule));
    return out0;
}
