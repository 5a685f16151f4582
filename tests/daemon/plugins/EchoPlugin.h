/*
 * Declares a loadable plug-in, the service it creates and the D-Bus adaptor that puts the service
 * on the bus. A call arrives as D-Bus data, is turned into Qt types for an adaptor slot, goes on
 * to the service slot of the same name, and returns as an int followed by the output argument. One
 * macro declares the slots in both classes, so their C++ signatures cannot drift apart. The
 * introspection XML repeats the same list by hand and has to be changed along with it. None of the
 * three classes declares a data member, so no call depends on an earlier one through them.
 */
#ifndef VELMO_TEST_ECHOPLUGIN_H
#define VELMO_TEST_ECHOPLUGIN_H

// Test-only daemon plug-in: a service whose methods hand every shared D-Bus
// structure and vector back unchanged (answer 7), so a client can check that
// each crosses the bus both ways through the daemon's type registration;
// it also reports the daemon process's environment and locale.

#include <QDBusAbstractAdaptor>
#include <QObject>

#include "BaseService.h"
#include "DaemonPluginInterface.h"
#include "VelmoDbusTypes.h"

// Slots of the service and of its adaptor, which forwards each call: every
// structure and its vector handed back unchanged, then the daemon process's
// own environment and locale.
#define VELMO_ECHO_RECORD_SLOTS(Name)                                           \
    int echo##Name(Velmo##Name##Dbus in, Velmo##Name##Dbus &out);              \
    int echo##Name##Vec(Velmo##Name##DbusVec in, Velmo##Name##DbusVec &out);
// One line per record type, each giving two slots: NetFile becomes echoNetFile(VelmoNetFileDbus
// in, VelmoNetFileDbus &out) and echoNetFileVec with VelmoNetFileDbusVec in both places. The 13
// records thus make 26 slots, and the last two lines bring the total to 28. QtDBus takes a
// non-const reference as an output, placed after the return value in the reply, and expects inputs
// to come before outputs; an `out` passed by value would count as one more input. A new record
// needs a line here, two method bodies in each class and two methods in the XML.
#define VELMO_ECHO_SLOTS                                                        \
    VELMO_ECHO_RECORD_SLOTS(ExecWhiteList)                                      \
    VELMO_ECHO_RECORD_SLOTS(NetFile)                                            \
    VELMO_ECHO_RECORD_SLOTS(NetPkg)                                             \
    VELMO_ECHO_RECORD_SLOTS(ExceptData)                                         \
    VELMO_ECHO_RECORD_SLOTS(ProcData)                                           \
    VELMO_ECHO_RECORD_SLOTS(DevPlugMsg)                                         \
    VELMO_ECHO_RECORD_SLOTS(DevTypePolicy)                                      \
    VELMO_ECHO_RECORD_SLOTS(DevPvidPolicy)                                      \
    VELMO_ECHO_RECORD_SLOTS(DevNetcardPolicy)                                   \
    VELMO_ECHO_RECORD_SLOTS(DevSysDevInfo)                                      \
    VELMO_ECHO_RECORD_SLOTS(DevRecordInfo)                                      \
    VELMO_ECHO_RECORD_SLOTS(UseridData)                                         \
    VELMO_ECHO_RECORD_SLOTS(KmodblPolicy)                                       \
    int environment(QString name, QString &value);                              \
    int currentLocale(QString &locale);

// The object that does the work behind the adaptor. It is a BaseService like any other, so the
// echo calls take the same route through the daemon as a real service's calls. Its three overrides
// give fixed answers that do not depend on construction or on earlier calls.
class EchoService : public BaseService
{
    Q_OBJECT
public:
    EchoService();
    // Not the same string as the plug-in's own name(), velmo_test_echo: one names the service, the
    // other the library that brings it. Code that looks one up must not use the other.
    QString serviceName() const override { return QStringLiteral("test_echo_service"); }
    // Differs from the 3 that OverrideService returns to take the exec service's place, so this
    // service does not compete for that type. Keep it distinct from the type of any service that
    // should stay available beside it.
    int serviceType() const override { return 100; }
    // A client needs this path together with the interface name declared on the adaptor. A D-Bus
    // path starts with a slash and its elements may hold only letters, digits and underscores, so
    // a hyphen here would make it invalid.
    QString objectPath() const override { return QStringLiteral("/velmo_test/echo"); }

public slots:
    // These have to stay under `slots`: moc expands the macro and records each method by name and
    // parameter types, which is what lets a call be made through the meta-object. As plain methods
    // they would still compile, but a lookup by name would not find them.
    VELMO_ECHO_SLOTS
};

// The bus-facing side of the service. QtDBus hands out the introspection text below as it stands,
// while calls are matched against the slots, so a mismatch shows up at run time and not in the
// build. In the signatures s is a string, i an int, u an unsigned, a an array and parentheses a
// structure: (iuuisss) is an int, two unsigneds, an int and three strings, and a(iuuisss) is its
// vector. NetFile and NetPkg share (sssii), so only the annotations tell a proxy generator which
// Qt type is meant. Out1 is the `out` argument because the int return value is output 0.
class EchoAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.tarun.velmo.test.echo")
    Q_CLASSINFO("D-Bus Introspection", ""
"  <interface name=\"com.tarun.velmo.test.echo\">\n"
"    <method name=\"echoExecWhiteList\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"(sssiii)\" name=\"in\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.In0\" value=\"VelmoExecWhiteListDbus\"/>\n"
"      <arg direction=\"out\" type=\"(sssiii)\" name=\"out\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.Out1\" value=\"VelmoExecWhiteListDbus\"/>\n"
"    </method>\n"
"    <method name=\"echoExecWhiteListVec\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"a(sssiii)\" name=\"in\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.In0\" value=\"VelmoExecWhiteListDbusVec\"/>\n"
"      <arg direction=\"out\" type=\"a(sssiii)\" name=\"out\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.Out1\" value=\"VelmoExecWhiteListDbusVec\"/>\n"
"    </method>\n"
"    <method name=\"echoNetFile\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"(sssii)\" name=\"in\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.In0\" value=\"VelmoNetFileDbus\"/>\n"
"      <arg direction=\"out\" type=\"(sssii)\" name=\"out\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.Out1\" value=\"VelmoNetFileDbus\"/>\n"
"    </method>\n"
"    <method name=\"echoNetFileVec\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"a(sssii)\" name=\"in\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.In0\" value=\"VelmoNetFileDbusVec\"/>\n"
"      <arg direction=\"out\" type=\"a(sssii)\" name=\"out\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.Out1\" value=\"VelmoNetFileDbusVec\"/>\n"
"    </method>\n"
"    <method name=\"echoNetPkg\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"(sssii)\" name=\"in\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.In0\" value=\"VelmoNetPkgDbus\"/>\n"
"      <arg direction=\"out\" type=\"(sssii)\" name=\"out\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.Out1\" value=\"VelmoNetPkgDbus\"/>\n"
"    </method>\n"
"    <method name=\"echoNetPkgVec\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"a(sssii)\" name=\"in\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.In0\" value=\"VelmoNetPkgDbusVec\"/>\n"
"      <arg direction=\"out\" type=\"a(sssii)\" name=\"out\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.Out1\" value=\"VelmoNetPkgDbusVec\"/>\n"
"    </method>\n"
"    <method name=\"echoExceptData\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"(sas)\" name=\"in\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.In0\" value=\"VelmoExceptDataDbus\"/>\n"
"      <arg direction=\"out\" type=\"(sas)\" name=\"out\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.Out1\" value=\"VelmoExceptDataDbus\"/>\n"
"    </method>\n"
"    <method name=\"echoExceptDataVec\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"a(sas)\" name=\"in\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.In0\" value=\"VelmoExceptDataDbusVec\"/>\n"
"      <arg direction=\"out\" type=\"a(sas)\" name=\"out\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.Out1\" value=\"VelmoExceptDataDbusVec\"/>\n"
"    </method>\n"
"    <method name=\"echoProcData\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"(si)\" name=\"in\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.In0\" value=\"VelmoProcDataDbus\"/>\n"
"      <arg direction=\"out\" type=\"(si)\" name=\"out\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.Out1\" value=\"VelmoProcDataDbus\"/>\n"
"    </method>\n"
"    <method name=\"echoProcDataVec\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"a(si)\" name=\"in\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.In0\" value=\"VelmoProcDataDbusVec\"/>\n"
"      <arg direction=\"out\" type=\"a(si)\" name=\"out\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.Out1\" value=\"VelmoProcDataDbusVec\"/>\n"
"    </method>\n"
"    <method name=\"echoDevPlugMsg\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"(iuuisss)\" name=\"in\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.In0\" value=\"VelmoDevPlugMsgDbus\"/>\n"
"      <arg direction=\"out\" type=\"(iuuisss)\" name=\"out\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.Out1\" value=\"VelmoDevPlugMsgDbus\"/>\n"
"    </method>\n"
"    <method name=\"echoDevPlugMsgVec\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"a(iuuisss)\" name=\"in\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.In0\" value=\"VelmoDevPlugMsgDbusVec\"/>\n"
"      <arg direction=\"out\" type=\"a(iuuisss)\" name=\"out\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.Out1\" value=\"VelmoDevPlugMsgDbusVec\"/>\n"
"    </method>\n"
"    <method name=\"echoDevTypePolicy\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"(iii)\" name=\"in\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.In0\" value=\"VelmoDevTypePolicyDbus\"/>\n"
"      <arg direction=\"out\" type=\"(iii)\" name=\"out\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.Out1\" value=\"VelmoDevTypePolicyDbus\"/>\n"
"    </method>\n"
"    <method name=\"echoDevTypePolicyVec\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"a(iii)\" name=\"in\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.In0\" value=\"VelmoDevTypePolicyDbusVec\"/>\n"
"      <arg direction=\"out\" type=\"a(iii)\" name=\"out\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.Out1\" value=\"VelmoDevTypePolicyDbusVec\"/>\n"
"    </method>\n"
"    <method name=\"echoDevPvidPolicy\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"(iuuiss)\" name=\"in\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.In0\" value=\"VelmoDevPvidPolicyDbus\"/>\n"
"      <arg direction=\"out\" type=\"(iuuiss)\" name=\"out\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.Out1\" value=\"VelmoDevPvidPolicyDbus\"/>\n"
"    </method>\n"
"    <method name=\"echoDevPvidPolicyVec\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"a(iuuiss)\" name=\"in\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.In0\" value=\"VelmoDevPvidPolicyDbusVec\"/>\n"
"      <arg direction=\"out\" type=\"a(iuuiss)\" name=\"out\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.Out1\" value=\"VelmoDevPvidPolicyDbusVec\"/>\n"
"    </method>\n"
"    <method name=\"echoDevNetcardPolicy\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"(is)\" name=\"in\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.In0\" value=\"VelmoDevNetcardPolicyDbus\"/>\n"
"      <arg direction=\"out\" type=\"(is)\" name=\"out\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.Out1\" value=\"VelmoDevNetcardPolicyDbus\"/>\n"
"    </method>\n"
"    <method name=\"echoDevNetcardPolicyVec\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"a(is)\" name=\"in\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.In0\" value=\"VelmoDevNetcardPolicyDbusVec\"/>\n"
"      <arg direction=\"out\" type=\"a(is)\" name=\"out\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.Out1\" value=\"VelmoDevNetcardPolicyDbusVec\"/>\n"
"    </method>\n"
"    <method name=\"echoDevSysDevInfo\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"(iuuisssss)\" name=\"in\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.In0\" value=\"VelmoDevSysDevInfoDbus\"/>\n"
"      <arg direction=\"out\" type=\"(iuuisssss)\" name=\"out\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.Out1\" value=\"VelmoDevSysDevInfoDbus\"/>\n"
"    </method>\n"
"    <method name=\"echoDevSysDevInfoVec\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"a(iuuisssss)\" name=\"in\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.In0\" value=\"VelmoDevSysDevInfoDbusVec\"/>\n"
"      <arg direction=\"out\" type=\"a(iuuisssss)\" name=\"out\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.Out1\" value=\"VelmoDevSysDevInfoDbusVec\"/>\n"
"    </method>\n"
"    <method name=\"echoDevRecordInfo\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"(iuuissss)\" name=\"in\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.In0\" value=\"VelmoDevRecordInfoDbus\"/>\n"
"      <arg direction=\"out\" type=\"(iuuissss)\" name=\"out\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.Out1\" value=\"VelmoDevRecordInfoDbus\"/>\n"
"    </method>\n"
"    <method name=\"echoDevRecordInfoVec\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"a(iuuissss)\" name=\"in\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.In0\" value=\"VelmoDevRecordInfoDbusVec\"/>\n"
"      <arg direction=\"out\" type=\"a(iuuissss)\" name=\"out\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.Out1\" value=\"VelmoDevRecordInfoDbusVec\"/>\n"
"    </method>\n"
"    <method name=\"echoUseridData\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"(ss)\" name=\"in\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.In0\" value=\"VelmoUseridDataDbus\"/>\n"
"      <arg direction=\"out\" type=\"(ss)\" name=\"out\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.Out1\" value=\"VelmoUseridDataDbus\"/>\n"
"    </method>\n"
"    <method name=\"echoUseridDataVec\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"a(ss)\" name=\"in\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.In0\" value=\"VelmoUseridDataDbusVec\"/>\n"
"      <arg direction=\"out\" type=\"a(ss)\" name=\"out\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.Out1\" value=\"VelmoUseridDataDbusVec\"/>\n"
"    </method>\n"
"    <method name=\"echoKmodblPolicy\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"(ssi)\" name=\"in\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.In0\" value=\"VelmoKmodblPolicyDbus\"/>\n"
"      <arg direction=\"out\" type=\"(ssi)\" name=\"out\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.Out1\" value=\"VelmoKmodblPolicyDbus\"/>\n"
"    </method>\n"
"    <method name=\"echoKmodblPolicyVec\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"a(ssi)\" name=\"in\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.In0\" value=\"VelmoKmodblPolicyDbusVec\"/>\n"
"      <arg direction=\"out\" type=\"a(ssi)\" name=\"out\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.Out1\" value=\"VelmoKmodblPolicyDbusVec\"/>\n"
"    </method>\n"
"    <method name=\"environment\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"name\"/>\n"
"      <arg direction=\"out\" type=\"s\" name=\"value\"/>\n"
"    </method>\n"
"    <method name=\"currentLocale\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"out\" type=\"s\" name=\"locale\"/>\n"
"    </method>\n"
"  </interface>\n"
        "")
public:
    // The parent must be the object that is put on the bus, since QtDBus finds adaptors among that
    // object's children; the parent also deletes the adaptor, so it has to be created with new.
    // Auto-relay passes on a parent signal only where the adaptor declares one with the same
    // signature. The adaptor declares none here, so a signal added to the service reaches the bus
    // through it only once it is declared in this class and in the XML too.
    explicit EchoAdaptor(QObject *parent) : QDBusAbstractAdaptor(parent) { setAutoRelaySignals(true); }

public slots:
    // The same 28 declarations as in EchoService, but a separate set of methods that need their
    // own bodies. The structure and vector types must be registered with QtDBus before calls
    // arrive, because otherwise it cannot convert the arguments of these slots.
    VELMO_ECHO_SLOTS
};

// The entry point of the library. Q_PLUGIN_METADATA exports the instance and stores the IID where
// a loader can read it before creating anything, and Q_INTERFACES is what makes qobject_cast to
// DaemonPluginInterface succeed. QObject has to stay the first base class, as moc requires.
// OtherIidPlugin is the counterpart with a foreign IID, which the daemon must refuse.
class EchoPlugin : public QObject, public DaemonPluginInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qor_daemon.plugininterface")
    Q_INTERFACES(DaemonPluginInterface)
public:
    // Distinct from the names of the null and override plug-ins. The characters of a
    // QStringLiteral lie in this library, so a copy of the string is usable only while the library
    // stays loaded.
    QString name() override { return QStringLiteral("velmo_test_echo"); }
    // Each call builds another service and the plug-in keeps no pointer to it, so the caller has
    // to hold on to the result. Two calls would give two objects with the same path, and a D-Bus
    // connection accepts only one object per path.
    BaseService *service() override { return new EchoService(); }
};

#endif
