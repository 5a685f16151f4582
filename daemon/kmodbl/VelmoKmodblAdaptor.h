#ifndef VELMO_KMODBL_ADAPTOR_H
#define VELMO_KMODBL_ADAPTOR_H

#include <QDBusAbstractAdaptor>
#include <QObject>

#include "VelmoDbusTypes.h"

// Bus face of the kmodbl service: every slot forwards by name to the
// service's slot of the same name (see DbusAdaptorForward.h).
class VelmoKmodblAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.tarun.velmo.kmodbl")
    Q_CLASSINFO("D-Bus Introspection", ""
"  <interface name=\"com.tarun.velmo.kmodbl\">\n"
"  </interface>\n"
        "")
public:
    explicit VelmoKmodblAdaptor(QObject *parent);
    ~VelmoKmodblAdaptor() override;
};

#endif
