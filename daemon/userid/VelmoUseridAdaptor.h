#ifndef VELMO_USERID_ADAPTOR_H
#define VELMO_USERID_ADAPTOR_H

#include <QDBusAbstractAdaptor>
#include <QObject>

#include "VelmoDbusTypes.h"

// Bus face of the userid service: every slot forwards by name to the
// service's slot of the same name (see DbusAdaptorForward.h).
class VelmoUseridAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.tarun.velmo.userid")
    Q_CLASSINFO("D-Bus Introspection", ""
"  <interface name=\"com.tarun.velmo.userid\">\n"
"  </interface>\n"
        "")
public:
    explicit VelmoUseridAdaptor(QObject *parent);
    ~VelmoUseridAdaptor() override;
};

#endif
