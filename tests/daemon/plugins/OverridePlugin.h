#ifndef VELMO_TEST_OVERRIDEPLUGIN_H
#define VELMO_TEST_OVERRIDEPLUGIN_H

// Test-only daemon plug-ins around the service registry:
//  - OverridePlugin offers a service of the exec service's type (3) with its
//    own path and interface, which must replace the built-in one;
//  - NullServicePlugin offers no service at all.

#include <QDBusAbstractAdaptor>
#include <QObject>

#include "BaseService.h"
#include "DaemonPluginInterface.h"

// A second build gives the same plug-in name with another service name.
#ifndef VELMO_TEST_OVERRIDE_SERVICE
#define VELMO_TEST_OVERRIDE_SERVICE "test_exec_override_service"
#endif

class OverrideService : public BaseService
{
    Q_OBJECT
public:
    OverrideService();
    QString serviceName() const override { return QStringLiteral(VELMO_TEST_OVERRIDE_SERVICE); }
    int serviceType() const override { return 3; }
    QString objectPath() const override { return QStringLiteral("/velmo_test/exec_override"); }

public slots:
    int whoAmI(QString &name);
};

class OverrideAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.tarun.velmo.test.override")
    Q_CLASSINFO("D-Bus Introspection", ""
"  <interface name=\"com.tarun.velmo.test.override\">\n"
"    <method name=\"whoAmI\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"out\" type=\"s\" name=\"name\"/>\n"
"    </method>\n"
"  </interface>\n"
        "")
public:
    explicit OverrideAdaptor(QObject *parent) : QDBusAbstractAdaptor(parent) { setAutoRelaySignals(true); }

public slots:
    int whoAmI(QString &name);
};

class OverridePlugin : public QObject, public DaemonPluginInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qor_daemon.plugininterface")
    Q_INTERFACES(DaemonPluginInterface)
public:
    QString name() override { return QStringLiteral("velmo_test_override"); }
    BaseService *service() override { return new OverrideService(); }
};

#endif
