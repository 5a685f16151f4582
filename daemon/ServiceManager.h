#ifndef VELMO_SERVICEMANAGER_H
#define VELMO_SERVICEMANAGER_H

#include <QMap>

class BaseService;
class HostContext;

// The service registry: creates the built-in services, lets plug-in services
// add to or replace them, and puts them on the bus. Owns every service for
// the life of the process, keyed by service type.
class ServiceManager
{
public:
    static ServiceManager *instance();

    int loadServices();
    int registerServices();
    BaseService *getService(int serviceType) const;
    void setHostContextForAll(HostContext *host);
    void clear();

private:
    ServiceManager() = default;
    ~ServiceManager();
    ServiceManager(const ServiceManager &) = delete;
    ServiceManager &operator=(const ServiceManager &) = delete;

    void addService(BaseService *service);

    QMap<int, BaseService *> m_services;
};

#endif
