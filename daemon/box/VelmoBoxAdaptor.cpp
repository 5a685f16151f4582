/*
 * Carries box calls from the bus to the service behind the adaptor and gives the service's int
 * back as the method's result. Each slot is one call to forwardToService, which gets the adaptor,
 * the target's name and the arguments in signature order. No user name, box name or attribute is
 * checked on the way, and no state is kept between calls.
 */
#include "VelmoBoxAdaptor.h"

#include "DbusAdaptorForward.h"

VelmoBoxAdaptor::VelmoBoxAdaptor(QObject *parent)
    : QDBusAbstractAdaptor(parent)
{
    // Qt connects a parent signal to the adaptor only when the adaptor declares one of the same
    // signature, so a new service signal must be declared here too before it can reach the bus.
    setAutoRelaySignals(true);
}

VelmoBoxAdaptor::~VelmoBoxAdaptor() = default;

int VelmoBoxAdaptor::addUserProtect(const QString &user)
{
    // The target's name is a plain string: a rename that misses it still compiles.
    return forwardToService(this, "addUserProtect",
                            VELMO_IN(QString, user));
}

int VelmoBoxAdaptor::removeUserProtect(const QString &user)
{
    return forwardToService(this, "removeUserProtect",
                            VELMO_IN(QString, user));
}

int VelmoBoxAdaptor::removeAllUserProtect()
{
    return forwardToService(this, "removeAllUserProtect");
}

int VelmoBoxAdaptor::removeBox(const QString &user, const QString &boxName)
{
    // Both arguments are QString, so swapping user and boxName would compile and go unnoticed
    // here.
    return forwardToService(this, "removeBox",
                            VELMO_IN(QString, user),
                            VELMO_IN(QString, boxName));
}

int VelmoBoxAdaptor::removeAllBoxForUser(const QString &user)
{
    return forwardToService(this, "removeAllBoxForUser",
                            VELMO_IN(QString, user));
}

int VelmoBoxAdaptor::removeAllBox()
{
    return forwardToService(this, "removeAllBox");
}

int VelmoBoxAdaptor::removeAllPolicyForUser(const QString &user)
{
    return forwardToService(this, "removeAllPolicyForUser",
                            VELMO_IN(QString, user));
}

int VelmoBoxAdaptor::removeAllPolicy()
{
    return forwardToService(this, "removeAllPolicy");
}

int VelmoBoxAdaptor::setAttr(const QString &user, const QString &boxName, int attr)
{
    return forwardToService(this, "setAttr",
                            VELMO_IN(QString, user),
                            VELMO_IN(QString, boxName),
                            VELMO_IN(int, attr));
}

int VelmoBoxAdaptor::getAttr(const QString &user, const QString &boxName, int &attr)
{
    // The attribute comes back through the reference, apart from the returned code, hence
    // VELMO_OUT; the two inputs stay ahead of it, as in the signature.
    return forwardToService(this, "getAttr",
                            VELMO_IN(QString, user),
                            VELMO_IN(QString, boxName),
                            VELMO_OUT(int, attr));
}

int VelmoBoxAdaptor::checkUserProtected(const QString &user)
{
    return forwardToService(this, "checkUserProtected",
                            VELMO_IN(QString, user));
}
