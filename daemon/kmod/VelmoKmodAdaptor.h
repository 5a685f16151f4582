#ifndef VELMO_KMOD_ADAPTOR_H
#define VELMO_KMOD_ADAPTOR_H

#include <QDBusAbstractAdaptor>
#include <QObject>

#include "VelmoDbusTypes.h"

// Bus face of the kmod service: every slot forwards by name to the
// service's slot of the same name (see DbusAdaptorForward.h).
class VelmoKmodAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.tarun.velmo.kmod")
    Q_CLASSINFO("D-Bus Introspection", ""
"  <interface name=\"com.tarun.velmo.kmod\">\n"
"  </interface>\n"
        "")
public:
    explicit VelmoKmodAdaptor(QObject *parent);
    ~VelmoKmodAdaptor() override;
};

#endif
