// The status service over the world's system bus, against the real daemon:
// the interface's methods in order, the security-management rules, the texts
// the permission probe sends to the switching tool, and calls that arrive
// while the daemon waits for a slow tool.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "BusClient.h"
#include "TestPeer.h"
#include "status_world.h"

using namespace status_world;

namespace {

using velmo_test::asUser;
using velmo_test::codeOf;

const char kAuthorizeConf[] = "/etc/velmo-platform/authorize.conf";
const unsigned kNobody = 65534;

// Calls a status method as `uid` through the bus client; the reply text.
std::string call(unsigned uid, const std::string &method, const std::string &sig = "", const std::string &args = "")
{
    // Methods without arguments leave both strings empty. The result is the reply as printed text,
    // such as "(0,)", which tests compare whole or pass to codeOf when only the leading number
    // matters.
    return velmo_test::clientCall(velmo_test::As{uid}, "/status", "com.tarun.velmo.status", method, sig, args);
}

void setSmMode(bool on)
{
    // Switching the mode off empties the file instead of removing it. The tests change it between
    // calls without restarting the daemon, so the daemon has to notice the new content by itself.
    writeFile(kAuthorizeConf, on ? "sm_enable=1\n" : "", 0600);
    chown(kAuthorizeConf, 0, 0);
}

// The texts the tool was sent, in order.
std::vector<std::string> texts(const velmo_test::TestPeer &tool)
{
    // The record is not cleared, so the result covers everything since the tool started. The
    // entries are printed arguments, in which a line break shows as a backslash and an n.
    std::vector<std::string> out;
    for (const auto &c : tool.calls()) {
        if (c.method == "printStr")
            out.push_back(c.args);
    }
    return out;
}

class StatusBus : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!inWorld())
            GTEST_SKIP() << "runs only inside the test world";
        // A test that ended early may have left the mode on, which would turn later expected
        // answers into -502.
        setSmMode(false);
        std::error_code ec;
        fs::create_directories("/etc/selinux", ec);
    }
};

// The interface lists its methods in the order of the status table.
TEST_F(StatusBus, IntrospectionInTableOrder)
{
    // This is the full order. The interface may lack some of these names, but those it has must
    // keep this order.
    const std::vector<std::string> table = {
        "setSecurityModuleStatus", "checkSetSecurityModuleStatusNeedReboot", "checkPermissionForSetSecurityModuleStatus",
        "setSecurityLevelForLevelgate", "checkSetSecurityLevelNeedReboot", "checkPermissionForSetSecurityLevel",
        "setSecurityLevelForQorDefender", "getSmStatus", "getSecurityModuleStatus", "getVelmoStatus",
        "getVelmoConfigStatus", "getSecurityLevel", "getConfigSecurityLevel", "getSecurityLevelForLevelgate",
        "setSubModuleStatus", "getSubModuleStatus", "getSubModuleConfigStatus", "setSelinuxPolicy", "sceneSwitch",
        "getContainerVelmoStatus", "setContainerVelmoStatus", "getContainerSubModuleStatus",
        "setContainerSubModuleStatus"};
    GError *error = nullptr;
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    ASSERT_NE(bus, nullptr);
    GVariant *reply = g_dbus_connection_call_sync(bus, "com.tarun.velmo", "/status",
                                                  "org.freedesktop.DBus.Introspectable", "Introspect", nullptr,
                                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    ASSERT_NE(reply, nullptr) << (error ? error->message : "");
    // "&s" lends the string out of the reply without copying it, so the reply must live until the
    // XML has been parsed.
    const gchar *xml = nullptr;
    g_variant_get(reply, "(&s)", &xml);
    GDBusNodeInfo *node = g_dbus_node_info_new_for_xml(xml, &error);
    ASSERT_NE(node, nullptr);
    GDBusInterfaceInfo *iface = g_dbus_node_info_lookup_interface(node, "com.tarun.velmo.status");
    ASSERT_NE(iface, nullptr);
    std::vector<std::string> found;
    // The method array ends with a null entry, and the pointer itself may be null when the
    // interface has no methods.
    for (GDBusMethodInfo **m = iface->methods; m && *m; ++m)
        found.push_back((*m)->name);
    // The search resumes just after the last match. Once getSmStatus at index 7 is found, at is 8,
    // so setSecurityLevelForQorDefender at index 6 is no longer found and fails the test. A name
    // listed twice fails in the same way.
    size_t at = 0;
    for (const std::string &name : found) {
        const auto it = std::find(table.begin() + at, table.end(), name);
        ASSERT_NE(it, table.end()) << name << " is out of the table's order or unknown";
        at = it - table.begin() + 1;
    }
    // The order check alone would pass an empty interface, so the methods that must be present are
    // named here.
    for (const char *mine : {"setSecurityModuleStatus", "checkSetSecurityModuleStatusNeedReboot",
                             "setSecurityLevelForLevelgate", "checkSetSecurityLevelNeedReboot",
                             "setSecurityLevelForQorDefender", "checkPermissionForSetSecurityModuleStatus", "checkPermissionForSetSecurityLevel",
                             "getSmStatus", "getSecurityModuleStatus", "getVelmoConfigStatus", "getSecurityLevel",
                             "getConfigSecurityLevel", "getSecurityLevelForLevelgate", "setSubModuleStatus",
                             "getSubModuleConfigStatus", "setSelinuxPolicy"})
        EXPECT_NE(std::find(found.begin(), found.end(), mine), found.end()) << mine;
    GDBusMethodInfo *levelgate = g_dbus_interface_info_lookup_method(iface, "getSecurityLevelForLevelgate");
    ASSERT_NE(levelgate, nullptr);
    // The argument array ends at its first null, so the second entry may be looked at only once
    // the first is known to exist.
    ASSERT_NE(levelgate->out_args[0], nullptr);
    ASSERT_NE(levelgate->out_args[1], nullptr);
    EXPECT_STREQ(levelgate->out_args[1]->signature, "s");
    // iface and levelgate point into the node, so it is released only after their last use.
    g_dbus_node_info_unref(node);
    g_variant_unref(reply);
    g_object_unref(bus);
}

TEST_F(StatusBus, ReadersAnswer)
{
    EXPECT_EQ(call(0, "getSmStatus"), "(0,)");
    // The same reader answers 0 and then 1 with only the file changed in between.
    setSmMode(true);
    EXPECT_EQ(call(0, "getSmStatus"), "(1,)");
    setSmMode(false);
    // A number out of range gives -800 to root and to an unprivileged caller alike: the readers
    // check the argument and do not ask for a privilege.
    EXPECT_EQ(codeOf(call(0, "getSecurityModuleStatus", "i", "(5,)")), -800);
    EXPECT_EQ(codeOf(call(kNobody, "getSecurityModuleStatus", "i", "(6,)")), -800);
    EXPECT_EQ(call(0, "getSecurityModuleStatus", "i", "(0,)"), "(2,)");
    EXPECT_EQ(call(0, "getVelmoConfigStatus"), "(2,)");
    EXPECT_EQ(call(kNobody, "getSecurityLevel"), "(1,)");
    const std::string text = call(0, "getSecurityLevelForLevelgate");
    // This method returns a code and a text; codeOf takes the code, and the text is searched on
    // its own.
    EXPECT_EQ(codeOf(text), 0);
    EXPECT_NE(text.find("推荐(default)"), std::string::npos) << text;
    EXPECT_EQ(call(0, "getSubModuleConfigStatus", "i", "(12,)"), "(-800,)");
}

// Security-management mode: the sub-module mask and the module probe.
TEST_F(StatusBus, SmSceneRules)
{
    setSmMode(true);
    const LogTail log(kDaemonLog);
    struct Case {
        const char *method, *sig, *args;
        int expected;
    };
    // The number is checked before the mode: 12 and -1 give -800, while 2, 6 and 11 are known
    // sub-modules and get -502. Sub-module 0 stays changeable. The module probe refuses a 2 in
    // either argument but does not check ranges, so 4 and -1 pass with 0.
    const Case cases[] = {
        {"setSubModuleStatus", "iii", "(6, 1, 0)", -502},
        {"setSubModuleStatus", "iii", "(11, 0, 0)", -502},
        {"setSubModuleStatus", "iii", "(2, 0, 0)", -502},
        {"setSubModuleStatus", "iii", "(0, 1, 0)", 0},
        {"setSubModuleStatus", "iii", "(12, 1, 0)", -800},
        {"setSubModuleStatus", "iii", "(-1, 1, 0)", -800},
        {"checkPermissionForSetSecurityModuleStatus", "ii", "(2, 0)", -502},
        {"checkPermissionForSetSecurityModuleStatus", "ii", "(0, 2)", -502},
        {"checkPermissionForSetSecurityModuleStatus", "ii", "(4, 0)", 0},
        {"checkPermissionForSetSecurityModuleStatus", "ii", "(-1, 0)", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(codeOf(call(0, c.method, c.sig, c.args)), c.expected) << c.method << c.args;
    // Refused before the permission step: an unprivileged caller gets -502 too.
    EXPECT_EQ(codeOf(call(kNobody, "setSubModuleStatus", "iii", "(6, 1, 0)")), -502);
    // Sub-module 0 gets past the mode's rule, so this caller reaches the permission step and gets
    // -500 there. Together with the call above, this fixes the order of the two steps.
    EXPECT_EQ(codeOf(call(kNobody, "setSubModuleStatus", "iii", "(0, 1, 0)")), -500);
    const std::string since = log.since();
    EXPECT_NE(since.find("[VelmoStatusService] setSubModuleStatus: It is forbidden to modify sub module status in sm "
                         "scene\n"),
              std::string::npos)
        << since;
    EXPECT_NE(since.find("setSubModuleStatus: Failed to set velmo subModule[12] status[1] error, ret=-800\n"),
              std::string::npos);
    EXPECT_NE(since.find("setSubModuleStatus: There is no permission to set velmo sub module status, "
                         "permission=-500\n"),
              std::string::npos);
    setSmMode(false);
    // With the mode off, the sub-module and module numbers refused above are accepted, so the
    // refusals came from the mode alone.
    EXPECT_EQ(codeOf(call(0, "setSubModuleStatus", "iii", "(6, 0, 0)")), 0);
    EXPECT_EQ(codeOf(call(0, "checkPermissionForSetSecurityModuleStatus", "ii", "(2, 0)")), 0);
}

// The probe before a level switch opens the connection to the tool and
// tells it why a switch is refused.
TEST_F(StatusBus, LevelProbeTexts)
{
    velmo_test::TestPeer tool("com.tarun.levelgate", "reply /client com.tarun.levelgate.client printStr (0,)\n");
    ASSERT_TRUE(tool.start());
    EXPECT_EQ(codeOf(call(0, "checkPermissionForSetSecurityLevel", "i", "(2,)")), 0);
    // A permitted switch sends no text; the tool hears only about refusals.
    EXPECT_TRUE(texts(tool).empty());
    EXPECT_EQ(codeOf(call(kNobody, "checkPermissionForSetSecurityLevel", "i", "(2,)")), -500);
    setSmMode(true);
    // Root is refused as well, since the mode outranks the caller's privilege.
    EXPECT_EQ(codeOf(call(0, "checkPermissionForSetSecurityLevel", "i", "(1,)")), -502);
    // Both refusals appear because the tool's record was not cleared between them: first the
    // unprivileged caller's, then the mode's.
    EXPECT_EQ(texts(tool), (std::vector<std::string>{"('There is no permission to set security level\\n',)",
                                                     "('It is forbidden to set security level in sm scene\\n',)"}));
    setSmMode(false);

    // A tool owned by another user gets nothing.
    tool.stop();
    velmo_test::TestPeer impostor("com.tarun.levelgate", "reply * * * (0,)\n", "nobody");
    ASSERT_TRUE(impostor.start());
    const LogTail log(kDaemonLog);
    EXPECT_EQ(codeOf(call(kNobody, "checkPermissionForSetSecurityLevel", "i", "(2,)")), -500);
    // The impostor's script would answer any call with 0, so an empty record shows that the text
    // did not arrive, not that it went unanswered. The caller's answer stays -500 either way.
    EXPECT_TRUE(impostor.calls().empty());
    EXPECT_NE(log.since().find("[LevelgateClientCaller] clientPrintStr: Method call failed: "), std::string::npos)
        << log.since();
    impostor.stop();
    velmo_test::TestPeer restore("com.tarun.levelgate");

    // No tool at all: the answer stands, one log line.
    const LogTail log2(kDaemonLog);
    // The peer made just above is not started, so nobody owns the name. Failing to deliver the
    // text must not change the answer.
    EXPECT_EQ(codeOf(call(kNobody, "checkPermissionForSetSecurityLevel", "i", "(2,)")), -500);
    EXPECT_NE(log2.since().find("err_name: org.freedesktop.DBus.Error.NameHasNoOwner"), std::string::npos)
        << log2.since();
}

// While the daemon waits for a slow tool, a second call is not served inside
// the first: its answer comes after the first one's.
TEST_F(StatusBus, CallsWaitForTheSlowTool)
{
    // The delay belongs to printStr alone, and the probe sends that only on a refusal, which is
    // why the first caller is an unprivileged one.
    velmo_test::TestPeer tool("com.tarun.levelgate", "delay /client * printStr 2500\nreply /client * printStr (0,)\n");
    ASSERT_TRUE(tool.start());
    using Clock = std::chrono::steady_clock;
    std::string first;
    // The thread writes first, and the test reads it only after join, so no lock is needed.
    std::thread slow([&] { first = call(kNobody, "checkPermissionForSetSecurityLevel", "i", "(2,)"); });
    // The probe waits for the tool from the moment its text arrives there
    // (the tool answers 2.5 s later).
    for (int i = 0; i < 500 && tool.calls().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The clock starts when the text is seen at the tool, at most a polling step or so after it
    // arrived. Starting it before the first call would count the client's own start-up as waiting.
    const Clock::time_point arrived = Clock::now();
    ASSERT_FALSE(tool.calls().empty());
    // This reader has no need of the tool and would answer at once if the daemon were free.
    const std::string second = call(0, "getVelmoStatus");
    const auto secondTook = Clock::now() - arrived;
    slow.join();
    EXPECT_EQ(codeOf(first), -500);
    EXPECT_EQ(second, "(2,)");
    // Of the tool's 2500 ms, 200 are left for the delay in noticing the text and sending the
    // second call. An answer given inside the first call would come far sooner.
    EXPECT_GE(secondTook, std::chrono::milliseconds(2300));
}

// The shipped bus policy alone: root may own and call the switching tool's
// name, nobody else may.
TEST_F(StatusBus, ShippedToolPolicy)
{
    ASSERT_TRUE(exists("/usr/share/dbus-1/system.d/com.tarun.levelgate.conf"));
    // The test world's own rule for this name is taken away first, since it could allow what the
    // shipped policy forbids.
    ASSERT_EQ(run(std::string(VELMO_TEST_PEER) + "-policy --remove com.tarun.levelgate"), 0);
    writeFile("/run/velmo-policy-script", "reply /client * printStr (0,)\n");
    const std::string peer = std::string(VELMO_TEST_PEER) +
        " --name com.tarun.levelgate --script /run/velmo-policy-script --journal /run/velmo-policy-journal";
    // Another user cannot take the name (the peer ends with status 1).
    EXPECT_EQ(run(asUser(65534) + peer + " --ready /dev/null"), 1);
    // Root can, and only root can call it.
    removePath("/run/velmo-policy-ready");
    // The peer runs in the background, so status 0 says only that the shell started it. The ready
    // file tells when it holds the name, and the saved process number is used to end it.
    ASSERT_EQ(run(peer + " --ready /run/velmo-policy-ready & echo $! > /run/velmo-policy-pid"), 0);
    for (int i = 0; i < 500 && !exists("/run/velmo-policy-ready"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(exists("/run/velmo-policy-ready"));
    // With --print-reply the command waits for the answer and fails on an error reply. Without it,
    // the command would exit with 0 even when the bus refuses the message.
    const std::string send = "dbus-send --system --print-reply --dest=com.tarun.levelgate /client "
                             "com.tarun.levelgate.client.printStr string:x >/dev/null 2>&1";
    EXPECT_EQ(run(send), 0);
    EXPECT_NE(run(asUser(65534) + send), 0);
    // The peer outlives the shell that started it and would keep the name from later tests.
    run("kill $(cat /run/velmo-policy-pid)");
}

TEST_F(StatusBus, SetSelinuxPolicy)
{
    const LogTail log(kDaemonLog);
    // Root gets -800, so the cause is the policy name; the next call has a valid name and fails on
    // the caller instead.
    EXPECT_EQ(codeOf(call(0, "setSelinuxPolicy", "s", "('mls',)")), -800);
    EXPECT_EQ(codeOf(call(kNobody, "setSelinuxPolicy", "s", "('targeted',)")), -500);
    // Neither refused call may leave the request file behind.
    EXPECT_FALSE(exists("/etc/selinux/.reset_selinux_config"));
    EXPECT_EQ(codeOf(call(0, "setSelinuxPolicy", "s", "('zomcs',)")), -800); // 3adm is configured off
    EXPECT_EQ(codeOf(call(0, "setSelinuxPolicy", "s", "('targeted',)")), 0);
    EXPECT_EQ(readFile("/etc/selinux/.reset_selinux_config"), "SELINUXTYPE=targeted\n");
    // This file in the root folder asks SELinux to relabel the file system at the next boot, which
    // a change of policy type requires.
    EXPECT_TRUE(exists("/.autorelabel"));
    const std::string since = log.since();
    EXPECT_NE(since.find("setSelinuxPolicy: selinux policy name [mls] error\n"), std::string::npos) << since;
    EXPECT_NE(since.find("setSelinuxPolicy: There is no permission to set security module status, permission=-500\n"),
              std::string::npos);
    // Both files are requests for the next boot and would otherwise stay behind in the world that
    // the other tests share.
    removePath("/etc/selinux/.reset_selinux_config");
    removePath("/.autorelabel");
}

// A call that arrives while the interactive switch waits for a password is
// answered after the switch has ended; the password reaches only chpasswd.
TEST_F(StatusBus, CallDuringPasswordWaitIsAnsweredAfterTheSwitch)
{
    // The switch looks at kernel symbols, packages, accounts and boot settings, so they are all
    // staged before it starts; a missing one could end it before it asks for a password.
    ASSERT_TRUE(fakeKernelFiles());
    setKallsyms({"nolt_init", "selinux_init"});
    ASSERT_TRUE(installModulePackages());
    installAccountHooks();
    seedAccounts(true);
    setGrub("security=box lsm=nolt", "quiet");
    setBootGrubCfg("lsm=nolt security=box");
    setSelinuxConfig("disabled", "targeted");
    writeFile("/usr/sbin/restorecon", "#!/bin/sh\n", 0755);
    writeFile("/etc/velmo/db/velmo.db", "");
    std::error_code ec;
    fs::create_directories("/etc/polkit-1/localauthority/10-vendor.d", ec);
    // The record is emptied so that the exact comparison below sees only this switch's input.
    writeFile("/var/log/velmo/stubs.chpasswd.stdin", "");
    // The tool takes 1.5 s for a password and answers texts without delay, so the waiting in this
    // test comes from the password prompts.
    velmo_test::TestPeer tool("com.tarun.levelgate", "delay /client * getPassword 1500\n"
                                                     "reply /client * getPassword (0, 'Bus-Level-Pw')\n"
                                                     "reply /client * printStr (0,)\n");
    ASSERT_TRUE(tool.start());
    using Clock = std::chrono::steady_clock;
    std::string result;
    Clock::time_point switchDone;
    // result and switchDone are written in the thread and read after join, which also makes the
    // writes visible here.
    std::thread level([&] {
        result = call(0, "setSecurityLevelForLevelgate", "iii", "(2, 0, 0)");
        switchDone = Clock::now();
    });
    // The switch may print texts before it prompts, so a non-empty record would not prove that it
    // is waiting for a password yet.
    auto asked = [&] {
        for (const auto &c : tool.calls()) {
            if (c.method == "getPassword")
                return true;
        }
        return false;
    };
    for (int i = 0; i < 1000 && !asked(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(asked());
    const Clock::time_point sent = Clock::now();
    // getSmStatus does not involve the tool, so whatever it waits for is the running switch. If
    // the daemon served it during a prompt, it would return within milliseconds.
    const std::string second = call(0, "getSmStatus");
    const Clock::time_point secondDone = Clock::now();
    level.join();
    EXPECT_EQ(result, "(0,)");
    EXPECT_EQ(second, "(0,)");
    // The first password alone still holds the switch for most of 1.5 s, and
    // two more follow: the second call waits for all of them.
    EXPECT_GE(secondDone - sent, std::chrono::milliseconds(2500));
    // Each time is taken in its own thread after its reply has come in, so the scheduler may let
    // the second caller read the clock first. The 500 ms allow for that without accepting an
    // answer from the middle of the switch.
    EXPECT_LE(switchDone - sent, secondDone - sent + std::chrono::milliseconds(500));
    EXPECT_EQ(readFile("/etc/security.conf"), "mode=strict");
    // Three prompts give three lines, one per account, in the order the accounts are set.
    // Comparing the whole record also catches a repeated or additional entry.
    EXPECT_EQ(readFile("/var/log/velmo/stubs.chpasswd.stdin"),
              "root:Bus-Level-Pw\nsecadm:Bus-Level-Pw\nauditadm:Bus-Level-Pw\n");
    // The logs are read from their start and not from a mark, so the password must not occur
    // anywhere in them.
    EXPECT_EQ(readFile(kDaemonLog).find("Bus-Level-Pw"), std::string::npos);
    EXPECT_EQ(readFile("/var/log/velmo/stubs.log").find("Bus-Level-Pw"), std::string::npos);
    const std::vector<std::string> shown = texts(tool);
    // The switch reports its success to the tool last, after all its other texts.
    EXPECT_EQ(shown.back(), "('OK\\n',)");
    for (const std::string &t : shown)
        EXPECT_EQ(t.find("Bus-Level-Pw"), std::string::npos);
}

} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
