#ifndef VELMO_BOX_ADAPTOR_H
#define VELMO_BOX_ADAPTOR_H

#include <QDBusAbstractAdaptor>
#include <QObject>

#include "VelmoDbusTypes.h"

// Bus face of the box service: every slot forwards by name to the
// service's slot of the same name (see DbusAdaptorForward.h).
class VelmoBoxAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.tarun.velmo.box")
    Q_CLASSINFO("D-Bus Introspection", ""
"  <interface name=\"com.tarun.velmo.box\">\n"
"  </interface>\n"
        "")
public:
    explicit VelmoBoxAdaptor(QObject *parent);
    ~VelmoBoxAdaptor() override;
};

#endif
