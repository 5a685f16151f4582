/*
 * Implements a one-method service and its adaptor, which forwards the bus call to its parent and
 * returns the service's name with status 0.
 */
#include "OverridePlugin.h"

OverrideService::OverrideService() : BaseService(nullptr)
{
    new OverrideAdaptor(this);
}

int OverrideService::whoAmI(QString &name)
{
    name = serviceName();
    return 0;
}

int OverrideAdaptor::whoAmI(QString &name)
{
    int out0 = 0;
    // The slot is found by name and by the exact parameter type, reference included; without a
    // match out0 stays 0.
    QMetaObject::invokeMethod(parent(), "whoAmI", Qt::AutoConnection, Q_RETURN_ARG(int, out0),
                              Q_ARG(QString &, name));
    return out0;
}
