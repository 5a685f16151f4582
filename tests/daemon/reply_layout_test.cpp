// A reply's list laid out element by element and let go as it is written
// (ReplySize::releaseAsLaidOut, what the daemon does with a large reply)
// crosses a D-Bus connection as the list itself does: the same signature and
// the same values, for a list of every record type. A list that something
// else still holds comes through and stays as it was; other values are not
// taken. In-process, over a peer-to-peer connection.

#include "ReplySize.h"
#include "VelmoDbusTypes.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusServer>
#include <QElapsedTimer>
#include <QObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <tuple>

namespace {

// The messages that arrive on the server's end.
class Receiver : public QObject
{
    Q_OBJECT
public slots:
    void got(const QDBusMessage &message) { messages << message; }

public:
    QList<QDBusMessage> messages;
};

// Runs the event loop until `done` or five seconds have passed.
bool spinUntil(const std::function<bool()> &done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// A field of record `index`, told apart from every other.
void fill(QString &field, int index, int at)
{
    field = QStringLiteral("entrée %1.%2 ").arg(index).arg(at) + QString(index % 7, QChar(0x4e2d));
}
void fill(int &field, int index, int at) { field = index * 10 - at; }
void fill(unsigned &field, int index, int at) { field = unsigned(index) * 10u + unsigned(at); }
void fill(QVector<QString> &field, int index, int at)
{
    for (int i = 0; i < index % 3; ++i)
        field << QStringLiteral("item %1.%2.%3").arg(index).arg(at).arg(i);
}

template <typename Record>
QVector<Record> listOf(int count)
{
    QVector<Record> list;
    for (int i = 0; i < count; ++i) {
        Record record;
        int at = 0;
        std::apply([&](auto &...field) { (fill(field, i, at++), ...); }, record.tie());
        list << record;
    }
    return list;
}

template <typename Record>
bool same(const QVector<Record> &a, const QVector<Record> &b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        if (a[i].tie() != b[i].tie())
            return false;
    }
    return true;
}

class ReplyLayout : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_server = std::make_unique<QDBusServer>(QStringLiteral("unix:tmpdir=") + m_dir.path());
        ASSERT_TRUE(m_server->isConnected()) << qPrintable(m_server->lastError().message());
        QObject::connect(m_server.get(), &QDBusServer::newConnection, [this](const QDBusConnection &end) {
            m_serverEnd = std::make_unique<QDBusConnection>(end);
            m_serverEnd->connect(QString(), QStringLiteral("/"), QStringLiteral("org.velmo.Test"),
                                 QStringLiteral("Reply"), &m_receiver, SLOT(got(QDBusMessage)));
        });
        m_client = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToPeer(m_server->address(), QStringLiteral("reply-layout")));
        ASSERT_TRUE(m_client->isConnected());
        ASSERT_TRUE(spinUntil([this] { return m_serverEnd != nullptr; }));
    }
    void TearDown() override
    {
        QDBusConnection::disconnectFromPeer(QStringLiteral("reply-layout"));
        m_client.reset();
    }

    // Sends `args` and returns them as they arrive, with their signature.
    QDBusMessage roundTrip(const QVariantList &args)
    {
        const int before = m_receiver.messages.size();
        QDBusMessage message =
            QDBusMessage::createSignal(QStringLiteral("/"), QStringLiteral("org.velmo.Test"), QStringLiteral("Reply"));
        message.setArguments(args);
        if (!m_client->send(message) || !spinUntil([&] { return m_receiver.messages.size() > before; }))
            return QDBusMessage();
        return m_receiver.messages.last();
    }

    // A list of `count` records of each kind, laid out for the bus while
    // the reply alone holds it, arrives as the same list does.
    template <typename Record>
    void expectSameOnTheBus(int count)
    {
        const QVector<Record> expected = listOf<Record>(count);
        const QDBusMessage plain = roundTrip({7, QVariant::fromValue(listOf<Record>(count))});
        QVariant laidOut = QVariant::fromValue(listOf<Record>(count));
        ASSERT_TRUE(ReplySize::releaseAsLaidOut(laidOut)) << QMetaType::typeName(qMetaTypeId<Record>());
        const QDBusMessage released = roundTrip({7, laidOut});
        ASSERT_EQ(released.arguments().size(), 2);
        EXPECT_EQ(released.signature(), plain.signature());
        EXPECT_EQ(released.arguments().at(0).toInt(), 7);
        EXPECT_TRUE(same(qdbus_cast<QVector<Record>>(released.arguments().at(1)), expected))
            << QMetaType::typeName(qMetaTypeId<Record>());
    }

    template <typename... Records>
    void expectEachSameOnTheBus(int count)
    {
        (expectSameOnTheBus<Records>(count), ...);
    }

    QTemporaryDir m_dir;
    std::unique_ptr<QDBusServer> m_server;
    std::unique_ptr<QDBusConnection> m_serverEnd;
    std::unique_ptr<QDBusConnection> m_client;
    Receiver m_receiver;
};

TEST_F(ReplyLayout, EveryRecordListCrossesTheBusAsTheListItself)
{
    // The whitelist's a few MiB, given back to the system on the way; an
    // empty list; the other records a few entries each.
    expectSameOnTheBus<VelmoExecWhiteListDbus>(5000);
    expectSameOnTheBus<VelmoExecWhiteListDbus>(0);
    expectEachSameOnTheBus<VelmoNetFileDbus, VelmoNetPkgDbus, VelmoExceptDataDbus, VelmoProcDataDbus,
                           VelmoDevPlugMsgDbus, VelmoDevTypePolicyDbus, VelmoDevPvidPolicyDbus,
                           VelmoDevNetcardPolicyDbus, VelmoDevSysDevInfoDbus, VelmoDevRecordInfoDbus,
                           VelmoUseridDataDbus, VelmoKmodblPolicyDbus>(40);
}

TEST_F(ReplyLayout, AListHeldElsewhereStaysAsItWasAndOtherValuesAreNotTaken)
{
    const VelmoExecWhiteListDbusVec kept = listOf<VelmoExecWhiteListDbus>(300);
    QVariant laidOut = QVariant::fromValue(kept);
    ASSERT_TRUE(ReplySize::releaseAsLaidOut(laidOut));
    const QDBusMessage arrived = roundTrip({1, laidOut});
    ASSERT_EQ(arrived.arguments().size(), 2);
    EXPECT_TRUE(same(qdbus_cast<VelmoExecWhiteListDbusVec>(arrived.arguments().at(1)), kept));
    EXPECT_TRUE(same(kept, listOf<VelmoExecWhiteListDbus>(300)));

    const QVariant others[] = {QVariant(5), QVariant(QStringLiteral("text")), QVariant::fromValue(QVector<int>{1, 2}),
                               QVariant::fromValue(listOf<VelmoExecWhiteListDbus>(1).first())};
    for (QVariant value : others) {
        const QVariant before = value;
        EXPECT_FALSE(ReplySize::releaseAsLaidOut(value)) << value.typeName();
        EXPECT_EQ(value.userType(), before.userType());
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    registerVelmoDbusTypes();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

#include "reply_layout_test.moc"
