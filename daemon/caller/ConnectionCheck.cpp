#include "ConnectionCheck.h"

#include <cstring>
#include <string>
#include <utility>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>

#include "BusConnectionEnds.h"
#include "BusPeerCache.h"
#include "BusQuery.h"
#include "ProcessDir.h"
#include "velmo_unit_log.h"

// The checks log as part of the permission step they serve.
static const velmo_log_unit log_unit = { VELMO_LOG_SRC_DAEMON, "AppContext", "ConnectionCheck" };

ConnectionCheck::ConnectionCheck(ConnectionLookup connections, BusPeerCache &peers)
    : m_connections(std::move(connections))
    , m_peers(peers)
    , m_busEnds(new BusConnectionEnds)
{
}

ConnectionCheck::~ConnectionCheck() = default;

bool ConnectionCheck::lookupPeer(const QString &connectionName, const QString &sender, BusPeer &peer,
                                 QDBusConnection *&bus)
{
    if (sender.isEmpty())
        return false;
    bus = m_connections(connectionName);
    if (!bus || !bus->isConnected())
        return false;
    QString error;
    if (!m_peers.lookup(*bus, sender, peer, &error)) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Failed to get the credentials of bus name [%s]: %s",
                  qUtf8Printable(sender), qUtf8Printable(error));
        return false;
    }
    return true;
}

void ConnectionCheck::noteProgram(const QDBusConnection &bus, const QString &sender, const QString &program)
{
    m_peers.noteProgram(bus, sender, program);
}

int ConnectionCheck::cachedPeerCount() const
{
    return m_peers.size();
}

bool ConnectionCheck::senderOwnsName(QDBusConnection &connection, const QString &sender, bool &owned)
{
    if (BusQuery::instance()->nameHasOwner(sender, owned))
        return true;
    const QDBusReply<bool> reply = connection.interface()->isServiceRegistered(sender);
    owned = reply.isValid() && reply.value();
    return reply.isValid();
}

bool ConnectionCheck::connectionHeldByCaller(const QString &connectionName, const QString &sender, int pid,
                                             const QString &program, const ProcessDir *callerDir)
{
    const QByteArray programText = program.toUtf8();
    const char *const function = __func__;
    auto refuse = [&](const std::string &why) {
        VELMO_LOG(VELMO_LOG_ERROR, function, "%s: connection [%s] of pid %d is not held by the program that opened it (%s), caller identity "
                "cannot be trusted",
                programText.constData(), qUtf8Printable(sender), pid, why.c_str());
        return false;
    };
    auto withCause = [](const char *what, int error) {
        return error != 0 ? std::string(what) + ": " + strerror(error) : std::string(what);
    };

    QDBusConnection *connection = m_connections(connectionName);
    if (!connection || !connection->isConnected() || !sender.startsWith(QLatin1Char(':')))
        return refuse("no bus connection to ask");
    if (m_peers.programChanged(*connection, sender))
        return refuse("program changed since its first call");

    // Every connection the process opened, named or not, as the bus
    // daemon's own descriptors show it: each one must be held by the
    // process itself (none kept by a child, passed on or still being set
    // up by another program), and none it holds may survive an exec.
    std::unique_ptr<ProcessDir> ownDir;
    if (!callerDir) {
        ownDir.reset(new ProcessDir(pid));
        callerDir = ownDir.get();
    }
    const ProcessDir &procDir = *callerDir;
    if (!procDir.isOpen())
        return refuse(withCause("descriptors cannot be examined", procDir.error()));
    const ConnectionHolding holding = m_busEnds->examine(pid, procDir.fd(), BusQuery::socketOf(*connection),
                                                         m_peers.endsTiedAt(*connection, sender));
    switch (holding.verdict) {
    case ConnectionHolding::Own:
        break;
    case ConnectionHolding::ProcessUnreadable:
        return refuse(withCause("descriptors cannot be examined", holding.error));
    case ConnectionHolding::BusUnreadable:
        return refuse("the bus daemon's descriptors cannot be read: " + holding.detail);
    case ConnectionHolding::NoneHeld:
        return refuse("process holds no bus connection");
    case ConnectionHolding::Inherited:
        return refuse("bus connection inherited across exec");
    case ConnectionHolding::Changed:
        return refuse("bus connections changed while examined");
    case ConnectionHolding::NoneOpened:
        return refuse("the bus daemon holds no connection opened by the process");
    case ConnectionHolding::HeldElsewhere:
        return refuse("a connection of the process is held elsewhere");
    case ConnectionHolding::ClosedByClient:
        return refuse("a connection of the process has been closed");
    }

    // The sender after the bus daemon's descriptors: the bus daemon closes a
    // connection's socket before it drops the connection's name, so a
    // sender whose socket was gone from the descriptors read has no name by
    // the time this question is answered. On an earlier read that found the
    // sender's connection, and no connection of the process gone since,
    // its socket is among those just found held by the process.
    if (!holding.fromEarlierScan) {
        bool owned = false;
        if (!senderOwnsName(*connection, sender, owned) || !owned)
            return refuse("sender has left the bus");
    }

    // The program once more: an exec while the sockets were examined would
    // leave them describing another program.
    char path[4096];
    if (!procDir.readLink("exe", path, sizeof(path)) || program != QString::fromUtf8(path))
        return refuse("program changed while examined");
    if (!holding.fromEarlierScan)
        m_peers.noteEndsTied(*connection, sender, holding.scan);
    return true;
}
