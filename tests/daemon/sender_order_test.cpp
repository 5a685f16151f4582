// Each sender's calls to a service, one after another (SenderOrder), driven
// in-process without a bus: a call whose answer is pending holds its
// sender's later calls, which are made in the order sent once that answer
// has gone; other senders are not held; a sender past its bound is refused
// and never made ahead of the others; a sender that leaves loses its waiting
// views and lookups but not its changes.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "SenderOrder.h"

namespace {

struct Calls {
    // What was made, as "sender:tag".
    std::vector<std::string> made;
    // Tags of calls that leave their answer pending when made, and the
    // records of those answers.
    std::vector<std::string> deferOnMake;
    std::vector<std::shared_ptr<CallRecord>> pending;
};

class SenderOrderTest : public ::testing::Test
{
protected:
    SenderOrderTest()
        : order([this](const std::shared_ptr<CallRecord> &record) {
              const std::string tag = record->method;
              calls.made.push_back(record->sender.toStdString() + ":" + tag);
              for (const std::string &defer : calls.deferOnMake) {
                  if (defer == tag) {
                      order.holdFor(*record);
                      calls.pending.push_back(record);
                  }
              }
          })
    {
    }

    // A call of `sender`, told apart by `tag` (kept as its method name).
    std::shared_ptr<CallRecord> call(const char *sender, const std::string &tag, bool change = false)
    {
        auto record = std::make_shared<CallRecord>();
        record->sender = QString::fromLatin1(sender);
        record->method = tags.emplace_back(tag).c_str();
        record->change = change;
        return record;
    }

    // A call made at once by the adaptor: its answer is left pending.
    std::shared_ptr<CallRecord> madeAndPending(const char *sender, const char *tag, bool change = false)
    {
        auto record = call(sender, tag, change);
        EXPECT_EQ(order.arrive(record, 0), SenderOrder::Arrival::Now);
        order.holdFor(*record);
        return record;
    }

    // Lets queued work run until nothing changes for a moment.
    static void settle()
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 50)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    std::deque<std::string> tags;
    Calls calls;
    SenderOrder order;
};

TEST_F(SenderOrderTest, LaterCallsWaitForThePendingAnswerAndAreMadeInOrder)
{
    auto first = madeAndPending(":1.1", "add");
    EXPECT_EQ(order.arrive(call(":1.1", "lookup1"), 0), SenderOrder::Arrival::Waits);
    EXPECT_EQ(order.arrive(call(":1.1", "del"), 0), SenderOrder::Arrival::Waits);
    EXPECT_EQ(order.arrive(call(":1.1", "lookup2"), 0), SenderOrder::Arrival::Waits);
    // Another sender is not held.
    EXPECT_EQ(order.arrive(call(":1.2", "other"), 0), SenderOrder::Arrival::Now);
    settle();
    EXPECT_TRUE(calls.made.empty());

    // "del" leaves its answer pending too: lookup2 must wait for it, so it
    // sees the delete and lookup1 does not.
    calls.deferOnMake = {"del"};
    first.reset();
    settle();
    EXPECT_EQ(calls.made, (std::vector<std::string>{":1.1:lookup1", ":1.1:del"}));
    ASSERT_EQ(calls.pending.size(), 1u);
    calls.pending.clear();
    settle();
    EXPECT_EQ(calls.made, (std::vector<std::string>{":1.1:lookup1", ":1.1:del", ":1.1:lookup2"}));
    // Nothing is left: the next call of the sender is made at once.
    EXPECT_EQ(order.arrive(call(":1.1", "next"), 0), SenderOrder::Arrival::Now);
    EXPECT_EQ(order.waiting(), 0u);
}

TEST_F(SenderOrderTest, ASenderPastItsBoundIsRefusedAndNeverOvertakes)
{
    auto first = madeAndPending(":1.5", "change");
    for (size_t i = 0; i < SenderOrder::kMaxWaiting; ++i)
        ASSERT_EQ(order.arrive(call(":1.5", std::to_string(i)), 0), SenderOrder::Arrival::Waits) << i;
    EXPECT_EQ(order.arrive(call(":1.5", "over"), 0), SenderOrder::Arrival::Refused);
    // The bytes of all waiting calls are bounded too, whoever sends them.
    auto other = madeAndPending(":1.6", "change");
    EXPECT_EQ(order.arrive(call(":1.6", "big"), SenderOrder::kMaxWaitingBytes + 1), SenderOrder::Arrival::Refused);
    EXPECT_EQ(order.arrive(call(":1.6", "small"), 100), SenderOrder::Arrival::Waits);
    EXPECT_EQ(SenderOrder::waitingBytes(), 100);

    first.reset();
    other.reset();
    settle();
    std::vector<std::string> expected;
    for (size_t i = 0; i < SenderOrder::kMaxWaiting; ++i)
        expected.push_back(":1.5:" + std::to_string(i));
    std::vector<std::string> of5;
    for (const std::string &m : calls.made)
        if (m.rfind(":1.5:", 0) == 0)
            of5.push_back(m);
    EXPECT_EQ(of5, expected);
    EXPECT_EQ(std::count(calls.made.begin(), calls.made.end(), ":1.6:small"), 1);
    EXPECT_EQ(SenderOrder::waitingBytes(), 0);
}

// Arguments waiting are bounded per uid, and the daemon's total (a multiple
// of a uid's bound) refuses no caller who may change policy.
TEST_F(SenderOrderTest, WaitingBytesAreBoundedPerUidAndTheTotalNeverRefusesAnAdministrator)
{
    constexpr qint64 kUid = SenderOrder::kMaxWaitingBytes;
    constexpr int kUids = int(SenderOrder::kMaxDaemonWaitingBytes / kUid);
    ASSERT_GT(kUids, 1) << "no uid reaches the daemon's total alone";
    std::vector<std::shared_ptr<CallRecord>> pending;
    std::vector<std::string> senders;
    for (int i = 0; i <= kUids + 1; ++i)
        senders.push_back(":2." + std::to_string(i));
    for (const std::string &sender : senders)
        pending.push_back(madeAndPending(sender.c_str(), "view"));
    // uid 1000 fills its own budget: its next call is refused, another
    // uid's is not.
    EXPECT_EQ(order.arrive(call(":2.0", "a"), kUid, 1000), SenderOrder::Arrival::Waits);
    EXPECT_EQ(order.arrive(call(":2.0", "b"), 1, 1000), SenderOrder::Arrival::Refused);
    EXPECT_EQ(order.arrive(call(":2.1", "c"), kUid, 1001), SenderOrder::Arrival::Waits);
    EXPECT_EQ(SenderOrder::waitingBytesOf(1000), kUid);
    // Other uids fill the daemon's total: a user is refused, an
    // administrator waits.
    for (int i = 2; i < kUids; ++i)
        ASSERT_EQ(order.arrive(call(senders[i].c_str(), "d"), kUid, 1000 + i), SenderOrder::Arrival::Waits) << i;
    EXPECT_EQ(SenderOrder::waitingBytes(), SenderOrder::kMaxDaemonWaitingBytes);
    EXPECT_EQ(order.arrive(call(senders[kUids].c_str(), "user"), 1, 2000), SenderOrder::Arrival::Refused);
    EXPECT_EQ(order.arrive(call(senders[kUids + 1].c_str(), "root"), 100, 0, true), SenderOrder::Arrival::Waits);

    pending.clear();
    settle();
    EXPECT_EQ(SenderOrder::waitingBytes(), 0);
    EXPECT_EQ(SenderOrder::waitingBytesOf(1000), 0);
    EXPECT_EQ(std::count(calls.made.begin(), calls.made.end(), senders[kUids + 1] + ":root"), 1);
}

TEST_F(SenderOrderTest, ASenderThatLeavesKeepsOnlyItsChanges)
{
    auto view = madeAndPending(":1.9", "view");
    ASSERT_EQ(order.arrive(call(":1.9", "lookup"), 0), SenderOrder::Arrival::Waits);
    ASSERT_EQ(order.arrive(call(":1.9", "add", true), 0), SenderOrder::Arrival::Waits);
    ASSERT_EQ(order.arrive(call(":1.9", "lookup2"), 0), SenderOrder::Arrival::Waits);
    ASSERT_EQ(order.arrive(call(":1.9", "del", true), 0), SenderOrder::Arrival::Waits);
    order.senderLeft(QStringLiteral(":1.9"));
    // The view's answer ends (dropped for the caller that left).
    view.reset();
    settle();
    EXPECT_EQ(calls.made, (std::vector<std::string>{":1.9:add", ":1.9:del"}));
    EXPECT_EQ(order.waiting(), 0u);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
