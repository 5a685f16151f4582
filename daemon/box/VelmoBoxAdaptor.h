/*
 * Declares what callers on the bus can invoke for boxes and users, once as introspection XML and
 * once as Qt slots. QtDBus shows the XML to callers who introspect the object but dispatches calls
 * by the slots, so a change to a name, an argument or its direction has to be made in both, and in
 * the forwarding body. In the XML the unnamed out argument that opens each method is the slot's
 * int return value.
 */
#ifndef VELMO_BOX_ADAPTOR_H
#define VELMO_BOX_ADAPTOR_H

#include <QDBusAbstractAdaptor>
#include <QObject>
#include <QString>

#include "VelmoDbusTypes.h"

// Bus face of the box service: every slot forwards by name to the
// service's slot of the same name (see DbusAdaptorForward.h).
class VelmoBoxAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.tarun.velmo.box")
    Q_CLASSINFO("D-Bus Introspection", ""
"  <interface name=\"com.tarun.velmo.box\">\n"
"    <method name=\"addUserProtect\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"user\"/>\n"
"    </method>\n"
"    <method name=\"removeUserProtect\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"user\"/>\n"
"    </method>\n"
"    <method name=\"removeAllUserProtect\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"    </method>\n"
"    <method name=\"removeBox\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"user\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"boxName\"/>\n"
"    </method>\n"
"    <method name=\"removeAllBoxForUser\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"user\"/>\n"
"    </method>\n"
"    <method name=\"removeAllBox\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"    </method>\n"
"    <method name=\"removeAllPolicyForUser\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"user\"/>\n"
"    </method>\n"
"    <method name=\"removeAllPolicy\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"    </method>\n"
"    <method name=\"setAttr\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"user\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"boxName\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"attr\"/>\n"
"    </method>\n"
"    <method name=\"getAttr\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"user\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"boxName\"/>\n"
"      <arg direction=\"out\" type=\"i\" name=\"attr\"/>\n"
"    </method>\n"
"    <method name=\"checkUserProtected\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"user\"/>\n"
"    </method>\n"
"  </interface>\n"
        "")
public:
    // QtDBus finds an adaptor among the children of the object registered on the bus, so the
    // parent must be that object; as its QObject parent it also deletes the adaptor, which
    // therefore has to be created with new.
    explicit VelmoBoxAdaptor(QObject *parent);
    ~VelmoBoxAdaptor() override;

public slots:
    // QtDBus exposes an adaptor's public slots, so a method moved out of this section could no
    // longer be called over the bus.
    int addUserProtect(const QString &user);
    int removeUserProtect(const QString &user);
    int removeAllUserProtect();
    int removeBox(const QString &user, const QString &boxName);
    int removeAllBoxForUser(const QString &user);
    int removeAllBox();
    int removeAllPolicyForUser(const QString &user);
    int removeAllPolicy();
    int setAttr(const QString &user, const QString &boxName, int attr);
    // QtDBus treats a non-const reference as an output, placed after the return value: the reply
    // carries two ints, the code and then attr. Outputs must follow all inputs in the signature.
    int getAttr(const QString &user, const QString &boxName, int &attr);
    int checkUserProtected(const QString &user);
};

#endif
