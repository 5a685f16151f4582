// The peer cache's departures from the bus, on a private bus daemon started
// by the test: its one watch drops a departed caller's kept peer and tells
// the walk queue, which drops the caller's waiting walks and stops its
// running one; the queue subscribes to nothing of its own, and a caller gone
// before its walk was queued is still caught.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>

#include "BusPeerCache.h"
#include "CallerWalkQueue.h"
#include "EventLoopWait.h"

namespace {

// A user's walks, read with the daemon's rights (no identity to take on):
// they run one at a time, in the user's lane.
const FileAccessIdentity kUser{1001, 1001, {1001}};
CallerWalkQueue::Options inUsersLane()
{
    CallerWalkQueue::Options options;
    options.daemonRights = true;
    return options;
}

// A walk that holds its thread until it is told to stop (10 s at most).
struct HeldWalk {
    std::atomic<bool> started{false};
    std::atomic<bool> sawStop{false};
    bool done = false;

    CallerWalkQueue::Walk walk()
    {
        return [this](const std::atomic<bool> &stop) {
            started = true;
            QElapsedTimer timer;
            timer.start();
            while (!stop && timer.elapsed() < 10000)
                QThread::msleep(5);
            sawStop = stop.load();
        };
    }
    CallerWalkQueue::Done onDone()
    {
        return [this](CallerWalkQueue::Outcome, CallerWalkQueue::Left) { done = true; };
    }
};

class PeerDeparture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            GTEST_SKIP() << "no dbus-daemon";
        ASSERT_TRUE(m_dir.isValid());
        const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <policy context="default">
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
                       .arg(m_dir.path())
                       .toUtf8());
        file.close();
        m_bus.start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                     QStringLiteral("--print-address=1")});
        ASSERT_TRUE(m_bus.waitForStarted(5000));
        ASSERT_TRUE(m_bus.waitForReadyRead(5000));
        m_address = QString::fromUtf8(m_bus.readLine()).trimmed();
        ASSERT_FALSE(m_address.isEmpty());
        // The cache and the queue outlive a test: each test's bus is a new
        // connection name to them.
        static int buses = 0;
        m_daemonName = QStringLiteral("departure-daemon-%1").arg(++buses);
        m_daemon.reset(new QDBusConnection(QDBusConnection::connectToBus(m_address, m_daemonName)));
        ASSERT_TRUE(m_daemon->isConnected());
    }

    void TearDown() override
    {
        m_daemon.reset();
        for (const QString &name : {m_daemonName, QStringLiteral("departure-a"), QStringLiteral("departure-b"),
                                    QStringLiteral("departure-c")})
            QDBusConnection::disconnectFromBus(name);
        if (m_bus.state() != QProcess::NotRunning) {
            m_bus.kill();
            m_bus.waitForFinished(5000);
        }
    }

    // The unique name of a new connection to the bus under the Qt name
    // `name`, which disconnectFromBus closes (no handle of it is kept).
    QString client(const QString &name)
    {
        const QDBusConnection connection = QDBusConnection::connectToBus(m_address, name);
        return connection.isConnected() ? connection.baseService() : QString();
    }

    // The bus daemon's count of the match rules of `name`; -1 when it cannot tell.
    int matchRulesOf(const QString &name)
    {
        QDBusMessage ask = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus.Debug.Stats"), QStringLiteral("GetConnectionStats"));
        ask << name;
        const QDBusMessage reply = m_daemon->call(ask);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return -1;
        const QVariantMap stats = qdbus_cast<QVariantMap>(reply.arguments().first());
        return stats.contains(QStringLiteral("MatchRules")) ? stats.value(QStringLiteral("MatchRules")).toInt() : -1;
    }

    QTemporaryDir m_dir;
    QProcess m_bus;
    QString m_address;
    QString m_daemonName;
    std::unique_ptr<QDBusConnection> m_daemon;
};

// One departure: the caller's kept peer goes, its running walk is told to
// stop, its waiting walk is dropped, and neither's answer is made; another
// caller's peer stays and its walk runs next. The walks add no subscription
// to the bus of their own.
TEST_F(PeerDeparture, OneDepartureDropsTheKeptPeerAndTheWalksTogether)
{
    BusPeerCache *peers = BusPeerCache::instance();
    CallerWalkQueue *queue = CallerWalkQueue::instance();
    const QString nameA = client(QStringLiteral("departure-a"));
    const QString nameB = client(QStringLiteral("departure-b"));
    ASSERT_FALSE(nameA.isEmpty() || nameB.isEmpty());

    const int keptBefore = peers->size();
    BusPeer peer;
    ASSERT_TRUE(peers->lookup(*m_daemon, nameA, peer));
    EXPECT_EQ(peer.pid, static_cast<int>(QCoreApplication::applicationPid()));
    ASSERT_TRUE(peers->lookup(*m_daemon, nameB, peer));
    EXPECT_EQ(peers->size(), keptBefore + 2);
    const int rulesBefore = matchRulesOf(m_daemon->baseService());

    // Walks of one user, one at a time in its lane.
    HeldWalk running, waiting, other;
    queue->enqueue(*m_daemon, nameA, kUser, running.walk(), running.onDone(), inUsersLane());
    queue->enqueue(*m_daemon, nameA, kUser, waiting.walk(), waiting.onDone(), inUsersLane());
    queue->enqueue(*m_daemon, nameB, kUser, other.walk(), other.onDone(), inUsersLane());
    ASSERT_TRUE(waitFor([&] { return running.started.load(); }));
    if (rulesBefore >= 0)
        EXPECT_EQ(matchRulesOf(m_daemon->baseService()), rulesBefore);

    QDBusConnection::disconnectFromBus(QStringLiteral("departure-a"));
    ASSERT_TRUE(waitFor([&] { return running.sawStop && other.started; }));
    EXPECT_TRUE(waitFor([&] { return peers->size() == keptBefore + 1; }));
    ASSERT_TRUE(peers->lookup(*m_daemon, nameB, peer)); // kept, not asked again
    EXPECT_EQ(peers->size(), keptBefore + 1);

    QDBusConnection::disconnectFromBus(QStringLiteral("departure-b"));
    ASSERT_TRUE(waitFor([&] { return other.sawStop.load(); }));
    waitFor([] { return false; }, 200); // room for any answer that would follow
    EXPECT_FALSE(waiting.started);
    EXPECT_FALSE(running.done);
    EXPECT_FALSE(waiting.done);
    EXPECT_FALSE(other.done);
    EXPECT_EQ(peers->size(), keptBefore);
}

// A caller that left before its walk was queued (its departure already
// seen) still has its walk stopped: the bus is asked whether it is there.
TEST_F(PeerDeparture, ACallerGoneBeforeItsWalkIsQueuedIsCaught)
{
    BusPeerCache *peers = BusPeerCache::instance();
    const QString nameC = client(QStringLiteral("departure-c"));
    ASSERT_FALSE(nameC.isEmpty());
    BusPeer peer;
    ASSERT_TRUE(peers->lookup(*m_daemon, nameC, peer));
    const int kept = peers->size();
    QDBusConnection::disconnectFromBus(QStringLiteral("departure-c"));
    ASSERT_TRUE(waitFor([&] { return peers->size() == kept - 1; }));

    // The walk of a caller still there queues behind it: once that one is
    // answered, the gone caller's walk was told to stop or never begun (a
    // walk not told would hold the queue for 10 s, then be answered).
    const QString nameB = client(QStringLiteral("departure-b"));
    ASSERT_FALSE(nameB.isEmpty());
    HeldWalk gone;
    bool behindAnswered = false;
    CallerWalkQueue *queue = CallerWalkQueue::instance();
    queue->enqueue(*m_daemon, nameC, kUser, gone.walk(), gone.onDone(), inUsersLane());
    queue->enqueue(
        *m_daemon, nameB, kUser, [](const std::atomic<bool> &) {},
        [&behindAnswered](CallerWalkQueue::Outcome outcome, CallerWalkQueue::Left) {
            behindAnswered = outcome == CallerWalkQueue::Outcome::Walked;
        },
        inUsersLane());
    ASSERT_TRUE(waitFor([&] { return behindAnswered; }, 15000));
    EXPECT_TRUE(gone.sawStop || !gone.started);
    EXPECT_FALSE(gone.done);
}

} // namespace
