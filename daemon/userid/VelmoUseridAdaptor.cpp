#include "VelmoUseridAdaptor.h"

#include <QMetaObject>

VelmoUseridAdaptor::VelmoUseridAdaptor(QObject *parent)
    : QDBusAbstractAdaptor(parent)
{
    setAutoRelaySignals(true);
}

VelmoUseridAdaptor::~VelmoUseridAdaptor() = default;

int VelmoUseridAdaptor::getPolicyByUser(int userType, QStringList &paths)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "getPolicyByUser", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(int, userType),
                              Q_ARG(QStringList &, paths));
    return out0;
}

int VelmoUseridAdaptor::getUserFromPolicyByFile(const QString &file, QString &user)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "getUserFromPolicyByFile", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, file),
                              Q_ARG(QString &, user));
    return out0;
}

int VelmoUseridAdaptor::getUserFromPolicyByDir(const QString &dir, VelmoUseridDataDbusVec &userid_datas)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "getUserFromPolicyByDir", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, dir),
                              Q_ARG(VelmoUseridDataDbusVec &, userid_datas));
    return out0;
}

int VelmoUseridAdaptor::getUserFromPolicyByPkg(const QString &pkg, VelmoUseridDataDbusVec &userid_datas)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "getUserFromPolicyByPkg", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, pkg),
                              Q_ARG(VelmoUseridDataDbusVec &, userid_datas));
    return out0;
}
