#include "VelmoFileAdaptor.h"

#include <QMetaObject>

VelmoFileAdaptor::VelmoFileAdaptor(QObject *parent)
    : QDBusAbstractAdaptor(parent)
{
    setAutoRelaySignals(true);
}

VelmoFileAdaptor::~VelmoFileAdaptor() = default;

int VelmoFileAdaptor::addPolicyByMultiFile(const QStringList &files)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "addPolicyByMultiFile", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QStringList, files));
    return out0;
}

int VelmoFileAdaptor::addPolicyByFile(const QString &file)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "addPolicyByFile", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, file));
    return out0;
}

int VelmoFileAdaptor::addPolicyByMultiDir(const QStringList &dirs)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "addPolicyByMultiDir", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QStringList, dirs));
    return out0;
}

int VelmoFileAdaptor::addPolicyByDir(const QString &dir)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "addPolicyByDir", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, dir));
    return out0;
}

int VelmoFileAdaptor::addPolicyByMultiPkg(const QStringList &pkgs)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "addPolicyByMultiPkg", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QStringList, pkgs));
    return out0;
}

int VelmoFileAdaptor::addPolicyByPkg(const QString &pkg)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "addPolicyByPkg", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, pkg));
    return out0;
}

int VelmoFileAdaptor::delPolicyByMultiFile(const QStringList &files)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "delPolicyByMultiFile", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QStringList, files));
    return out0;
}

int VelmoFileAdaptor::delPolicyByFile(const QString &file)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "delPolicyByFile", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, file));
    return out0;
}

int VelmoFileAdaptor::delPolicyByMultiDir(const QStringList &dirs)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "delPolicyByMultiDir", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QStringList, dirs));
    return out0;
}

int VelmoFileAdaptor::delPolicyByDir(const QString &dir)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "delPolicyByDir", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, dir));
    return out0;
}

int VelmoFileAdaptor::delPolicyByMultiPkg(const QStringList &pkgs)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "delPolicyByMultiPkg", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QStringList, pkgs));
    return out0;
}

int VelmoFileAdaptor::delPolicyByPkg(const QString &pkg)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "delPolicyByPkg", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, pkg));
    return out0;
}

int VelmoFileAdaptor::addExceptPolicyMulti(int protectedType, const QString &protectResource, int exceptType, const QStringList &exceptResources)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "addExceptPolicyMulti", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(int, protectedType),
                              Q_ARG(QString, protectResource),
                              Q_ARG(int, exceptType),
                              Q_ARG(QStringList, exceptResources));
    return out0;
}

int VelmoFileAdaptor::addExceptPolicy(int protectedType, const QString &protectResource, int exceptType, const QString &exceptResource)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "addExceptPolicy", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(int, protectedType),
                              Q_ARG(QString, protectResource),
                              Q_ARG(int, exceptType),
                              Q_ARG(QString, exceptResource));
    return out0;
}

int VelmoFileAdaptor::delExceptPolicyMulti(int protectedType, const QString &protectResource, int exceptType, const QStringList &exceptResources)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "delExceptPolicyMulti", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(int, protectedType),
                              Q_ARG(QString, protectResource),
                              Q_ARG(int, exceptType),
                              Q_ARG(QStringList, exceptResources));
    return out0;
}

int VelmoFileAdaptor::delExceptPolicy(int protectedType, const QString &protectResource, int exceptType, const QString &exceptResource)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "delExceptPolicy", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(int, protectedType),
                              Q_ARG(QString, protectResource),
                              Q_ARG(int, exceptType),
                              Q_ARG(QString, exceptResource));
    return out0;
}

int VelmoFileAdaptor::addSelfProtectExceptPolicy(int exceptType, const QString &exceptResource)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "addSelfProtectExceptPolicy", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(int, exceptType),
                              Q_ARG(QString, exceptResource));
    return out0;
}

int VelmoFileAdaptor::delSelfProtectExceptPolicy(int exceptType, const QString &exceptResource)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "delSelfProtectExceptPolicy", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(int, exceptType),
                              Q_ARG(QString, exceptResource));
    return out0;
}

int VelmoFileAdaptor::getAllFilePolicy(QStringList &files)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "getAllFilePolicy", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QStringList &, files));
    return out0;
}

int VelmoFileAdaptor::getAllDirPolicy(QStringList &dirs)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "getAllDirPolicy", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QStringList &, dirs));
    return out0;
}

int VelmoFileAdaptor::getAllPkgPolicy(QStringList &pkgs)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "getAllPkgPolicy", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QStringList &, pkgs));
    return out0;
}

int VelmoFileAdaptor::checkFileInPolicy(const QString &file)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "checkFileInPolicy", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, file));
    return out0;
}

int VelmoFileAdaptor::checkDirInPolicy(const QString &dir)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "checkDirInPolicy", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, dir));
    return out0;
}

int VelmoFileAdaptor::checkPkgInPolicy(const QString &pkg)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "checkPkgInPolicy", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, pkg));
    return out0;
}

int VelmoFileAdaptor::getAllExceptPolicy(VelmoExceptDataDbusVec &excepts)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "getAllExceptPolicy", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(VelmoExceptDataDbusVec &, excepts));
    return out0;
}

int VelmoFileAdaptor::checkExceptInExceptPolicy(const QString &protectResource, const QString &exceptResource)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "checkExceptInExceptPolicy", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, protectResource),
                              Q_ARG(QString, exceptResource));
    return out0;
}

int VelmoFileAdaptor::addContainerPolicyByFile(const QString &file, int protectType)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "addContainerPolicyByFile", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, file),
                              Q_ARG(int, protectType));
    return out0;
}

int VelmoFileAdaptor::delContainerPolicyByFile(const QString &file)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "delContainerPolicyByFile", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, file));
    return out0;
}
