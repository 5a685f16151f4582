#include "VelmoExecAdaptor.h"

#include <QMetaObject>

VelmoExecAdaptor::VelmoExecAdaptor(QObject *parent)
    : QDBusAbstractAdaptor(parent)
{
    setAutoRelaySignals(true);
}

VelmoExecAdaptor::~VelmoExecAdaptor() = default;

int VelmoExecAdaptor::addPolicyByMultiFile(const QStringList &files)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "addPolicyByMultiFile", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QStringList, files));
    return out0;
}

int VelmoExecAdaptor::addPolicyByFile(const QString &file)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "addPolicyByFile", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, file));
    return out0;
}

int VelmoExecAdaptor::addPolicyByMultiDir(const QStringList &dirs)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "addPolicyByMultiDir", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QStringList, dirs));
    return out0;
}

int VelmoExecAdaptor::addPolicyByDir(const QString &dir)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "addPolicyByDir", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, dir));
    return out0;
}

int VelmoExecAdaptor::addPolicyByMultiPkg(const QStringList &pkgs)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "addPolicyByMultiPkg", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QStringList, pkgs));
    return out0;
}

int VelmoExecAdaptor::addPolicyByPkg(const QString &pkg)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "addPolicyByPkg", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, pkg));
    return out0;
}

int VelmoExecAdaptor::delPolicyByMultiFile(const QStringList &files)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "delPolicyByMultiFile", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QStringList, files));
    return out0;
}

int VelmoExecAdaptor::delPolicyByFile(const QString &file)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "delPolicyByFile", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, file));
    return out0;
}

int VelmoExecAdaptor::delPolicyByMultiDir(const QStringList &dirs)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "delPolicyByMultiDir", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QStringList, dirs));
    return out0;
}

int VelmoExecAdaptor::delPolicyByDir(const QString &dir)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "delPolicyByDir", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, dir));
    return out0;
}

int VelmoExecAdaptor::delPolicyByMultiPkg(const QStringList &pkgs)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "delPolicyByMultiPkg", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QStringList, pkgs));
    return out0;
}

int VelmoExecAdaptor::delPolicyByPkg(const QString &pkg)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "delPolicyByPkg", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, pkg));
    return out0;
}

int VelmoExecAdaptor::updatePolicyByMultiFile(const QStringList &files)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "updatePolicyByMultiFile", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QStringList, files));
    return out0;
}

int VelmoExecAdaptor::updatePolicyByFile(const QString &file)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "updatePolicyByFile", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, file));
    return out0;
}

int VelmoExecAdaptor::getWhitelistByFile(const QString &file, VelmoExecWhiteListDbus &whitelist)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "getWhitelistByFile", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, file),
                              Q_ARG(VelmoExecWhiteListDbus &, whitelist));
    return out0;
}

int VelmoExecAdaptor::getWhitelistByKey(const QString &key, VelmoExecWhiteListDbusVec &whitelists)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "getWhitelistByKey", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, key),
                              Q_ARG(VelmoExecWhiteListDbusVec &, whitelists));
    return out0;
}

int VelmoExecAdaptor::getWhitelistByDir(const QString &dir, VelmoExecWhiteListDbusVec &whitelists)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "getWhitelistByDir", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, dir),
                              Q_ARG(VelmoExecWhiteListDbusVec &, whitelists));
    return out0;
}

int VelmoExecAdaptor::getWhitelistByPkg(const QString &pkg, VelmoExecWhiteListDbusVec &whitelists)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "getWhitelistByPkg", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, pkg),
                              Q_ARG(VelmoExecWhiteListDbusVec &, whitelists));
    return out0;
}

int VelmoExecAdaptor::getAllWhitelist(VelmoExecWhiteListDbusVec &whitelists)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "getAllWhitelist", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(VelmoExecWhiteListDbusVec &, whitelists));
    return out0;
}

int VelmoExecAdaptor::checkFileInPolicy(const QString &file)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "checkFileInPolicy", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, file));
    return out0;
}

int VelmoExecAdaptor::getWhitelistByStatus(int status, VelmoExecWhiteListDbusVec &whitelists)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "getWhitelistByStatus", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(int, status),
                              Q_ARG(VelmoExecWhiteListDbusVec &, whitelists));
    return out0;
}

int VelmoExecAdaptor::getWhitelistByFileType(int fileType, VelmoExecWhiteListDbusVec &whitelists)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "getWhitelistByFileType", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(int, fileType),
                              Q_ARG(VelmoExecWhiteListDbusVec &, whitelists));
    return out0;
}

int VelmoExecAdaptor::getFileXattr(const QString &file, QString &label)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "getFileXattr", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, file),
                              Q_ARG(QString &, label));
    return out0;
}

int VelmoExecAdaptor::setFileXattr(const QString &file)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "setFileXattr", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, file));
    return out0;
}

int VelmoExecAdaptor::removeFileXattr(const QString &file)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "removeFileXattr", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, file));
    return out0;
}

int VelmoExecAdaptor::setDirXattr(const QString &dir)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "setDirXattr", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, dir));
    return out0;
}

int VelmoExecAdaptor::removeDirXattr(const QString &dir)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "removeDirXattr", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(QString, dir));
    return out0;
}
