// The security status, box, user-id and wallpaper functions against the
// recording bus peer standing in for the daemon (the world runs it with the
// daemon stopped): what each export sends, and how it reads each kind of
// reply. Argument refusals need no bus at all.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <glib.h>
#include <velmo/velmo_utils.h>

// Tests set this to 1 just before a call that should run out of memory and put it back to 0
// straight after. It is a global, so a value left at 1 would carry over into later calls and
// tests. The checks made while it is set are EXPECTs, which let the test go on to the reset when
// they fail.
extern "C" int velmo_test_fail_calloc;

#include "daemon_peer.h"
#include "libutils_test_support.h"

using velmo_test::PeerCall;
using velmo_test::TestPeer;

namespace {

// Deliberately out of order: the "scene" row expects [3, 1, 2] back, so a call that sorted the
// list would be noticed. It sits at namespace scope so that lambdas without captures can use it,
// and the count of 3 is passed by hand in that row.
const int kSubModules[] = { 3, 1, 2 };

// Every export with a "(i)" reply, with what the daemon must receive.
const std::vector<SentCall> kScalars = {
    { "set module", [] { return velmo_set_security_module_status(1, 0, 4, 1, 2, 0); }, "/status", "setSecurityModuleStatus", "iiiiii", "(1, 0, 4, 1, 2, 0)" },
    { "module reboot", [] { return velmo_check_set_security_module_status_need_reboot(0, 1); }, "/status", "checkSetSecurityModuleStatusNeedReboot", "ii", "(0, 1)" },
    { "module permission", [] { return velmo_check_permission_for_set_security_module_status(2, 0); }, "/status", "checkPermissionForSetSecurityModuleStatus", "ii", "(2, 0)" },
    { "level gate set", [] { return velmo_set_security_level_for_level_gate(3, 1, 0); }, "/status", "setSecurityLevelForLevelgate", "iii", "(3, 1, 0)" },
    { "level reboot", [] { return velmo_check_set_security_level_need_reboot(2); }, "/status", "checkSetSecurityLevelNeedReboot", "i", "(2,)" },
    { "level permission", [] { return velmo_check_permission_for_set_security_level(1); }, "/status", "checkPermissionForSetSecurityLevel", "i", "(1,)" },
    { "level qor", [] { return velmo_set_security_level_for_qor_defender(2, 1); }, "/status", "setSecurityLevelForQorDefender", "ii", "(2, 1)" },
    { "sm", [] { return velmo_get_sm_status(); }, "/status", "getSmStatus", "", "()" },
    { "module get", [] { return velmo_get_security_module_status(7); }, "/status", "getSecurityModuleStatus", "i", "(7,)" },
    { "velmo", [] { return velmo_get_velmo_status(); }, "/status", "getVelmoStatus", "", "()" },
    { "velmo config", [] { return velmo_get_velmo_config_status(); }, "/status", "getVelmoConfigStatus", "", "()" },
    { "level", [] { return velmo_get_security_level(); }, "/status", "getSecurityLevel", "", "()" },
    { "level config", [] { return velmo_get_config_security_level(); }, "/status", "getConfigSecurityLevel", "", "()" },
    { "sub set 14/2", [] { return velmo_set_sub_module_status(14, 2, 1); }, "/status", "setSubModuleStatus", "iii", "(14, 2, 1)" },
    { "sub get unchecked", [] { return velmo_get_sub_module_status(99); }, "/status", "getSubModuleStatus", "i", "(99,)" },
    { "sub config", [] { return velmo_get_sub_module_config_status(4); }, "/status", "getSubModuleConfigStatus", "i", "(4,)" },
    { "selinux", [] { return velmo_set_selinux_policy("mls"); }, "/status", "setSelinuxPolicy", "s", "('mls',)" },
    { "scene", [] { return velmo_scene_switch(kSubModules, 3, 2, 9); }, "/status", "sceneSwitch", "aiii", "([3, 1, 2], 2, 9)" },
    { "container get", [] { return velmo_get_container_velmo_status("c1"); }, "/status", "getContainerVelmoStatus", "s", "('c1',)" },
    { "container set 4", [] { return velmo_set_container_velmo_status("c1", 4); }, "/status", "setContainerVelmoStatus", "si", "('c1', 4)" },
    { "container sub get", [] { return velmo_get_container_sub_module_status("c1", 6); }, "/status", "getContainerSubModuleStatus", "si", "('c1', 6)" },
    { "container sub set", [] { return velmo_set_container_sub_module_status("c1", 6, 1); }, "/status", "setContainerSubModuleStatus", "sii", "('c1', 6, 1)" },
    { "box add user", [] { return velmo_box_add_user_protect("u"); }, "/box", "addUserProtect", "s", "('u',)" },
    { "box remove user", [] { return velmo_box_remove_user_protect("u"); }, "/box", "removeUserProtect", "s", "('u',)" },
    { "box remove all users", [] { return velmo_box_remove_all_user_protect(); }, "/box", "removeAllUserProtect", "", "()" },
    { "box remove box", [] { return velmo_box_remove_box("u", "b"); }, "/box", "removeBox", "ss", "('u', 'b')" },
    { "box remove boxes of user", [] { return velmo_box_remove_all_box_for_user("u"); }, "/box", "removeAllBoxForUser", "s", "('u',)" },
    { "box remove all boxes", [] { return velmo_box_remove_all_box(); }, "/box", "removeAllBox", "", "()" },
    { "box remove policy of user", [] { return velmo_box_remove_all_policy_for_user("u"); }, "/box", "removeAllPolicyForUser", "s", "('u',)" },
    { "box remove all policy", [] { return velmo_box_remove_all_policy(); }, "/box", "removeAllPolicy", "", "()" },
    { "box set attr", [] { return velmo_box_set_attr("u", "b", 1); }, "/box", "setAttr", "ssi", "('u', 'b', 1)" },
    { "box check", [] { return velmo_box_check_user_protected("u"); }, "/box", "checkUserProtected", "s", "('u',)" },
    { "wallpaper set", [] { return velmo_wallpaper_global_set("/w.png"); }, "/wallpaper", "globalSet", "s", "('/w.png',)" },
    { "wallpaper unset", [] { return velmo_wallpaper_global_unset(); }, "/wallpaper", "globalUnset", "", "()" },
};

// Made-up, non-null addresses placed in an output before a call. Afterwards the address itself
// means the call left the output alone, while null means the call cleared it; starting from null
// could not tell the two apart. They must never be dereferenced or freed.
velmo_userid_data *const kUntouchedRecords = reinterpret_cast<velmo_userid_data *>(0x1234);
char **const kUntouchedStrings = reinterpret_cast<char **>(0x1234);
char *const kUntouchedText = reinterpret_cast<char *>(0x1234);

// Adds nothing to the base; it gives these tests a suite name of their own while they share its
// set-up.
class StatusFamiliesPeer : public DaemonPeerSuite
{
};

} // namespace

// Each row pairs a call with the object path, method, signature and printed arguments expected
// from it. One-element tuples print with a trailing comma, as in "(7,)". The "scene" row passes a
// count of 3 that never appears as an argument, because the array carries its own length. The
// getter row with 99 shows that reading a sub-module has no range check, whereas setting number 15
// is refused further down.
TEST_F(StatusFamiliesPeer, EveryScalarSendsItsMethodAndArgumentsAndReturnsTheCode)
{
    expectEverySent(kScalars);
}

// The text output is written only on success: a zero code yields a string the caller must free,
// and a negative code is returned as it is with the pointer left alone.
TEST_F(StatusFamiliesPeer, LevelTextIsAHeapCopyReturnedWithZero)
{
    // The doubled backslash leaves \n for the parser of the reply text, which turns it into the
    // real newline compared below.
    answer("(5, 'Level: 2\\nvelmo: enforcing')");
    char *text = kUntouchedText;
    EXPECT_EQ(velmo_get_security_level_for_level_gate(&text), 0);
    // Two spaces stand before "()" because the signature between them is empty.
    EXPECT_EQ(onlyCallText(), "/status com.tarun.velmo.status getSecurityLevelForLevelgate  ()");
    // Has to be an ASSERT: going on with the marker address would read and then free memory that
    // is not there.
    ASSERT_NE(text, kUntouchedText);
    // The reply is gone; the copy is the caller's.
    EXPECT_STREQ(text, "Level: 2\nvelmo: enforcing");
    free(text);

    answer("(-800, 'ignored')");
    // The marker goes back in because text still holds the address just freed, and the check below
    // needs a known value.
    text = kUntouchedText;
    EXPECT_EQ(velmo_get_security_level_for_level_gate(&text), -800);
    EXPECT_EQ(text, kUntouchedText);
}

// Code and attribute are independent here. The reply (-4, 1) returns -4 and still stores 1, so a
// caller cannot take a changed attribute as a sign of success.
TEST_F(StatusFamiliesPeer, BoxAttributeIsStoredWheneverTheDaemonAnswered)
{
    struct Case {
        const char *reply;
        int result, attr;
    };
    for (const Case &c : { Case{ "(0, 1)", 0, 1 }, Case{ "(2, 0)", 2, 0 }, Case{ "(-4, 1)", -4, 1 } }) {
        answer(c.reply);
        // 77 differs from both attribute values in the replies, so a missing store shows up even
        // where 0 is expected.
        int attr = 77;
        EXPECT_EQ(velmo_box_get_attr("u", "b", &attr), c.result) << c.reply;
        EXPECT_EQ(attr, c.attr) << c.reply;
        EXPECT_EQ(onlyCallText(), "/box com.tarun.velmo.box getAttr ss ('u', 'b')");
    }
}

TEST_F(StatusFamiliesPeer, UserOfAFile)
{
    answer("(0, 'none')");
    char *user = kUntouchedText;
    EXPECT_EQ(velmo_userid_get_user_from_policy_by_file("/etc/x", &user), 0);
    EXPECT_EQ(onlyCallText(), "/userid com.tarun.velmo.userid getUserFromPolicyByFile s ('/etc/x',)");
    ASSERT_NE(user, kUntouchedText);
    ASSERT_NE(user, nullptr);
    EXPECT_STREQ(user, "none");
    free(user);

    // With a negative code the name in the reply is dropped and the output becomes null, unlike
    // the level text, which keeps its old value. The relative path also gets as far as the
    // daemon's answer: a refusal of the argument would have returned -801 instead of -101.
    answer("(-101, 'secadm')");
    user = kUntouchedText;
    EXPECT_EQ(velmo_userid_get_user_from_policy_by_file("rel", &user), -101);
    EXPECT_EQ(user, nullptr);
}

TEST_F(StatusFamiliesPeer, RecordListsOfDirectoriesAndPackages)
{
    using Get = int (*)(const char *, velmo_userid_data **);
    // Both lookups share one signature and one set of rules, so the body runs once for each and
    // only the method name differs.
    struct Family {
        Get get;
        const char *method;
    };
    for (const Family &f : { Family{ velmo_userid_get_user_from_policy_by_dir, "getUserFromPolicyByDir" },
                             Family{ velmo_userid_get_user_from_policy_by_pkg, "getUserFromPolicyByPkg" } }) {
        answer("(3, [('/d/a', 'root'), ('/d/b', 'secadm'), ('/d/c', 'auditadm')])");
        velmo_userid_data *records = kUntouchedRecords;
        // The return value doubles as the record count, so the loop below may index records 0 to 2
        // only once this has held.
        ASSERT_EQ(f.get("/d", &records), 3) << f.method;
        EXPECT_EQ(onlyCallText(), std::string("/userid com.tarun.velmo.userid ") + f.method + " s ('/d',)");
        const char *expected[][2] = { { "/d/a", "root" }, { "/d/b", "secadm" }, { "/d/c", "auditadm" } };
        for (int i = 0; i < 3; i++) {
            EXPECT_STREQ(records[i].path, expected[i][0]);
            EXPECT_STREQ(records[i].user, expected[i][1]);
        }
        // The count must accompany the array, since the array does not record its own length. A
        // count of 0 would release nothing, as the UseridFree test shows.
        velmo_userid_free_data_array(records, 3);

        // Empty list, a negative code, and no array to be had: output cleared.
        for (const char *reply : { "(0, @a(ss) [])", "(-104, [('/x', 'root')])" }) {
            // The empty list is written with its type, @a(ss), because the text form gives no
            // element from which to infer one.
            answer(reply);
            records = kUntouchedRecords;
            // The character after the bracket tells the replies apart: '0' in "(0, ..." expects 0,
            // and '-' in "(-104, ..." expects -104.
            EXPECT_EQ(f.get("/d", &records), reply[1] == '0' ? 0 : -104) << reply;
            EXPECT_EQ(records, nullptr) << reply;
        }
        answer("(1, [('/x', 'root')])");
        records = kUntouchedRecords;
        // Emptied here so that the single line counted below can only come from the failed
        // allocation.
        log.clear();
        velmo_test_fail_calloc = 1;
        EXPECT_EQ(f.get("/d", &records), -803);
        velmo_test_fail_calloc = 0;
        EXPECT_EQ(records, nullptr);
        EXPECT_EQ(log.lines().size(), 1u);
    }
}

// Here the caller releases each string and then the array with plain free, whereas record lists go
// back through velmo_userid_free_data_array.
TEST_F(StatusFamiliesPeer, PathsOfAnAdministrator)
{
    answer("(2, ['/a', '/b'])");
    char **paths = kUntouchedStrings;
    ASSERT_EQ(velmo_userid_get_policy_by_user(1, &paths), 2);
    EXPECT_EQ(onlyCallText(), "/userid com.tarun.velmo.userid getPolicyByUser i (1,)");
    EXPECT_STREQ(paths[0], "/a");
    EXPECT_STREQ(paths[1], "/b");
    free(paths[0]);
    free(paths[1]);
    free(paths);

    // Not cleared first: the caller's pointer stays unless paths come back.
    for (const char *reply : { "(0, @as [])", "(-4, ['/a'])" }) {
        answer(reply);
        paths = kUntouchedStrings;
        EXPECT_EQ(velmo_userid_get_policy_by_user(0, &paths), reply[1] == '0' ? 0 : -4) << reply;
        EXPECT_EQ(paths, kUntouchedStrings) << reply;
    }
    // paths still holds the marker from the last pass of the loop, so it needs no reset. A failed
    // allocation leaves it alone too, while the record lists above come back null in the same
    // situation.
    answer("(2, ['/a', '/b'])");
    log.clear();
    velmo_test_fail_calloc = 1;
    // 2 is the highest user type accepted; 3 and -1 are among the refusals below.
    EXPECT_EQ(velmo_userid_get_policy_by_user(2, &paths), -803);
    velmo_test_fail_calloc = 0;
    EXPECT_EQ(paths, kUntouchedStrings);
    EXPECT_EQ(log.lines(), std::vector<std::string>{ "E 20 [userid] velmo_userid_get_policy_by_user: calloc memory error" });
}

// A refused argument gives -801 and exactly one log line naming the function and the arguments at
// fault, and nothing reaches the bus.
TEST_F(StatusFamiliesPeer, ArgumentRefusalsSendNothing)
{
    struct Refused {
        const char *tag;
        const char *func;
        const char *names;
        // A std::function rather than a plain function pointer, because some of the lambdas
        // capture the output variables below.
        std::function<int()> call;
    };
    // These are captured by reference, so they must stay alive until the loop over the cases has
    // finished.
    int attr = 0;
    char *text = nullptr;
    char **paths = nullptr;
    velmo_userid_data *records = nullptr;
    // Many rows sit just outside the accepted range. Sub-module 14 with status 2 is sent in the
    // table above, while 15 or status 3 is refused here; a container status of 4 is sent and 5 is
    // refused. The id "\xff" is not valid UTF-8, which a D-Bus string must be, so it is refused
    // just as a null id is.
    const std::vector<Refused> cases = {
        { "status", "velmo_set_sub_module_status", "sub_modules or sub_module_status", [] { return velmo_set_sub_module_status(15, 1, 0); } },
        { "status", "velmo_set_sub_module_status", "sub_modules or sub_module_status", [] { return velmo_set_sub_module_status(-1, 1, 0); } },
        { "status", "velmo_set_sub_module_status", "sub_modules or sub_module_status", [] { return velmo_set_sub_module_status(4, 3, 0); } },
        { "status", "velmo_scene_switch", "sub_modules or count or sub_module_status", [] { return velmo_scene_switch(kSubModules, 0, 1, 1); } },
        { "status", "velmo_scene_switch", "sub_modules or count or sub_module_status", [] { return velmo_scene_switch(nullptr, 2, 1, 1); } },
        { "status", "velmo_scene_switch", "sub_modules or count or sub_module_status", [] { return velmo_scene_switch(kSubModules, 1, 3, 1); } },
        { "status", "velmo_set_container_velmo_status", "status", [] { return velmo_set_container_velmo_status("c", 5); } },
        { "status", "velmo_set_container_velmo_status", "container_id", [] { return velmo_set_container_velmo_status(nullptr, 1); } },
        { "status", "velmo_set_container_sub_module_status", "status", [] { return velmo_set_container_sub_module_status("c", 1, 2); } },
        { "status", "velmo_set_container_sub_module_status", "container_id", [] { return velmo_set_container_sub_module_status(nullptr, 1, 1); } },
        { "status", "velmo_get_container_velmo_status", "container_id", [] { return velmo_get_container_velmo_status(nullptr); } },
        { "status", "velmo_get_container_sub_module_status", "container_id", [] { return velmo_get_container_sub_module_status("\xff", 1); } },
        { "status", "velmo_set_selinux_policy", "policy_name", [] { return velmo_set_selinux_policy(nullptr); } },
        { "status", "velmo_get_security_level_for_level_gate", "level_str", [] { return velmo_get_security_level_for_level_gate(nullptr); } },
        { "box", "velmo_box_set_attr", "user box_name or attr", [] { return velmo_box_set_attr("u", "b", 2); } },
        { "box", "velmo_box_set_attr", "user box_name or attr", [] { return velmo_box_set_attr("u", "b", -1); } },
        { "box", "velmo_box_set_attr", "user box_name or attr", [] { return velmo_box_set_attr("u", nullptr, 1); } },
        { "box", "velmo_box_get_attr", "user or box_name", [&attr] { return velmo_box_get_attr(nullptr, "b", &attr); } },
        { "box", "velmo_box_get_attr", "attr", [] { return velmo_box_get_attr("u", "b", nullptr); } },
        { "box", "velmo_box_add_user_protect", "user", [] { return velmo_box_add_user_protect(nullptr); } },
        { "box", "velmo_box_remove_user_protect", "user", [] { return velmo_box_remove_user_protect(nullptr); } },
        { "box", "velmo_box_remove_box", "user or box_name", [] { return velmo_box_remove_box("u", nullptr); } },
        { "box", "velmo_box_remove_all_box_for_user", "user", [] { return velmo_box_remove_all_box_for_user(nullptr); } },
        { "box", "velmo_box_remove_all_policy_for_user", "user", [] { return velmo_box_remove_all_policy_for_user(nullptr); } },
        { "box", "velmo_box_check_user_protected", "user", [] { return velmo_box_check_user_protected(nullptr); } },
        { "userid", "velmo_userid_get_user_from_policy_by_file", "file or user", [&text] { return velmo_userid_get_user_from_policy_by_file(nullptr, &text); } },
        { "userid", "velmo_userid_get_user_from_policy_by_file", "file or user", [] { return velmo_userid_get_user_from_policy_by_file("/f", nullptr); } },
        { "userid", "velmo_userid_get_user_from_policy_by_dir", "dir or userid_datas", [&records] { return velmo_userid_get_user_from_policy_by_dir(nullptr, &records); } },
        { "userid", "velmo_userid_get_user_from_policy_by_pkg", "pkg or userid_datas", [] { return velmo_userid_get_user_from_policy_by_pkg("p", nullptr); } },
        { "userid", "velmo_userid_get_policy_by_user", "user_type or paths", [&paths] { return velmo_userid_get_policy_by_user(3, &paths); } },
        { "userid", "velmo_userid_get_policy_by_user", "user_type or paths", [&paths] { return velmo_userid_get_policy_by_user(-1, &paths); } },
        { "userid", "velmo_userid_get_policy_by_user", "user_type or paths", [] { return velmo_userid_get_policy_by_user(0, nullptr); } },
        { "userid", "velmo_userid_parse_dbus_result_to_arr", "reply or userid_datas", [&records] { return velmo_userid_parse_dbus_result_to_arr(nullptr, &records); } },
        { "wallpaper", "velmo_wallpaper_global_set", "path", [] { return velmo_wallpaper_global_set(nullptr); } },
    };
    for (const Refused &r : cases) {
        // Cleared on every pass, so the comparison with a one-element list also catches a second
        // line logged by the same call.
        log.clear();
        EXPECT_EQ(r.call(), -801) << r.func << " " << r.names;
        EXPECT_EQ(log.lines(), std::vector<std::string>{ refusalLine(r.tag, r.func, r.names) }) << r.func;
    }
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(paths, nullptr);
    EXPECT_EQ(records, nullptr);
    // Checked once after the loop, this covers all the cases together.
    EXPECT_TRUE(daemonCalls(*peer).empty());
}

// Every call returns -600 when nobody answers, but the outputs differ. The owner of a file and the
// record list become null, while the attribute, the paths and the level text keep what the caller
// had. A caller that frees its output after a failure therefore has to set it to null beforehand.
TEST_F(StatusFamiliesPeer, WithoutAnAnswerOutputsStayAsTheRulesSay)
{
    peer->stop();
    int attr = 77;
    EXPECT_EQ(velmo_box_get_attr("u", "b", &attr), -600);
    EXPECT_EQ(attr, 77);
    char *user = kUntouchedText;
    EXPECT_EQ(velmo_userid_get_user_from_policy_by_file("/f", &user), -600);
    EXPECT_EQ(user, nullptr);
    velmo_userid_data *records = kUntouchedRecords;
    EXPECT_EQ(velmo_userid_get_user_from_policy_by_dir("/d", &records), -600);
    EXPECT_EQ(records, nullptr);
    char **paths = kUntouchedStrings;
    EXPECT_EQ(velmo_userid_get_policy_by_user(0, &paths), -600);
    EXPECT_EQ(paths, kUntouchedStrings);
    char *text = kUntouchedText;
    EXPECT_EQ(velmo_get_security_level_for_level_gate(&text), -600);
    EXPECT_EQ(text, kUntouchedText);
    EXPECT_EQ(velmo_get_sub_module_status(4), -600);
    // Leaves the peer running, as it was on entry. Only EXPECTs come before this line, so a failed
    // check cannot skip the restart.
    ASSERT_TRUE(peer->start());
}

// Needs no bus, since the replies are built by hand and given straight to the parser. The parser
// consumes the reply whether it succeeds, meets a negative code, refuses the type or runs out of
// memory, so the caller must not unref it afterwards.
TEST(UseridParser, TakesTheReplyOverOnEveryPath)
{
    // A floating reply, as a caller builds it, and one the caller holds.
    velmo_userid_data *records = kUntouchedRecords;
    EXPECT_EQ(velmo_userid_parse_dbus_result_to_arr(g_variant_new_parsed("(2, [('/a', 'root'), ('/b', 'secadm')])"), &records), 2);
    ASSERT_NE(records, kUntouchedRecords);
    EXPECT_STREQ(records[1].path, "/b");
    EXPECT_STREQ(records[1].user, "secadm");
    velmo_userid_free_data_array(records, 2);

    records = kUntouchedRecords;
    // Sinking turns the floating reference into a full one owned by this test. The call below
    // takes that reference over, which is why no unref of held follows.
    GVariant *held = g_variant_ref_sink(g_variant_new_parsed("(-202, @a(ss) [])"));
    EXPECT_EQ(velmo_userid_parse_dbus_result_to_arr(held, &records), -202);
    // The parser leaves the output alone on a negative code, unlike the directory and package
    // lookups, which hand back null.
    EXPECT_EQ(records, kUntouchedRecords);

    LogCapture log;
    // Another type is refused, and released too.
    EXPECT_EQ(velmo_userid_parse_dbus_result_to_arr(g_variant_new_parsed("(1, ['/a'])"), &records), -801);
    velmo_test_fail_calloc = 1;
    EXPECT_EQ(velmo_userid_parse_dbus_result_to_arr(g_variant_new_parsed("(1, [('/a', 'root')])"), &records), -803);
    velmo_test_fail_calloc = 0;
    EXPECT_EQ(records, kUntouchedRecords);
    // The log is not cleared between the last two calls, so their lines must appear in call order:
    // first the refusal of the wrong type, then the allocation failure.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               refusalLine("userid", "velmo_userid_parse_dbus_result_to_arr", "reply or userid_datas"),
                               "E 20 [userid] velmo_userid_parse_dbus_result_to_arr: calloc memory error" }));
}

TEST(UseridFree, NothingIsReleasedWithoutAnArrayOrACount)
{
    LogCapture log;
    // With a count of 0 the array stays the caller's (the leak checker of the
    // sanitizer build would see it released twice otherwise).
    velmo_userid_data *kept = static_cast<velmo_userid_data *>(calloc(1, sizeof(velmo_userid_data)));
    velmo_userid_free_data_array(kept, 0);
    free(kept);
    // The other half of the condition: a usable count with no array.
    velmo_userid_free_data_array(nullptr, 2);
    const std::string line = refusalLine("userid", "velmo_userid_free_data_array", "userid_datas or count");
    // Both refusals give the same text, since the message names the two arguments together and
    // does not say which was wrong.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{ line, line }));
}
