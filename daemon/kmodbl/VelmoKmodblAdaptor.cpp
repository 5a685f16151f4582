/*
 * Each slot wraps its arguments with VELMO_IN or VELMO_OUT in the order of its own signature and
 * hands them to forwardToService together with a method name. The int that comes back is returned
 * unchanged, so result codes are made elsewhere and nothing is tested or stored here. The method
 * name is a plain string: renaming a slot means changing the string too, as the compiler does not
 * compare them.
 */
#include "VelmoKmodblAdaptor.h"

#include "DbusAdaptorForward.h"

VelmoKmodblAdaptor::VelmoKmodblAdaptor(QObject *parent)
    : QDBusAbstractAdaptor(parent)
{
    // Lets Qt relay signals of the parent object through signals of the same signature on this
    // adaptor.
    setAutoRelaySignals(true);
}

VelmoKmodblAdaptor::~VelmoKmodblAdaptor() = default;

int VelmoKmodblAdaptor::addPolicyByMultiFile(const QStringList &files, int status)
{
    return forwardToService(this, "addPolicyByMultiFile",
                            VELMO_IN(QStringList, files),
                            VELMO_IN(int, status));
}

int VelmoKmodblAdaptor::addPolicyByFile(const QString &file, int status)
{
    return forwardToService(this, "addPolicyByFile",
                            VELMO_IN(QString, file),
                            VELMO_IN(int, status));
}

int VelmoKmodblAdaptor::delPolicyByMultiName(const QStringList &names)
{
    return forwardToService(this, "delPolicyByMultiName",
                            VELMO_IN(QStringList, names));
}

int VelmoKmodblAdaptor::delPolicyByName(const QString &name)
{
    return forwardToService(this, "delPolicyByName",
                            VELMO_IN(QString, name));
}

int VelmoKmodblAdaptor::updatePolicyByName(const QString &name, int status)
{
    return forwardToService(this, "updatePolicyByName",
                            VELMO_IN(QString, name),
                            VELMO_IN(int, status));
}

int VelmoKmodblAdaptor::getAllPolicy(VelmoKmodblPolicyDbusVec &policies)
{
    return forwardToService(this, "getAllPolicy",
                            VELMO_OUT(VelmoKmodblPolicyDbusVec, policies));
}

// The in argument precedes the out argument, matching the parameter order of the service's
// getPolicyByName.
int VelmoKmodblAdaptor::getPolicyByName(const QString &name, VelmoKmodblPolicyDbus &policy)
{
    return forwardToService(this, "getPolicyByName",
                            VELMO_IN(QString, name),
                            VELMO_OUT(VelmoKmodblPolicyDbus, policy));
}

int VelmoKmodblAdaptor::checkFileInPolicy(const QString &file)
{
    return forwardToService(this, "checkFileInPolicy",
                            VELMO_IN(QString, file));
}
