// The answers after reading walks against the real daemon in the test
// world, seen from another client: while many large answers are made, and
// while calls of any user are held in a filesystem that does not answer,
// another client's status reads are answered within 100 ms (or, behind
// replies too large for the bus to pass in that time, within the bus's own
// passage of one such reply).
//
// Run twice by CTest: the turns of the answers with the walk time limit as
// shipped, the held calls with a short limit (VELMO_WALK_TIME_LIMIT).

#include "BusClient.h"
#include "BusPassage.h"
#include "FixturePackage.h"
#include "LargeWalk.h"
#include "SceneStandin.h"
#include "StallDir.h"
#include "WorldFiles.h"
#include "WorldShell.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#ifndef PERM_CLIENT
#error "PERM_CLIENT must name velmo_perm_client"
#endif

namespace {

using velmo_test::asUser;
using velmo_test::LogTail;
using velmo_test::quote;
using velmo_test::run;
using velmo_test::writeFile;

const std::string kFix = "/tmp/velmo-answers";
// A user added to the world besides 65534.
constexpr int kOther = 1981;

// The bus client's command for `method` of `object` with one string, as
// `uid`, `count` times at once on one connection, replies printed as
// "<time> (<code>, #<entries>)".
std::string asyncCommand(int uid, int count, const std::string &object, const std::string &method,
                         const std::string &arg)
{
    return "env PERM_CLIENT_ASYNC=" + std::to_string(count) + " PERM_CLIENT_COUNT=1 " + asUser(uid) +
           PERM_CLIENT " /" + object + " com.tarun.velmo." + object + " " + method + " s " +
           quote("('" + arg + "',)");
}

// The replies of an async command, without their times.
std::vector<std::string> replies(const std::string &output)
{
    std::vector<std::string> out;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t space = line.find(' ');
        out.push_back(space == std::string::npos ? line : line.substr(space + 1));
    }
    return out;
}

// Administrator lists of `perType` files each (under kFix/admin), plus
// `extra` pairs.
void adminLists(int perType, const std::vector<std::pair<int, std::string>> &extra = {})
{
    std::vector<std::pair<int, std::string>> entries;
    for (int type = 0; type < 3; ++type) {
        for (int i = 0; i < perType; ++i) {
            const std::string file = kFix + "/admin/" + std::to_string(type) + "-" + std::to_string(i);
            writeFile(file, "policy\n");
            entries.emplace_back(type, file);
        }
    }
    entries.insert(entries.end(), extra.begin(), extra.end());
    scene_standin::setAdmctlUserPolicy(entries);
}

void addAccount()
{
    const std::string passwd = velmo_test::readFile("/etc/passwd");
    if (passwd.find("velmo-answers:") == std::string::npos)
        writeFile("/etc/passwd", passwd + "velmo-answers:x:" + std::to_string(kOther) + ":" +
                                     std::to_string(kOther) + "::/nonexistent:/usr/sbin/nologin\n");
}

using stall_detail::within;

class AnswersWorld : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        addAccount();
        ASSERT_EQ(run("mkdir -p " + kFix + "/admin && chmod 0755 " + kFix), 0);
    }
    void SetUp() override { scene_standin::clearFaults(); }
};

// While uid 65534's 32 userid views (40-entry administrator lists, 2,000
// files each) and another user's 16 exec views of 200,000 files of its own
// are answered, another client's status reads wait less than 100 ms each:
// the answers take turns, one slice at a time, however many are pending.
TEST_F(AnswersWorld, ManyLargeAnswersTakeTurns)
{
    const std::string small = kFix + "/small", large = kFix + "/large", plain = kFix + "/plain",
                      text = kFix + "/text";
    ASSERT_EQ(run("rm -rf " + small + " " + large + " && echo x > " + plain + " && echo text > " + text +
                  " && chown " + std::to_string(kOther) + " " + text),
              0);
    adminLists(40);
    ASSERT_TRUE(large_walk::makeTree(small, 2000, 500, 65534, [&](int) -> const std::string & { return plain; }));
    ASSERT_TRUE(large_walk::makeTree(large, 200000, 1000, kOther, [&](int) -> const std::string & { return text; }));

    large_walk::CallTimer status("/status", "com.tarun.velmo.status", "getVelmoStatus");
    ASSERT_TRUE(status.connected());
    Background views(asyncCommand(65534, 32, "userid", "getUserFromPolicyByDir", small));
    Background big(asyncCommand(kOther, 16, "exec", "getWhitelistByDir", large));
    ASSERT_TRUE(views.wait(600)) << views.output();
    ASSERT_TRUE(big.wait(600)) << big.output();
    status.stop();
    std::printf("32 userid views and 16 exec views of 200,000 files: %d status reads, longest %.1f ms\n",
                status.answered(), status.longestMs());
    EXPECT_LT(status.longestMs(), 100) << status.answered() << " status reads";
    EXPECT_GT(status.answered(), 10);
    EXPECT_EQ(status.failed(), 0);
    EXPECT_EQ(replies(views.output()), std::vector<std::string>(32, "(0, #0)"));
    EXPECT_EQ(replies(big.output()), std::vector<std::string>(16, "(0, #0)"));
    run("rm -rf " + small + " " + large);
}

// While another user's 16 exec views of 200,000 programs of its own are
// answered, each reply holding 200,000 entries (about 14 MB), another
// client's status reads wait no longer than the bus's own passage of one
// such reply: the replies are built and sent off the main thread and handed
// to the bus one at a time, so the wait neither grows with the number
// pending nor adds the building of a reply to the passage. (Every reply
// leaves on the daemon's one bus connection, in order: a reply queued behind
// a large one waits until the bus daemon has read that one through, whatever
// the daemon does. The passage is measured on the same bus with a peer that
// does nothing else.)
TEST_F(AnswersWorld, LargeRepliesTakeTurns)
{
    const std::string large = kFix + "/large-replies", prog = kFix + "/large-prog";
    ASSERT_EQ(run("rm -rf " + large + " && cp /bin/true " + prog + " && chmod 0755 " + prog), 0);
    ASSERT_TRUE(large_walk::makeTree(large, 200000, 1000, kOther, [&](int) -> const std::string & { return prog; }));
    const std::string sample = large + "/d0000/f0000000", none;
    const double passage = bus_passage::longestWaitMs(
        [&](DBusMessageIter *body) {
            const dbus_int32_t count = 200000, zero = 0, dtype = -1, status = 4;
            const char *path = sample.c_str(), *empty = none.c_str();
            DBusMessageIter list, entry;
            dbus_message_iter_append_basic(body, DBUS_TYPE_INT32, &count);
            dbus_message_iter_open_container(body, DBUS_TYPE_ARRAY, "(sssiii)", &list);
            for (int i = 0; i < count; ++i) {
                dbus_message_iter_open_container(&list, DBUS_TYPE_STRUCT, nullptr, &entry);
                dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &path);
                dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &empty);
                dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &empty);
                dbus_message_iter_append_basic(&entry, DBUS_TYPE_INT32, &zero);
                dbus_message_iter_append_basic(&entry, DBUS_TYPE_INT32, &dtype);
                dbus_message_iter_append_basic(&entry, DBUS_TYPE_INT32, &status);
                dbus_message_iter_close_container(&list, &entry);
            }
            dbus_message_iter_close_container(body, &list);
        },
        3);
    ASSERT_GT(passage, 0);

    large_walk::CallTimer status("/status", "com.tarun.velmo.status", "getVelmoStatus");
    ASSERT_TRUE(status.connected());
    Background big(asyncCommand(kOther, 16, "exec", "getWhitelistByDir", large));
    ASSERT_TRUE(big.wait(600)) << big.output();
    status.stop();
    std::printf("16 exec views replying 200,000 entries each: %d status reads, longest %.1f ms; "
                "the bus's own passage of one such reply: %.1f ms\n",
                status.answered(), status.longestMs(), passage);
    EXPECT_LT(status.longestMs(), std::max(100.0, passage)) << status.answered() << " status reads";
    EXPECT_GT(status.answered(), 10);
    EXPECT_EQ(status.failed(), 0);
    EXPECT_EQ(replies(big.output()), std::vector<std::string>(16, "(200000, #200000)"));
    run("rm -rf " + large + " " + prog);
}

// Calls to the daemon sent as root one after another on one connection,
// without waiting for the replies; their codes once all are answered.
std::vector<int> pipelined(const std::vector<std::pair<std::string, std::string>> &calls)
{
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    if (!bus)
        return {};
    struct Pending {
        std::vector<int> codes;
        size_t left = 0;
    } pending;
    pending.codes.assign(calls.size(), INT_MIN);
    pending.left = calls.size();
    struct Slot {
        Pending *pending;
        size_t index;
    };
    std::vector<Slot> slots(calls.size());
    for (size_t i = 0; i < calls.size(); ++i) {
        slots[i] = Slot{&pending, i};
        g_dbus_connection_call(
            bus, "com.tarun.velmo", "/exec", "com.tarun.velmo.exec", calls[i].first.c_str(),
            g_variant_new("(s)", calls[i].second.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 120000, nullptr,
            [](GObject *source, GAsyncResult *result, gpointer data) {
                auto *slot = static_cast<Slot *>(data);
                GVariant *reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
                if (reply) {
                    GVariant *code = g_variant_get_child_value(reply, 0);
                    slot->pending->codes[slot->index] = g_variant_get_int32(code);
                    g_variant_unref(code);
                    g_variant_unref(reply);
                }
                --slot->pending->left;
            },
            &slots[i]);
    }
    while (pending.left > 0)
        g_main_context_iteration(nullptr, TRUE);
    g_object_unref(bus);
    return pending.codes;
}

// Root's calls sent one after another without waiting for the replies see
// the changes sent before them: the lookups after an add of a tree of 5,000
// files find its program listed, a delete after it removes it, and the
// lookup after that finds it gone.
TEST_F(AnswersWorld, CallsAfterAChangeSeeIt)
{
    const std::string tree = kFix + "/changes", text = kFix + "/changes-text";
    ASSERT_EQ(run("rm -rf " + tree + " && echo text > " + text), 0);
    ASSERT_TRUE(large_walk::makeTree(tree, 5000, 1000, 0, [&](int) -> const std::string & { return text; }));
    const std::string prog = tree + "/d0004/prog";
    ASSERT_EQ(run("cp /bin/true " + prog), 0);
    const std::vector<int> codes = pipelined({{"addPolicyByDir", tree},
                                              {"checkFileInPolicy", prog},
                                              {"getWhitelistByFile", prog},
                                              {"delPolicyByDir", tree},
                                              {"checkFileInPolicy", prog}});
    ASSERT_EQ(codes.size(), 5u);
    EXPECT_GT(codes[0], 0);
    EXPECT_GT(codes[1], 0) << "the lookup after the add";
    EXPECT_EQ(codes[2], 1) << "the lookup of the file after the add";
    EXPECT_GT(codes[3], 0);
    EXPECT_EQ(codes[4], 0) << "the lookup after the delete";
    run("rm -rf " + tree + " " + text);
}

// The walk time limit of the world (VELMO_WALK_TIME_LIMIT, seconds).
int limitSeconds()
{
    const char *limit = std::getenv("VELMO_WALK_TIME_LIMIT");
    return limit ? std::atoi(limit) : 30;
}

// The bus client's command for `method` of `object` with the in-arguments
// `args` (GVariant text) as `uid`.
std::string command(int uid, const std::string &object, const std::string &method, const std::string &args)
{
    return asUser(uid) + PERM_CLIENT " /" + object + " com.tarun.velmo." + object + " " + method + " s " +
           quote(args);
}

class HeldCalls : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(run("mkdir -p " + kFix + "/admin && chmod 0755 " + kFix), 0);
    }
    void SetUp() override { scene_standin::clearFaults(); }
};

// A call whose files lie in a mount that does not answer is held on a walk
// thread, not on the main thread: meanwhile another client's status reads
// wait less than 100 ms, and the held call is answered -4 once the walk time
// limit has passed. Each case holds its own mount: a user's link into it in
// a userid view (the link is looked at for the answer), the exec lookup of
// a file in it, and root's add of a tree that holds it.
TEST_F(HeldCalls, ACallHeldInAStalledMountHoldsOnlyItself)
{
    const int limit = limitSeconds();
    ASSERT_LE(limit, 5) << "the test world shortens the limit for this test";
    adminLists(40);
    struct Case {
        std::string name;
        std::string stall; // the mount
        std::string call;
        std::string reply;
    };
    const std::string view = kFix + "/linkview", tree = kFix + "/roottree";
    ASSERT_EQ(run("rm -rf " + view + " " + tree + " && mkdir -p " + view + " " + tree + " && chown 65534 " + view +
                  " && cp /bin/true " + tree + "/prog && ln -s " + kFix + "/stall-view/x " + view + "/into"),
              0);
    const Case cases[] = {
        {"userid view of a link into it", kFix + "/stall-view",
         command(65534, "userid", "getUserFromPolicyByDir", "('" + view + "',)"), "(-4, [])"},
        {"exec lookup of a file in it", kFix + "/stall-file",
         command(65534, "exec", "getWhitelistByFile", "('" + kFix + "/stall-file/x',)"),
         "(-4, ('', '', '', 0, 0, 0))"},
        {"root's add of a tree that holds it", tree + "/stall",
         command(0, "exec", "addPolicyByDir", "('" + tree + "',)"), "(-4,)"},
    };
    for (const Case &c : cases) {
        StallDir stall(c.stall);
        if (!stall.available())
            GTEST_SKIP() << stall.why();
        large_walk::CallTimer status("/status", "com.tarun.velmo.status", "getVelmoStatus");
        ASSERT_TRUE(status.connected());
        const auto start = std::chrono::steady_clock::now();
        Background held("exec " + c.call);
        ASSERT_TRUE(stall.waitHeld(20)) << c.name << ": " << held.output();
        ASSERT_TRUE(held.wait(limit + 10)) << c.name;
        const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        status.stop();
        std::printf("%s: answered after %.1f s; %d status reads meanwhile, longest %.1f ms\n", c.name.c_str(),
                    waited, status.answered(), status.longestMs());
        EXPECT_EQ(held.output(), c.reply + "\n") << c.name;
        EXPECT_LT(waited, limit + 3) << c.name;
        EXPECT_LT(status.longestMs(), 100) << c.name << ": " << status.answered() << " status reads";
        EXPECT_GT(status.answered(), 10) << c.name;
        stall.release();
        // The walk given up ends once the mount answers.
        usleep(500 * 1000);
    }
    run("rm -rf " + view + " " + tree);
}

// A package view of uid 65534 (20,000 files, administrator lists of 40
// entries each) holds no one: the files and the lists' entries are looked
// at on walk threads, each entry once. The exec view of the same package
// writes at most its budget of lines about single files.
TEST_F(HeldCalls, APackageViewHoldsNoOne)
{
    ASSERT_EQ(velmo_test::installFixturePackage("velmo-answers-fixture", ANSWERS_FIXTURE_SPEC,
                                                "/tmp/velmo-answers-rpm"),
              "");
    const std::string owned = "/opt/velmo-answers-fixture/f7";
    adminLists(40, {{1, owned}});
    struct Case {
        std::string name;
        std::string call;
        std::string reply;
    };
    const Case cases[] = {
        {"userid package view", command(65534, "userid", "getUserFromPolicyByPkg", "('velmo-answers-fixture',)"),
         "(1, [('" + owned + "', 'secadm')])\n"},
        {"exec package view",
         "PERM_CLIENT_COUNT=1 " + command(65534, "exec", "getWhitelistByPkg", "('velmo-answers-fixture',)"),
         "(0, #0)\n"},
    };
    for (const Case &c : cases) {
        const LogTail log;
        large_walk::CallTimer status("/status", "com.tarun.velmo.status", "getVelmoStatus");
        ASSERT_TRUE(status.connected());
        Background view("exec env " + c.call);
        ASSERT_TRUE(view.wait(120)) << c.name;
        status.stop();
        std::printf("%s: %d status reads meanwhile, longest %.1f ms\n", c.name.c_str(), status.answered(),
                    status.longestMs());
        EXPECT_EQ(view.output(), c.reply) << c.name;
        EXPECT_LT(status.longestMs(), 100) << c.name << ": " << status.answered() << " status reads";
        EXPECT_EQ(status.failed(), 0) << c.name;
        EXPECT_LE(log.count("getWhitelistByPkg: [/opt/velmo-answers-fixture/"), 1000) << c.name;
    }
}

} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
