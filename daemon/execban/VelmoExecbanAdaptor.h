#ifndef VELMO_EXECBAN_ADAPTOR_H
#define VELMO_EXECBAN_ADAPTOR_H

#include <QDBusAbstractAdaptor>
#include <QObject>

#include "VelmoDbusTypes.h"

// Bus face of the execban service: every slot forwards by name to the
// service's slot of the same name (see DbusAdaptorForward.h).
class VelmoExecbanAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.tarun.velmo.execban")
    Q_CLASSINFO("D-Bus Introspection", ""
"  <interface name=\"com.tarun.velmo.execban\">\n"
"  </interface>\n"
        "")
public:
    explicit VelmoExecbanAdaptor(QObject *parent);
    ~VelmoExecbanAdaptor() override;
};

#endif
