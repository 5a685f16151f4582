#include "VelmoBoxAdaptor.h"

#include <QMetaObject>

VelmoBoxAdaptor::VelmoBoxAdaptor(QObject *parent)
    : QDBusAbstractAdaptor(parent)
{
    setAutoRelaySignals(true);
}

VelmoBoxAdaptor::~VelmoBoxAdaptor() = default;

int VelmoBoxAdaptor::addUserProtect(const QString &user)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "addUserProtect", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, user));
    return out0;
}

int VelmoBoxAdaptor::removeUserProtect(const QString &user)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "removeUserProtect", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, user));
    return out0;
}

int VelmoBoxAdaptor::removeAllUserProtect()
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "removeAllUserProtect", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0));
    return out0;
}

int VelmoBoxAdaptor::removeBox(const QString &user, const QString &boxName)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "removeBox", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, user),
                              Q_ARG(QString, boxName));
    return out0;
}

int VelmoBoxAdaptor::removeAllBoxForUser(const QString &user)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "removeAllBoxForUser", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, user));
    return out0;
}

int VelmoBoxAdaptor::removeAllBox()
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "removeAllBox", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0));
    return out0;
}

int VelmoBoxAdaptor::removeAllPolicyForUser(const QString &user)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "removeAllPolicyForUser", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, user));
    return out0;
}

int VelmoBoxAdaptor::removeAllPolicy()
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "removeAllPolicy", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0));
    return out0;
}

int VelmoBoxAdaptor::setAttr(const QString &user, const QString &boxName, int attr)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "setAttr", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, user),
                              Q_ARG(QString, boxName),
                              Q_ARG(int, attr));
    return out0;
}

int VelmoBoxAdaptor::getAttr(const QString &user, const QString &boxName, int &attr)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "getAttr", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, user),
                              Q_ARG(QString, boxName),
                              Q_ARG(int &, attr));
    return out0;
}

int VelmoBoxAdaptor::checkUserProtected(const QString &user)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "checkUserProtected", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, user));
    return out0;
}
