/*
 * Carries calls arriving on the exec D-Bus interface to the service object behind the adaptor. A
 * slot passes its own name as text, together with its arguments, to forwardToService and returns
 * the int that comes back, so permission checks, path checks and whitelist work stay in the
 * service. VELMO_IN marks what the caller sends and VELMO_OUT what the service fills in. Because
 * the target is named by a string, the compiler does not notice a misspelled or renamed service
 * slot; both sides have to be changed together.
 */
#include "VelmoExecAdaptor.h"

#include "DbusAdaptorForward.h"

// Qt ties an adaptor to the object it is constructed on: the parent is what gets exposed on the
// bus, and it deletes the adaptor with its other children.
VelmoExecAdaptor::VelmoExecAdaptor(QObject *parent)
    : QDBusAbstractAdaptor(parent)
{
    // Relaying connects a parent signal to the bus only if the adaptor declares a signal with
    // exactly the same signature.
    setAutoRelaySignals(true);
}

VelmoExecAdaptor::~VelmoExecAdaptor() = default;

// The macro names plain QStringList although the parameter is a const reference, since Qt's
// normalized signatures drop the const and the reference.
int VelmoExecAdaptor::addPolicyByMultiFile(const QStringList &files)
{
    return forwardToService(this, "addPolicyByMultiFile",
                            VELMO_IN(QStringList, files));
}

// A separate slot rather than a call to the list form, so the service sees which of its methods
// was called and runs its permission step under that name.
int VelmoExecAdaptor::addPolicyByFile(const QString &file)
{
    return forwardToService(this, "addPolicyByFile",
                            VELMO_IN(QString, file));
}

int VelmoExecAdaptor::addPolicyByMultiDir(const QStringList &dirs)
{
    return forwardToService(this, "addPolicyByMultiDir",
                            VELMO_IN(QStringList, dirs));
}

int VelmoExecAdaptor::addPolicyByDir(const QString &dir)
{
    return forwardToService(this, "addPolicyByDir",
                            VELMO_IN(QString, dir));
}

int VelmoExecAdaptor::addPolicyByMultiPkg(const QStringList &pkgs)
{
    return forwardToService(this, "addPolicyByMultiPkg",
                            VELMO_IN(QStringList, pkgs));
}

int VelmoExecAdaptor::addPolicyByPkg(const QString &pkg)
{
    return forwardToService(this, "addPolicyByPkg",
                            VELMO_IN(QString, pkg));
}

// Deletion takes the same route as adding; only the name differs, and the service chooses
// OPE_DELETE from the slot it lands in.
int VelmoExecAdaptor::delPolicyByMultiFile(const QStringList &files)
{
    return forwardToService(this, "delPolicyByMultiFile",
                            VELMO_IN(QStringList, files));
}

int VelmoExecAdaptor::delPolicyByFile(const QString &file)
{
    return forwardToService(this, "delPolicyByFile",
                            VELMO_IN(QString, file));
}

int VelmoExecAdaptor::delPolicyByMultiDir(const QStringList &dirs)
{
    return forwardToService(this, "delPolicyByMultiDir",
                            VELMO_IN(QStringList, dirs));
}

int VelmoExecAdaptor::delPolicyByDir(const QString &dir)
{
    return forwardToService(this, "delPolicyByDir",
                            VELMO_IN(QString, dir));
}

int VelmoExecAdaptor::delPolicyByMultiPkg(const QStringList &pkgs)
{
    return forwardToService(this, "delPolicyByMultiPkg",
                            VELMO_IN(QStringList, pkgs));
}

int VelmoExecAdaptor::delPolicyByPkg(const QString &pkg)
{
    return forwardToService(this, "delPolicyByPkg",
                            VELMO_IN(QString, pkg));
}

int VelmoExecAdaptor::updatePolicyByMultiFile(const QStringList &files)
{
    return forwardToService(this, "updatePolicyByMultiFile",
                            VELMO_IN(QStringList, files));
}

int VelmoExecAdaptor::updatePolicyByFile(const QString &file)
{
    return forwardToService(this, "updatePolicyByFile",
                            VELMO_IN(QString, file));
}

// The argument order, input first and then output, follows the service slot's parameter list. The
// returned int is separate from the entry, so a caller reads the code before relying on whitelist.
int VelmoExecAdaptor::getWhitelistByFile(const QString &file, VelmoExecWhiteListDbus &whitelist)
{
    return forwardToService(this, "getWhitelistByFile",
                            VELMO_IN(QString, file),
                            VELMO_OUT(VelmoExecWhiteListDbus, whitelist));
}

int VelmoExecAdaptor::getWhitelistByKey(const QString &key, VelmoExecWhiteListDbusVec &whitelists)
{
    return forwardToService(this, "getWhitelistByKey",
                            VELMO_IN(QString, key),
                            VELMO_OUT(VelmoExecWhiteListDbusVec, whitelists));
}

// The service clears the list before it starts, so entries already in whitelists do not survive
// into the answer.
int VelmoExecAdaptor::getWhitelistByDir(const QString &dir, VelmoExecWhiteListDbusVec &whitelists)
{
    return forwardToService(this, "getWhitelistByDir",
                            VELMO_IN(QString, dir),
                            VELMO_OUT(VelmoExecWhiteListDbusVec, whitelists));
}

int VelmoExecAdaptor::getWhitelistByPkg(const QString &pkg, VelmoExecWhiteListDbusVec &whitelists)
{
    return forwardToService(this, "getWhitelistByPkg",
                            VELMO_IN(QString, pkg),
                            VELMO_OUT(VelmoExecWhiteListDbusVec, whitelists));
}

// With no input to pass, the output is the sole argument after the name.
int VelmoExecAdaptor::getAllWhitelist(VelmoExecWhiteListDbusVec &whitelists)
{
    return forwardToService(this, "getAllWhitelist",
                            VELMO_OUT(VelmoExecWhiteListDbusVec, whitelists));
}

int VelmoExecAdaptor::checkFileInPolicy(const QString &file)
{
    return forwardToService(this, "checkFileInPolicy",
                            VELMO_IN(QString, file));
}

// The status number goes through unchecked; what an unknown value yields is up to the service.
int VelmoExecAdaptor::getWhitelistByStatus(int status, VelmoExecWhiteListDbusVec &whitelists)
{
    return forwardToService(this, "getWhitelistByStatus",
                            VELMO_IN(int, status),
                            VELMO_OUT(VelmoExecWhiteListDbusVec, whitelists));
}

int VelmoExecAdaptor::getWhitelistByFileType(int fileType, VelmoExecWhiteListDbusVec &whitelists)
{
    return forwardToService(this, "getWhitelistByFileType",
                            VELMO_IN(int, fileType),
                            VELMO_OUT(VelmoExecWhiteListDbusVec, whitelists));
}

// The text comes back through label, leaving the int free for the result code.
int VelmoExecAdaptor::getFileXattr(const QString &file, QString &label)
{
    return forwardToService(this, "getFileXattr",
                            VELMO_IN(QString, file),
                            VELMO_OUT(QString, label));
}

int VelmoExecAdaptor::setFileXattr(const QString &file)
{
    return forwardToService(this, "setFileXattr",
                            VELMO_IN(QString, file));
}

int VelmoExecAdaptor::removeFileXattr(const QString &file)
{
    return forwardToService(this, "removeFileXattr",
                            VELMO_IN(QString, file));
}

int VelmoExecAdaptor::setDirXattr(const QString &dir)
{
    return forwardToService(this, "setDirXattr",
                            VELMO_IN(QString, dir));
}

// Only the path is passed on; walking the directory is no business of the adaptor.
int VelmoExecAdaptor::removeDirXattr(const QString &dir)
{
    return forwardToService(this, "removeDirXattr",
                            VELMO_IN(QString, dir));
}
