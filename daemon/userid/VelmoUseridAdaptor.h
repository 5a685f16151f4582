/*
 * Describes the userid interface twice, as introspection text for bus clients and as slots for Qt,
 * and the two must be changed together because the build does not compare them. Qt sends a slot's
 * return value as the first out argument and its non-const reference parameters after it, which is
 * why the text lists the plain int before the named out arguments.
 */
#ifndef VELMO_USERID_ADAPTOR_H
#define VELMO_USERID_ADAPTOR_H

#include <QDBusAbstractAdaptor>
#include <QObject>
#include <QString>
#include <QStringList>

#include "VelmoDbusTypes.h"

// Bus face of the userid service: every slot forwards by name to the
// service's slot of the same name (see DbusAdaptorForward.h).
class VelmoUseridAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.tarun.velmo.userid")
    Q_CLASSINFO("D-Bus Introspection", ""
"  <interface name=\"com.tarun.velmo.userid\">\n"
"    <method name=\"getPolicyByUser\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"userType\"/>\n"
"      <arg direction=\"out\" type=\"as\" name=\"paths\"/>\n"
"    </method>\n"
"    <method name=\"getUserFromPolicyByFile\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"file\"/>\n"
"      <arg direction=\"out\" type=\"s\" name=\"user\"/>\n"
"    </method>\n"
"    <method name=\"getUserFromPolicyByDir\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"dir\"/>\n"
"      <arg direction=\"out\" type=\"a(ss)\" name=\"userid_datas\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.Out1\" value=\"VelmoUseridDataDbusVec\"/>\n"
"    </method>\n"
"    <method name=\"getUserFromPolicyByPkg\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"pkg\"/>\n"
"      <arg direction=\"out\" type=\"a(ss)\" name=\"userid_datas\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.Out1\" value=\"VelmoUseridDataDbusVec\"/>\n"
"    </method>\n"
"  </interface>\n"
        "")
public:
    // The parent deletes the adaptor, and it has to be the object registered on the bus, since Qt
    // looks for adaptors among that object's children.
    explicit VelmoUseridAdaptor(QObject *parent);
    ~VelmoUseridAdaptor() override;

public slots:
    int getPolicyByUser(int userType, QStringList &paths);
    int getUserFromPolicyByFile(const QString &file, QString &user);
    // Qt can marshal this list type only once it is registered with the D-Bus type system, which
    // has to happen before the first call.
    int getUserFromPolicyByDir(const QString &dir, VelmoUseridDataDbusVec &userid_datas);
    int getUserFromPolicyByPkg(const QString &pkg, VelmoUseridDataDbusVec &userid_datas);
};

#endif
