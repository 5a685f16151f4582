/*
 * Finds who stands behind a bus sender (uid, pid, groups, process descriptor) and remembers it by
 * connection and sender. A lookup searches the kept peers first, then sets up the watch on
 * departing names, asks the bus, and keeps the answer if the sender is a unique name. The question
 * goes through BusQuery where that applies, otherwise over the caller's connection. A relay passes
 * on the bus's departure signal; the cache drops the peer, then announces it. m_lock guards the
 * table and is not held while the bus is asked; where both locks are needed, m_watchLock comes
 * first.
 */
#include "BusPeerCache.h"

#include "BusQuery.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QList>
#include <QThread>
#include <QVariantMap>

namespace {

const char kBus[] = "org.freedesktop.DBus";
const char kBusPath[] = "/org/freedesktop/DBus";

QString peerKey(const QString &connection, const QString &sender)
{
    return connection + QLatin1Char('\n') + sender;
}

QString peerKey(const QDBusConnection &connection, const QString &sender)
{
    return peerKey(connection.name(), sender);
}

// Whether the question can go on BusQuery's own connection: it asks the
// system bus, from the main thread only.
bool askedByBusQuery(const QDBusConnection &connection)
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread() &&
           connection.name() == QDBusConnection::systemBus().name();
}

// The bus daemon's record of `sender`: uid and pid are required, groups and
// the process descriptor are taken where given. On the system bus, from the
// main thread, the question goes on a connection of its own: the answer
// does not queue behind the calls waiting for the daemon's connection (which
// reads only so far ahead of the main thread, see DbusManager).
bool askCredentials(QDBusConnection &connection, const QString &sender, BusPeer &peer, QString *error)
{
    if (askedByBusQuery(connection)) {
        BusQuery::Credentials creds;
        const BusQuery::Answer answer = BusQuery::instance()->credentials(sender, creds, error);
        if (answer == BusQuery::Answer::Given) {
            peer.uid = creds.uid;
            peer.pid = static_cast<int>(creds.pid);
            peer.groups = creds.groups;
            // QDBusUnixFileDescriptor duplicates the number it is given, so the original is still
            // ours and is closed here; otherwise each question would leak one descriptor.
            if (creds.processFd >= 0) {
                peer.processFd = QDBusUnixFileDescriptor(creds.processFd);
                close(creds.processFd);
            }
            return true;
        }
        // Refused is final, and its text is already in error. NotAsked falls through to the same
        // question over the caller's connection.
        if (answer == BusQuery::Answer::Refused)
            return false;
    }
    const QString bus = QString::fromLatin1(kBus);
    QDBusMessage ask = QDBusMessage::createMethodCall(bus, QString::fromLatin1(kBusPath), bus,
                                                      QStringLiteral("GetConnectionCredentials"));
    ask << sender;
    const QDBusMessage reply = connection.call(ask);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        if (error)
            *error = reply.type() == QDBusMessage::ErrorMessage ? reply.errorMessage() : QStringLiteral("no answer");
        return false;
    }
    const QVariantMap creds = qdbus_cast<QVariantMap>(reply.arguments().first());
    const QVariant uid = creds.value(QStringLiteral("UnixUserID"));
    const QVariant pid = creds.value(QStringLiteral("ProcessID"));
    if (!uid.isValid() || !pid.isValid()) {
        if (error)
            *error = !uid.isValid() ? QStringLiteral("the bus names no uid") : QStringLiteral("the bus names no pid");
        return false;
    }
    peer.uid = uid.toUInt();
    peer.pid = static_cast<int>(pid.toUInt());
    const QVariant gids = creds.value(QStringLiteral("UnixGroupIDs"));
    if (gids.isValid()) {
        for (const uint g : qdbus_cast<QList<uint>>(gids))
            peer.groups.push_back(static_cast<gid_t>(g));
    }
    const QVariant fd = creds.value(QStringLiteral("ProcessFD"));
    if (fd.canConvert<QDBusUnixFileDescriptor>())
        peer.processFd = fd.value<QDBusUnixFileDescriptor>();
    return true;
}

} // namespace

// The bus daemon's NameOwnerChanged on one connection, handed on with the
// connection's name. Lives on the cache's thread.
class DepartureRelay : public QObject
{
    Q_OBJECT
public:
    explicit DepartureRelay(const QString &connection) : m_connection(connection) {}

signals:
    void nameOwnerChanged(const QString &connection, const QString &name, const QString &newOwner);

public slots:
    // The bus signal does not say which connection it came in on, so one relay per connection adds
    // the name it was built with.
    void relay(const QString &name, const QString &oldOwner, const QString &newOwner)
    {
        Q_UNUSED(oldOwner);
        emit nameOwnerChanged(m_connection, name, newOwner);
    }

private:
    const QString m_connection;
};

BusPeerCache *BusPeerCache::instance()
{
    static BusPeerCache *cache = new BusPeerCache;
    return cache;
}

BusPeerCache::BusPeerCache()
{
    // Departures are handled on the main thread, whichever thread asks first.
    if (QCoreApplication *app = QCoreApplication::instance())
        moveToThread(app->thread());
}

// m_watchLock is held from the check to the insert, so two threads cannot both subscribe. m_lock
// is taken only around m_watched, which leaves kept peers readable while the bus handles the
// subscription.
bool BusPeerCache::watchDepartures(QDBusConnection &connection)
{
    const QString name = connection.name();
    std::lock_guard<std::mutex> once(m_watchLock);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_watched.contains(name))
            return true;
    }
    // In place before the first peer of the connection is kept. The relay
    // lives as long as the cache, on its thread.
    auto *relay = new DepartureRelay(name);
    relay->moveToThread(thread());
    connect(relay, &DepartureRelay::nameOwnerChanged, this, &BusPeerCache::onNameOwnerChanged);
    if (!connection.connect(QString::fromLatin1(kBus), QString::fromLatin1(kBusPath), QString::fromLatin1(kBus),
                            QStringLiteral("NameOwnerChanged"), relay, SLOT(relay(QString, QString, QString)))) {
        // The relay may belong to another thread by now, so that thread's event loop deletes it.
        // The name stays out of m_watched, and the next call tries again.
        relay->deleteLater();
        return false;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_watched.insert(name);
    return true;
}

// The lock is let go between the search and the insert, because asking can block. Two threads may
// therefore ask about the same new peer, and the later answer replaces the earlier one.
bool BusPeerCache::lookup(QDBusConnection &connection, const QString &sender, BusPeer &peer, QString *error)
{
    const QString key = peerKey(connection, sender);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const auto it = m_peers.constFind(key);
        if (it != m_peers.constEnd()) {
            peer = it.value();
            return true;
        }
    }
    // Checked after the search, so a kept peer is still given when the connection is down.
    if (sender.isEmpty() || !connection.isConnected()) {
        if (error)
            *error = sender.isEmpty() ? QStringLiteral("no sender") : QStringLiteral("not connected");
        return false;
    }
    const bool watched = watchDepartures(connection);
    BusPeer asked;
    if (!askCredentials(connection, sender, asked, error))
        return false;
    peer = asked;
    // Only unique names are kept: a well-known name can change owner.
    if (watched && sender.startsWith(QLatin1Char(':'))) {
        std::lock_guard<std::mutex> guard(m_lock);
        // Live peers go too: with 65536 kept, the next insert leaves just the new one. The others
        // are asked about again when looked up, and their noted program and tied read start from
        // nothing.
        if (m_peers.size() >= kMaxPeers)
            m_peers.clear();
        m_peers.insert(key, asked);
    }
    return true;
}

// With calls from /usr/bin/a, /usr/bin/b and /usr/bin/a again, the first is stored, the second
// sets programChanged and the third leaves it set. A peer that is not kept is ignored, so a late
// note cannot bring back one that left.
void BusPeerCache::noteProgram(const QDBusConnection &connection, const QString &sender, const QString &program)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_peers.find(peerKey(connection, sender));
    if (it == m_peers.end())
        return;
    if (it->firstProgram.isEmpty())
        it->firstProgram = program;
    else if (it->firstProgram != program)
        it->programChanged = true;
}

bool BusPeerCache::programChanged(const QDBusConnection &connection, const QString &sender) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_peers.constFind(peerKey(connection, sender));
    return it != m_peers.constEnd() && it->programChanged;
}

quint64 BusPeerCache::endsTiedAt(const QDBusConnection &connection, const QString &sender) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_peers.constFind(peerKey(connection, sender));
    return it != m_peers.constEnd() ? it->endsTiedAt : 0;
}

void BusPeerCache::noteEndsTied(const QDBusConnection &connection, const QString &sender, quint64 scan)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_peers.find(peerKey(connection, sender));
    if (it != m_peers.end())
        it->endsTiedAt = scan;
}

int BusPeerCache::size() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_peers.size();
}

bool BusPeerCache::holds(const QDBusConnection &connection, const QString &sender) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_peers.contains(peerKey(connection, sender));
}

// NameOwnerChanged also reports names that appear or change hands. Only a unique name with an
// empty new owner is a departure: ":1.42" with new owner "" is dropped, while "org.example.App"
// losing its owner is passed over.
void BusPeerCache::onNameOwnerChanged(const QString &connection, const QString &name, const QString &newOwner)
{
    if (!newOwner.isEmpty() || !name.startsWith(QLatin1Char(':')))
        return;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_peers.remove(peerKey(connection, name));
    }
    // Sent after m_lock is released: a slot run directly from here may call holds() or lookup(),
    // which take the same non-recursive lock. It goes out whether or not a peer was kept.
    emit peerLeft(connection, name);
}

#include "BusPeerCache.moc"
