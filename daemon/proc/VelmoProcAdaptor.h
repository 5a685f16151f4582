#ifndef VELMO_PROC_ADAPTOR_H
#define VELMO_PROC_ADAPTOR_H

#include <QDBusAbstractAdaptor>
#include <QObject>

#include "VelmoDbusTypes.h"

// Bus face of the proc service: every slot forwards by name to the
// service's slot of the same name (see DbusAdaptorForward.h).
class VelmoProcAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.tarun.velmo.proc")
    Q_CLASSINFO("D-Bus Introspection", ""
"  <interface name=\"com.tarun.velmo.proc\">\n"
"  </interface>\n"
        "")
public:
    explicit VelmoProcAdaptor(QObject *parent);
    ~VelmoProcAdaptor() override;
};

#endif
