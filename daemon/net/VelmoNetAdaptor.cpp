#include "VelmoNetAdaptor.h"

#include <QMetaObject>

VelmoNetAdaptor::VelmoNetAdaptor(QObject *parent)
    : QDBusAbstractAdaptor(parent)
{
    setAutoRelaySignals(true);
}

VelmoNetAdaptor::~VelmoNetAdaptor() = default;

int VelmoNetAdaptor::addPolicyByMultiFile(uint uid, const QStringList &files, int status)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "addPolicyByMultiFile", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(uint, uid),
                              Q_ARG(QStringList, files),
                              Q_ARG(int, status));
    return out0;
}

int VelmoNetAdaptor::addPolicyByFile(uint uid, const QString &file, int status)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "addPolicyByFile", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(uint, uid),
                              Q_ARG(QString, file),
                              Q_ARG(int, status));
    return out0;
}

int VelmoNetAdaptor::addPolicyByMultiPkg(uint uid, const QStringList &pkgs, int status)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "addPolicyByMultiPkg", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(uint, uid),
                              Q_ARG(QStringList, pkgs),
                              Q_ARG(int, status));
    return out0;
}

int VelmoNetAdaptor::addPolicyByPkg(uint uid, const QString &pkg, int status)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "addPolicyByPkg", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(uint, uid),
                              Q_ARG(QString, pkg),
                              Q_ARG(int, status));
    return out0;
}

int VelmoNetAdaptor::delPolicyByMultiFile(uint uid, const QStringList &files)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "delPolicyByMultiFile", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(uint, uid),
                              Q_ARG(QStringList, files));
    return out0;
}

int VelmoNetAdaptor::delPolicyByFile(uint uid, const QString &file)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "delPolicyByFile", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(uint, uid),
                              Q_ARG(QString, file));
    return out0;
}

int VelmoNetAdaptor::delPolicyByMultiPkg(uint uid, const QStringList &pkgs)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "delPolicyByMultiPkg", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(uint, uid),
                              Q_ARG(QStringList, pkgs));
    return out0;
}

int VelmoNetAdaptor::delPolicyByPkg(uint uid, const QString &pkg)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "delPolicyByPkg", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(uint, uid),
                              Q_ARG(QString, pkg));
    return out0;
}

int VelmoNetAdaptor::updatePolicyByFile(uint uid, const QString &file, int status)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "updatePolicyByFile", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(uint, uid),
                              Q_ARG(QString, file),
                              Q_ARG(int, status));
    return out0;
}

int VelmoNetAdaptor::updatePolicyByPkg(uint uid, const QString &pkg, int status)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "updatePolicyByPkg", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(uint, uid),
                              Q_ARG(QString, pkg),
                              Q_ARG(int, status));
    return out0;
}

int VelmoNetAdaptor::getPolicyByFile(uint uid, const QString &file, VelmoNetFileDbus &fileInfo)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "getPolicyByFile", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(uint, uid),
                              Q_ARG(QString, file),
                              Q_ARG(VelmoNetFileDbus &, fileInfo));
    return out0;
}

int VelmoNetAdaptor::getPolicyByPkg(uint uid, const QString &pkg, VelmoNetPkgDbus &pkgInfo)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "getPolicyByPkg", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(uint, uid),
                              Q_ARG(QString, pkg),
                              Q_ARG(VelmoNetPkgDbus &, pkgInfo));
    return out0;
}

int VelmoNetAdaptor::getAllFilePolicy(uint uid, VelmoNetFileDbusVec &fileInfo)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "getAllFilePolicy", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(uint, uid),
                              Q_ARG(VelmoNetFileDbusVec &, fileInfo));
    return out0;
}

int VelmoNetAdaptor::getAllPkgPolicy(uint uid, VelmoNetPkgDbusVec &pkgInfo)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "getAllPkgPolicy", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(uint, uid),
                              Q_ARG(VelmoNetPkgDbusVec &, pkgInfo));
    return out0;
}

int VelmoNetAdaptor::addContainerPolicyByFile(const QString &file)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "addContainerPolicyByFile", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, file));
    return out0;
}

int VelmoNetAdaptor::delContainerPolicyByFile(const QString &file)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "delContainerPolicyByFile", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, file));
    return out0;
}
