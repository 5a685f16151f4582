/*
 * Services are gathered in a map first and go on the bus in a separate step, so loadServices()
 * must run before registerServices(), which handles just what the map holds by then. Both built-in
 * and plug-in services enter through addService(), where a later one of the same type takes the
 * place of the earlier.
 */
#include "ServiceManager.h"

#include <mutex>

#include <QPluginLoader>

#include "AppContext.h"
#include "BaseService.h"
#include "DaemonPluginInterface.h"
#include "DbusManager.h"
#include "HostContext.h"
#include "PluginManager.h"
#include "VelmoDbusTypes.h"
#include "velmo_unit_log.h"

#include "box/VelmoBoxService.h"
#include "dev/VelmoDevService.h"
#include "exec/VelmoExecService.h"
#include "execban/VelmoExecbanService.h"
#include "file/VelmoFileService.h"
#include "kmod/VelmoKmodService.h"
#include "kmodbl/VelmoKmodblService.h"
#include "net/VelmoNetService.h"
#include "proc/VelmoProcService.h"
#include "VelmoStatusAdaptor.h"
#include "status/VelmoStatusService.h"
#include "userid/VelmoUseridService.h"
#include "wallpaper/VelmoWallpaperService.h"


static const velmo_log_unit log_unit = { VELMO_LOG_SRC_DAEMON, "service_mgr", "ServiceManager" };

ServiceManager *ServiceManager::instance()
{
    // Made once even when threads race for the first call. Nothing here deletes it, so the
    // services last until clear() or the end of the process.
    static ServiceManager *manager = nullptr;
    static std::once_flag once;
    std::call_once(once, [] { manager = new ServiceManager(); });
    return manager;
}

ServiceManager::~ServiceManager()
{
    clear();
}

void ServiceManager::addService(BaseService *service)
{
    const int type = service->serviceType();
    auto it = m_services.find(type);
    if (it != m_services.end()) {
        // Without this test the delete below would destroy the very object being stored.
        if (it.value() == service)
            return; // offered twice: it is already ours
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "service override by new Service:%s",
                    service->serviceName().toUtf8().constData());
        // Pointers to the old service got earlier from getService() dangle from here on.
        delete it.value();
        it.value() = service;
        return;
    }
    m_services.insert(type, service);
}

int ServiceManager::loadServices()
{
    addService(new VelmoBoxService());
    addService(new VelmoExecService());
    addService(new VelmoExecbanService());
    addService(new VelmoFileService());
    addService(new VelmoKmodService());
    addService(new VelmoNetService());
    addService(new VelmoProcService());
    VelmoStatusService *status = new VelmoStatusService();
    // Made before registerServices() puts the service on the bus; the pointer is not kept.
    new VelmoStatusAdaptor(status);
    addService(status);
    addService(new VelmoUseridService());
    addService(new VelmoWallpaperService());
    addService(new VelmoKmodblService());
    addService(new VelmoDevService());

    // Plug-ins come after the built-in services so that they can replace them. The map runs in key
    // order: if plug-ins "a" and "b" both offer type 5, the service of "b" stays.
    const QMap<QString, QPluginLoader *> &plugins = PluginManager::instance()->plugins();
    for (auto it = plugins.constBegin(); it != plugins.constEnd(); ++it) {
        DaemonPluginInterface *plugin = qobject_cast<DaemonPluginInterface *>(it.value()->instance());
        // Null both when the plug-in could not be loaded and when it lacks this interface; either
        // is skipped without a log line.
        if (!plugin)
            continue;
        BaseService *service = plugin->service();
        // addService() calls the service at once, so a null must stop here.
        if (!service) {
            VELMO_LOG(VELMO_LOG_ERROR, __func__, "plugin %s get null service", plugin->name().toUtf8().constData());
            continue;
        }
        addService(service);
    }
    return 0;
}

int ServiceManager::registerServices()
{
    // The shared types come first: the introspection text and the calls of
    // every interface use them.
    registerVelmoDbusTypes();

    for (BaseService *service : qAsConst(m_services)) {
        // Set before registration, so that a call from the bus finds the context in place.
        service->setHostContext(AppContext::instance());
        DbusManager::instance()->registerService(service->connectionName(), service);
    }
    return 0;
}

BaseService *ServiceManager::getService(int serviceType) const
{
    // Gives null for a type that nobody registered; the manager keeps ownership of what it
    // returns.
    return m_services.value(serviceType, nullptr);
}

void ServiceManager::setHostContextForAll(HostContext *host)
{
    // Reaches the services present now; one added later does not get this host.
    for (BaseService *service : qAsConst(m_services))
        service->attachHostContext(host);
}

void ServiceManager::clear()
{
    qDeleteAll(m_services);
    // Emptied after the deletes, so a second clear(), such as the destructor's, finds nothing to
    // delete again.
    m_services.clear();
}
