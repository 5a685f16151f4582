#ifndef VELMO_BUSPEERCACHE_H
#define VELMO_BUSPEERCACHE_H

#include <sys/types.h>

#include <mutex>
#include <vector>

#include <QDBusUnixFileDescriptor>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

class QDBusConnection;

// What the daemon knows of one peer connection on the bus. The credentials
// are those the bus daemon recorded when the connection was opened; they do
// not change while it lives.
struct BusPeer
{
    unsigned int uid = 0;
    int pid = 0;
    // Primary and supplementary groups as the bus recorded them (empty when
    // it gives none).
    std::vector<gid_t> groups;
    // A descriptor of the peer's process, where the bus hands one over
    // (dbus-daemon 1.14 does not): invalid otherwise.
    QDBusUnixFileDescriptor processFd;
    // The program that held the connection at its first checked call, and
    // whether a later call came from another one.
    QString firstProgram;
    bool programChanged = false;
    // The read of the bus daemon's descriptors that last tied the
    // connection to its process (BusConnectionEnds), 0 while none has.
    quint64 endsTiedAt = 0;
};

// The peers of the daemon's bus connections, each asked about once: the
// first look-up of a unique name asks the bus daemon for its credentials
// (GetConnectionCredentials: uid, pid, groups and the process descriptor
// together, one round trip) and keeps them until the name leaves the bus.
// A well-known name is asked every time (it can change owner). Safe to use
// from any thread.
//
// The daemon's one watch of departing bus peers: each watched connection
// has one subscription to the bus daemon's NameOwnerChanged, set up before
// the first peer of the connection is kept. A unique name that leaves is
// dropped from the cache and then told to peerLeft, on the main thread.
class BusPeerCache : public QObject
{
    Q_OBJECT
public:
    static BusPeerCache *instance();

    // The peer behind `sender` on `connection`; false, with the bus's error
    // text in `error`, when the bus cannot name its uid and pid.
    bool lookup(QDBusConnection &connection, const QString &sender, BusPeer &peer, QString *error = nullptr);

    // Notes the program of a checked call on a kept connection: the first
    // one is remembered, a different later one marks the connection.
    void noteProgram(const QDBusConnection &connection, const QString &sender, const QString &program);
    bool programChanged(const QDBusConnection &connection, const QString &sender) const;

    // The read of the bus daemon's descriptors that tied a kept
    // connection to its process (0 for none), and noting one.
    quint64 endsTiedAt(const QDBusConnection &connection, const QString &sender) const;
    void noteEndsTied(const QDBusConnection &connection, const QString &sender, quint64 scan);

    // How many peers are kept.
    int size() const;
    // Whether the peer of `sender` on `connection` is kept: looked up on a
    // watched connection and not gone since.
    bool holds(const QDBusConnection &connection, const QString &sender) const;

    // Watches the departing names of `connection` (once per connection;
    // false when the bus refuses the subscription). Only the peers of
    // watched connections are kept.
    bool watchDepartures(QDBusConnection &connection);

signals:
    // The unique name `name` left the bus of the daemon's connection named
    // `connection`; its peer, if kept, is dropped already.
    void peerLeft(const QString &connection, const QString &name);

private slots:
    void onNameOwnerChanged(const QString &connection, const QString &name, const QString &newOwner);

private:
    BusPeerCache();

    // Unique names that left unnoticed (a departure handled between a
    // question and its answer) are dropped wholesale once there are this many.
    static constexpr int kMaxPeers = 65536;

    mutable std::mutex m_lock;
    QHash<QString, BusPeer> m_peers; // key: connection name + '\n' + unique name
    QSet<QString> m_watched;
    // Held while a connection's watch is set up, so it is set up once.
    std::mutex m_watchLock;
};

#endif
