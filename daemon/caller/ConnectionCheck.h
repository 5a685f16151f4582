#ifndef VELMO_CONNECTIONCHECK_H
#define VELMO_CONNECTIONCHECK_H

#include <functional>
#include <memory>

#include <QString>

class BusConnectionEnds;
class BusPeerCache;
class ProcessDir;
class QDBusConnection;
struct BusPeer;

// What the bus and the kernel tell about the connection a call came on: the
// peer behind it (uid, pid, groups, as the bus recorded them), whether its
// sender still owns its name, and whether the connection is held by the
// process that opened it, running the program that opened it. The daemon's
// connections are found by name through `connections` (null for a name the
// daemon has no connection of); what is learnt about a peer is kept in
// `peers`. Main thread only.
class ConnectionCheck
{
public:
    using ConnectionLookup = std::function<QDBusConnection *(const QString &connectionName)>;

    ConnectionCheck(ConnectionLookup connections, BusPeerCache &peers);
    ~ConnectionCheck();
    ConnectionCheck(const ConnectionCheck &) = delete;
    ConnectionCheck &operator=(const ConnectionCheck &) = delete;

    // The caller's uid, pid and groups as the bus recorded them for its
    // connection (asked once per connection) and that connection in `bus`.
    bool lookupPeer(const QString &connectionName, const QString &sender, BusPeer &peer, QDBusConnection *&bus);
    // Notes the program of a checked call from `sender` on `bus` (as
    // lookupPeer gave it): a later call from another program marks the
    // connection.
    void noteProgram(const QDBusConnection &bus, const QString &sender, const QString &program);

    // Whether the connection of `sender` on the daemon's connection
    // `connectionName` is held by process `pid`, running `program`, the
    // program that opened it: every connection that process opened, named
    // or not yet named, is held by the process itself (none kept by a child
    // or passed on), none it holds was inherited across exec, the sender
    // still owns its name and the program did not change meanwhile. The
    // reason of a refusal is logged. `callerDir` is the caller's
    // "/proc/<pid>" directory where it is open already.
    bool connectionHeldByCaller(const QString &connectionName, const QString &sender, int pid,
                                const QString &program, const ProcessDir *callerDir = nullptr);

    // Whether `sender` owns its name on the bus, asked on the quick private
    // connection and, when it cannot ask, on `connection`; false when
    // neither can tell.
    bool senderOwnsName(QDBusConnection &connection, const QString &sender, bool &owned);

    // How many bus peers are kept.
    int cachedPeerCount() const;

private:
    ConnectionLookup m_connections;
    BusPeerCache &m_peers;
    // The bus daemon's ends of its connections, read at each check.
    std::unique_ptr<BusConnectionEnds> m_busEnds;
};

#endif
