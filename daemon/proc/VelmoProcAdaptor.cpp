/*
 * Passes incoming bus calls for process policies to the service object and hands its integer
 * answer back unchanged. Apart from the constructor and destructor, each body is a single
 * forwardToService call that gives the slot's own name as text, followed by its parameters in
 * declared order. Values supplied by the caller are wrapped in VELMO_IN, and references to be
 * filled for the reply in VELMO_OUT. No policy data is kept and no argument is checked at this
 * level, so the meaning of an answer code is decided by the service.
 */
#include "VelmoProcAdaptor.h"

#include "DbusAdaptorForward.h"

VelmoProcAdaptor::VelmoProcAdaptor(QObject *parent)
    : QDBusAbstractAdaptor(parent)
{
    // Qt connects the parent's signals to signals of the same name and signature on this adaptor,
    // so one declared on both sides reaches the bus without a manual connect. The parent must
    // already be set at this point, which the base initialiser ensures.
    setAutoRelaySignals(true);
}

VelmoProcAdaptor::~VelmoProcAdaptor() = default;

int VelmoProcAdaptor::addPolicyByMultiFileAndType(const QStringList &files, int procType)
{
    // The name is plain text that the compiler does not compare with any slot. Renaming the slot
    // on one side only still builds, and the mismatch shows up only when the call is made.
    return forwardToService(this, "addPolicyByMultiFileAndType",
                            VELMO_IN(QStringList, files),
                            VELMO_IN(int, procType));
}

int VelmoProcAdaptor::addPolicyByFileAndType(const QString &file, int procType)
{
    return forwardToService(this, "addPolicyByFileAndType",
                            VELMO_IN(QString, file),
                            VELMO_IN(int, procType));
}

int VelmoProcAdaptor::addPolicyByMultiPidAndType(const QVector<int> &pids, int procType)
{
    // The type written here repeats the declared parameter type, element type included. When it
    // changes, the declaration and the introspection annotation have to change with it.
    return forwardToService(this, "addPolicyByMultiPidAndType",
                            VELMO_IN(QVector<int>, pids),
                            VELMO_IN(int, procType));
}

int VelmoProcAdaptor::addPolicyByPidAndType(int pid, int procType)
{
    // Both arguments are int, so swapping these two lines would still compile. For pid 1200 and
    // type 2, the service has to receive 1200 first.
    return forwardToService(this, "addPolicyByPidAndType",
                            VELMO_IN(int, pid),
                            VELMO_IN(int, procType));
}

int VelmoProcAdaptor::updatePolicyByFileAndType(const QString &file, int procType)
{
    return forwardToService(this, "updatePolicyByFileAndType",
                            VELMO_IN(QString, file),
                            VELMO_IN(int, procType));
}

int VelmoProcAdaptor::updatePolicyByPidAndType(int pid, int procType)
{
    // Zero, negative or already ended process ids are not filtered out before forwarding, so the
    // receiving slot has to cope with them.
    return forwardToService(this, "updatePolicyByPidAndType",
                            VELMO_IN(int, pid),
                            VELMO_IN(int, procType));
}

int VelmoProcAdaptor::delPolicyByMultiFile(const QStringList &files)
{
    // The list travels whole in one call and a single int answers for all of it, so a caller
    // cannot tell from the reply which file caused a failure. An empty list is forwarded as well.
    return forwardToService(this, "delPolicyByMultiFile",
                            VELMO_IN(QStringList, files));
}

int VelmoProcAdaptor::delPolicyByFile(const QString &file)
{
    return forwardToService(this, "delPolicyByFile",
                            VELMO_IN(QString, file));
}

int VelmoProcAdaptor::delPolicyByMultiPid(const QVector<int> &pids)
{
    return forwardToService(this, "delPolicyByMultiPid",
                            VELMO_IN(QVector<int>, pids));
}

int VelmoProcAdaptor::delPolicyByPid(int pid)
{
    return forwardToService(this, "delPolicyByPid",
                            VELMO_IN(int, pid));
}

int VelmoProcAdaptor::addMultiExceptPolicyByFile(const QString &file, int exceptType, const QStringList &exceptResources)
{
    return forwardToService(this, "addMultiExceptPolicyByFile",
                            VELMO_IN(QString, file),
                            VELMO_IN(int, exceptType),
                            VELMO_IN(QStringList, exceptResources));
}

int VelmoProcAdaptor::addExceptPolicyByFile(const QString &file, int exceptType, const QString &exceptResource)
{
    return forwardToService(this, "addExceptPolicyByFile",
                            VELMO_IN(QString, file),
                            VELMO_IN(int, exceptType),
                            VELMO_IN(QString, exceptResource));
}

int VelmoProcAdaptor::addMultiExceptPolicyByPid(int pid, int exceptType, const QStringList &exceptResources)
{
    return forwardToService(this, "addMultiExceptPolicyByPid",
                            VELMO_IN(int, pid),
                            VELMO_IN(int, exceptType),
                            VELMO_IN(QStringList, exceptResources));
}

int VelmoProcAdaptor::addExceptPolicyByPid(int pid, int exceptType, const QString &exceptResource)
{
    return forwardToService(this, "addExceptPolicyByPid",
                            VELMO_IN(int, pid),
                            VELMO_IN(int, exceptType),
                            VELMO_IN(QString, exceptResource));
}

int VelmoProcAdaptor::delMultiExceptPolicyByFile(const QString &file, int exceptType, const QStringList &exceptResources)
{
    // Takes the same three arguments in the same order as addMultiExceptPolicyByFile, so a caller
    // can reuse the values of an add for the matching delete.
    return forwardToService(this, "delMultiExceptPolicyByFile",
                            VELMO_IN(QString, file),
                            VELMO_IN(int, exceptType),
                            VELMO_IN(QStringList, exceptResources));
}

int VelmoProcAdaptor::delExceptPolicyByFile(const QString &file, int exceptType, const QString &exceptResource)
{
    return forwardToService(this, "delExceptPolicyByFile",
                            VELMO_IN(QString, file),
                            VELMO_IN(int, exceptType),
                            VELMO_IN(QString, exceptResource));
}

int VelmoProcAdaptor::delMultiExceptPolicyByPid(int pid, int exceptType, const QStringList &exceptResources)
{
    return forwardToService(this, "delMultiExceptPolicyByPid",
                            VELMO_IN(int, pid),
                            VELMO_IN(int, exceptType),
                            VELMO_IN(QStringList, exceptResources));
}

int VelmoProcAdaptor::delExceptPolicyByPid(int pid, int exceptType, const QString &exceptResource)
{
    return forwardToService(this, "delExceptPolicyByPid",
                            VELMO_IN(int, pid),
                            VELMO_IN(int, exceptType),
                            VELMO_IN(QString, exceptResource));
}

int VelmoProcAdaptor::addSelfProtectExceptPolicy(int exceptType, const QString &exceptResource)
{
    // Neither a file nor a pid goes along, unlike in the exception calls above, so the type moves
    // up to first place.
    return forwardToService(this, "addSelfProtectExceptPolicy",
                            VELMO_IN(int, exceptType),
                            VELMO_IN(QString, exceptResource));
}

int VelmoProcAdaptor::delSelfProtectExceptPolicy(int exceptType, const QString &exceptResource)
{
    return forwardToService(this, "delSelfProtectExceptPolicy",
                            VELMO_IN(int, exceptType),
                            VELMO_IN(QString, exceptResource));
}

int VelmoProcAdaptor::checkFileInBlackList(const QString &file)
{
    return forwardToService(this, "checkFileInBlackList",
                            VELMO_IN(QString, file));
}

int VelmoProcAdaptor::getAllBlackList(QStringList &paths)
{
    // The list comes back through the reference and the code through the return value. An empty
    // list alone therefore does not tell a failure from a blacklist without entries.
    return forwardToService(this, "getAllBlackList",
                            VELMO_OUT(QStringList, paths));
}

int VelmoProcAdaptor::checkFileInPolicy(const QString &file)
{
    return forwardToService(this, "checkFileInPolicy",
                            VELMO_IN(QString, file));
}

int VelmoProcAdaptor::getAllPolicy(VelmoProcDataDbusVec &policies)
{
    return forwardToService(this, "getAllPolicy",
                            VELMO_OUT(VelmoProcDataDbusVec, policies));
}

int VelmoProcAdaptor::getPolicyByType(int procType, QStringList &paths)
{
    return forwardToService(this, "getPolicyByType",
                            VELMO_IN(int, procType),
                            VELMO_OUT(QStringList, paths));
}

int VelmoProcAdaptor::checkInExceptPolicy(const QString &protectedResource, const QString &exceptResource)
{
    // Both arguments are strings, so an exchanged order would compile and ask about the wrong
    // pair. The protected resource goes first, the excepted one second.
    return forwardToService(this, "checkInExceptPolicy",
                            VELMO_IN(QString, protectedResource),
                            VELMO_IN(QString, exceptResource));
}

int VelmoProcAdaptor::getAllExceptPolicy(VelmoExceptDataDbusVec &excepts)
{
    return forwardToService(this, "getAllExceptPolicy",
                            VELMO_OUT(VelmoExceptDataDbusVec, excepts));
}
