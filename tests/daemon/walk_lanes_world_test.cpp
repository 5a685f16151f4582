// The lanes of the walk queue against the real daemon in the test world:
// a change is made whatever its caller does after sending it, a lookup waits
// for no other uid's walk, and the bounds of walks given up hold for changes
// too while they never refuse a caller who may change the exec policy. A
// caller's calls to a service are made one after another in the order sent:
// those held behind a walk are made after it even when their caller has
// left, each sees the calls before it and none after, a caller with too many
// held is refused the extra ones, and held calls never stop the daemon
// reading the bus. The daemon runs with a walk time limit of
// VELMO_WALK_TIME_LIMIT seconds (set for this test only).

// GIO names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include "ActingAs.h"
#include "LargeWalk.h"
#include "LateReaders.h"
#include "SceneStandinCall.h"
#include "ServiceWorld.h"
#include "StallDir.h"
#include "WalkWorld.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using service_world::As;
using service_world::kWheelMember;
using stall_detail::within;
using velmo_test::run;

const std::string kFix = "/tmp/velmo-walklanes";

// The walks of one administrator that run side by side, and that it may
// hold given up (CallerWalkQueue).
constexpr int kAdministratorWalks = 4;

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

// A method call of the daemon, with one string, or with the list `paths`
// (the methods that take an "as") when that is not empty.
struct Call {
    std::string object;
    std::string method;
    std::string arg;
    std::vector<std::string> paths = {};
};

// A bus connection of root's own, on which calls are sent one after another
// without waiting for their replies; the replies' codes are kept as they
// come (delivered by the default main context, while codes() or taken()
// waits). The connection is closed when the object goes, or by leave().
class Pipeline
{
public:
    // No reply yet, or an error instead of one.
    static constexpr int kNoReply = INT_MIN;
    static constexpr int kError = INT_MIN + 1;

    Pipeline()
    {
        gchar *address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
        m_bus = address ? g_dbus_connection_new_for_address_sync(
                              address,
                              GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                              nullptr, nullptr, nullptr)
                        : nullptr;
        g_free(address);
    }
    ~Pipeline() { leave(); }
    Pipeline(const Pipeline &) = delete;
    Pipeline &operator=(const Pipeline &) = delete;

    bool connected() const { return m_bus != nullptr; }

    // Sends `call`, which wants its reply; its code is codes()[n] for the
    // n-th call sent.
    void send(const Call &call)
    {
        GVariant *args;
        if (call.paths.empty()) {
            args = g_variant_new("(s)", call.arg.c_str());
        } else {
            GVariantBuilder list;
            g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
            for (const std::string &path : call.paths)
                g_variant_builder_add(&list, "s", path.c_str());
            args = g_variant_new("(as)", &list);
        }
        expect(call.object, call.method, args);
    }

    // Waits at most `seconds` for the replies of every call sent; their
    // codes in the order sent (kNoReply for those that did not come).
    std::vector<int> codes(double seconds)
    {
        within(seconds, [&] {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            return m_replies->left == 0;
        });
        return m_replies->codes;
    }

    // The errors of the calls answered with one, a line each.
    std::string errors() const { return m_replies->errors; }

    // Whether the daemon has taken every call sent so far within `seconds`:
    // a status read sent after them on this connection is answered (the
    // daemon's main thread takes its calls in the order they come, and no
    // call of another service waits for them). Its code joins codes().
    bool taken(double seconds)
    {
        const size_t status = m_replies->codes.size();
        expect("status", "getVelmoStatus", nullptr);
        return within(seconds, [&] {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            return m_replies->codes[status] != kNoReply;
        });
    }

    // Returns once the bus has taken every call sent.
    void flush()
    {
        if (m_bus)
            g_dbus_connection_flush_sync(m_bus, nullptr, nullptr);
    }

    // Closes the connection once the bus has taken every call sent.
    void leave()
    {
        if (!m_bus)
            return;
        flush();
        g_dbus_connection_close_sync(m_bus, nullptr, nullptr);
        g_object_unref(m_bus);
        m_bus = nullptr;
    }

private:
    struct Replies {
        std::vector<int> codes;
        size_t left = 0;
        std::string errors;
    };
    // One call's place among the replies; outlives the pipeline when its
    // reply comes after (it is freed with the reply).
    struct Slot {
        std::shared_ptr<Replies> replies;
        size_t index;
    };

    void expect(const std::string &object, const std::string &method, GVariant *args)
    {
        const std::string path = "/" + object, iface = "com.tarun.velmo." + object;
        auto *slot = new Slot{m_replies, m_replies->codes.size()};
        m_replies->codes.push_back(kNoReply);
        ++m_replies->left;
        g_dbus_connection_call(m_bus, "com.tarun.velmo", path.c_str(), iface.c_str(), method.c_str(), args,
                               nullptr, G_DBUS_CALL_FLAGS_NONE, 300000, nullptr, replied, slot);
    }

    static void replied(GObject *source, GAsyncResult *result, gpointer data)
    {
        std::unique_ptr<Slot> slot(static_cast<Slot *>(data));
        GError *error = nullptr;
        GVariant *reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        int &code = slot->replies->codes[slot->index];
        if (reply) {
            code = 0;
            if (g_variant_n_children(reply) > 0) {
                GVariant *first = g_variant_get_child_value(reply, 0);
                if (g_variant_is_of_type(first, G_VARIANT_TYPE_INT32))
                    code = g_variant_get_int32(first);
                g_variant_unref(first);
            }
            g_variant_unref(reply);
        } else {
            code = kError;
            slot->replies->errors += std::to_string(slot->index) + ": " + (error ? error->message : "?") + "\n";
        }
        g_clear_error(&error);
        --slot->replies->left;
    }

    GDBusConnection *m_bus = nullptr;
    std::shared_ptr<Replies> m_replies = std::make_shared<Replies>();
};

// Sends `calls` as root on a connection of their own, one after another
// without waiting for their replies (each wants one), and closes the
// connection `leaveAfterMs` later.
bool sendAndLeave(const std::vector<Call> &calls, int leaveAfterMs)
{
    Pipeline root;
    if (!root.connected())
        return false;
    for (const Call &call : calls)
        root.send(call);
    root.flush();
    usleep(leaveAfterMs * 1000);
    return true;
}

// Sends, on `root`, the add of `tree`, then the add of each of `files`.
void sendAddThenFiles(Pipeline &root, const std::string &tree, const std::vector<std::string> &files)
{
    root.send({"exec", "addPolicyByDir", tree});
    for (const std::string &file : files)
        root.send({"exec", "addPolicyByFile", file});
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

// The bounds of calls waiting behind their caller's earlier ones, with the
// daemon's own time limit of walks (the calls stay held while the test
// looks).
class WaitingBudgets : public WalkLanesWorld
{
};

// Arguments waiting are bounded per uid: uid 65534 views a mount that does
// not answer and, on the same connection, sends 79 changes of 100 paths
// each (about 13 KB of arguments apiece), read nothing: its budget of
// waiting arguments fills and its calls past it are refused. Meanwhile
// root's, the wheel member's and another user's pipelined pairs (two views
// on one connection, the second waiting behind the first) are all answered,
// in order; read late, uid 65534 gets a reply to each of its calls, in order.
TEST_F(WaitingBudgets, AUserHoldingItsWholeBudgetRefusesNoOneElse)
{
    const std::string hung = treeWithProgram("budget-hung"), small = treeWithProgram("budget-small");
    StallDir stall(hung + "/stall");
    if (!stall.available())
        GTEST_SKIP() << stall.why();
    const velmo_test::LogTail log;
    constexpr int kCalls = 80;
    late_readers::Readers filler(65534, 1, kCalls, "/exec", "com.tarun.velmo.exec", "addPolicyByMultiFile",
                                 hung + "/" + std::string(120, 'p'), 0, 100, {"/exec", "com.tarun.velmo.exec", "getWhitelistByDir", hung});
    ASSERT_TRUE(filler.ready());
    ASSERT_TRUE(stall.waitHeld(20));
    EXPECT_TRUE(within(10, [&] {
        return log.contains("uid [65534]: too many calls of this caller wait for its earlier ones, call refused");
    }));

    for (const unsigned uid : {0u, kWheelMember, unsigned(kUsers)}) {
        for (int pair = 0; pair < 3; ++pair) {
            const std::string out =
                velmo_test::sh("exec env PERM_CLIENT_ASYNC=2 " + execCommand(As{uid}, "getWhitelistByDir", small), false)
                    .out;
            EXPECT_EQ(asyncCodes(out), (std::vector<int>{1, 1})) << "uid " << uid << ": " << out;
        }
    }
    stall.release();

    const auto replies = filler.readAll();
    ASSERT_EQ(replies.size(), 1u);
    const std::vector<late_readers::Reply> &got = replies.begin()->second;
    ASSERT_EQ(got.size(), size_t(kCalls));
    // The calls refused on arrival are answered at once; the others in the
    // order sent.
    const unsigned view = std::min_element(got.begin(), got.end(), [](const auto &a, const auto &b) {
                              return a.serial < b.serial;
                          })->serial;
    int refused = 0;
    unsigned last = 0;
    for (const late_readers::Reply &reply : got) {
        EXPECT_TRUE(reply.error.empty()) << reply.error;
        if (reply.code == -4 && reply.serial != view) {
            ++refused;
            continue;
        }
        EXPECT_LT(last, reply.serial) << "replies out of the calls' order";
        last = reply.serial;
    }
    EXPECT_GT(refused, 0) << "the uid's calls past its budget";
}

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

// While uid 65534's view is held in a mount that does not answer, or five
// users' views are (every lane of users taken, one more waiting for one),
// root's and the wheel member's lookups of one file are answered at once:
// they wait for no other uid's walk, and the administrators' lanes are
// their own.
TEST_F(WalkLanesWorld, ALookupWaitsForNoOtherUidsWalk)
{
    struct Case {
        const char *name;
        std::vector<unsigned> viewers;
    };
    const Case cases[] = {{"one user's view", {65534u}},
                          {"five users' views", {65534u, kUsers, kUsers + 1, kUsers + 2, kUsers + 3}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tree = treeWithProgram("held");
        StallDir stall(tree + "/stall");
        if (!stall.available())
            GTEST_SKIP() << stall.why();
        std::vector<std::unique_ptr<Background>> views;
        for (const unsigned uid : c.viewers)
            views.push_back(
                std::make_unique<Background>("exec " + execCommand(As{uid}, "getWhitelistByDir", tree)));
        ASSERT_TRUE(stall.waitHeld(20)) << views.front()->output();
        // Room for the other views to take their lanes.
        usleep(200 * 1000);
        for (int round = 0; round < 3; ++round) {
            for (const unsigned uid : {0u, kWheelMember}) {
                const auto start = std::chrono::steady_clock::now();
                EXPECT_EQ(exec(As{uid}, "getWhitelistByFile", tree + "/prog"), 0) << uid;
                EXPECT_LT(secondsSince(start), 1.0) << uid;
            }
        }
        EXPECT_FALSE(views.front()->done()) << views.front()->output();
        stall.release();
        for (const auto &view : views)
            EXPECT_TRUE(view->wait(30));
    }
}

// The wheel member's changes into a tree that holds a mount that does not
// answer, many at once: they are all refused, those that walked into the
// mount once given up, the others once the member holds its bound of walks
// given up (four), and they hold at most four threads between them while
// the mount hangs.
TEST_F(WalkLanesWorld, ChangesIntoAHungMountHoldAFewThreads)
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
            ASSERT_TRUE(client->wait(kAdministratorWalks * limit + 30)) << client->output();
            for (const int code : asyncCodes(client->output()))
                refused += code == -4;
            busRefused += int(velmo_test::countOf(client->output(), "DBus.Error.LimitsExceeded"));
        }
        EXPECT_GT(refused, 0);
        EXPECT_EQ(refused + busRefused, c.connections * c.callsEach) << clients.front()->output().substr(0, 3000);
        // The mount still hangs: four walks at most are held in it.
        EXPECT_GE(walk_world::walkingThreads(), 1);
        EXPECT_LE(walk_world::walkingThreads(), kAdministratorWalks);
        EXPECT_LE(walk_world::threads(), before + kAdministratorWalks) << before << " threads before";
        stall.release();
        // Once the walk given up has ended, the wheel member's walks run
        // again.
        EXPECT_TRUE(within(20, [&] { return exec(As{kWheelMember}, "getWhitelistByFile", tree + "/prog") == 0; }));
    }
}

// Root adds a tree that holds a mount that does not answer and, on the same
// connection without waiting, five programs one by one. While the add is
// held, and after it is given up, another root process's lookups of a file
// elsewhere are answered within 1 s each; the add answers -4 (one line says
// it was given up), and the five are made after it.
TEST_F(WalkLanesWorld, RootsWalkIntoAHungMountLocksOutNoneOfItsLaterCalls)
{
    const int limit = walk_world::limitSeconds();
    ASSERT_LE(limit, 5) << "the test world shortens the limit for this test";
    const std::string hung = treeWithProgram("root-hung"), elsewhere = treeWithProgram("root-elsewhere") + "/prog";
    std::vector<std::string> five;
    for (int i = 0; i < 5; ++i) {
        five.push_back(treeWithProgram("root-after-" + std::to_string(i)) + "/prog");
        ASSERT_EQ(exec(As{}, "checkFileInPolicy", five.back()), 0) << five.back();
    }
    StallDir stall(hung + "/stall");
    if (!stall.available())
        GTEST_SKIP() << stall.why();
    const velmo_test::LogTail log;
    Pipeline root;
    ASSERT_TRUE(root.connected());
    sendAddThenFiles(root, hung, five);
    ASSERT_TRUE(stall.waitHeld(20));

    double longest = 0;
    int lookups = 0;
    const auto start = std::chrono::steady_clock::now();
    while (secondsSince(start) < limit + 3) {
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_EQ(exec(As{}, "getWhitelistByFile", elsewhere), 0);
        longest = std::max(longest, secondsSince(asked));
        ++lookups;
    }
    EXPECT_LT(longest, 1.0) << lookups << " lookups";

    const std::vector<int> codes = root.codes(limit + 30);
    ASSERT_EQ(codes.size(), 6u) << root.errors();
    EXPECT_EQ(codes[0], -4) << "the add held in the mount";
    for (size_t i = 1; i < codes.size(); ++i)
        EXPECT_EQ(codes[i], 1) << five[i - 1];
    for (const std::string &file : five)
        EXPECT_GT(exec(As{}, "checkFileInPolicy", file), 0) << file;
    EXPECT_EQ(velmo_test::countOf(log.since(), "Walk for uid [0] read nothing for"), 1u) << log.since();
    EXPECT_FALSE(log.contains("Walk for uid [0] refused")) << log.since();
    stall.release();
    for (const std::string &file : five)
        exec(As{}, "delPolicyByFile", file);
}

// In three-administrator mode secadm is the one administrator: while its add
// of a tree that holds a mount that does not answer is held, and after it
// is given up, its lookups of a file elsewhere are answered within 1 s each
// and its add of that file is made.
TEST_F(WalkLanesWorld, SecadmIsNotLockedOutByItsWalkInThreeAdministratorMode)
{
    constexpr unsigned kSecAdm = 600;
    const int limit = walk_world::limitSeconds();
    ASSERT_LE(limit, 5) << "the test world shortens the limit for this test";
    const std::string passwd = velmo_test::readFile("/etc/passwd");
    if (passwd.find("\nsecadm:") == std::string::npos)
        velmo_test::writeFile("/etc/passwd", passwd + "secadm:x:600:600::/nonexistent:/usr/sbin/nologin\n");
    const std::string hung = treeWithProgram("secadm-hung"), elsewhere = treeWithProgram("secadm-elsewhere") + "/prog";
    // The mode: the framework on, the sub-module on; set back to off after.
    struct Mode {
        explicit Mode(int adm3)
        {
            std::string error;
            ok = scene_standin::callWithDaemonStopped({{"nolt_plugin_set_current_status", {2, 1}},
                                                       {"velmo_scene_plugin_admctl_set_status", {adm3}},
                                                       {"nolt_plugin_set_current_status", {2, 1}}},
                                                      &error);
            EXPECT_TRUE(ok) << error;
        }
        bool ok = false;
    };
    struct ThreeAdministrators : Mode {
        ThreeAdministrators() : Mode(1) {}
        ~ThreeAdministrators() { Mode(0); }
    } mode;
    ASSERT_TRUE(mode.ok);
    EXPECT_LT(exec(As{}, "addPolicyByFile", elsewhere), 0) << "root is no administrator in this mode";

    StallDir stall(hung + "/stall");
    if (!stall.available())
        GTEST_SKIP() << stall.why();
    Background add("exec " + execCommand(As{kSecAdm}, "addPolicyByDir", hung));
    ASSERT_TRUE(stall.waitHeld(20)) << add.output();
    double longest = 0;
    int lookups = 0;
    const auto start = std::chrono::steady_clock::now();
    while (secondsSince(start) < limit + 2) {
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_EQ(exec(As{kSecAdm}, "getWhitelistByFile", elsewhere), 0);
        longest = std::max(longest, secondsSince(asked));
        ++lookups;
    }
    EXPECT_LT(longest, 1.0) << lookups << " lookups";
    ASSERT_TRUE(add.wait(limit + 30));
    EXPECT_EQ(service_world::codeOf(add.output()), -4) << add.output();
    EXPECT_EQ(exec(As{kSecAdm}, "addPolicyByFile", elsewhere), 1);
    EXPECT_GT(exec(As{kSecAdm}, "checkFileInPolicy", elsewhere), 0);
    EXPECT_EQ(exec(As{kSecAdm}, "delPolicyByFile", elsewhere), 1);
    stall.release();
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

// Three-administrator mode while it lives. Scene state only the stand-in
// itself can set: the daemon is stopped meanwhile (the store has one owner)
// and started again.
class ThreeAdministratorMode
{
public:
    ThreeAdministratorMode() { set(true); }
    ~ThreeAdministratorMode() { set(false); }
    ThreeAdministratorMode(const ThreeAdministratorMode &) = delete;
    ThreeAdministratorMode &operator=(const ThreeAdministratorMode &) = delete;

private:
    static void set(bool on)
    {
        EXPECT_EQ(run("velmo-world-daemon stop"), 0);
        std::string error;
        EXPECT_TRUE(scene_standin::callWithInts({{"velmo_scene_plugin_admctl_set_status", {on ? 1 : 0}}}, &error))
            << error;
        EXPECT_EQ(run("velmo-world-daemon start"), 0);
    }
};

// The security administrator's account, once per world.
void addSecurityAdministrator()
{
    if (velmo_test::readFile("/etc/passwd").find("\nsecadm:") != std::string::npos)
        return;
    velmo_test::writeFile("/etc/group", velmo_test::readFile("/etc/group") + "secadm:x:600:\n");
    velmo_test::writeFile("/etc/passwd", velmo_test::readFile("/etc/passwd") +
                                             "secadm:x:600:600::/nonexistent:/usr/sbin/nologin\n");
}

// A caller who may change the exec policy adds a tree of 20,000 programs
// and, on the same connection without waiting, five programs one by one,
// and leaves as soon as the daemon has taken the six calls: the five wait
// for the add; let through when they came, they are made after it all the
// same, and none is refused. Each is made as its caller came: root, a
// listed member of wheel (in the wheel group, as the bus recorded it), and
// the security administrator in three-administrator mode.
TEST_F(WalkLanesWorld, CallsHeldBehindAChangeAreMadeWhenTheirCallerLeaves)
{
    constexpr unsigned kSecAdm = 600;
    constexpr gid_t kWheel = 1990;
    addSecurityAdministrator();
    const std::string tree = kFix + "/leave", prog = kFix + "/leave-prog";
    ASSERT_EQ(run("rm -rf " + tree + " && cp /bin/true " + prog), 0);
    ASSERT_TRUE(large_walk::makeTree(tree, 20000, 1000, 0, [&](int) -> const std::string & { return prog; }));
    const std::string last = tree + "/d0019/f0019999";
    std::vector<std::string> five;
    for (int i = 0; i < 5; ++i)
        five.push_back(treeWithProgram("leave-" + std::to_string(i)) + "/prog");
    struct Case {
        const char *who;
        unsigned uid;
        std::vector<gid_t> groups;
        bool threeAdministrators;
    };
    const Case cases[] = {
        {"root", 0, {}, false},
        {"listed wheel member", kWheelMember, {kWheel}, false},
        {"secadm in three-administrator mode", kSecAdm, {}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.who);
        EXPECT_EQ(exec(As{}, "checkFileInPolicy", last), 0);
        for (const std::string &file : five)
            EXPECT_EQ(exec(As{}, "checkFileInPolicy", file), 0) << file;
        std::optional<ThreeAdministratorMode> mode;
        if (c.threeAdministrators)
            mode.emplace();
        const velmo_test::LogTail log;
        bool addDoneWhenLeaving = false;
        {
            // The connection is the caller's from its opening on.
            std::unique_ptr<Pipeline> caller;
            if (c.uid != 0) {
                const velmo_test::ActingAs as(c.uid, c.groups);
                ASSERT_TRUE(as.ok());
                caller = std::make_unique<Pipeline>();
            } else {
                caller = std::make_unique<Pipeline>();
            }
            ASSERT_TRUE(caller->connected());
            sendAddThenFiles(*caller, tree, five);
            ASSERT_TRUE(caller->taken(30));
            addDoneWhenLeaving = caller->codes(0).front() != Pipeline::kNoReply;
        }
        // The test means nothing when the add was over before its caller left.
        EXPECT_FALSE(addDoneWhenLeaving);
        EXPECT_TRUE(within(120, [&] { return exec(As{}, "checkFileInPolicy", last) > 0; }));
        // Made after the add, in order: each is listed soon after it.
        std::vector<int> listed(five.size());
        within(20, [&] {
            for (size_t i = 0; i < five.size(); ++i)
                listed[i] = exec(As{}, "checkFileInPolicy", five[i]);
            return std::all_of(listed.begin(), listed.end(), [](int code) { return code > 0; });
        });
        for (size_t i = 0; i < five.size(); ++i)
            EXPECT_GT(listed[i], 0) << five[i];
        std::istringstream lines(log.since());
        for (std::string line; std::getline(lines, line);) {
            EXPECT_TRUE(line.find("There is no permission to call this interface") == std::string::npos &&
                        line.find("-503") == std::string::npos &&
                        line.find("Failed to read the identity") == std::string::npos)
                << line;
        }
        mode.reset();
        EXPECT_GT(exec(As{}, "delPolicyByDir", tree), 0);
        for (const std::string &file : five)
            EXPECT_GT(exec(As{}, "delPolicyByFile", file), 0) << file;
    }
    run("rm -rf " + tree + " " + prog);
}

// Root adds a tree of 50,000 programs and, on the same connection without
// waiting, looks up one of them 70 times: 64 lookups wait for the add and
// find the program listed; the ones past the bound are refused (-4) at once
// and none is made ahead of the add.
TEST_F(WalkLanesWorld, CallsPastTheBoundOfHeldCallsAreRefusedAndNeverOvertake)
{
    constexpr int kLookups = 70, kHeld = 64;
    const std::string tree = kFix + "/bound", prog = kFix + "/bound-prog";
    ASSERT_EQ(run("rm -rf " + tree + " && cp /bin/true " + prog), 0);
    ASSERT_TRUE(large_walk::makeTree(tree, 50000, 1000, 0, [&](int) -> const std::string & { return prog; }));
    const std::string last = tree + "/d0049/f0049999";
    ASSERT_EQ(exec(As{}, "checkFileInPolicy", last), 0);
    Pipeline root;
    ASSERT_TRUE(root.connected());
    root.send({"exec", "addPolicyByDir", tree});
    for (int i = 0; i < kLookups; ++i)
        root.send({"exec", "checkFileInPolicy", last});
    const std::vector<int> codes = root.codes(120);
    ASSERT_EQ(codes.size(), size_t(kLookups + 1));
    EXPECT_GT(codes[0], 0) << "the add; " << root.errors();
    // The lookups' answers: '+' listed, 'r' refused (-4), any other code in
    // brackets.
    std::string answers;
    for (int i = 1; i <= kLookups; ++i)
        answers += codes[i] > 0 ? "+" : codes[i] == -4 ? "r" : "(" + std::to_string(codes[i]) + ")";
    EXPECT_EQ(answers, std::string(kHeld, '+') + std::string(kLookups - kHeld, 'r')) << root.errors();
    EXPECT_GT(exec(As{}, "delPolicyByDir", tree), 0);
    run("rm -rf " + tree + " " + prog);
}

// While five users' views of a mount that does not answer fill the lanes,
// root adds a tree with a program, looks the program up and deletes the
// tree, on one connection without waiting: the lookup answers the state
// after the add and before the delete, and the stand-in saw the three in
// that order. With root's own view of a tree of 20,000 files between the add
// and the lookup, the lookup's walk would wait in root's lane behind the
// view's: the delete, a change, must not go before it there.
TEST_F(WalkLanesWorld, ALookupBetweenAnAddAndADeleteSeesTheAdd)
{
    const std::string hung = treeWithProgram("fill");
    const std::string large = kFix + "/between-large", text = kFix + "/between-text";
    ASSERT_EQ(run("rm -rf " + large + " && echo text > " + text), 0);
    ASSERT_TRUE(large_walk::makeTree(large, 20000, 1000, 0, [&](int) -> const std::string & { return text; }));
    StallDir stall(hung + "/stall");
    if (!stall.available())
        GTEST_SKIP() << stall.why();
    std::vector<std::unique_ptr<Background>> views;
    for (const unsigned uid : {65534u, kUsers, kUsers + 1, kUsers + 2, kUsers + 3})
        views.push_back(std::make_unique<Background>("exec " + execCommand(As{uid}, "getWhitelistByDir", hung)));
    ASSERT_TRUE(stall.waitHeld(20));

    struct Case {
        const char *lookup;
        bool viewFirst;
    };
    const Case cases[] = {
        {"checkFileInPolicy", false}, {"getWhitelistByFile", false}, {"getWhitelistByFile", true}};
    int n = 0;
    for (const Case &c : cases) {
        const std::string name = std::string(c.lookup) + (c.viewFirst ? " after a view" : "");
        SCOPED_TRACE(name);
        const std::string tree = treeWithProgram("between-" + std::to_string(n++)), prog = tree + "/prog";
        ASSERT_EQ(exec(As{}, "checkFileInPolicy", prog), 0);
        scene_standin::startJournal();
        Pipeline root;
        ASSERT_TRUE(root.connected());
        root.send({"exec", "addPolicyByDir", tree});
        if (c.viewFirst)
            root.send({"exec", "getWhitelistByDir", large});
        root.send({"exec", c.lookup, prog});
        root.send({"exec", "delPolicyByDir", tree});
        const std::vector<int> codes = root.codes(60);
        const std::vector<std::string> journal = scene_standin::journal();
        scene_standin::stopJournal();
        ASSERT_EQ(codes.size(), c.viewFirst ? 4u : 3u) << root.errors();
        EXPECT_GT(codes.front(), 0) << "the add";
        EXPECT_GT(codes[codes.size() - 2], 0) << "the lookup";
        EXPECT_GT(codes.back(), 0) << "the delete";
        EXPECT_EQ(exec(As{}, "checkFileInPolicy", prog), 0);
        // The stand-in's calls about the program, in order, repeats left
        // out (the delete looks the program up too, before it deletes).
        std::string order, previous;
        for (const std::string &line : journal) {
            if (line.find(prog) == std::string::npos)
                continue;
            std::string call;
            if (line.rfind("velmo_scene_plugin_exectl_wlist_multi_add\t", 0) == 0)
                call = "add ";
            else if (line.rfind("velmo_scene_plugin_exectl_wlist_load_by_path\t", 0) == 0)
                call = "lookup ";
            else if (line.rfind("velmo_scene_plugin_exectl_wlist_multi_delete\t", 0) == 0)
                call = "delete ";
            if (!call.empty() && call != previous)
                order += call;
            if (!call.empty())
                previous = call;
        }
        EXPECT_EQ(order, "add lookup delete ");
    }
    stall.release();
    for (const auto &view : views)
        EXPECT_TRUE(view->wait(30));
    run("rm -rf " + large + " " + text);
}

// Root's calls held behind its change held in a mount that does not
// answer, 16 lists of 2,000 paths (about 3 MB in all), and one list of
// about 1.6 MB of paths into such a mount: meanwhile another client's
// status reads are answered within 100 ms each. The daemon goes on reading
// the bus whatever the held calls hold; a call past its bound of waiting
// arguments may be refused (-4).
TEST_F(WalkLanesWorld, HeldCallsDoNotStopTheDaemonReadingTheBus)
{
    const int limit = walk_world::limitSeconds();
    ASSERT_LE(limit, 5) << "the test world shortens the limit for this test";
    // Paths of about 90 bytes, `count` of them, in `dir`.
    auto paths = [](const std::string &dir, int count) {
        std::vector<std::string> out;
        for (int i = 0; i < count; ++i)
            out.push_back(dir + "/" + std::string(50, 'p') + "-" + std::to_string(i));
        return out;
    };
    struct Case {
        const char *name;
        bool behindAChange;
    };
    const Case cases[] = {{"16 lists of 2,000 paths behind an add held in the mount", true},
                          {"one list of 1.6 MB of paths into the mount", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tree = treeWithProgram(c.behindAChange ? "read-behind" : "read-into");
        StallDir stall(tree + "/stall");
        if (!stall.available())
            GTEST_SKIP() << stall.why();
        large_walk::CallTimer status("/status", "com.tarun.velmo.status", "getVelmoStatus");
        ASSERT_TRUE(status.connected());
        Pipeline root;
        ASSERT_TRUE(root.connected());
        if (c.behindAChange) {
            root.send({"exec", "addPolicyByDir", tree});
            for (int i = 0; i < 16; ++i)
                root.send({"exec", "addPolicyByMultiFile", "", paths(kFix + "/absent-" + std::to_string(i), 2000)});
        } else {
            root.send({"exec", "addPolicyByMultiFile", "", paths(tree + "/stall", 17000)});
        }
        ASSERT_TRUE(stall.waitHeld(20));
        const std::vector<int> codes = root.codes(limit + 60);
        status.stop();
        std::string seen;
        for (const int code : codes)
            seen += std::to_string(code) + " ";
        std::printf("%s: replies %s; %d status reads meanwhile, longest %.1f ms\n", c.name, seen.c_str(),
                    status.answered(), status.longestMs());
        EXPECT_EQ(codes.front(), -4) << "the call held in the mount; " << root.errors();
        // The lists behind it name no file: 0 when made, -4 when refused.
        for (size_t i = 1; i < codes.size(); ++i)
            EXPECT_TRUE(codes[i] == 0 || codes[i] == -4) << "list " << i << ": " << seen << root.errors();
        EXPECT_LT(status.longestMs(), 100) << status.answered() << " status reads";
        EXPECT_GT(status.answered(), 20);
        EXPECT_EQ(status.failed(), 0);
        stall.release();
        // Root's walk given up ends once the mount answers.
        EXPECT_TRUE(within(20, [] { return walk_world::walkingThreads() == 0; }));
    }
}

} // namespace
