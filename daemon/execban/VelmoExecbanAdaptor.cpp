/*
 * Hands the four bus calls about the ban list to the service through forwardToService, by method
 * name. The slots check nothing themselves: the int they return, and the list getAllPolicy fills,
 * come back from that call.
 */
#include "VelmoExecbanAdaptor.h"

#include "DbusAdaptorForward.h"

VelmoExecbanAdaptor::VelmoExecbanAdaptor(QObject *parent)
    : QDBusAbstractAdaptor(parent)
{
    // Relays only those parent signals that this class declares with the same signature.
    setAutoRelaySignals(true);
}

VelmoExecbanAdaptor::~VelmoExecbanAdaptor() = default;

int VelmoExecbanAdaptor::addPolicyByFile(const QString &file)
{
    return forwardToService(this, "addPolicyByFile",
                            VELMO_IN(QString, file));
}

int VelmoExecbanAdaptor::delPolicyByFile(const QString &file)
{
    return forwardToService(this, "delPolicyByFile",
                            VELMO_IN(QString, file));
}

int VelmoExecbanAdaptor::checkFileInPolicy(const QString &file)
{
    return forwardToService(this, "checkFileInPolicy",
                            VELMO_IN(QString, file));
}

int VelmoExecbanAdaptor::getAllPolicy(QStringList &files)
{
    return forwardToService(this, "getAllPolicy",
                            VELMO_OUT(QStringList, files));
}
