// The queue of reading walks (the exec view of a directory) against the real
// daemon in the test world: users take turns, a user's waiting walks are
// bounded, a walk whose call wants no reply is not run, and a walk stuck in
// the kernel holds only its caller. The daemon runs with a walk time limit
// of VELMO_WALK_TIME_LIMIT seconds (set for this test only).

#include "StallDir.h"
#include "WalkWorld.h"
#include "WorldBus.h"
#include "WorldShell.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef PERM_CLIENT
#error "PERM_CLIENT must name velmo_perm_client"
#endif

namespace {

using velmo_test::asUser;
using velmo_test::run;
using velmo_test::LogTail;
using velmo_test::readFile;

const std::string kFix = "/tmp/velmo-walkqueue";
// The first uid of six accounts added to the world.
constexpr int kOtherUsers = 1971;
constexpr int kOtherUserCount = 6;
const std::string kRefusedLine = "E 10 [AppContext] enqueue: Walk for uid [65534] refused: ";
const std::string kTooManyWaiting = kRefusedLine + "too many walks of this user are waiting";
// A call past the bound of its caller's calls waiting for its earlier ones.
const std::string kCallerWaits =
    "E 10 [BaseService] getWhitelistByDir: uid [65534]: too many calls of this caller wait for its earlier ones, call refused";
const std::string kTooManyStuck = "too many walks that ran past the time limit are still running";

// CLOCK_MONOTONIC in microseconds, as the bus client stamps its replies.
long long nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The bus client's command for the exec view of `dir` as `uid` (with its
// settings in `env`, as "NAME=value ").
std::string viewCommand(const std::string &env, const std::string &dir, int uid = 65534)
{
    return "env " + env + asUser(uid) + PERM_CLIENT " /exec com.tarun.velmo.exec getWhitelistByDir s \"('" +
           dir + "',)\"";
}

// The replies of the bus client's PERM_CLIENT_ASYNC mode: "<time> (<code>, ...)".
struct Reply {
    long long at = 0;
    int code = 0;
};

std::vector<Reply> asyncReplies(const std::string &output)
{
    std::vector<Reply> replies;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        Reply r;
        if (std::sscanf(line.c_str(), "%lld (%d,", &r.at, &r.code) == 2)
            replies.push_back(r);
    }
    return replies;
}

// The exec view of `dir` as root, sent now; its reply comes later.
QDBusPendingCall rootView(const std::string &dir)
{
    QDBusMessage msg = QDBusMessage::createMethodCall(QStringLiteral("com.tarun.velmo"), QStringLiteral("/exec"),
                                                      QStringLiteral("com.tarun.velmo.exec"),
                                                      QStringLiteral("getWhitelistByDir"));
    msg << QString::fromStdString(dir);
    return QDBusConnection::systemBus().asyncCall(msg, 300000);
}

int codeOf(QDBusPendingCall call)
{
    call.waitForFinished();
    const QDBusMessage reply = call.reply();
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        ADD_FAILURE() << reply.errorMessage().toStdString();
        return INT_MIN;
    }
    return reply.arguments().at(0).toInt();
}

// A call on the test's own connection, answered only once the daemon has
// taken every call sent before it on that connection.
void synced()
{
    const WorldObject exec("/exec", "com.tarun.velmo.exec");
    EXPECT_EQ(exec.callInt("checkFileInPolicy", {QStringLiteral("/nonexistent")}), 0);
}

// Views of `tree` as uid 65534 (the bus client with `env`), the first of
// them held inside a stall mounted at tree/stall.
struct HeldView {
    HeldView(const std::string &tree, const std::string &env = "") : stall(tree + "/stall")
    {
        if (!stall.available())
            return;
        walk = std::make_unique<Background>("exec " + viewCommand(env, tree));
        held = stall.waitHeld(20);
    }
    StallDir stall;
    std::unique_ptr<Background> walk;
    bool held = false;
};

long daemonStatus(const char *field)
{
    const std::string pid = readFile("/run/velmo-world/daemon.pid");
    std::istringstream status(readFile("/proc/" + std::to_string(std::atol(pid.c_str())) + "/status"));
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::string(field).size());
    }
    return -1;
}

using stall_detail::within;

class WalkQueueWorld : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Six more users the bus knows.
        std::ofstream passwd("/etc/passwd", std::ios::app);
        for (int uid = kOtherUsers; uid < kOtherUsers + kOtherUserCount; ++uid)
            passwd << "velmo-walker" << uid << ":x:" << uid << ":" << uid << "::/nonexistent:/usr/sbin/nologin\n";
        passwd.close();
        // A tree readable by everyone: two programs and a text file.
        ASSERT_EQ(run("rm -rf " + kFix + " && mkdir -p " + kFix + "/root && cp /bin/true " + kFix +
                      "/root/p1 && cp /bin/true " + kFix + "/root/p2 && echo text > " + kFix +
                      "/root/note.txt && chmod -R a+rX " + kFix),
                  0);
    }

    // A directory readable by everyone that holds the text file `file`.
    static std::string treeWith(const std::string &name, const std::string &file)
    {
        const std::string dir = kFix + "/" + name;
        EXPECT_EQ(run("rm -rf " + dir + " && mkdir -p " + dir + " && echo text > " + dir + "/" + file +
                      " && chmod -R a+rX " + dir),
                  0);
        return dir;
    }
};

// Beside 100 views of one user (one held, the rest sent at once on one
// connection), root's walk waits for none of them: it runs in a lane of its
// own. The caller's later views wait for the held one, in the order sent;
// those beyond the bound of a caller's waiting calls are refused at once,
// each with its log line, and the rest are answered once the held one is.
TEST_F(WalkQueueWorld, UsersTakeTurnsAndACallersWaitingCallsAreBounded)
{
    const LogTail log;
    HeldView view(treeWith("busy", "busy.txt"), "PERM_CLIENT_ASYNC=100 ");
    if (!view.stall.available())
        GTEST_SKIP() << view.stall.why();
    Background &busy = *view.walk;
    ASSERT_TRUE(view.held) << busy.output();

    // One runs, 64 wait, 35 are refused.
    constexpr int kWaiting = 64;
    constexpr int kRefused = 100 - 1 - kWaiting;
    EXPECT_TRUE(within(30, [&] { return log.count(kCallerWaits) >= kRefused; })) << log.since();
    EXPECT_TRUE(within(10, [&] { return asyncReplies(busy.output()).size() >= size_t(kRefused); }))
        << busy.output();

    const QDBusPendingCall root = rootView(kFix + "/root");
    synced();
    const long long released = nowUs();
    view.stall.release();
    EXPECT_EQ(codeOf(root), 2);
    ASSERT_TRUE(busy.wait(120)) << busy.output();

    const std::vector<Reply> replies = asyncReplies(busy.output());
    ASSERT_EQ(replies.size(), 100u) << busy.output();
    int refused = 0;
    int walked = 0;
    for (const Reply &r : replies) {
        if (r.code == -4) {
            ++refused;
            EXPECT_LT(r.at, released) << "a refusal waited for the walks";
        } else {
            EXPECT_EQ(r.code, 0);
            ++walked;
        }
    }
    EXPECT_EQ(refused, kRefused);
    EXPECT_EQ(walked, 1 + kWaiting);
    // At most the held walk and one more that was already on its way. The
    // order is the daemon's own, from its lines about the file each view
    // finds: when two clients read their replies says as much about the
    // machine's scheduler as about the daemon.
    const std::string lines = log.since();
    const size_t rootLine = lines.find(kFix + "/root/note.txt]不受管控的文件类型!\n");
    ASSERT_NE(rootLine, std::string::npos) << lines;
    EXPECT_EQ(velmo_test::countOf(lines, "/busy/busy.txt]不受管控的文件类型!\n"), size_t(1 + kWaiting));
    EXPECT_LE(velmo_test::countOf(lines.substr(0, rootLine), "/busy/busy.txt]不受管控的文件类型!\n"), 2u);
    EXPECT_EQ(log.count(kCallerWaits), kRefused);
    EXPECT_EQ(log.count(kTooManyWaiting), 0);
}

// 100,000 walks whose calls want no reply are not run, and leave the
// daemon's resident size where it was. (The bus client waits for an answer
// after every thousand: unpaced, the bus thread of Qt reads calls of any
// method far ahead of the main thread, and the memory that takes stays with
// the process.)
TEST_F(WalkQueueWorld, WalksThatWantNoReplyAreNotRun)
{
    const std::string dir = treeWith("quiet", "quiet.txt");
    const std::string line = "I 10 [exec] getWhitelistByDir: [" + dir + "/quiet.txt]不受管控的文件类型!";
    ASSERT_EQ(run(viewCommand("PERM_CLIENT_NO_REPLY=1000 ", dir) + " >/dev/null"), 0);
    const long before = daemonStatus("VmRSS:");
    const LogTail log;
    ASSERT_EQ(run("timeout 600 " + viewCommand("PERM_CLIENT_NO_REPLY=100000 ", dir) + " >/dev/null"), 0);
    const long after = daemonStatus("VmRSS:");
    std::printf("100,000 no-reply walks: resident %ld kB -> %ld kB\n", before, after);
    EXPECT_GT(before, 0);
    EXPECT_LT(after - before, 5 * 1024) << "kB";
    // Only the last call, which wanted its reply, was walked and answered.
    EXPECT_EQ(log.count(line), 1) << log.since().substr(0, 2000);
}

// A walk stuck in the kernel past the time limit is given up: its caller is
// refused, and root's walk beside it answers at once, in a lane of its own.
// Until the walk given up ends, its user's walks are refused at once.
// Once four walks given up are running and another one is past its limit
// too (it keeps its lane), every user's walk is refused at once, but root's
// is answered. When the stall ends they all end, and
// nothing is answered for them.
TEST_F(WalkQueueWorld, AWalkPastTheTimeLimitHoldsOnlyItsCaller)
{
    const int limit = walk_world::limitSeconds();
    ASSERT_LE(limit, 5) << "the test world shortens the limit for this test";
    const std::string tree = treeWith("stuck", "left-behind.txt");
    const long threadsBefore = daemonStatus("Threads:");
    const LogTail log;
    HeldView view(tree);
    if (!view.stall.available())
        GTEST_SKIP() << view.stall.why();
    Background &stuck = *view.walk;
    ASSERT_TRUE(view.held) << stuck.output();

    long long start = nowUs();
    EXPECT_EQ(codeOf(rootView(kFix + "/root")), 2);
    EXPECT_LT(nowUs() - start, 2000000);
    EXPECT_FALSE(stuck.done());
    ASSERT_TRUE(stuck.wait(limit + 10));
    EXPECT_EQ(stuck.output().substr(0, 4), "(-4,") << stuck.output();
    EXPECT_TRUE(log.has("E 10 [AppContext] passedLimit: Walk for uid [65534] ran longer than " +
                        std::to_string(limit) + " s: given up, its caller is refused and the next walk starts"))
        << log.since();

    start = nowUs();
    Background again("exec " + viewCommand("", kFix + "/root"));
    ASSERT_TRUE(again.wait(10));
    EXPECT_LT(nowUs() - start, 2000000);
    EXPECT_EQ(again.output().substr(0, 4), "(-4,") << again.output();
    EXPECT_TRUE(log.has(kRefusedLine + "a walk of this user that ran past the time limit is still running"))
        << log.since();

    // Four other users' walks into the stall, side by side: three are given
    // up, the fourth passes its limit with no slot to spare.
    std::vector<std::unique_ptr<Background>> others;
    for (int uid = kOtherUsers; uid < kOtherUsers + 4; ++uid)
        others.push_back(std::make_unique<Background>("exec " + viewCommand("", tree, uid)));
    for (const auto &other : others) {
        ASSERT_TRUE(other->wait(4 * limit + 20));
        EXPECT_EQ(other->output().substr(0, 4), "(-4,") << other->output();
    }
    EXPECT_LE(walk_world::walkingThreads(), 5);
    const int newcomer = kOtherUsers + 4;
    start = nowUs();
    Background refused("exec " + viewCommand("", kFix + "/root", newcomer));
    ASSERT_TRUE(refused.wait(10));
    EXPECT_LT(nowUs() - start, 2000000);
    EXPECT_EQ(refused.output().substr(0, 4), "(-4,") << refused.output();
    EXPECT_TRUE(log.has("E 10 [AppContext] enqueue: Walk for uid [" + std::to_string(newcomer) +
                        "] refused: " + kTooManyStuck))
        << log.since();
    start = nowUs();
    EXPECT_EQ(codeOf(rootView(kFix + "/root")), 2);
    EXPECT_LT(nowUs() - start, 2000000);
    EXPECT_FALSE(log.contains("Walk for uid [0] refused")) << log.since();
    EXPECT_LE(walk_world::walkingThreads(), 5);

    view.stall.release();
    ASSERT_TRUE(within(20, [&] { return daemonStatus("Threads:") <= threadsBefore; }))
        << daemonStatus("Threads:") << " threads, " << threadsBefore << " before";
    synced();
    EXPECT_EQ(codeOf(rootView(kFix + "/root")), 2);
    EXPECT_FALSE(log.contains("left-behind.txt")) << log.since();
}

// Five users each view a hung mount and leave a second later: four of their
// walks take the four slots for walks given up, the fifth keeps its lane,
// past its limit. Root's view is still answered at once, and the fifth
// user's walk is its user's only one.
TEST_F(WalkQueueWorld, FiveUsersLeavingAHungMountLeaveRootsViewAnswered)
{
    const long threadsBefore = daemonStatus("Threads:");
    const std::string tree = treeWith("five", "five.txt");
    const LogTail log;
    HeldView view(tree);
    if (!view.stall.available())
        GTEST_SKIP() << view.stall.why();
    ASSERT_TRUE(view.held) << view.walk->output();

    std::vector<std::unique_ptr<Background>> others;
    for (int i = 0; i < 5; ++i) {
        const int uid = i == 0 ? 65534 : kOtherUsers + i - 1;
        Background *walk = view.walk.get();
        if (i > 0) {
            others.push_back(std::make_unique<Background>("exec " + viewCommand("", tree, uid)));
            walk = others.back().get();
            // Its walk runs once the daemon has one more thread walking.
            EXPECT_TRUE(within(10, [&] { return walk_world::walkingThreads() >= i + 1; }))
                << walk_world::walkingThreads() << " walking";
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        walk->kill();
        const std::string left = "E 10 [AppContext] passedLimit: Walk for uid [" + std::to_string(uid) +
                                 "] did not stop when its caller left: given up, the next walk starts";
        ASSERT_TRUE(within(10, [&] { return log.has(left); })) << log.since();
    }
    EXPECT_LE(walk_world::walkingThreads(), 5);

    long long start = nowUs();
    EXPECT_EQ(codeOf(rootView(kFix + "/root")), 2);
    EXPECT_LT(nowUs() - start, 2000000);
    start = nowUs();
    Background again("exec " + viewCommand("", kFix + "/root", kOtherUsers + 3));
    ASSERT_TRUE(again.wait(10));
    EXPECT_LT(nowUs() - start, 2000000);
    EXPECT_EQ(again.output().substr(0, 4), "(-4,") << again.output();
    EXPECT_TRUE(log.has("E 10 [AppContext] enqueue: Walk for uid [" + std::to_string(kOtherUsers + 3) +
                        "] refused: a walk of this user that ran past the time limit is still running"))
        << log.since();
    EXPECT_FALSE(log.contains("Walk for uid [0] refused")) << log.since();

    view.stall.release();
    ASSERT_TRUE(within(20, [&] { return daemonStatus("Threads:") <= threadsBefore; }))
        << daemonStatus("Threads:") << " threads, " << threadsBefore << " before";
    EXPECT_FALSE(log.contains("five.txt")) << log.since();
}

// A walk stuck in the kernel whose caller leaves holds nobody: it is given
// up a moment later, well before the time limit.
TEST_F(WalkQueueWorld, AStuckWalkWhoseCallerLeftHoldsNobody)
{
    const int limit = walk_world::limitSeconds();
    const long threadsBefore = daemonStatus("Threads:");
    const LogTail log;
    HeldView view(treeWith("left", "left.txt"));
    if (!view.stall.available())
        GTEST_SKIP() << view.stall.why();
    Background &stuck = *view.walk;
    ASSERT_TRUE(view.held) << stuck.output();
    const QDBusPendingCall root = rootView(kFix + "/root");
    synced();
    const long long left = nowUs();
    stuck.kill();
    EXPECT_EQ(codeOf(root), 2);
    EXPECT_TRUE(within(limit, [&] {
        return log.has("E 10 [AppContext] passedLimit: Walk for uid [65534] did not stop when its caller left: "
                       "given up, the next walk starts");
    })) << log.since();
    EXPECT_LT((nowUs() - left) / 1e6, limit - 1.0);

    view.stall.release();
    ASSERT_TRUE(within(20, [&] { return daemonStatus("Threads:") <= threadsBefore; }));
    EXPECT_FALSE(log.contains("left.txt")) << log.since();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
