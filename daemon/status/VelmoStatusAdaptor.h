/*
 * Describes the status interface twice: as introspection XML that clients can query, and as public
 * slots that QtDBus calls when a message arrives. A message is matched to a slot by name and
 * argument types, and the slot's return value and non-const reference parameters make up the
 * reply. The XML and the slots must be changed together, since the XML is only a string to the
 * compiler. In it, the unnamed out argument of a method stands for the C++ return value.
 */
#ifndef VELMO_STATUS_ADAPTOR_H
#define VELMO_STATUS_ADAPTOR_H

#include <QDBusAbstractAdaptor>
#include <QList>
#include <QObject>
#include <QString>

#include "VelmoDbusTypes.h"

// Bus face of the status service: every slot forwards by name to the
// service's slot of the same name (see DbusAdaptorForward.h). Methods are
// listed in the interface's order.
class VelmoStatusAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.tarun.velmo.status")
    Q_CLASSINFO("D-Bus Introspection", ""
"  <interface name=\"com.tarun.velmo.status\">\n"
"    <method name=\"setSecurityModuleStatus\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"module\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"moduleStatus\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"subModule\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"subModuleStatus\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"effectiveTime\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"reboot\"/>\n"
"    </method>\n"
"    <method name=\"checkSetSecurityModuleStatusNeedReboot\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"module\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"moduleStatus\"/>\n"
"    </method>\n"
"    <method name=\"checkPermissionForSetSecurityModuleStatus\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"module\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"moduleStatus\"/>\n"
"    </method>\n"
"    <method name=\"setSecurityLevelForLevelgate\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"level\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"auto_pwd\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"reboot\"/>\n"
"    </method>\n"
"    <method name=\"checkSetSecurityLevelNeedReboot\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"level\"/>\n"
"    </method>\n"
"    <method name=\"checkPermissionForSetSecurityLevel\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"level\"/>\n"
"    </method>\n"
"    <method name=\"setSecurityLevelForQorDefender\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"level\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"reboot\"/>\n"
"    </method>\n"
"    <method name=\"getSmStatus\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"    </method>\n"
"    <method name=\"getSecurityModuleStatus\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"module\"/>\n"
"    </method>\n"
"    <method name=\"getVelmoStatus\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"    </method>\n"
"    <method name=\"getVelmoConfigStatus\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"    </method>\n"
"    <method name=\"getSecurityLevel\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"    </method>\n"
"    <method name=\"getConfigSecurityLevel\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"    </method>\n"
"    <method name=\"getSecurityLevelForLevelgate\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"out\" type=\"s\" name=\"levelStr\"/>\n"
"    </method>\n"
"    <method name=\"setSubModuleStatus\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"subModule\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"subModuleStatus\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"sync\"/>\n"
"    </method>\n"
"    <method name=\"getSubModuleStatus\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"subModule\"/>\n"
"    </method>\n"
"    <method name=\"getSubModuleConfigStatus\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"subModule\"/>\n"
"    </method>\n"
"    <method name=\"setSelinuxPolicy\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"policyName\"/>\n"
"    </method>\n"
"    <method name=\"sceneSwitch\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"ai\" name=\"subModules\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"subModuleStatus\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"sceneType\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.In0\" value=\"QList&lt;int&gt;\"/>\n"
"    </method>\n"
"    <method name=\"getContainerVelmoStatus\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"containerId\"/>\n"
"    </method>\n"
"    <method name=\"setContainerVelmoStatus\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"containerId\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"status\"/>\n"
"    </method>\n"
"    <method name=\"getContainerSubModuleStatus\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"containerId\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"subModule\"/>\n"
"    </method>\n"
"    <method name=\"setContainerSubModuleStatus\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"containerId\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"subModule\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"status\"/>\n"
"    </method>\n"
"  </interface>\n"
        "")
public:
    // QtDBus looks for adaptors among the children of the object registered on the bus, so parent
    // has to be that object. Because the parent also deletes its children, the adaptor must be
    // created with new.
    explicit VelmoStatusAdaptor(QObject *parent);
    ~VelmoStatusAdaptor() override;

public slots:
    // QtDBus can export public slots, so a helper that clients should not call belongs outside
    // this section.
    int setSecurityModuleStatus(int module, int moduleStatus, int subModule, int subModuleStatus, int effectiveTime, int reboot);
    int checkSetSecurityModuleStatusNeedReboot(int module, int moduleStatus);
    // The service ignores moduleStatus here. In the sm scene it answers -502 for modules numbered
    // up to SECURITY_MODULE_3ADM before it looks at the caller; otherwise the answer is the result
    // of the permission check, 0 meaning allowed.
    int checkPermissionForSetSecurityModuleStatus(int module, int moduleStatus);
    int setSecurityLevelForLevelgate(int level, int auto_pwd, int reboot);
    int checkSetSecurityLevelNeedReboot(int level);
    // The level has no influence on the answer, which depends on the sm scene and the caller
    // alone. A refusal is also printed to the client as text.
    int checkPermissionForSetSecurityLevel(int level);
    int setSecurityLevelForQorDefender(int level, int reboot);
    // Hands back the host's own value, or 0 when the service has no host context.
    int getSmStatus();
    int getSecurityModuleStatus(int module);
    // A negative result from the plug-in reaches the client as -800; the original code is found
    // only in the daemon's log.
    int getVelmoStatus();
    int getVelmoConfigStatus();
    int getSecurityLevel();
    int getConfigSecurityLevel();
    // The reference must stay non-const: that is what makes QtDBus treat levelStr as a second out
    // argument, giving a reply of an int and a string as the XML states.
    int getSecurityLevelForLevelgate(QString &levelStr);
    int setSubModuleStatus(int subModule, int subModuleStatus, int sync);
    // Gives 0 for any number while the framework status is 0, even for a number without a plug-in
    // function. With the framework on, such a number gives -800.
    int getSubModuleStatus(int subModule);
    // Reads the configured value without asking for the framework status, so it can be non-zero
    // while getSubModuleStatus answers 0. Numbers 8 and 12 have no function for this and give
    // -800.
    int getSubModuleConfigStatus(int subModule);
    int setSelinuxPolicy(const QString &policyName);
    // The list travels as D-Bus type ai. The In0 annotation in the XML names the C++ type of this
    // first input for Qt's tools, with the angle brackets escaped because they stand inside an XML
    // attribute.
    int sceneSwitch(const QList<int> &subModules, int subModuleStatus, int sceneType);
    int getContainerVelmoStatus(const QString &containerId);
    int setContainerVelmoStatus(const QString &containerId, int status);
    int getContainerSubModuleStatus(const QString &containerId, int subModule);
    int setContainerSubModuleStatus(const QString &containerId, int subModule, int status);
};

#endif
