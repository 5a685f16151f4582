#include "VelmoExecbanAdaptor.h"

#include <QMetaObject>

VelmoExecbanAdaptor::VelmoExecbanAdaptor(QObject *parent)
    : QDBusAbstractAdaptor(parent)
{
    setAutoRelaySignals(true);
}

VelmoExecbanAdaptor::~VelmoExecbanAdaptor() = default;

int VelmoExecbanAdaptor::addPolicyByFile(const QString &file)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "addPolicyByFile", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, file));
    return out0;
}

int VelmoExecbanAdaptor::delPolicyByFile(const QString &file)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "delPolicyByFile", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, file));
    return out0;
}

int VelmoExecbanAdaptor::checkFileInPolicy(const QString &file)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "checkFileInPolicy", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, file));
    return out0;
}

int VelmoExecbanAdaptor::getAllPolicy(QStringList &files)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "getAllPolicy", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QStringList &, files));
    return out0;
}
