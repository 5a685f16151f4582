#ifndef VELMO_DBUSMANAGER_H
#define VELMO_DBUSMANAGER_H

#include <QDBusConnection>
#include <QMap>
#include <QString>

class BaseService;
class BusConnectionGuard;

// Owns the daemon's connections to the system bus and puts service objects
// on them.
//
// The daemon's own connection ("com.tarun.velmo.connection") is guarded:
// - it reads ahead of what the main thread handles by 1 MiB of messages at
//   most, so a flood of calls waits in the bus daemon (within its own
//   per-connection limits), not in the daemon's memory; memory the flood
//   freed is given back once it is over;
// - when it is lost, for whatever reason, the daemon logs one line and
//   exits with status 1, so that the service manager and bus activation
//   start it again (a daemon without its connection answers no one);
// - the calls no service method answers (introspection, properties, peer,
//   unknown objects, interfaces and methods) are answered by the daemon in
//   front of Qt, each reply through the reply gate (FrontDoor).
class DbusManager
{
public:
    static DbusManager *instance();

    int connectToBus(const QString &connectionName, const QString &serviceName);
    QDBusConnection *getConnection(const QString &connectionName);
    int registerService(const QString &connectionName, BaseService *service);
    void disconnectAll();

    // A large message read ahead on the daemon's connection has been let
    // go: the guard looks at the connection at once (reading goes on if it
    // was held), in Qt's bus thread.
    void lookAgain();

private:
    DbusManager() = default;
    ~DbusManager();
    DbusManager(const DbusManager &) = delete;
    DbusManager &operator=(const DbusManager &) = delete;

    QMap<QString, QDBusConnection *> m_mapConnection;
    BusConnectionGuard *m_guard = nullptr;
};

#endif
