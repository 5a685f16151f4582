#ifndef VELMO_BASESERVICE_H
#define VELMO_BASESERVICE_H

#include <QDBusContext>
#include <QObject>
#include <QString>

class HostContext;

// Base of every service object on the bus.
class BaseService : public QObject, protected QDBusContext
{
    Q_OBJECT
public:
    explicit BaseService(QObject *parent = nullptr) : QObject(parent) {}
    ~BaseService() override = default;

    virtual QString serviceName() const { return QString(); }
    virtual QString connectionName() const { return QStringLiteral("com.tarun.velmo.connection"); }
    virtual int serviceType() const { return 0; }
    virtual QString objectPath() const { return QString(); }

    void setHostContext(HostContext *host) { m_host = host; }
    void attachHostContext(HostContext *host) { m_host = host; }
    HostContext *hostContext() const { return m_host; }

protected:
    HostContext *m_host = nullptr;
};

#endif
