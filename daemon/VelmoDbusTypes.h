#ifndef VELMO_DBUSTYPES_H
#define VELMO_DBUSTYPES_H

// Records that cross the bus as D-Bus structures, alone or in arrays. Each
// has a vector type named with the suffix "DbusVec"; all of them are made
// known to Qt's D-Bus layer by registerVelmoDbusTypes() before the first
// object is registered.

#include <QDBusArgument>
#include <QMetaType>
#include <QString>
#include <QVector>

// (sssiii) one entry of the execution whitelist; `reserved` is never filled.
struct VelmoExecWhiteListDbus
{
    QString fpath;
    QString hash;
    QString reserved;
    int ftype = 0;
    int dtype = 0;
    int status = 0;
};
typedef QVector<VelmoExecWhiteListDbus> VelmoExecWhiteListDbusVec;
QDBusArgument &operator<<(QDBusArgument &arg, const VelmoExecWhiteListDbus &rec);
const QDBusArgument &operator>>(const QDBusArgument &arg, VelmoExecWhiteListDbus &rec);

// (sssii) network policy of one program.
struct VelmoNetFileDbus
{
    QString path;
    QString ico;
    QString desktop;
    int server_type = 0;
    int type = 0;
};
typedef QVector<VelmoNetFileDbus> VelmoNetFileDbusVec;
QDBusArgument &operator<<(QDBusArgument &arg, const VelmoNetFileDbus &rec);
const QDBusArgument &operator>>(const QDBusArgument &arg, VelmoNetFileDbus &rec);

// (sssii) network policy of one package.
struct VelmoNetPkgDbus
{
    QString pkg;
    QString ico;
    QString desktop;
    int server_type = 0;
    int type = 0;
};
typedef QVector<VelmoNetPkgDbus> VelmoNetPkgDbusVec;
QDBusArgument &operator<<(QDBusArgument &arg, const VelmoNetPkgDbus &rec);
const QDBusArgument &operator>>(const QDBusArgument &arg, VelmoNetPkgDbus &rec);

// (sas) a protected resource and its exception resources.
struct VelmoExceptDataDbus
{
    QString protectedResource;
    QVector<QString> exceptResources;
};
typedef QVector<VelmoExceptDataDbus> VelmoExceptDataDbusVec;
QDBusArgument &operator<<(QDBusArgument &arg, const VelmoExceptDataDbus &rec);
const QDBusArgument &operator>>(const QDBusArgument &arg, VelmoExceptDataDbus &rec);

// (si) one protected program.
struct VelmoProcDataDbus
{
    QString path;
    int procType = 0;
};
typedef QVector<VelmoProcDataDbus> VelmoProcDataDbusVec;
QDBusArgument &operator<<(QDBusArgument &arg, const VelmoProcDataDbus &rec);
const QDBusArgument &operator>>(const QDBusArgument &arg, VelmoProcDataDbus &rec);

// (iuuisss) plug (1) or unplug (0) message of a USB device.
struct VelmoDevPlugMsgDbus
{
    int plug = 0;
    unsigned int pid = 0;
    unsigned int vid = 0;
    int perm = 0;
    QString serial;
    QString productName;
    QString manufacturer;
};
typedef QVector<VelmoDevPlugMsgDbus> VelmoDevPlugMsgDbusVec;
QDBusArgument &operator<<(QDBusArgument &arg, const VelmoDevPlugMsgDbus &rec);
const QDBusArgument &operator>>(const QDBusArgument &arg, VelmoDevPlugMsgDbus &rec);

// (iii) device policy by type.
struct VelmoDevTypePolicyDbus
{
    int devctl_type = 0;
    int sub_type = 0;
    int perm = 0;
};
typedef QVector<VelmoDevTypePolicyDbus> VelmoDevTypePolicyDbusVec;
QDBusArgument &operator<<(QDBusArgument &arg, const VelmoDevTypePolicyDbus &rec);
const QDBusArgument &operator>>(const QDBusArgument &arg, VelmoDevTypePolicyDbus &rec);

// (iuuiss) device policy by USB product and vendor id.
struct VelmoDevPvidPolicyDbus
{
    int usb_type = 0;
    unsigned int pid = 0;
    unsigned int vid = 0;
    int perm = 0;
    QString serial;
    QString name;
};
typedef QVector<VelmoDevPvidPolicyDbus> VelmoDevPvidPolicyDbusVec;
QDBusArgument &operator<<(QDBusArgument &arg, const VelmoDevPvidPolicyDbus &rec);
const QDBusArgument &operator>>(const QDBusArgument &arg, VelmoDevPvidPolicyDbus &rec);

// (is) policy of a network card.
struct VelmoDevNetcardPolicyDbus
{
    int netcard_type = 0;
    QString name;
};
typedef QVector<VelmoDevNetcardPolicyDbus> VelmoDevNetcardPolicyDbusVec;
QDBusArgument &operator<<(QDBusArgument &arg, const VelmoDevNetcardPolicyDbus &rec);
const QDBusArgument &operator>>(const QDBusArgument &arg, VelmoDevNetcardPolicyDbus &rec);

// (iuuisssss) one connected device.
struct VelmoDevSysDevInfoDbus
{
    int usb_type = 0;
    unsigned int pid = 0;
    unsigned int vid = 0;
    int perm = 0;
    QString serial;
    QString product;
    QString manufacturer;
    QString device_name;
    QString display_name;
};
typedef QVector<VelmoDevSysDevInfoDbus> VelmoDevSysDevInfoDbusVec;
QDBusArgument &operator<<(QDBusArgument &arg, const VelmoDevSysDevInfoDbus &rec);
const QDBusArgument &operator>>(const QDBusArgument &arg, VelmoDevSysDevInfoDbus &rec);

// (iuuissss) one device-connection record.
struct VelmoDevRecordInfoDbus
{
    int usb_type = 0;
    unsigned int pid = 0;
    unsigned int vid = 0;
    int perm = 0;
    QString serial;
    QString access_date;
    QString duration_time;
    QString display_name;
};
typedef QVector<VelmoDevRecordInfoDbus> VelmoDevRecordInfoDbusVec;
QDBusArgument &operator<<(QDBusArgument &arg, const VelmoDevRecordInfoDbus &rec);
const QDBusArgument &operator>>(const QDBusArgument &arg, VelmoDevRecordInfoDbus &rec);

// (ss) a file and the administrator user it belongs to.
struct VelmoUseridDataDbus
{
    QString path;
    QString user;
};
typedef QVector<VelmoUseridDataDbus> VelmoUseridDataDbusVec;
QDBusArgument &operator<<(QDBusArgument &arg, const VelmoUseridDataDbus &rec);
const QDBusArgument &operator>>(const QDBusArgument &arg, VelmoUseridDataDbus &rec);

// (ssi) one entry of the kernel-module block list.
struct VelmoKmodblPolicyDbus
{
    QString path;
    QString name;
    int status = 0;
};
typedef QVector<VelmoKmodblPolicyDbus> VelmoKmodblPolicyDbusVec;
QDBusArgument &operator<<(QDBusArgument &arg, const VelmoKmodblPolicyDbus &rec);
const QDBusArgument &operator>>(const QDBusArgument &arg, VelmoKmodblPolicyDbus &rec);

Q_DECLARE_METATYPE(VelmoExecWhiteListDbus)
Q_DECLARE_METATYPE(VelmoNetFileDbus)
Q_DECLARE_METATYPE(VelmoNetPkgDbus)
Q_DECLARE_METATYPE(VelmoExceptDataDbus)
Q_DECLARE_METATYPE(VelmoProcDataDbus)
Q_DECLARE_METATYPE(VelmoDevPlugMsgDbus)
Q_DECLARE_METATYPE(VelmoDevTypePolicyDbus)
Q_DECLARE_METATYPE(VelmoDevPvidPolicyDbus)
Q_DECLARE_METATYPE(VelmoDevNetcardPolicyDbus)
Q_DECLARE_METATYPE(VelmoDevSysDevInfoDbus)
Q_DECLARE_METATYPE(VelmoDevRecordInfoDbus)
Q_DECLARE_METATYPE(VelmoUseridDataDbus)
Q_DECLARE_METATYPE(VelmoKmodblPolicyDbus)

// The vector types are QVector instances, known to Qt's meta-type system by
// themselves; registerVelmoDbusTypes() adds their "...DbusVec" names.
//
// Registers every structure and then its vector type with Qt's D-Bus layer,
// in a fixed order, under their own names.
void registerVelmoDbusTypes();

#endif
