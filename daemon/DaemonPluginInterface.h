#ifndef VELMO_DAEMONPLUGININTERFACE_H
#define VELMO_DAEMONPLUGININTERFACE_H

#include <QString>
#include <QtPlugin>

class BaseService;

// Root object of a daemon plug-in in the plug-in directory. The daemon never
// frees the plug-in object; it owns the service that service() returns.
class DaemonPluginInterface
{
public:
    virtual ~DaemonPluginInterface() {}
    virtual QString name() = 0;
    virtual BaseService *service() = 0;
};

#define DaemonPluginInterface_iid "org.qor_daemon.plugininterface"
Q_DECLARE_INTERFACE(DaemonPluginInterface, DaemonPluginInterface_iid)

#endif
