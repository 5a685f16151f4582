/*
 * Passes each bus call on to the net service and hands the service's integer back as the reply.
 * Every slot has the same shape: the target's name as a string, then the arguments in the order of
 * the signature, each wrapped with its type as an input or an output. No argument is tested and no
 * state is kept here, so permission, path and status tests are the service's work.
 */
#include "VelmoNetAdaptor.h"

#include "DbusAdaptorForward.h"

VelmoNetAdaptor::VelmoNetAdaptor(QObject *parent)
    : QDBusAbstractAdaptor(parent)
{
    // Has Qt connect signals of the parent to signals of the same signature on this adaptor. The
    // class declares no signals of its own, so this takes effect only once one is added.
    setAutoRelaySignals(true);
}

VelmoNetAdaptor::~VelmoNetAdaptor() = default;

// The quoted name is resolved at run time: renaming the slot on one side only still compiles, and
// the mistake shows when a caller uses the method.
int VelmoNetAdaptor::addPolicyByMultiFile(uint uid, const QStringList &files, int status)
{
    return forwardToService(this, "addPolicyByMultiFile",
                            VELMO_IN(uint, uid),
                            VELMO_IN(QStringList, files),
                            VELMO_IN(int, status));
}

int VelmoNetAdaptor::addPolicyByFile(uint uid, const QString &file, int status)
{
    return forwardToService(this, "addPolicyByFile",
                            VELMO_IN(uint, uid),
                            VELMO_IN(QString, file),
                            VELMO_IN(int, status));
}

int VelmoNetAdaptor::addPolicyByMultiPkg(uint uid, const QStringList &pkgs, int status)
{
    return forwardToService(this, "addPolicyByMultiPkg",
                            VELMO_IN(uint, uid),
                            VELMO_IN(QStringList, pkgs),
                            VELMO_IN(int, status));
}

int VelmoNetAdaptor::addPolicyByPkg(uint uid, const QString &pkg, int status)
{
    return forwardToService(this, "addPolicyByPkg",
                            VELMO_IN(uint, uid),
                            VELMO_IN(QString, pkg),
                            VELMO_IN(int, status));
}

// Deletions carry no status argument; the service's delete methods skip the status test
// accordingly.
int VelmoNetAdaptor::delPolicyByMultiFile(uint uid, const QStringList &files)
{
    return forwardToService(this, "delPolicyByMultiFile",
                            VELMO_IN(uint, uid),
                            VELMO_IN(QStringList, files));
}

int VelmoNetAdaptor::delPolicyByFile(uint uid, const QString &file)
{
    return forwardToService(this, "delPolicyByFile",
                            VELMO_IN(uint, uid),
                            VELMO_IN(QString, file));
}

int VelmoNetAdaptor::delPolicyByMultiPkg(uint uid, const QStringList &pkgs)
{
    return forwardToService(this, "delPolicyByMultiPkg",
                            VELMO_IN(uint, uid),
                            VELMO_IN(QStringList, pkgs));
}

int VelmoNetAdaptor::delPolicyByPkg(uint uid, const QString &pkg)
{
    return forwardToService(this, "delPolicyByPkg",
                            VELMO_IN(uint, uid),
                            VELMO_IN(QString, pkg));
}

int VelmoNetAdaptor::updatePolicyByFile(uint uid, const QString &file, int status)
{
    return forwardToService(this, "updatePolicyByFile",
                            VELMO_IN(uint, uid),
                            VELMO_IN(QString, file),
                            VELMO_IN(int, status));
}

int VelmoNetAdaptor::updatePolicyByPkg(uint uid, const QString &pkg, int status)
{
    return forwardToService(this, "updatePolicyByPkg",
                            VELMO_IN(uint, uid),
                            VELMO_IN(QString, pkg),
                            VELMO_IN(int, status));
}

// Two results travel back: the integer as the return value and the record through the reference
// marked VELMO_OUT. Wrapping it as an input would leave the caller's record without the service's
// answer.
int VelmoNetAdaptor::getPolicyByFile(uint uid, const QString &file, VelmoNetFileDbus &fileInfo)
{
    return forwardToService(this, "getPolicyByFile",
                            VELMO_IN(uint, uid),
                            VELMO_IN(QString, file),
                            VELMO_OUT(VelmoNetFileDbus, fileInfo));
}

int VelmoNetAdaptor::getPolicyByPkg(uint uid, const QString &pkg, VelmoNetPkgDbus &pkgInfo)
{
    return forwardToService(this, "getPolicyByPkg",
                            VELMO_IN(uint, uid),
                            VELMO_IN(QString, pkg),
                            VELMO_OUT(VelmoNetPkgDbus, pkgInfo));
}

// The whole list comes back in one output argument, so uid is the only input.
int VelmoNetAdaptor::getAllFilePolicy(uint uid, VelmoNetFileDbusVec &fileInfo)
{
    return forwardToService(this, "getAllFilePolicy",
                            VELMO_IN(uint, uid),
                            VELMO_OUT(VelmoNetFileDbusVec, fileInfo));
}

int VelmoNetAdaptor::getAllPkgPolicy(uint uid, VelmoNetPkgDbusVec &pkgInfo)
{
    return forwardToService(this, "getAllPkgPolicy",
                            VELMO_IN(uint, uid),
                            VELMO_OUT(VelmoNetPkgDbusVec, pkgInfo));
}

// The container pair takes no uid, so the argument list starts with the path.
int VelmoNetAdaptor::addContainerPolicyByFile(const QString &file)
{
    return forwardToService(this, "addContainerPolicyByFile",
                            VELMO_IN(QString, file));
}

int VelmoNetAdaptor::delContainerPolicyByFile(const QString &file)
{
    return forwardToService(this, "delContainerPolicyByFile",
                            VELMO_IN(QString, file));
}
