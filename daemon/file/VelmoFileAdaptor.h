#ifndef VELMO_FILE_ADAPTOR_H
#define VELMO_FILE_ADAPTOR_H

#include <QDBusAbstractAdaptor>
#include <QObject>

#include "VelmoDbusTypes.h"

// Bus face of the file service: every slot forwards by name to the
// service's slot of the same name (see DbusAdaptorForward.h).
class VelmoFileAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.tarun.velmo.file")
    Q_CLASSINFO("D-Bus Introspection", ""
"  <interface name=\"com.tarun.velmo.file\">\n"
"  </interface>\n"
        "")
public:
    explicit VelmoFileAdaptor(QObject *parent);
    ~VelmoFileAdaptor() override;
};

#endif
