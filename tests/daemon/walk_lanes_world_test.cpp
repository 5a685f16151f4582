// The lanes of the walk queue against the real daemon in the test world:
// a change is made whatever its caller does after sending it, a lookup waits
// for no other uid's walk, and the bounds of walks given up hold for changes
// too while they never refuse a caller who may change the exec policy. The
// daemon runs with a walk time limit of VELMO_WALK_TIME_LIMIT seconds (set
// for this test only).

// GIO names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include "LargeWalk.h"
#include "ServiceWorld.h"
#include "StallDir.h"
#include "WalkWorld.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using service_world::As;
using service_world::kWheelMember;
using stall_detail::within;
using velmo_test::run;

const std::string kFix = "/tmp/velmo-walklanes";

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The bus client's command for exec `method` with one path, as `as`.
std::string execCommand(const As &as, const std::string &method, const std::string &path)
{
    return service_world::clientCommand(as, "/exec", "com.tarun.velmo.exec", method, "s", "('" + path + "',)");
}

// One exec call as `as`; its code.
int exec(const As &as, const std::string &method, const std::string &path)
{
    return service_world::codeOf(velmo_test::sh(execCommand(as, method, path), false).out);
}

// The replies' codes in the output of the bus client's PERM_CLIENT_ASYNC
// mode ("<time> (<code>, ...)" a line).
std::vector<int> asyncCodes(const std::string &output)
{
    std::vector<int> codes;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t space = line.find(' ');
        if (space != std::string::npos)
            codes.push_back(service_world::codeOf(line.substr(space + 1)));
    }
    return codes;
}

// A method call of the daemon, with one string.
struct Call {
    std::string object;
    std::string method;
    std::string arg;
};

// Sends `calls` as root on a connection of their own, one after another
// without waiting for their replies (each wants one), and closes the
// connection `leaveAfterMs` later.
bool sendAndLeave(const std::vector<Call> &calls, int leaveAfterMs)
{
    gchar *address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    GDBusConnection *bus =
        address ? g_dbus_connection_new_for_address_sync(
                      address,
                      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                      nullptr, nullptr, nullptr)
                : nullptr;
    g_free(address);
    if (!bus)
        return false;
    for (const Call &call : calls) {
        const std::string path = "/" + call.object;
        const std::string iface = "com.tarun.velmo." + call.object;
        // With a callback the call wants its reply; nobody waits for it.
        g_dbus_connection_call(bus, "com.tarun.velmo", path.c_str(), iface.c_str(), call.method.c_str(),
                               g_variant_new("(s)", call.arg.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                               [](GObject *, GAsyncResult *, gpointer) {}, nullptr);
    }
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    usleep(leaveAfterMs * 1000);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return true;
}

// A directory readable by everyone that holds a program, "prog".
std::string treeWithProgram(const std::string &name)
{
    const std::string dir = kFix + "/" + name;
    EXPECT_EQ(run("rm -rf " + dir + " && mkdir -p " + dir + " && cp /bin/true " + dir + "/prog && chmod -R a+rX " +
                  dir),
              0);
    return dir;
}

class WalkLanesWorld : public ::testing::Test
{
protected:
    // Users added to the world besides 65534.
    static constexpr unsigned kUsers = 1961;
    static constexpr int kUserCount = 4;

    static void SetUpTestSuite()
    {
        service_world::addAccounts();
        std::string passwd = velmo_test::readFile("/etc/passwd");
        if (passwd.find("velmo-lane") == std::string::npos) {
            for (unsigned uid = kUsers; uid < kUsers + kUserCount; ++uid)
                passwd += "velmo-lane" + std::to_string(uid) + ":x:" + std::to_string(uid) + ":" +
                          std::to_string(uid) + "::/nonexistent:/usr/sbin/nologin\n";
            velmo_test::writeFile("/etc/passwd", passwd);
        }
        ASSERT_EQ(run("mkdir -p " + kFix + " && chmod 0755 " + kFix), 0);
    }

    // The walks a test left in a mount it released end before the next.
    void TearDown() override
    {
        EXPECT_TRUE(within(20, [] { return walk_world::walkingThreads() == 0; })) << walk_world::walkingThreads();
    }
};

// Root adds a tree of 20,000 programs and, on the same connection, views it
// (exec or userid, before or after the add), then leaves 50 ms later: the add
// is made all the same, to its end.
TEST_F(WalkLanesWorld, AChangeIsMadeWhenItsCallerLeaves)
{
    const std::string tree = kFix + "/twenty", prog = kFix + "/twenty-prog";
    ASSERT_EQ(run("rm -rf " + tree + " && cp /bin/true " + prog), 0);
    ASSERT_TRUE(large_walk::makeTree(tree, 20000, 1000, 0, [&](int) -> const std::string & { return prog; }));
    const std::string first = tree + "/d0000/f0000000", last = tree + "/d0019/f0019999";
    const Call add{"exec", "addPolicyByDir", tree};
    struct Case {
        const char *name;
        std::vector<Call> calls;
    };
    const Case cases[] = {
        {"exec view before the add", {{"exec", "getWhitelistByDir", tree}, add}},
        {"exec view after the add", {add, {"exec", "getWhitelistByDir", tree}}},
        {"userid view before the add", {{"userid", "getUserFromPolicyByDir", tree}, add}},
        {"userid view after the add", {add, {"userid", "getUserFromPolicyByDir", tree}}},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(exec(As{}, "checkFileInPolicy", last), 0) << c.name;
        ASSERT_TRUE(sendAndLeave(c.calls, 50)) << c.name;
        EXPECT_TRUE(within(120, [&] { return exec(As{}, "checkFileInPolicy", last) > 0; })) << c.name;
        EXPECT_GT(exec(As{}, "checkFileInPolicy", first), 0) << c.name;
        EXPECT_GT(exec(As{}, "delPolicyByDir", tree), 0) << c.name;
    }
    run("rm -rf " + tree + " " + prog);
}

// While uid 65534's view is held in a mount that does not answer, root's
// and the wheel member's lookups of one file are answered at once: they
// wait for no other uid's walk.
TEST_F(WalkLanesWorld, ALookupWaitsForNoOtherUidsWalk)
{
    const std::string tree = treeWithProgram("held");
    StallDir stall(tree + "/stall");
    if (!stall.available())
        GTEST_SKIP() << stall.why();
    Background view("exec " + execCommand(As{65534}, "getWhitelistByDir", tree));
    ASSERT_TRUE(stall.waitHeld(20)) << view.output();
    for (const unsigned uid : {0u, kWheelMember}) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(exec(As{uid}, "getWhitelistByFile", tree + "/prog"), 0) << uid;
        EXPECT_LT(secondsSince(start), 1.0) << uid;
    }
    EXPECT_FALSE(view.done()) << view.output();
    stall.release();
    EXPECT_TRUE(view.wait(30));
}

// The wheel member's changes into a tree that holds a mount that does not
// answer, many at once: they are all refused once the first is given up,
// and hold one thread between them while the mount hangs.
TEST_F(WalkLanesWorld, ChangesIntoAHungMountHoldOneThread)
{
    const int limit = walk_world::limitSeconds();
    ASSERT_LE(limit, 5) << "the test world shortens the limit for this test";
    struct Case {
        const char *name;
        int connections;
        int callsEach;
    };
    const Case cases[] = {{"200 changes on one connection", 1, 200}, {"40 connections, one change each", 40, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tree = treeWithProgram(std::string("hung-") + std::to_string(c.connections));
        StallDir stall(tree + "/stall");
        if (!stall.available())
            GTEST_SKIP() << stall.why();
        const int before = walk_world::threads();
        std::vector<std::unique_ptr<Background>> clients;
        for (int i = 0; i < c.connections; ++i)
            clients.push_back(std::make_unique<Background>("exec env PERM_CLIENT_ASYNC=" +
                                                           std::to_string(c.callsEach) + " " +
                                                           execCommand(As{kWheelMember}, "addPolicyByDir", tree)));
        ASSERT_TRUE(stall.waitHeld(20));
        // Every change the bus let through is refused (the bus refuses a
        // connection's calls beyond its own bound of pending replies).
        int refused = 0, busRefused = 0;
        for (const auto &client : clients) {
            ASSERT_TRUE(client->wait(limit + 30)) << client->output();
            for (const int code : asyncCodes(client->output()))
                refused += code == -4;
            busRefused += int(velmo_test::countOf(client->output(), "DBus.Error.LimitsExceeded"));
        }
        EXPECT_GT(refused, 0);
        EXPECT_EQ(refused + busRefused, c.connections * c.callsEach) << clients.front()->output().substr(0, 3000);
        // The mount still hangs: one walk is held in it.
        EXPECT_EQ(walk_world::walkingThreads(), 1);
        EXPECT_LE(walk_world::threads(), before + 1) << before << " threads before";
        stall.release();
        // Once the walk given up has ended, the wheel member's walks run
        // again.
        EXPECT_TRUE(within(20, [&] { return exec(As{kWheelMember}, "getWhitelistByFile", tree + "/prog") == 0; }));
    }
}

// Five users view a mount that does not answer: four of their walks are
// given up into the four slots, the fifth keeps its lane past its limit,
// and users' walks are refused at once. The wheel member's add, view and
// delete are answered all the same, as are root's; another user's view is
// refused.
TEST_F(WalkLanesWorld, AnAdministratorIsAnsweredWhileUsersHoldEverySlot)
{
    const int limit = walk_world::limitSeconds();
    ASSERT_LE(limit, 5) << "the test world shortens the limit for this test";
    const std::string hung = treeWithProgram("five"), small = treeWithProgram("small");
    StallDir stall(hung + "/stall");
    if (!stall.available())
        GTEST_SKIP() << stall.why();
    const velmo_test::LogTail log;
    std::vector<std::unique_ptr<Background>> views;
    for (const unsigned uid : {65534u, kUsers, kUsers + 1, kUsers + 2, kUsers + 3})
        views.push_back(std::make_unique<Background>("exec " + execCommand(As{uid}, "getWhitelistByDir", hung)));
    for (const auto &view : views) {
        ASSERT_TRUE(view->wait(3 * limit + 20));
        EXPECT_EQ(service_world::codeOf(view->output()), -4) << view->output();
    }

    const std::string prog = small + "/prog";
    EXPECT_EQ(exec(As{service_world::kNonMember}, "getWhitelistByDir", small), -4);
    EXPECT_TRUE(log.has("E 10 [AppContext] enqueue: Walk for uid [" + std::to_string(service_world::kNonMember) +
                        "] refused: too many walks that ran past the time limit are still running"))
        << log.since();
    EXPECT_EQ(exec(As{kWheelMember}, "addPolicyByFile", prog), 1);
    EXPECT_EQ(exec(As{kWheelMember}, "getWhitelistByDir", small), 1);
    EXPECT_EQ(exec(As{kWheelMember}, "getWhitelistByFile", prog), 1);
    EXPECT_EQ(exec(As{kWheelMember}, "delPolicyByFile", prog), 1);
    EXPECT_EQ(exec(As{}, "getWhitelistByDir", small), 1);
    EXPECT_FALSE(log.contains("Walk for uid [" + std::to_string(kWheelMember) + "] refused")) << log.since();
    EXPECT_LE(walk_world::walkingThreads(), 5);

    stall.release();
}

} // namespace
