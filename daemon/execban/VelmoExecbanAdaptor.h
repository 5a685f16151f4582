/*
 * Describes the ban list's D-Bus interface twice, as introspection text for clients and as slots
 * for Qt to call, so a change to one has to be made in the other. The int a slot returns is the
 * first out argument of its method, and a non-const reference parameter is a further one.
 */
#ifndef VELMO_EXECBAN_ADAPTOR_H
#define VELMO_EXECBAN_ADAPTOR_H

#include <QDBusAbstractAdaptor>
#include <QObject>
#include <QString>
#include <QStringList>

#include "VelmoDbusTypes.h"

// Bus face of the execban service: every slot forwards by name to the
// service's slot of the same name (see DbusAdaptorForward.h).
class VelmoExecbanAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.tarun.velmo.execban")
    Q_CLASSINFO("D-Bus Introspection", ""
"  <interface name=\"com.tarun.velmo.execban\">\n"
"    <method name=\"addPolicyByFile\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"file\"/>\n"
"    </method>\n"
"    <method name=\"delPolicyByFile\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"file\"/>\n"
"    </method>\n"
"    <method name=\"checkFileInPolicy\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"file\"/>\n"
"    </method>\n"
"    <method name=\"getAllPolicy\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"out\" type=\"as\" name=\"files\"/>\n"
"    </method>\n"
"  </interface>\n"
        "")
public:
    // Qt D-Bus looks for adaptors among the direct children of the exported object, so `parent`
    // has to be the service itself.
    explicit VelmoExecbanAdaptor(QObject *parent);
    ~VelmoExecbanAdaptor() override;

public slots:
    int addPolicyByFile(const QString &file);
    int delPolicyByFile(const QString &file);
    int checkFileInPolicy(const QString &file);
    int getAllPolicy(QStringList &files);
};

#endif
