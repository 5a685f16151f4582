#ifndef VELMO_STATUS_ADAPTOR_H
#define VELMO_STATUS_ADAPTOR_H

#include <QDBusAbstractAdaptor>
#include <QObject>

#include "VelmoDbusTypes.h"

// Bus face of the status service: every slot forwards by name to the
// service's slot of the same name (see DbusAdaptorForward.h).
class VelmoStatusAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.tarun.velmo.status")
    Q_CLASSINFO("D-Bus Introspection", ""
"  <interface name=\"com.tarun.velmo.status\">\n"
"    <method name=\"getVelmoStatus\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"    </method>\n"
"    <method name=\"getSubModuleStatus\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"subModule\"/>\n"
"    </method>\n"
"  </interface>\n"
        "")
public:
    explicit VelmoStatusAdaptor(QObject *parent);
    ~VelmoStatusAdaptor() override;

public slots:
    int getVelmoStatus();
    int getSubModuleStatus(int subModule);
};

#endif
