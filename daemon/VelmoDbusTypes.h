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

#include <tuple>

// Inside a record: its fields in the order they cross the bus, as tie()
// (const and non-const). The stream operators walk this list, so a field
// that is not named here is never sent.
#define VELMO_DBUS_FIELDS(...)                                                   \
    auto tie() const { return std::tie(__VA_ARGS__); }                           \
    auto tie() { return std::tie(__VA_ARGS__); }

// After a record: its D-Bus stream operators (defined in VelmoDbusTypes.cpp).
// Writing sends the fields of tie() as one structure; reading replaces every
// field, whatever the record held before.
#define VELMO_DBUS_DECLARE_OPERATORS(Record)                                     \
    QDBusArgument &operator<<(QDBusArgument &arg, const Record &rec);            \
    const QDBusArgument &operator>>(const QDBusArgument &arg, Record &rec);

// (sssiii) one entry of the execution whitelist; `reserved` is never filled.
struct VelmoExecWhiteListDbus
{
    QString fpath;
    QString hash;
    QString reserved;
    int ftype = 0;
    int dtype = 0;
    int status = 0;
    VELMO_DBUS_FIELDS(fpath, hash, reserved, ftype, dtype, status)
};
typedef QVector<VelmoExecWhiteListDbus> VelmoExecWhiteListDbusVec;
VELMO_DBUS_DECLARE_OPERATORS(VelmoExecWhiteListDbus)

// (sssii) network policy of one program.
struct VelmoNetFileDbus
{
    QString path;
    QString ico;
    QString desktop;
    int server_type = 0;
    int type = 0;
    VELMO_DBUS_FIELDS(path, ico, desktop, server_type, type)
};
typedef QVector<VelmoNetFileDbus> VelmoNetFileDbusVec;
VELMO_DBUS_DECLARE_OPERATORS(VelmoNetFileDbus)

// (sssii) network policy of one package.
struct VelmoNetPkgDbus
{
    QString pkg;
    QString ico;
    QString desktop;
    int server_type = 0;
    int type = 0;
    VELMO_DBUS_FIELDS(pkg, ico, desktop, server_type, type)
};
typedef QVector<VelmoNetPkgDbus> VelmoNetPkgDbusVec;
VELMO_DBUS_DECLARE_OPERATORS(VelmoNetPkgDbus)

// (sas) a protected resource and its exception resources; an empty list still
// crosses as an array of strings.
struct VelmoExceptDataDbus
{
    QString protectedResource;
    QVector<QString> exceptResources;
    VELMO_DBUS_FIELDS(protectedResource, exceptResources)
};
typedef QVector<VelmoExceptDataDbus> VelmoExceptDataDbusVec;
VELMO_DBUS_DECLARE_OPERATORS(VelmoExceptDataDbus)

// (si) one protected program.
struct VelmoProcDataDbus
{
    QString path;
    int procType = 0;
    VELMO_DBUS_FIELDS(path, procType)
};
typedef QVector<VelmoProcDataDbus> VelmoProcDataDbusVec;
VELMO_DBUS_DECLARE_OPERATORS(VelmoProcDataDbus)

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
    VELMO_DBUS_FIELDS(plug, pid, vid, perm, serial, productName, manufacturer)
};
typedef QVector<VelmoDevPlugMsgDbus> VelmoDevPlugMsgDbusVec;
VELMO_DBUS_DECLARE_OPERATORS(VelmoDevPlugMsgDbus)

// (iii) device policy by type.
struct VelmoDevTypePolicyDbus
{
    int devctl_type = 0;
    int sub_type = 0;
    int perm = 0;
    VELMO_DBUS_FIELDS(devctl_type, sub_type, perm)
};
typedef QVector<VelmoDevTypePolicyDbus> VelmoDevTypePolicyDbusVec;
VELMO_DBUS_DECLARE_OPERATORS(VelmoDevTypePolicyDbus)

// (iuuiss) device policy by USB product and vendor id.
struct VelmoDevPvidPolicyDbus
{
    int usb_type = 0;
    unsigned int pid = 0;
    unsigned int vid = 0;
    int perm = 0;
    QString serial;
    QString name;
    VELMO_DBUS_FIELDS(usb_type, pid, vid, perm, serial, name)
};
typedef QVector<VelmoDevPvidPolicyDbus> VelmoDevPvidPolicyDbusVec;
VELMO_DBUS_DECLARE_OPERATORS(VelmoDevPvidPolicyDbus)

// (is) policy of a network card.
struct VelmoDevNetcardPolicyDbus
{
    int netcard_type = 0;
    QString name;
    VELMO_DBUS_FIELDS(netcard_type, name)
};
typedef QVector<VelmoDevNetcardPolicyDbus> VelmoDevNetcardPolicyDbusVec;
VELMO_DBUS_DECLARE_OPERATORS(VelmoDevNetcardPolicyDbus)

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
    VELMO_DBUS_FIELDS(usb_type, pid, vid, perm, serial, product, manufacturer, device_name, display_name)
};
typedef QVector<VelmoDevSysDevInfoDbus> VelmoDevSysDevInfoDbusVec;
VELMO_DBUS_DECLARE_OPERATORS(VelmoDevSysDevInfoDbus)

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
    VELMO_DBUS_FIELDS(usb_type, pid, vid, perm, serial, access_date, duration_time, display_name)
};
// Record lists run to tens of thousands: a growing vector moves its memory.
Q_DECLARE_TYPEINFO(VelmoDevRecordInfoDbus, Q_MOVABLE_TYPE);
typedef QVector<VelmoDevRecordInfoDbus> VelmoDevRecordInfoDbusVec;
VELMO_DBUS_DECLARE_OPERATORS(VelmoDevRecordInfoDbus)

// (ss) a file and the administrator user it belongs to.
struct VelmoUseridDataDbus
{
    QString path;
    QString user;
    VELMO_DBUS_FIELDS(path, user)
};
typedef QVector<VelmoUseridDataDbus> VelmoUseridDataDbusVec;
VELMO_DBUS_DECLARE_OPERATORS(VelmoUseridDataDbus)

// (ssi) one entry of the kernel-module block list.
struct VelmoKmodblPolicyDbus
{
    QString path;
    QString name;
    int status = 0;
    VELMO_DBUS_FIELDS(path, name, status)
};
typedef QVector<VelmoKmodblPolicyDbus> VelmoKmodblPolicyDbusVec;
VELMO_DBUS_DECLARE_OPERATORS(VelmoKmodblPolicyDbus)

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
