#include "VelmoDbusTypes.h"

#include <QDBusMetaType>

QDBusArgument &operator<<(QDBusArgument &arg, const VelmoExecWhiteListDbus &rec)
{
    arg.beginStructure();
    arg << rec.fpath;
    arg << rec.hash;
    arg << rec.reserved;
    arg << rec.ftype;
    arg << rec.dtype;
    arg << rec.status;
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, VelmoExecWhiteListDbus &rec)
{
    arg.beginStructure();
    arg >> rec.fpath;
    arg >> rec.hash;
    arg >> rec.reserved;
    arg >> rec.ftype;
    arg >> rec.dtype;
    arg >> rec.status;
    arg.endStructure();
    return arg;
}

QDBusArgument &operator<<(QDBusArgument &arg, const VelmoNetFileDbus &rec)
{
    arg.beginStructure();
    arg << rec.path;
    arg << rec.ico;
    arg << rec.desktop;
    arg << rec.server_type;
    arg << rec.type;
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, VelmoNetFileDbus &rec)
{
    arg.beginStructure();
    arg >> rec.path;
    arg >> rec.ico;
    arg >> rec.desktop;
    arg >> rec.server_type;
    arg >> rec.type;
    arg.endStructure();
    return arg;
}

QDBusArgument &operator<<(QDBusArgument &arg, const VelmoNetPkgDbus &rec)
{
    arg.beginStructure();
    arg << rec.pkg;
    arg << rec.ico;
    arg << rec.desktop;
    arg << rec.server_type;
    arg << rec.type;
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, VelmoNetPkgDbus &rec)
{
    arg.beginStructure();
    arg >> rec.pkg;
    arg >> rec.ico;
    arg >> rec.desktop;
    arg >> rec.server_type;
    arg >> rec.type;
    arg.endStructure();
    return arg;
}

QDBusArgument &operator<<(QDBusArgument &arg, const VelmoExceptDataDbus &rec)
{
    arg.beginStructure();
    arg << rec.protectedResource;
    arg.beginArray(qMetaTypeId<QString>());
    for (const QString &item : rec.exceptResources)
        arg << item;
    arg.endArray();
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, VelmoExceptDataDbus &rec)
{
    arg.beginStructure();
    arg >> rec.protectedResource;
    rec.exceptResources.clear();
    arg.beginArray();
    while (!arg.atEnd()) {
        QString item;
        arg >> item;
        rec.exceptResources.append(item);
    }
    arg.endArray();
    arg.endStructure();
    return arg;
}

QDBusArgument &operator<<(QDBusArgument &arg, const VelmoProcDataDbus &rec)
{
    arg.beginStructure();
    arg << rec.path;
    arg << rec.procType;
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, VelmoProcDataDbus &rec)
{
    arg.beginStructure();
    arg >> rec.path;
    arg >> rec.procType;
    arg.endStructure();
    return arg;
}

QDBusArgument &operator<<(QDBusArgument &arg, const VelmoDevPlugMsgDbus &rec)
{
    arg.beginStructure();
    arg << rec.plug;
    arg << rec.pid;
    arg << rec.vid;
    arg << rec.perm;
    arg << rec.serial;
    arg << rec.productName;
    arg << rec.manufacturer;
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, VelmoDevPlugMsgDbus &rec)
{
    arg.beginStructure();
    arg >> rec.plug;
    arg >> rec.pid;
    arg >> rec.vid;
    arg >> rec.perm;
    arg >> rec.serial;
    arg >> rec.productName;
    arg >> rec.manufacturer;
    arg.endStructure();
    return arg;
}

QDBusArgument &operator<<(QDBusArgument &arg, const VelmoDevTypePolicyDbus &rec)
{
    arg.beginStructure();
    arg << rec.devctl_type;
    arg << rec.sub_type;
    arg << rec.perm;
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, VelmoDevTypePolicyDbus &rec)
{
    arg.beginStructure();
    arg >> rec.devctl_type;
    arg >> rec.sub_type;
    arg >> rec.perm;
    arg.endStructure();
    return arg;
}

QDBusArgument &operator<<(QDBusArgument &arg, const VelmoDevPvidPolicyDbus &rec)
{
    arg.beginStructure();
    arg << rec.usb_type;
    arg << rec.pid;
    arg << rec.vid;
    arg << rec.perm;
    arg << rec.serial;
    arg << rec.name;
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, VelmoDevPvidPolicyDbus &rec)
{
    arg.beginStructure();
    arg >> rec.usb_type;
    arg >> rec.pid;
    arg >> rec.vid;
    arg >> rec.perm;
    arg >> rec.serial;
    arg >> rec.name;
    arg.endStructure();
    return arg;
}

QDBusArgument &operator<<(QDBusArgument &arg, const VelmoDevNetcardPolicyDbus &rec)
{
    arg.beginStructure();
    arg << rec.netcard_type;
    arg << rec.name;
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, VelmoDevNetcardPolicyDbus &rec)
{
    arg.beginStructure();
    arg >> rec.netcard_type;
    arg >> rec.name;
    arg.endStructure();
    return arg;
}

QDBusArgument &operator<<(QDBusArgument &arg, const VelmoDevSysDevInfoDbus &rec)
{
    arg.beginStructure();
    arg << rec.usb_type;
    arg << rec.pid;
    arg << rec.vid;
    arg << rec.perm;
    arg << rec.serial;
    arg << rec.product;
    arg << rec.manufacturer;
    arg << rec.device_name;
    arg << rec.display_name;
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, VelmoDevSysDevInfoDbus &rec)
{
    arg.beginStructure();
    arg >> rec.usb_type;
    arg >> rec.pid;
    arg >> rec.vid;
    arg >> rec.perm;
    arg >> rec.serial;
    arg >> rec.product;
    arg >> rec.manufacturer;
    arg >> rec.device_name;
    arg >> rec.display_name;
    arg.endStructure();
    return arg;
}

QDBusArgument &operator<<(QDBusArgument &arg, const VelmoDevRecordInfoDbus &rec)
{
    arg.beginStructure();
    arg << rec.usb_type;
    arg << rec.pid;
    arg << rec.vid;
    arg << rec.perm;
    arg << rec.serial;
    arg << rec.access_date;
    arg << rec.duration_time;
    arg << rec.display_name;
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, VelmoDevRecordInfoDbus &rec)
{
    arg.beginStructure();
    arg >> rec.usb_type;
    arg >> rec.pid;
    arg >> rec.vid;
    arg >> rec.perm;
    arg >> rec.serial;
    arg >> rec.access_date;
    arg >> rec.duration_time;
    arg >> rec.display_name;
    arg.endStructure();
    return arg;
}

QDBusArgument &operator<<(QDBusArgument &arg, const VelmoUseridDataDbus &rec)
{
    arg.beginStructure();
    arg << rec.path;
    arg << rec.user;
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, VelmoUseridDataDbus &rec)
{
    arg.beginStructure();
    arg >> rec.path;
    arg >> rec.user;
    arg.endStructure();
    return arg;
}

QDBusArgument &operator<<(QDBusArgument &arg, const VelmoKmodblPolicyDbus &rec)
{
    arg.beginStructure();
    arg << rec.path;
    arg << rec.name;
    arg << rec.status;
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, VelmoKmodblPolicyDbus &rec)
{
    arg.beginStructure();
    arg >> rec.path;
    arg >> rec.name;
    arg >> rec.status;
    arg.endStructure();
    return arg;
}

void registerVelmoDbusTypes()
{
    qRegisterMetaType<VelmoExecWhiteListDbus>("VelmoExecWhiteListDbus");
    qDBusRegisterMetaType<VelmoExecWhiteListDbus>();
    qRegisterMetaType<VelmoExecWhiteListDbusVec>("VelmoExecWhiteListDbusVec");
    qDBusRegisterMetaType<VelmoExecWhiteListDbusVec>();
    qRegisterMetaType<VelmoNetFileDbus>("VelmoNetFileDbus");
    qDBusRegisterMetaType<VelmoNetFileDbus>();
    qRegisterMetaType<VelmoNetFileDbusVec>("VelmoNetFileDbusVec");
    qDBusRegisterMetaType<VelmoNetFileDbusVec>();
    qRegisterMetaType<VelmoNetPkgDbus>("VelmoNetPkgDbus");
    qDBusRegisterMetaType<VelmoNetPkgDbus>();
    qRegisterMetaType<VelmoNetPkgDbusVec>("VelmoNetPkgDbusVec");
    qDBusRegisterMetaType<VelmoNetPkgDbusVec>();
    qRegisterMetaType<VelmoExceptDataDbus>("VelmoExceptDataDbus");
    qDBusRegisterMetaType<VelmoExceptDataDbus>();
    qRegisterMetaType<VelmoExceptDataDbusVec>("VelmoExceptDataDbusVec");
    qDBusRegisterMetaType<VelmoExceptDataDbusVec>();
    qRegisterMetaType<VelmoProcDataDbus>("VelmoProcDataDbus");
    qDBusRegisterMetaType<VelmoProcDataDbus>();
    qRegisterMetaType<VelmoProcDataDbusVec>("VelmoProcDataDbusVec");
    qDBusRegisterMetaType<VelmoProcDataDbusVec>();
    qRegisterMetaType<VelmoDevPlugMsgDbus>("VelmoDevPlugMsgDbus");
    qDBusRegisterMetaType<VelmoDevPlugMsgDbus>();
    qRegisterMetaType<VelmoDevPlugMsgDbusVec>("VelmoDevPlugMsgDbusVec");
    qDBusRegisterMetaType<VelmoDevPlugMsgDbusVec>();
    qRegisterMetaType<VelmoDevTypePolicyDbus>("VelmoDevTypePolicyDbus");
    qDBusRegisterMetaType<VelmoDevTypePolicyDbus>();
    qRegisterMetaType<VelmoDevTypePolicyDbusVec>("VelmoDevTypePolicyDbusVec");
    qDBusRegisterMetaType<VelmoDevTypePolicyDbusVec>();
    qRegisterMetaType<VelmoDevPvidPolicyDbus>("VelmoDevPvidPolicyDbus");
    qDBusRegisterMetaType<VelmoDevPvidPolicyDbus>();
    qRegisterMetaType<VelmoDevPvidPolicyDbusVec>("VelmoDevPvidPolicyDbusVec");
    qDBusRegisterMetaType<VelmoDevPvidPolicyDbusVec>();
    qRegisterMetaType<VelmoDevNetcardPolicyDbus>("VelmoDevNetcardPolicyDbus");
    qDBusRegisterMetaType<VelmoDevNetcardPolicyDbus>();
    qRegisterMetaType<VelmoDevNetcardPolicyDbusVec>("VelmoDevNetcardPolicyDbusVec");
    qDBusRegisterMetaType<VelmoDevNetcardPolicyDbusVec>();
    qRegisterMetaType<VelmoDevSysDevInfoDbus>("VelmoDevSysDevInfoDbus");
    qDBusRegisterMetaType<VelmoDevSysDevInfoDbus>();
    qRegisterMetaType<VelmoDevSysDevInfoDbusVec>("VelmoDevSysDevInfoDbusVec");
    qDBusRegisterMetaType<VelmoDevSysDevInfoDbusVec>();
    qRegisterMetaType<VelmoDevRecordInfoDbus>("VelmoDevRecordInfoDbus");
    qDBusRegisterMetaType<VelmoDevRecordInfoDbus>();
    qRegisterMetaType<VelmoDevRecordInfoDbusVec>("VelmoDevRecordInfoDbusVec");
    qDBusRegisterMetaType<VelmoDevRecordInfoDbusVec>();
    qRegisterMetaType<VelmoUseridDataDbus>("VelmoUseridDataDbus");
    qDBusRegisterMetaType<VelmoUseridDataDbus>();
    qRegisterMetaType<VelmoUseridDataDbusVec>("VelmoUseridDataDbusVec");
    qDBusRegisterMetaType<VelmoUseridDataDbusVec>();
    qRegisterMetaType<VelmoKmodblPolicyDbus>("VelmoKmodblPolicyDbus");
    qDBusRegisterMetaType<VelmoKmodblPolicyDbus>();
    qRegisterMetaType<VelmoKmodblPolicyDbusVec>("VelmoKmodblPolicyDbusVec");
    qDBusRegisterMetaType<VelmoKmodblPolicyDbusVec>();
}
