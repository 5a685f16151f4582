#include "VelmoKmodAdaptor.h"

#include <QMetaObject>

VelmoKmodAdaptor::VelmoKmodAdaptor(QObject *parent)
    : QDBusAbstractAdaptor(parent)
{
    setAutoRelaySignals(true);
}

VelmoKmodAdaptor::~VelmoKmodAdaptor() = default;

int VelmoKmodAdaptor::addPolicyByFile(const QString &file)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "addPolicyByFile", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, file));
    return out0;
}

int VelmoKmodAdaptor::addPolicyByName(const QString &name)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "addPolicyByName", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, name));
    return out0;
}

int VelmoKmodAdaptor::delPolicyByFile(const QString &file)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "delPolicyByFile", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, file));
    return out0;
}

int VelmoKmodAdaptor::delPolicyByName(const QString &name)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "delPolicyByName", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, name));
    return out0;
}

int VelmoKmodAdaptor::checkFileInPolicy(const QString &file)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "checkFileInPolicy", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, file));
    return out0;
}

int VelmoKmodAdaptor::checkNameInPolicy(const QString &name)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "checkNameInPolicy", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, name));
    return out0;
}

int VelmoKmodAdaptor::getAllPolicy(QStringList &names)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "getAllPolicy", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QStringList &, names));
    return out0;
}

int VelmoKmodAdaptor::addSelfProtectExceptPolicy(int exceptType, const QString &exceptResource)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "addSelfProtectExceptPolicy", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(int, exceptType),
                              Q_ARG(QString, exceptResource));
    return out0;
}

int VelmoKmodAdaptor::delSelfProtectExceptPolicy(int exceptType, const QString &exceptResource)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "delSelfProtectExceptPolicy", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(int, exceptType),
                              Q_ARG(QString, exceptResource));
    return out0;
}
