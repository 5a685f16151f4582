#ifndef VELMO_EXEC_ADAPTOR_H
#define VELMO_EXEC_ADAPTOR_H

#include <QDBusAbstractAdaptor>
#include <QObject>

#include "VelmoDbusTypes.h"

// Bus face of the exec service: every slot forwards by name to the
// service's slot of the same name (see DbusAdaptorForward.h).
class VelmoExecAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.tarun.velmo.exec")
    Q_CLASSINFO("D-Bus Introspection", ""
"  <interface name=\"com.tarun.velmo.exec\">\n"
"  </interface>\n"
        "")
public:
    explicit VelmoExecAdaptor(QObject *parent);
    ~VelmoExecAdaptor() override;
};

#endif
