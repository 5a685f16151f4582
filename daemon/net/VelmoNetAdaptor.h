#ifndef VELMO_NET_ADAPTOR_H
#define VELMO_NET_ADAPTOR_H

#include <QDBusAbstractAdaptor>
#include <QObject>

#include "VelmoDbusTypes.h"

// Bus face of the net service: every slot forwards by name to the
// service's slot of the same name (see DbusAdaptorForward.h).
class VelmoNetAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.tarun.velmo.net")
    Q_CLASSINFO("D-Bus Introspection", ""
"  <interface name=\"com.tarun.velmo.net\">\n"
"  </interface>\n"
        "")
public:
    explicit VelmoNetAdaptor(QObject *parent);
    ~VelmoNetAdaptor() override;
};

#endif
