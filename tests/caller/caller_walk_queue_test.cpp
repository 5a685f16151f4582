// The queue of reading walks in-process, without a bus: its lanes, its kept
// threads, departures (told through the peer cache's signal) and the bounds
// of walks given up (its world tests are tests/daemon/walk_queue_world_test.cpp
// and walk_lanes_world_test.cpp).
#include "BusPeerCache.h"
#include "CallerWalkQueue.h"
#include "EventLoopWait.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QTimer>

namespace {

using Outcome = CallerWalkQueue::Outcome;

// A queue of its own with a walk time limit of `seconds` (the daemon's one
// keeps the limit as shipped).
std::unique_ptr<CallerWalkQueue> queueWithLimit(int seconds)
{
    qputenv("VELMO_WALK_TIME_LIMIT", QByteArray::number(seconds));
    auto queue = std::make_unique<CallerWalkQueue>(*BusPeerCache::instance());
    qunsetenv("VELMO_WALK_TIME_LIMIT");
    return queue;
}

FileAccessIdentity user(uid_t uid)
{
    return FileAccessIdentity{uid, uid, {uid}};
}

// Walks held like a read in a mount that does not answer: each waits until
// the test lets them all go, whatever `stop` says, or (with `honourStop`)
// until it is told to stop. Shared with the walks, which may outlive a test.
struct Hold {
    std::mutex lock;
    std::condition_variable wake;
    bool released = false;
    std::set<std::thread::id> threads;
    std::atomic<int> entered{0};
    std::atomic<int> inside{0};
    std::atomic<int> sawStop{0};

    static CallerWalkQueue::Walk walk(const std::shared_ptr<Hold> &hold, bool honourStop = false)
    {
        return [hold, honourStop](const std::atomic<bool> &stop) {
            std::unique_lock<std::mutex> guard(hold->lock);
            hold->threads.insert(std::this_thread::get_id());
            ++hold->entered;
            ++hold->inside;
            while (!hold->released && !(honourStop && stop))
                hold->wake.wait_for(guard, std::chrono::milliseconds(5));
            hold->sawStop += stop ? 1 : 0;
            --hold->inside;
        };
    }
    void release()
    {
        std::lock_guard<std::mutex> guard(lock);
        released = true;
        wake.notify_all();
    }
    size_t threadCount()
    {
        std::lock_guard<std::mutex> guard(lock);
        return threads.size();
    }
};

// What the queue answered for each walk, by the test's own number.
struct Answers {
    std::map<int, Outcome> outcome;
    std::map<int, CallerWalkQueue::Left> left;

    CallerWalkQueue::Done of(int walk)
    {
        return [this, walk](Outcome o, CallerWalkQueue::Left l) {
            outcome[walk] = o;
            left[walk] = std::move(l);
        };
    }
    bool has(int walk) const { return outcome.count(walk) > 0; }
    bool is(int walk, Outcome o) const { return has(walk) && outcome.at(walk) == o; }
};

// The thread a walk ran on and the filesystem uid it read with.
struct Seen {
    std::thread::id thread;
    uid_t fsuid = 0;
};

CallerWalkQueue::Walk recordInto(Seen &seen)
{
    return [&seen](const std::atomic<bool> &) {
        seen.thread = std::this_thread::get_id();
        seen.fsuid = static_cast<uid_t>(syscall(SYS_setfsuid, static_cast<uid_t>(-1)));
    };
}

const QDBusConnection kNoBus{QString()};

// A test's walks held in one place, what the queue answered for them, and
// how they run: with the daemon's rights, or as a change (which counts what
// it reads).
class WalkQueue : public ::testing::Test
{
protected:
    WalkQueue()
    {
        daemonRights.daemonRights = true;
        administrator = daemonRights;
        administrator.administrator = true;
        change = administrator;
        change.change = true;
        change.progress = std::make_shared<std::atomic<std::uint64_t>>(0);
    }

    // Made by each test with its time limit; it outlives what the answers
    // hold of it.
    std::unique_ptr<CallerWalkQueue> queue;
    std::shared_ptr<Hold> hold = std::make_shared<Hold>();
    Answers answers;
    CallerWalkQueue::Options daemonRights, administrator, change;
};

// A walk's answer may go on after its `done` step has returned, holding the
// departure flag; what it holds is given back once it drops the flag, and
// nothing the queue keeps holds on to it.
TEST(CallerWalkQueue, WhatAnAnswerHoldsIsGivenBackWhenItEnds)
{
    struct Answer {
        CallerWalkQueue::Left left;
    };
    auto answer = std::make_shared<Answer>();
    const std::weak_ptr<Answer> watched = answer;
    std::atomic<bool> walked{false};
    bool answered = false;
    CallerWalkQueue::instance()->enqueue(
        QDBusConnection(QString()), QString(), FileAccessIdentity(),
        [&walked](const std::atomic<bool> &) { walked = true; },
        [answer, &answered](CallerWalkQueue::Outcome outcome, CallerWalkQueue::Left left) {
            answer->left = std::move(left);
            answered = outcome == CallerWalkQueue::Outcome::Walked && answer->left && !*answer->left;
        });
    answer.reset();
    QElapsedTimer timer;
    timer.start();
    while (!answered && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_TRUE(answered);
    EXPECT_TRUE(walked);
    EXPECT_TRUE(watched.expired());
}

// While a user's walk is held, the walks of other uids run beside it (root's
// and those of up to kMaxLanes users at once), and the held user's next walk
// waits for its first: one walk at a time per uid. Once the lanes of users
// are all taken, a further user's walk waits for one, while root's still
// runs at once.
TEST_F(WalkQueue, WalksOfOtherUidsRunBesideAHeldOne)
{
    queue = queueWithLimit(30);
    queue->enqueue(kNoBus, QStringLiteral(":1.1"), user(1001), Hold::walk(hold), answers.of(1), daemonRights);
    ASSERT_TRUE(waitFor([&] { return hold->entered == 1; }));

    std::atomic<int> quick{0};
    const auto count = [&quick](const std::atomic<bool> &) { ++quick; };
    queue->enqueue(kNoBus, QStringLiteral(":1.1"), user(1001), count, answers.of(2), daemonRights);
    queue->enqueue(kNoBus, QStringLiteral(":1.2"), user(1002), count, answers.of(3), daemonRights);
    queue->enqueue(kNoBus, QStringLiteral(":1.0"), FileAccessIdentity(), count, answers.of(4));
    ASSERT_TRUE(waitFor([&] { return answers.has(3) && answers.has(4); }));
    EXPECT_TRUE(answers.is(3, Outcome::Walked));
    EXPECT_TRUE(answers.is(4, Outcome::Walked));
    waitFor([] { return false; }, 100);
    EXPECT_FALSE(answers.has(2)) << "a uid's second walk ran beside its first";

    // Three more users held: every lane of users is taken.
    for (uid_t uid = 1003; uid < 1003 + CallerWalkQueue::kMaxLanes - 1; ++uid)
        queue->enqueue(kNoBus, QStringLiteral(":1.%1").arg(uid), user(uid), Hold::walk(hold),
                       answers.of(static_cast<int>(uid)), daemonRights);
    ASSERT_TRUE(waitFor([&] { return hold->entered == CallerWalkQueue::kMaxLanes; }));
    queue->enqueue(kNoBus, QStringLiteral(":1.9"), user(1009), count, answers.of(9), daemonRights);
    queue->enqueue(kNoBus, QStringLiteral(":1.0"), FileAccessIdentity(), count, answers.of(10));
    ASSERT_TRUE(waitFor([&] { return answers.has(10); }));
    waitFor([] { return false; }, 100);
    EXPECT_FALSE(answers.has(9)) << "a fifth user's walk ran while every lane was taken";

    hold->release();
    ASSERT_TRUE(waitFor([&] { return answers.has(2) && answers.has(9) && answers.has(1); }));
    EXPECT_TRUE(answers.is(1, Outcome::Walked));
    EXPECT_TRUE(answers.is(2, Outcome::Walked));
    EXPECT_TRUE(answers.is(9, Outcome::Walked));
    EXPECT_EQ(quick, 5);
}

// A caller's walks reuse one thread, which reads with the caller's
// filesystem uid; a thread that took on a caller's identity never runs a
// walk of another identity (root's or the daemon's own, or another user's).
TEST_F(WalkQueue, ThreadsAreKeptForOneIdentity)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "taking on a caller's identity needs root";
    queue = queueWithLimit(30);
    struct Case {
        FileAccessIdentity id;
        CallerWalkQueue::Options options;
        uid_t fsuid;
    };
    const Case cases[] = {
        {user(1001), {}, 1001},         {user(1001), {}, 1001}, {user(1001), daemonRights, 0},
        {FileAccessIdentity(), {}, 0}, {user(1002), {}, 1002}, {user(1001), {}, 1001},
    };
    Seen seen[std::size(cases)];
    for (size_t i = 0; i < std::size(cases); ++i) {
        queue->enqueue(kNoBus, QStringLiteral(":1.1"), cases[i].id, recordInto(seen[i]), answers.of(int(i)),
                       cases[i].options);
        ASSERT_TRUE(waitFor([&] { return answers.has(int(i)); }));
        EXPECT_TRUE(answers.is(int(i), Outcome::Walked)) << i;
        EXPECT_EQ(seen[i].fsuid, cases[i].fsuid) << i;
    }
    // uid 1001 on one thread throughout, root and the daemon's rights on
    // another, uid 1002 on a third.
    EXPECT_EQ(seen[1].thread, seen[0].thread);
    EXPECT_EQ(seen[5].thread, seen[0].thread);
    EXPECT_EQ(seen[3].thread, seen[2].thread);
    EXPECT_NE(seen[2].thread, seen[0].thread);
    EXPECT_NE(seen[4].thread, seen[0].thread);
    EXPECT_NE(seen[4].thread, seen[2].thread);
}

// A departure (the peer cache's signal) stops the caller's running view and
// drops its waiting one, whose `done` step never runs; its change, running
// or waiting, is made to its end and its `done` step runs.
TEST_F(WalkQueue, ADepartureStopsViewsButNotChanges)
{
    queue = queueWithLimit(30);
    BusPeerCache *peers = BusPeerCache::instance();
    struct Case {
        const char *name;
        bool changeRuns; // else a view runs and the change waits behind it
    };
    for (const Case c : {Case{"change running", true}, Case{"change waiting", false}}) {
        SCOPED_TRACE(c.name);
        const QString sender = QStringLiteral(":1.%1").arg(c.changeRuns ? 50 : 51);
        auto held = std::make_shared<Hold>();
        auto changed = std::make_shared<Hold>();
        changed->release(); // it runs to its end once it starts
        answers = Answers();
        std::atomic<int> viewsWalked{0};
        const auto view = [&viewsWalked](const std::atomic<bool> &) { ++viewsWalked; };
        // The change waits in the lane of its view (an administrator's would
        // run beside it).
        CallerWalkQueue::Options inLane = change;
        inLane.administrator = false;
        if (c.changeRuns) {
            queue->enqueue(kNoBus, sender, user(1001), Hold::walk(held), answers.of(1), inLane);
        } else {
            queue->enqueue(kNoBus, sender, user(1001), Hold::walk(held, true), answers.of(0));
            queue->enqueue(kNoBus, sender, user(1001), Hold::walk(changed), answers.of(1), inLane);
        }
        ASSERT_TRUE(waitFor([&] { return held->entered == 1; }));
        queue->enqueue(kNoBus, sender, user(1001), view, answers.of(2));

        emit peers->peerLeft(kNoBus.name(), sender);
        if (c.changeRuns)
            held->release();
        ASSERT_TRUE(waitFor([&] { return answers.has(1); }));
        EXPECT_TRUE(answers.is(1, Outcome::Walked));
        EXPECT_FALSE(answers.left[1]) << "a change's answer does not stop for its caller";
        EXPECT_EQ(held->inside, 0);
        if (c.changeRuns)
            EXPECT_EQ(held->sawStop, 0) << "the running change was told to stop";
        else
            EXPECT_EQ(held->sawStop, 1) << "the running view was not told to stop";
        waitFor([] { return false; }, 100);
        EXPECT_FALSE(answers.has(0));
        EXPECT_FALSE(answers.has(2));
        EXPECT_EQ(viewsWalked, 0);
        held->release();
    }
}

// Walks past the time limit are given up within their user's one: a user
// whose walk is given up has its further walks refused at once until it
// ends, so ten views into a mount that does not answer hold one thread.
// Once four users' walks given up run, a fifth user's past its limit keeps
// its lane and users' walks are refused at once, but not those of a caller
// who may change the exec policy (whose walk given up takes no slot) or of
// root. When the mount answers, the walks given up end and users' walks run
// again.
TEST_F(WalkQueue, WalksGivenUpAreBoundedByUid)
{
    queue = queueWithLimit(1);

    // Ten views of one user into the mount: the first is given up once it
    // has read nothing for the limit, the others are refused with it or
    // after it, and one thread holds them.
    for (int i = 0; i < 10; ++i)
        queue->enqueue(kNoBus, QStringLiteral(":1.7"), user(1990), Hold::walk(hold), answers.of(100 + i),
                       daemonRights);
    ASSERT_TRUE(waitFor([&] { return answers.has(109); }));
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(answers.is(100 + i, Outcome::Refused)) << i;
    EXPECT_EQ(hold->threadCount(), 1u);
    queue->enqueue(kNoBus, QStringLiteral(":1.7"), user(1990), Hold::walk(hold), answers.of(110), daemonRights);
    EXPECT_TRUE(answers.is(110, Outcome::Refused)) << "refused before enqueue returned";

    // Three more users' walks take the other slots, a fifth user's keeps
    // its lane.
    for (uid_t uid = 2001; uid <= 2004; ++uid)
        queue->enqueue(kNoBus, QStringLiteral(":1.%1").arg(uid), user(uid), Hold::walk(hold),
                       answers.of(static_cast<int>(uid)), daemonRights);
    ASSERT_TRUE(waitFor([&] { return queue->refusingForGivenUp(); }));
    for (uid_t uid = 2001; uid <= 2004; ++uid)
        EXPECT_TRUE(answers.is(static_cast<int>(uid), Outcome::Refused)) << uid;
    EXPECT_EQ(hold->threadCount(), 5u);

    std::atomic<int> quick{0};
    const auto count = [&quick](const std::atomic<bool> &) { ++quick; };
    queue->enqueue(kNoBus, QStringLiteral(":1.6"), user(2006), count, answers.of(1), daemonRights);
    EXPECT_TRUE(answers.is(1, Outcome::Refused));
    queue->enqueue(kNoBus, QStringLiteral(":1.8"), user(1991), count, answers.of(2), administrator);
    queue->enqueue(kNoBus, QStringLiteral(":1.0"), FileAccessIdentity(), count, answers.of(3));
    ASSERT_TRUE(waitFor([&] { return answers.has(2) && answers.has(3); }));
    EXPECT_TRUE(answers.is(2, Outcome::Walked));
    EXPECT_TRUE(answers.is(3, Outcome::Walked));

    // The administrator's walk into the mount is given up without a slot.
    queue->enqueue(kNoBus, QStringLiteral(":1.8"), user(1991), Hold::walk(hold), answers.of(4), administrator);
    ASSERT_TRUE(waitFor([&] { return answers.has(4); }));
    EXPECT_TRUE(answers.is(4, Outcome::Refused));
    EXPECT_EQ(hold->threadCount(), 6u);

    // Once the walks given up have ended, their users' walks run again.
    hold->release();
    ASSERT_TRUE(waitFor([&] { return hold->inside == 0 && !queue->refusingForGivenUp(); }));
    int next = 1000;
    const auto walksAgain = [&](uid_t uid, const CallerWalkQueue::Options &options) {
        return waitFor([&] {
            const int walk = ++next;
            queue->enqueue(kNoBus, QStringLiteral(":1.%1").arg(uid), user(uid), count, answers.of(walk), options);
            return waitFor([&] { return answers.has(walk); }) && answers.is(walk, Outcome::Walked);
        });
    };
    EXPECT_TRUE(walksAgain(2006, daemonRights));
    EXPECT_TRUE(walksAgain(1990, daemonRights));
    EXPECT_TRUE(walksAgain(1991, administrator));
}

// A caller who may change the exec policy has a lane of its own: its walks
// run while every lane of users is taken, side by side, and a walk of its
// into a mount that does not answer, once given up, refuses none of its
// later walks, which run beside it. At most kMaxAdministratorWalks of its
// walks run at once, given up or not; only with that many given up is its
// next one refused. Root's walks are an administrator's too.
TEST_F(WalkQueue, AnAdministratorsWalksRunBesideItsOwnWalksGivenUp)
{
    queue = queueWithLimit(1);
    std::atomic<int> quick{0};
    const auto count = [&quick](const std::atomic<bool> &) { ++quick; };
    struct Case {
        const char *name;
        FileAccessIdentity id;
        CallerWalkQueue::Options options;
    };
    const Case cases[] = {{"wheel member", user(1991), administrator}, {"root", FileAccessIdentity(), {}}};
    uid_t users = 2000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        hold = std::make_shared<Hold>();
        answers = Answers();
        int held = 0;
        // Every lane of users is taken, and a user's walk waits for one;
        // the administrator's walk runs.
        for (int lane = 0; lane < CallerWalkQueue::kMaxLanes; ++lane, ++held) {
            ++users;
            queue->enqueue(kNoBus, QStringLiteral(":1.%1").arg(users), user(users), Hold::walk(hold),
                           answers.of(static_cast<int>(users)), daemonRights);
        }
        ASSERT_TRUE(waitFor([&] { return hold->entered == held; }));
        ++users;
        queue->enqueue(kNoBus, QStringLiteral(":1.%1").arg(users), user(users), count, answers.of(9), daemonRights);
        const auto sender = [](int n) { return QStringLiteral(":1.%1").arg(100 + n); };
        queue->enqueue(kNoBus, sender(0), c.id, count, answers.of(1), c.options);
        ASSERT_TRUE(waitFor([&] { return answers.has(1); }, 500));
        EXPECT_TRUE(answers.is(1, Outcome::Walked));
        EXPECT_FALSE(answers.has(9)) << "a user's walk ran while every lane was taken";

        // The administrator's walk into the mount is given up; its next
        // walk, elsewhere, runs at once.
        queue->enqueue(kNoBus, sender(0), c.id, Hold::walk(hold), answers.of(10), c.options);
        ASSERT_TRUE(waitFor([&] { return answers.has(10); }));
        EXPECT_TRUE(answers.is(10, Outcome::Refused));
        ++held;
        queue->enqueue(kNoBus, sender(1), c.id, count, answers.of(11), c.options);
        ASSERT_TRUE(waitFor([&] { return answers.has(11); }, 500));
        EXPECT_TRUE(answers.is(11, Outcome::Walked));

        // Its walks from other connections run side by side, beside the
        // one given up, up to the bound; one more waits for one of them.
        const int more = CallerWalkQueue::kMaxAdministratorWalks - 1;
        for (int n = 0; n < more; ++n)
            queue->enqueue(kNoBus, sender(2 + n), c.id, Hold::walk(hold), answers.of(20 + n), c.options);
        ASSERT_TRUE(waitFor([&] { return hold->entered == held + more; }, 500));
        queue->enqueue(kNoBus, sender(9), c.id, count, answers.of(30), c.options);
        waitFor([] { return false; }, 100);
        EXPECT_FALSE(answers.has(30)) << "more walks of one administrator ran at once than the bound";

        // They are given up too: with the bound of walks given up held, the
        // one waiting and the next are refused.
        ASSERT_TRUE(waitFor([&] { return answers.has(30) && answers.has(20 + more - 1); }));
        EXPECT_TRUE(answers.is(30, Outcome::Refused));
        for (int n = 0; n < more; ++n)
            EXPECT_TRUE(answers.is(20 + n, Outcome::Refused)) << n;
        queue->enqueue(kNoBus, sender(10), c.id, count, answers.of(31), c.options);
        EXPECT_TRUE(answers.is(31, Outcome::Refused)) << "refused before enqueue returned";
        EXPECT_EQ(hold->threadCount(), size_t(CallerWalkQueue::kMaxLanes + CallerWalkQueue::kMaxAdministratorWalks));

        hold->release();
        ASSERT_TRUE(waitFor([&] { return answers.has(9) && hold->inside == 0; }));
        EXPECT_TRUE(waitFor([&] {
            queue->enqueue(kNoBus, sender(11), c.id, count, answers.of(32), c.options);
            return waitFor([&] { return answers.has(32); }) && answers.is(32, Outcome::Walked);
        }));
    }
}

// What a walk's `done` step holds in the daemon (its pending answer, the
// departure flag, the caller's record) is the main thread's: it counts
// those let go on another thread.
struct MainThreadPiece {
    static std::atomic<int> alive;
    static std::atomic<int> elsewhere;
    const std::thread::id owner = std::this_thread::get_id();
    MainThreadPiece() { ++alive; }
    ~MainThreadPiece()
    {
        if (std::this_thread::get_id() != owner)
            ++elsewhere;
        --alive;
    }
};
std::atomic<int> MainThreadPiece::alive{0};
std::atomic<int> MainThreadPiece::elsewhere{0};

// A departure storm: users send views and leave 5-400 ms later, while some
// walks hang past the time limit and are given up. Whichever thread is done
// last, every walk and `done` step, and what they hold, is let go on the
// main thread.
// The walk threads share the main thread's one CPU and yield to it, so that
// the main thread runs a walk's report as soon as it is posted, before the
// walk thread is done posting it.
TEST_F(WalkQueue, PartsOfAWalkAreLetGoOnTheMainThreadInADepartureStorm)
{
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    queue = queueWithLimit(1);
    BusPeerCache *peers = BusPeerCache::instance();

    std::mt19937 random(52);
    std::uniform_int_distribution<int> leaveAfter(5, 400);
    const auto walk = [](bool hang) {
        return [hang, piece = std::make_shared<MainThreadPiece>()](const std::atomic<bool> &stop) {
            setpriority(PRIO_PROCESS, 0, 19);
            const auto start = std::chrono::steady_clock::now();
            // A walk stops at its next entry once told to; one in a mount
            // that does not answer goes on past the time limit.
            const auto until = start + std::chrono::milliseconds(hang ? 1500 : 3000);
            while (!(stop && !hang) && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
    };
    struct Round {
        QString sender;
        QElapsedTimer since;
        int leaveAfter = 0;
    };
    constexpr int kUsers = 5;
    Round rounds[kUsers];
    int sent = 0;
    // The main thread sleeps until an event comes (a tick each millisecond
    // at least), as the daemon's does.
    QTimer tick;
    tick.start(1);
    QElapsedTimer storm;
    storm.start();
    while (storm.elapsed() < 4000) {
        for (int u = 0; u < kUsers; ++u) {
            Round &round = rounds[u];
            const uid_t uid = 3001 + u;
            if (round.sender.isEmpty()) {
                round.sender = QStringLiteral(":1.%1").arg(1000 + sent);
                for (int view = 0; view < 2; ++view, ++sent) {
                    const auto piece = std::make_shared<MainThreadPiece>();
                    queue->enqueue(kNoBus, round.sender, user(uid), walk(sent % 10 == 9),
                                   [piece](Outcome, CallerWalkQueue::Left) {}, daemonRights);
                }
                round.leaveAfter = leaveAfter(random);
                round.since.start();
            } else if (round.since.elapsed() >= round.leaveAfter) {
                emit peers->peerLeft(kNoBus.name(), round.sender);
                round.sender.clear();
            }
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    tick.stop();
    for (Round &round : rounds)
        emit peers->peerLeft(kNoBus.name(), round.sender);
    EXPECT_TRUE(waitFor([] { return MainThreadPiece::alive == 0; }, 15000)) << MainThreadPiece::alive;
    sched_setaffinity(0, sizeof before, &before);
    EXPECT_GT(sent, 50);
    EXPECT_EQ(MainThreadPiece::elsewhere, 0) << "of " << 2 * sent << " walks and `done` steps";
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
