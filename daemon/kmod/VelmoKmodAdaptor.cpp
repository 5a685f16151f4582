/*
 * Passes D-Bus calls on to the parent service object. A method hands forwardToService the name of
 * the target slot as text plus its arguments wrapped by direction, and returns the int it gets
 * back unchanged. No argument is tested here and no state is kept, so permission checks,
 * validation and result codes all come from the service.
 */
#include "VelmoKmodAdaptor.h"

#include "DbusAdaptorForward.h"

VelmoKmodAdaptor::VelmoKmodAdaptor(QObject *parent)
    : QDBusAbstractAdaptor(parent)
{
    // Signals of the parent that have a matching signal in this adaptor are then relayed without a
    // connect for each one.
    setAutoRelaySignals(true);
}

VelmoKmodAdaptor::~VelmoKmodAdaptor() = default;

int VelmoKmodAdaptor::addPolicyByFile(const QString &file)
{
    // The slot name is a plain string, so the compiler does not notice a spelling that differs
    // from the service's slot.
    return forwardToService(this, "addPolicyByFile",
                            VELMO_IN(QString, file));
}

int VelmoKmodAdaptor::addPolicyByName(const QString &name)
{
    return forwardToService(this, "addPolicyByName",
                            VELMO_IN(QString, name));
}

int VelmoKmodAdaptor::delPolicyByFile(const QString &file)
{
    return forwardToService(this, "delPolicyByFile",
                            VELMO_IN(QString, file));
}

int VelmoKmodAdaptor::delPolicyByName(const QString &name)
{
    return forwardToService(this, "delPolicyByName",
                            VELMO_IN(QString, name));
}

int VelmoKmodAdaptor::checkFileInPolicy(const QString &file)
{
    return forwardToService(this, "checkFileInPolicy",
                            VELMO_IN(QString, file));
}

int VelmoKmodAdaptor::checkNameInPolicy(const QString &name)
{
    return forwardToService(this, "checkNameInPolicy",
                            VELMO_IN(QString, name));
}

int VelmoKmodAdaptor::getAllPolicy(QStringList &names)
{
    // The list is wrapped as an output: the service fills it, and the caller's reference receives
    // the result.
    return forwardToService(this, "getAllPolicy",
                            VELMO_OUT(QStringList, names));
}

int VelmoKmodAdaptor::addSelfProtectExceptPolicy(int exceptType, const QString &exceptResource)
{
    // The wrapped arguments stand in the order of the slot's parameters, type first and resource
    // second.
    return forwardToService(this, "addSelfProtectExceptPolicy",
                            VELMO_IN(int, exceptType),
                            VELMO_IN(QString, exceptResource));
}

int VelmoKmodAdaptor::delSelfProtectExceptPolicy(int exceptType, const QString &exceptResource)
{
    return forwardToService(this, "delSelfProtectExceptPolicy",
                            VELMO_IN(int, exceptType),
                            VELMO_IN(QString, exceptResource));
}
