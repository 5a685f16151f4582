#include "VelmoKmodblAdaptor.h"

#include <QMetaObject>

VelmoKmodblAdaptor::VelmoKmodblAdaptor(QObject *parent)
    : QDBusAbstractAdaptor(parent)
{
    setAutoRelaySignals(true);
}

VelmoKmodblAdaptor::~VelmoKmodblAdaptor() = default;

int VelmoKmodblAdaptor::addPolicyByMultiFile(const QStringList &files, int status)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "addPolicyByMultiFile", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QStringList, files),
                              Q_ARG(int, status));
    return out0;
}

int VelmoKmodblAdaptor::addPolicyByFile(const QString &file, int status)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "addPolicyByFile", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, file),
                              Q_ARG(int, status));
    return out0;
}

int VelmoKmodblAdaptor::delPolicyByMultiName(const QStringList &names)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "delPolicyByMultiName", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QStringList, names));
    return out0;
}

int VelmoKmodblAdaptor::delPolicyByName(const QString &name)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "delPolicyByName", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, name));
    return out0;
}

int VelmoKmodblAdaptor::updatePolicyByName(const QString &name, int status)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "updatePolicyByName", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, name),
                              Q_ARG(int, status));
    return out0;
}

int VelmoKmodblAdaptor::getAllPolicy(VelmoKmodblPolicyDbusVec &policies)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "getAllPolicy", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(VelmoKmodblPolicyDbusVec &, policies));
    return out0;
}

int VelmoKmodblAdaptor::getPolicyByName(const QString &name, VelmoKmodblPolicyDbus &policy)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "getPolicyByName", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, name),
                              Q_ARG(VelmoKmodblPolicyDbus &, policy));
    return out0;
}

int VelmoKmodblAdaptor::checkFileInPolicy(const QString &file)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "checkFileInPolicy", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, file));
    return out0;
}
