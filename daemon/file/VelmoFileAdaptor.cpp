/*
 * Passes bus calls about protected files, directories, packages, their exceptions and container
 * files on to the service. A slot gives forwardToService the adaptor, its own name as text and its
 * arguments in the order of its parameters, then returns the resulting int unchanged. VELMO_IN
 * marks the values handed over and VELMO_OUT the references that the call fills. Nothing is tested
 * or stored in the slots, so a rule about paths or callers does not belong here.
 */
#include "VelmoFileAdaptor.h"

#include "DbusAdaptorForward.h"

VelmoFileAdaptor::VelmoFileAdaptor(QObject *parent)
    : QDBusAbstractAdaptor(parent)
{
    // Qt connects a parent's signal to the adaptor's signal only where both have exactly the same
    // signature; others do not reach the bus this way.
    setAutoRelaySignals(true);
}

VelmoFileAdaptor::~VelmoFileAdaptor() = default;

// The name is plain text, so the compiler does not notice a misspelling; when a slot is renamed,
// the string has to change with it.
int VelmoFileAdaptor::addPolicyByMultiFile(const QStringList &files)
{
    return forwardToService(this, "addPolicyByMultiFile",
                            VELMO_IN(QStringList, files));
}

// A single file travels under its own method name as a QString; it is not wrapped into a one-item
// list for the multi-file method.
int VelmoFileAdaptor::addPolicyByFile(const QString &file)
{
    return forwardToService(this, "addPolicyByFile",
                            VELMO_IN(QString, file));
}

int VelmoFileAdaptor::addPolicyByMultiDir(const QStringList &dirs)
{
    return forwardToService(this, "addPolicyByMultiDir",
                            VELMO_IN(QStringList, dirs));
}

int VelmoFileAdaptor::addPolicyByDir(const QString &dir)
{
    return forwardToService(this, "addPolicyByDir",
                            VELMO_IN(QString, dir));
}

// Package names go on as they came; they are not expanded into files at this point.
int VelmoFileAdaptor::addPolicyByMultiPkg(const QStringList &pkgs)
{
    return forwardToService(this, "addPolicyByMultiPkg",
                            VELMO_IN(QStringList, pkgs));
}

int VelmoFileAdaptor::addPolicyByPkg(const QString &pkg)
{
    return forwardToService(this, "addPolicyByPkg",
                            VELMO_IN(QString, pkg));
}

// The delete slots take the same arguments as the add slots, so the name string alone tells the
// two apart. A copied add name would still compile and would add what the caller wants removed.
int VelmoFileAdaptor::delPolicyByMultiFile(const QStringList &files)
{
    return forwardToService(this, "delPolicyByMultiFile",
                            VELMO_IN(QStringList, files));
}

int VelmoFileAdaptor::delPolicyByFile(const QString &file)
{
    return forwardToService(this, "delPolicyByFile",
                            VELMO_IN(QString, file));
}

int VelmoFileAdaptor::delPolicyByMultiDir(const QStringList &dirs)
{
    return forwardToService(this, "delPolicyByMultiDir",
                            VELMO_IN(QStringList, dirs));
}

int VelmoFileAdaptor::delPolicyByDir(const QString &dir)
{
    return forwardToService(this, "delPolicyByDir",
                            VELMO_IN(QString, dir));
}

int VelmoFileAdaptor::delPolicyByMultiPkg(const QStringList &pkgs)
{
    return forwardToService(this, "delPolicyByMultiPkg",
                            VELMO_IN(QStringList, pkgs));
}

int VelmoFileAdaptor::delPolicyByPkg(const QString &pkg)
{
    return forwardToService(this, "delPolicyByPkg",
                            VELMO_IN(QString, pkg));
}

// The protected side comes first, as type and resource, then the excepted side. Both types are
// plain ints, so swapping them would compile and send each under the other's meaning.
int VelmoFileAdaptor::addExceptPolicyMulti(int protectedType, const QString &protectResource, int exceptType, const QStringList &exceptResources)
{
    return forwardToService(this, "addExceptPolicyMulti",
                            VELMO_IN(int, protectedType),
                            VELMO_IN(QString, protectResource),
                            VELMO_IN(int, exceptType),
                            VELMO_IN(QStringList, exceptResources));
}

// The last argument is one QString here and a QStringList in the Multi form, so the type written
// in VELMO_IN has to differ as well.
int VelmoFileAdaptor::addExceptPolicy(int protectedType, const QString &protectResource, int exceptType, const QString &exceptResource)
{
    return forwardToService(this, "addExceptPolicy",
                            VELMO_IN(int, protectedType),
                            VELMO_IN(QString, protectResource),
                            VELMO_IN(int, exceptType),
                            VELMO_IN(QString, exceptResource));
}

int VelmoFileAdaptor::delExceptPolicyMulti(int protectedType, const QString &protectResource, int exceptType, const QStringList &exceptResources)
{
    return forwardToService(this, "delExceptPolicyMulti",
                            VELMO_IN(int, protectedType),
                            VELMO_IN(QString, protectResource),
                            VELMO_IN(int, exceptType),
                            VELMO_IN(QStringList, exceptResources));
}

int VelmoFileAdaptor::delExceptPolicy(int protectedType, const QString &protectResource, int exceptType, const QString &exceptResource)
{
    return forwardToService(this, "delExceptPolicy",
                            VELMO_IN(int, protectedType),
                            VELMO_IN(QString, protectResource),
                            VELMO_IN(int, exceptType),
                            VELMO_IN(QString, exceptResource));
}

// Only the excepted side is passed: the call carries no protected type or resource, unlike
// addExceptPolicy.
int VelmoFileAdaptor::addSelfProtectExceptPolicy(int exceptType, const QString &exceptResource)
{
    return forwardToService(this, "addSelfProtectExceptPolicy",
                            VELMO_IN(int, exceptType),
                            VELMO_IN(QString, exceptResource));
}

int VelmoFileAdaptor::delSelfProtectExceptPolicy(int exceptType, const QString &exceptResource)
{
    return forwardToService(this, "delSelfProtectExceptPolicy",
                            VELMO_IN(int, exceptType),
                            VELMO_IN(QString, exceptResource));
}

// The list comes back through the reference and the int is returned apart from it, so a caller
// receives both.
int VelmoFileAdaptor::getAllFilePolicy(QStringList &files)
{
    return forwardToService(this, "getAllFilePolicy",
                            VELMO_OUT(QStringList, files));
}

int VelmoFileAdaptor::getAllDirPolicy(QStringList &dirs)
{
    return forwardToService(this, "getAllDirPolicy",
                            VELMO_OUT(QStringList, dirs));
}

int VelmoFileAdaptor::getAllPkgPolicy(QStringList &pkgs)
{
    return forwardToService(this, "getAllPkgPolicy",
                            VELMO_OUT(QStringList, pkgs));
}

// There is no out parameter, so the answer and any error code share the one returned int.
int VelmoFileAdaptor::checkFileInPolicy(const QString &file)
{
    return forwardToService(this, "checkFileInPolicy",
                            VELMO_IN(QString, file));
}

int VelmoFileAdaptor::checkDirInPolicy(const QString &dir)
{
    return forwardToService(this, "checkDirInPolicy",
                            VELMO_IN(QString, dir));
}

int VelmoFileAdaptor::checkPkgInPolicy(const QString &pkg)
{
    return forwardToService(this, "checkPkgInPolicy",
                            VELMO_IN(QString, pkg));
}

// Qt D-Bus can carry a custom type such as this one only after it has been registered with
// qDBusRegisterMetaType, which has to happen before the first call.
int VelmoFileAdaptor::getAllExceptPolicy(VelmoExceptDataDbusVec &excepts)
{
    return forwardToService(this, "getAllExceptPolicy",
                            VELMO_OUT(VelmoExceptDataDbusVec, excepts));
}

// Both arguments are strings, protected resource first; in the wrong order they would still
// compile but ask about the reversed pair. Neither resource's type is passed along.
int VelmoFileAdaptor::checkExceptInExceptPolicy(const QString &protectResource, const QString &exceptResource)
{
    return forwardToService(this, "checkExceptInExceptPolicy",
                            VELMO_IN(QString, protectResource),
                            VELMO_IN(QString, exceptResource));
}

// The resource comes before its type here, the reverse of the except methods, where the type
// leads.
int VelmoFileAdaptor::addContainerPolicyByFile(const QString &file, int protectType)
{
    return forwardToService(this, "addContainerPolicyByFile",
                            VELMO_IN(QString, file),
                            VELMO_IN(int, protectType));
}

// Takes the file alone: the protectType given when it was added is not part of the call.
int VelmoFileAdaptor::delContainerPolicyByFile(const QString &file)
{
    return forwardToService(this, "delContainerPolicyByFile",
                            VELMO_IN(QString, file));
}
