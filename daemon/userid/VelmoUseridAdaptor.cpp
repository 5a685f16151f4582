/*
 * Hands the userid bus calls on to the service through one shared helper, each naming its target
 * slot and wrapping its arguments with their types. The names and types are given by hand here, so
 * a slot renamed or retyped in the service must be changed here too.
 */
#include "VelmoUseridAdaptor.h"

#include "DbusAdaptorForward.h"

VelmoUseridAdaptor::VelmoUseridAdaptor(QObject *parent)
    : QDBusAbstractAdaptor(parent)
{
    // Qt relays a signal of the parent only when the adaptor declares the same one, so a new
    // signal has to be declared in both classes.
    setAutoRelaySignals(true);
}

VelmoUseridAdaptor::~VelmoUseridAdaptor() = default;

int VelmoUseridAdaptor::getPolicyByUser(int userType, QStringList &paths)
{
    return forwardToService(this, "getPolicyByUser",
                            VELMO_IN(int, userType),
                            VELMO_OUT(QStringList, paths));
}

int VelmoUseridAdaptor::getUserFromPolicyByFile(const QString &file, QString &user)
{
    return forwardToService(this, "getUserFromPolicyByFile",
                            VELMO_IN(QString, file),
                            VELMO_OUT(QString, user));
}

int VelmoUseridAdaptor::getUserFromPolicyByDir(const QString &dir, VelmoUseridDataDbusVec &userid_datas)
{
    return forwardToService(this, "getUserFromPolicyByDir",
                            VELMO_IN(QString, dir),
                            VELMO_OUT(VelmoUseridDataDbusVec, userid_datas));
}

int VelmoUseridAdaptor::getUserFromPolicyByPkg(const QString &pkg, VelmoUseridDataDbusVec &userid_datas)
{
    return forwardToService(this, "getUserFromPolicyByPkg",
                            VELMO_IN(QString, pkg),
                            VELMO_OUT(VelmoUseridDataDbusVec, userid_datas));
}
