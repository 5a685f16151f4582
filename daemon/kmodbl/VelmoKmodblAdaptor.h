/*
 * Declares the D-Bus interface twice, once as introspection XML for clients and once as C++ slots,
 * and the two have to agree in names, argument order and types. A slot's int result is the first
 * out argument of type "i"; a non-const reference parameter becomes a further out argument. The
 * QtTypeName annotations name the C++ types behind the structured signatures "a(ssi)" and "(ssi)".
 */
#ifndef VELMO_KMODBL_ADAPTOR_H
#define VELMO_KMODBL_ADAPTOR_H

#include <QDBusAbstractAdaptor>
#include <QObject>
#include <QString>
#include <QStringList>

#include "VelmoDbusTypes.h"

// Bus face of the kmodbl service: every slot forwards by name to the
// service's slot of the same name (see DbusAdaptorForward.h).
class VelmoKmodblAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.tarun.velmo.kmodbl")
    Q_CLASSINFO("D-Bus Introspection", ""
"  <interface name=\"com.tarun.velmo.kmodbl\">\n"
"    <method name=\"addPolicyByMultiFile\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"as\" name=\"files\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"status\"/>\n"
"    </method>\n"
"    <method name=\"addPolicyByFile\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"file\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"status\"/>\n"
"    </method>\n"
"    <method name=\"delPolicyByMultiName\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"as\" name=\"names\"/>\n"
"    </method>\n"
"    <method name=\"delPolicyByName\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"name\"/>\n"
"    </method>\n"
"    <method name=\"updatePolicyByName\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"name\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"status\"/>\n"
"    </method>\n"
"    <method name=\"getAllPolicy\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"out\" type=\"a(ssi)\" name=\"policies\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.Out1\" value=\"VelmoKmodblPolicyDbusVec\"/>\n"
"    </method>\n"
"    <method name=\"getPolicyByName\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"name\"/>\n"
"      <arg direction=\"out\" type=\"(ssi)\" name=\"policy\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.Out1\" value=\"VelmoKmodblPolicyDbus\"/>\n"
"    </method>\n"
"    <method name=\"checkFileInPolicy\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"file\"/>\n"
"    </method>\n"
"  </interface>\n"
        "")
public:
    // The parent is the service itself, which owns the adaptor as a QObject child and deletes it.
    explicit VelmoKmodblAdaptor(QObject *parent);
    ~VelmoKmodblAdaptor() override;

public slots:
    // Gives the number of entries stored, which can be lower than the number of files sent.
    int addPolicyByMultiFile(const QStringList &files, int status);
    int addPolicyByFile(const QString &file, int status);
    int delPolicyByMultiName(const QStringList &names);
    int delPolicyByName(const QString &name);
    // Gives 2 for a name that is not listed, leaving store and blocking as they are.
    int updatePolicyByName(const QString &name, int status);
    int getAllPolicy(VelmoKmodblPolicyDbusVec &policies);
    // Gives 1 when an entry was found and 0 when none was; `policy` is filled in the first case.
    int getPolicyByName(const QString &name, VelmoKmodblPolicyDbus &policy);
    int checkFileInPolicy(const QString &file);
};

#endif
