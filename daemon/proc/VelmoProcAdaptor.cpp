#include "VelmoProcAdaptor.h"

#include <QMetaObject>

VelmoProcAdaptor::VelmoProcAdaptor(QObject *parent)
    : QDBusAbstractAdaptor(parent)
{
    setAutoRelaySignals(true);
}

VelmoProcAdaptor::~VelmoProcAdaptor() = default;

int VelmoProcAdaptor::addPolicyByMultiFileAndType(const QStringList &files, int procType)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "addPolicyByMultiFileAndType", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QStringList, files),
                              Q_ARG(int, procType));
    return out0;
}

int VelmoProcAdaptor::addPolicyByFileAndType(const QString &file, int procType)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "addPolicyByFileAndType", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, file),
                              Q_ARG(int, procType));
    return out0;
}

int VelmoProcAdaptor::addPolicyByMultiPidAndType(const QVector<int> &pids, int procType)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "addPolicyByMultiPidAndType", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QVector<int>, pids),
                              Q_ARG(int, procType));
    return out0;
}

int VelmoProcAdaptor::addPolicyByPidAndType(int pid, int procType)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "addPolicyByPidAndType", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(int, pid),
                              Q_ARG(int, procType));
    return out0;
}

int VelmoProcAdaptor::updatePolicyByFileAndType(const QString &file, int procType)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "updatePolicyByFileAndType", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, file),
                              Q_ARG(int, procType));
    return out0;
}

int VelmoProcAdaptor::updatePolicyByPidAndType(int pid, int procType)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "updatePolicyByPidAndType", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(int, pid),
                              Q_ARG(int, procType));
    return out0;
}

int VelmoProcAdaptor::delPolicyByMultiFile(const QStringList &files)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "delPolicyByMultiFile", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QStringList, files));
    return out0;
}

int VelmoProcAdaptor::delPolicyByFile(const QString &file)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "delPolicyByFile", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, file));
    return out0;
}

int VelmoProcAdaptor::delPolicyByMultiPid(const QVector<int> &pids)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "delPolicyByMultiPid", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QVector<int>, pids));
    return out0;
}

int VelmoProcAdaptor::delPolicyByPid(int pid)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "delPolicyByPid", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(int, pid));
    return out0;
}

int VelmoProcAdaptor::addMultiExceptPolicyByFile(const QString &file, int exceptType, const QStringList &exceptResources)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "addMultiExceptPolicyByFile", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, file),
                              Q_ARG(int, exceptType),
                              Q_ARG(QStringList, exceptResources));
    return out0;
}

int VelmoProcAdaptor::addExceptPolicyByFile(const QString &file, int exceptType, const QString &exceptResource)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "addExceptPolicyByFile", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, file),
                              Q_ARG(int, exceptType),
                              Q_ARG(QString, exceptResource));
    return out0;
}

int VelmoProcAdaptor::addMultiExceptPolicyByPid(int pid, int exceptType, const QStringList &exceptResources)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "addMultiExceptPolicyByPid", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(int, pid),
                              Q_ARG(int, exceptType),
                              Q_ARG(QStringList, exceptResources));
    return out0;
}

int VelmoProcAdaptor::addExceptPolicyByPid(int pid, int exceptType, const QString &exceptResource)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "addExceptPolicyByPid", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(int, pid),
                              Q_ARG(int, exceptType),
                              Q_ARG(QString, exceptResource));
    return out0;
}

int VelmoProcAdaptor::delMultiExceptPolicyByFile(const QString &file, int exceptType, const QStringList &exceptResources)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "delMultiExceptPolicyByFile", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, file),
                              Q_ARG(int, exceptType),
                              Q_ARG(QStringList, exceptResources));
    return out0;
}

int VelmoProcAdaptor::delExceptPolicyByFile(const QString &file, int exceptType, const QString &exceptResource)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "delExceptPolicyByFile", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, file),
                              Q_ARG(int, exceptType),
                              Q_ARG(QString, exceptResource));
    return out0;
}

int VelmoProcAdaptor::delMultiExceptPolicyByPid(int pid, int exceptType, const QStringList &exceptResources)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "delMultiExceptPolicyByPid", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(int, pid),
                              Q_ARG(int, exceptType),
                              Q_ARG(QStringList, exceptResources));
    return out0;
}

int VelmoProcAdaptor::delExceptPolicyByPid(int pid, int exceptType, const QString &exceptResource)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "delExceptPolicyByPid", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(int, pid),
                              Q_ARG(int, exceptType),
                              Q_ARG(QString, exceptResource));
    return out0;
}

int VelmoProcAdaptor::addSelfProtectExceptPolicy(int exceptType, const QString &exceptResource)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "addSelfProtectExceptPolicy", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(int, exceptType),
                              Q_ARG(QString, exceptResource));
    return out0;
}

int VelmoProcAdaptor::delSelfProtectExceptPolicy(int exceptType, const QString &exceptResource)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "delSelfProtectExceptPolicy", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(int, exceptType),
                              Q_ARG(QString, exceptResource));
    return out0;
}

int VelmoProcAdaptor::checkFileInBlackList(const QString &file)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "checkFileInBlackList", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, file));
    return out0;
}

int VelmoProcAdaptor::getAllBlackList(QStringList &paths)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "getAllBlackList", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QStringList &, paths));
    return out0;
}

int VelmoProcAdaptor::checkFileInPolicy(const QString &file)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "checkFileInPolicy", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, file));
    return out0;
}

int VelmoProcAdaptor::getAllPolicy(VelmoProcDataDbusVec &policies)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "getAllPolicy", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(VelmoProcDataDbusVec &, policies));
    return out0;
}

int VelmoProcAdaptor::getPolicyByType(int procType, QStringList &paths)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "getPolicyByType", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(int, procType),
                              Q_ARG(QStringList &, paths));
    return out0;
}

int VelmoProcAdaptor::checkInExceptPolicy(const QString &protectedResource, const QString &exceptResource)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "checkInExceptPolicy", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, protectedResource),
                              Q_ARG(QString, exceptResource));
    return out0;
}

int VelmoProcAdaptor::getAllExceptPolicy(VelmoExceptDataDbusVec &excepts)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "getAllExceptPolicy", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(VelmoExceptDataDbusVec &, excepts));
    return out0;
}
