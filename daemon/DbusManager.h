#ifndef VELMO_DBUSMANAGER_H
#define VELMO_DBUSMANAGER_H

#include <QDBusConnection>
#include <QMap>
#include <QString>

class BaseService;

// Owns the daemon's connections to the system bus and puts service objects
// on them.
class DbusManager
{
public:
    static DbusManager *instance();

    int connectToBus(const QString &connectionName, const QString &serviceName);
    QDBusConnection *getConnection(const QString &connectionName);
    int registerService(const QString &connectionName, BaseService *service);
    void disconnectAll();

private:
    DbusManager() = default;
    ~DbusManager();
    DbusManager(const DbusManager &) = delete;
    DbusManager &operator=(const DbusManager &) = delete;

    QMap<QString, QDBusConnection *> m_mapConnection;
};

#endif
