#ifndef VELMO_DEV_ADAPTOR_H
#define VELMO_DEV_ADAPTOR_H

#include <QDBusAbstractAdaptor>
#include <QObject>

#include "VelmoDbusTypes.h"

// Bus face of the dev service: every slot forwards by name to the
// service's slot of the same name (see DbusAdaptorForward.h).
class VelmoDevAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.tarun.velmo.dev")
    Q_CLASSINFO("D-Bus Introspection", ""
"  <interface name=\"com.tarun.velmo.dev\">\n"
"  </interface>\n"
        "")
public:
    explicit VelmoDevAdaptor(QObject *parent);
    ~VelmoDevAdaptor() override;
};

#endif
