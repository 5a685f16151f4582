/*
 * Declares the bus contract of kernel module protection in two forms that have to agree: the
 * introspection text that clients read and the public slots that Qt dispatches incoming calls to.
 * Since the text is a literal, changing a slot does not update it; name, argument order and D-Bus
 * types need the same edit in both places. Apart from the call's own arguments nothing is held
 * here.
 */
#ifndef VELMO_KMOD_ADAPTOR_H
#define VELMO_KMOD_ADAPTOR_H

#include <QDBusAbstractAdaptor>
#include <QObject>
#include <QString>
#include <QStringList>

#include "VelmoDbusTypes.h"

// Bus face of the kmod service: every slot forwards by name to the
// service's slot of the same name (see DbusAdaptorForward.h).
class VelmoKmodAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.tarun.velmo.kmod")
    Q_CLASSINFO("D-Bus Introspection", ""
"  <interface name=\"com.tarun.velmo.kmod\">\n"
"    <method name=\"addPolicyByFile\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"file\"/>\n"
"    </method>\n"
"    <method name=\"addPolicyByName\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"name\"/>\n"
"    </method>\n"
"    <method name=\"delPolicyByFile\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"file\"/>\n"
"    </method>\n"
"    <method name=\"delPolicyByName\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"name\"/>\n"
"    </method>\n"
"    <method name=\"checkFileInPolicy\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"file\"/>\n"
"    </method>\n"
"    <method name=\"checkNameInPolicy\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"name\"/>\n"
"    </method>\n"
"    <method name=\"getAllPolicy\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"out\" type=\"as\" name=\"names\"/>\n"
"    </method>\n"
"    <method name=\"addSelfProtectExceptPolicy\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"exceptType\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"exceptResource\"/>\n"
"    </method>\n"
"    <method name=\"delSelfProtectExceptPolicy\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"exceptType\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"exceptResource\"/>\n"
"    </method>\n"
"  </interface>\n"
        "")
public:
    // The parent is the object whose bus path exposes this interface, and it also deletes the
    // adaptor, so create it with new.
    explicit VelmoKmodAdaptor(QObject *parent);
    ~VelmoKmodAdaptor() override;

public slots:
    // The int return value is the first output in the reply, described above as an unnamed "i"; a
    // refusal or failure travels in it as a code, not as a D-Bus error raised here.
    int addPolicyByFile(const QString &file);
    int addPolicyByName(const QString &name);
    int delPolicyByFile(const QString &file);
    int delPolicyByName(const QString &name);
    int checkFileInPolicy(const QString &file);
    int checkNameInPolicy(const QString &name);
    // A non-const reference is an output argument to Qt D-Bus, so a client sends nothing and gets
    // back the int followed by the string array, "i" then "as".
    int getAllPolicy(QStringList &names);
    // On the wire this takes "i" then "s"; swapping the parameters would change the signature that
    // clients call.
    int addSelfProtectExceptPolicy(int exceptType, const QString &exceptResource);
    int delSelfProtectExceptPolicy(int exceptType, const QString &exceptResource);
};

#endif
