// The security status, box, user-id and wallpaper functions against the real
// daemon in the test world. Suites by how the world runs them:
//   StatusWorld.*   root, daemon running
//   Unprivileged.*  uid 65534 (setpriv), daemon running
//   SecurityFs.*    root; a tmpfs over /sys/kernel/security (the world's own
//                   mount namespace: the host's /sys is never written)
// An export whose method the daemon does not offer yet is left out of the
// bus tests (and named in the output); it joins as soon as the method exists.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <velmo/velmo_utils.h>

#include "ServiceWorld.h"
#include "libutils_test_support.h"
#include "FixturePackage.h"

namespace sw = service_world;

namespace {

// Drives the library through one table of calls, exports(), and then checks chosen results in
// detail. offered() asks the daemon by introspection what it has, and both table tests pass over
// rows it does not name. Rows with an output argument write to the shared gText, gPaths and
// gRecords, which releaseOutputs() must empty before the next row. The StatusWorld tests depend on
// setUpFixtures() having put the owners, the package and the image in place. SecurityFs leaves the
// bus aside and feeds the two _no_dbus readers with files of its own.
const int kSceneSubModules[] = { 1 };
// This path is pasted unquoted into a shell command with rm -rf, so it must hold no blanks or
// shell characters. Objects at this scope are initialised in the order written, so it must also
// stay above the strings built from it.
const std::string kFix = "/tmp/velmo-lib-status";
const std::string kOwnedByRoot = kFix + "/tree/root-file";
// Ownership here is an entry in the administrators' list, not the owner on disk: this file is
// written in the same way as kOwnedByRoot, and only its number in setUpFixtures() makes it
// secadm's.
const std::string kOwnedBySecadm = kFix + "/tree/secadm-file";
const std::string kFree = kFix + "/free";
const std::string kImage = kFix + "/pic.png";
const std::string kPkg = "velmo-userid-fixture";
// Listed under number 1 too, so it is both the one record of the package query and the second path
// of the query by user 1.
const std::string kPkgFile = "/opt/velmo-userid-fixture/owned.conf";

// iface and method together form the key that is looked up in offered(), so they must be spelt as
// the daemon spells them. A misspelt row does not fail; it is skipped as not offered.
struct Export {
    const char *iface;  // the interface's word
    const char *method;
    // The Unprivileged test calls only the 'C' rows and expects -500 from each. It never calls
    // releaseOutputs(), so a 'C' row must not fill one of the output globals.
    char kind;          // 'C' changes, 'R' reads
    // The result also goes to releaseOutputs() as the element count, so a call that fills gPaths
    // or gRecords must return the number of elements.
    std::function<int()> call;
};

// The rows' lambdas capture nothing, so their results land in these three globals. Null means
// there is nothing to free.
char *gText = nullptr;
char **gPaths = nullptr;
velmo_userid_data *gRecords = nullptr;

// Frees what the last row left behind and resets the pointers, so a second call frees nothing
// twice. n is that row's return code and counts only for the two arrays: with 2, gPaths[0] and
// gPaths[1] go and then the array, while with 0 or an error code the loop does nothing.
void releaseOutputs(int n)
{
    free(gText);
    gText = nullptr;
    if (gPaths) {
        for (int i = 0; i < n; i++)
            free(gPaths[i]);
        // The strings are separate allocations and must go before the array that holds their
        // addresses.
        free(gPaths);
        gPaths = nullptr;
    }
    if (gRecords) {
        // The library's own function takes the records back and needs the count, since a bare
        // pointer carries no length.
        velmo_userid_free_data_array(gRecords, static_cast<size_t>(n));
        gRecords = nullptr;
    }
}

// Every export once, with arguments the daemon answers at once: no reboot, no
// switch of the level or of Velmo, sub-module 4 (the three-administrator mode,
// which would shut root out) left alone.
const std::vector<Export> &exports()
{
    // Static, so that a lambda can use it without a capture and it still exists when a row is
    // called after this function has returned.
    static int attr = 0;
    // Built at the first call and shared from then on. Rows run from top to bottom, so globalSet
    // is undone by globalUnset and addUserProtect by removeUserProtect; keep each pair in that
    // order, or the change outlives the table run.
    static const std::vector<Export> all = {
        { "status", "setSecurityModuleStatus", 'C', [] { return velmo_set_security_module_status(99, 0, 0, 0, 2, 0); } },
        { "status", "checkSetSecurityModuleStatusNeedReboot", 'R', [] { return velmo_check_set_security_module_status_need_reboot(3, 1); } },
        { "status", "checkPermissionForSetSecurityModuleStatus", 'C', [] { return velmo_check_permission_for_set_security_module_status(3, 1); } },
        { "status", "setSecurityLevelForLevelgate", 'C', [] { return velmo_set_security_level_for_level_gate(9, 0, 0); } },
        { "status", "checkSetSecurityLevelNeedReboot", 'R', [] { return velmo_check_set_security_level_need_reboot(1); } },
        { "status", "checkPermissionForSetSecurityLevel", 'C', [] { return velmo_check_permission_for_set_security_level(1); } },
        { "status", "setSecurityLevelForQorDefender", 'C', [] { return velmo_set_security_level_for_qor_defender(9, 0); } },
        { "status", "getSmStatus", 'R', [] { return velmo_get_sm_status(); } },
        { "status", "getSecurityModuleStatus", 'R', [] { return velmo_get_security_module_status(0); } },
        { "status", "getVelmoStatus", 'R', [] { return velmo_get_velmo_status(); } },
        { "status", "getVelmoConfigStatus", 'R', [] { return velmo_get_velmo_config_status(); } },
        { "status", "getSecurityLevel", 'R', [] { return velmo_get_security_level(); } },
        { "status", "getConfigSecurityLevel", 'R', [] { return velmo_get_config_security_level(); } },
        { "status", "getSecurityLevelForLevelgate", 'R', [] { return velmo_get_security_level_for_level_gate(&gText); } },
        { "status", "setSubModuleStatus", 'C', [] { return velmo_set_sub_module_status(1, 0, 0); } },
        { "status", "getSubModuleStatus", 'R', [] { return velmo_get_sub_module_status(1); } },
        { "status", "getSubModuleConfigStatus", 'R', [] { return velmo_get_sub_module_config_status(1); } },
        { "status", "setSelinuxPolicy", 'C', [] { return velmo_set_selinux_policy("velmo-no-policy"); } },
        { "status", "sceneSwitch", 'C', [] { return velmo_scene_switch(kSceneSubModules, 1, 0, 1); } },
        { "status", "getContainerVelmoStatus", 'R', [] { return velmo_get_container_velmo_status("velmo-test-container"); } },
        { "status", "setContainerVelmoStatus", 'C', [] { return velmo_set_container_velmo_status("velmo-test-container", 0); } },
        { "status", "getContainerSubModuleStatus", 'R', [] { return velmo_get_container_sub_module_status("velmo-test-container", 1); } },
        { "status", "setContainerSubModuleStatus", 'C', [] { return velmo_set_container_sub_module_status("velmo-test-container", 1, 0); } },
        { "box", "addUserProtect", 'C', [] { return velmo_box_add_user_protect("velmo-lib-user"); } },
        { "box", "removeUserProtect", 'C', [] { return velmo_box_remove_user_protect("velmo-lib-user"); } },
        { "box", "removeAllUserProtect", 'R', [] { return velmo_box_remove_all_user_protect(); } },
        { "box", "removeBox", 'C', [] { return velmo_box_remove_box("velmo-lib-user", "none"); } },
        { "box", "removeAllBoxForUser", 'R', [] { return velmo_box_remove_all_box_for_user("velmo-lib-user"); } },
        { "box", "removeAllBox", 'R', [] { return velmo_box_remove_all_box(); } },
        { "box", "removeAllPolicyForUser", 'R', [] { return velmo_box_remove_all_policy_for_user("velmo-lib-user"); } },
        { "box", "removeAllPolicy", 'R', [] { return velmo_box_remove_all_policy(); } },
        { "box", "setAttr", 'C', [] { return velmo_box_set_attr("velmo-lib-user", "every", 0); } },
        { "box", "getAttr", 'R', [] { return velmo_box_get_attr("velmo-lib-user", "every", &attr); } },
        { "box", "checkUserProtected", 'R', [] { return velmo_box_check_user_protected("velmo-lib-user"); } },
        { "userid", "getUserFromPolicyByFile", 'R', [] { return velmo_userid_get_user_from_policy_by_file(kFree.c_str(), &gText); } },
        { "userid", "getUserFromPolicyByDir", 'R', [] { return velmo_userid_get_user_from_policy_by_dir(kFix.c_str(), &gRecords); } },
        { "userid", "getUserFromPolicyByPkg", 'R', [] { return velmo_userid_get_user_from_policy_by_pkg(kPkg.c_str(), &gRecords); } },
        { "userid", "getPolicyByUser", 'R', [] { return velmo_userid_get_policy_by_user(0, &gPaths); } },
        { "wallpaper", "globalSet", 'C', [] { return velmo_wallpaper_global_set(kImage.c_str()); } },
        { "wallpaper", "globalUnset", 'C', [] { return velmo_wallpaper_global_unset(); } },
    };
    return all;
}

// The methods the daemon offers now, as "word method".
std::set<std::string> offered()
{
    std::set<std::string> out;
    for (const char *word : { "status", "box", "userid", "wallpaper" }) {
        // Only the text before the first blank is kept, so whatever follows the method's name is
        // dropped. Without a blank, find() gives npos and substr() keeps the whole string.
        for (const std::string &m : sw::introspectMethods(std::string("/") + word,
                                                          std::string("com.tarun.velmo.") + word))
            out.insert(std::string(word) + " " + m.substr(0, m.find(' ')));
    }
    return out;
}

// Files, the administrators' lists, the fixture package and the dconf stub.
void setUpFixtures()
{
    // An ASSERT macro returns from the function it stands in, so this one must stay void, and a
    // failure here leaves the later fixtures unmade.
    ASSERT_EQ(sw::sh("rm -rf " + kFix + " && mkdir -p " + kFix + "/tree && chmod 0755 " + kFix).status, 0);
    for (const std::string &f : { kOwnedByRoot, kOwnedBySecadm, kFree })
        sw::writeFile(f, "data\n");
    sw::writeFile(kImage, sw::tinyPng());
    // The owner tests read number 0 back as "root" and 1 as "secadm". kFree exists on disk but
    // gets no entry, so that a lookup can find a file nobody owns.
    scene_standin::setAdmctlUserPolicy({ { 0, kOwnedByRoot }, { 1, kOwnedBySecadm }, { 1, kPkgFile } });
    ASSERT_EQ(velmo_test::installFixturePackage(kPkg, USERID_FIXTURE_SPEC, "/tmp/velmo-lib-rpm"), "");
    // "dconf update" compiles the system database.
    sw::writeFile("/etc/velmo-world/stub.d/dconf", "#!/bin/sh\n[ \"$1\" = update ] && : > /etc/dconf/db/local\nexit 0\n",
                  0755);
}

} // namespace

// The tests share one daemon and one set of fixtures, so a test that changes something has to put
// it back or work under names of its own.
class StatusWorld : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // This runs before SetUp() can skip a test, so it needs its own check. Without it, a run
        // outside the world would write below /etc and install a package on the host.
        if (sw::inWorld())
            setUpFixtures();
    }
    void SetUp() override
    {
        if (!sw::inWorld())
            GTEST_SKIP() << "runs only inside the test world";
        // SubModuleSetAndReadBack ends with a fault still set for every object. Clearing faults
        // here, and not at the end of a test, also covers a test that stopped early at an ASSERT.
        scene_standin::clearFaults();
    }
};

// Accepts every code but two, so a refusal that the daemon itself decided on passes. What is
// tested is that the call and its reply fit together.
TEST_F(StatusWorld, EveryOfferedMethodAnswersWithADaemonCode)
{
    const std::set<std::string> methods = offered();
    // With an empty set the loop would skip every row and the test would pass without a single
    // call.
    ASSERT_FALSE(methods.empty());
    for (const Export &e : exports()) {
        if (!methods.count(std::string(e.iface) + " " + e.method)) {
            std::cout << "not offered yet: " << e.iface << " " << e.method << "\n";
            continue;
        }
        // -600 would be a call the daemon could not take: a signature of
        // another shape, or a reply of another type.
        const int rc = e.call();
        EXPECT_NE(rc, -600) << e.method;
        EXPECT_NE(rc, -801) << e.method << ": the library refused its own arguments";
        // Several rows share gText and gRecords, so without this the next one would overwrite a
        // pointer that is still owned.
        releaseOutputs(rc);
    }
}

TEST_F(StatusWorld, SubModuleSetAndReadBack)
{
    // Sub-module 1 is expected to follow its setting only from this state, so another one ends the
    // test at once.
    ASSERT_EQ(velmo_get_velmo_status(), 2);
    // The order matters: 1 first shows a real change, and 0 last leaves the sub-module switched
    // off for the tests that follow.
    for (int status : { 1, 0 }) {
        // Any code from 0 up counts as success; the two values read back are the real check.
        EXPECT_GE(velmo_set_sub_module_status(1, status, 0), 0);
        EXPECT_EQ(velmo_get_sub_module_status(1), status);
        EXPECT_EQ(velmo_get_sub_module_config_status(1), status);
    }
    // The plug-in cannot read the state: the daemon's -800.
    scene_standin::setFault("*", "noreply");
    EXPECT_EQ(velmo_get_sub_module_status(1), -800);
}

// The text belongs to the caller, who releases it with free(). The result 0 is a success code and
// not a length.
TEST_F(StatusWorld, LevelTextIsTheCallers)
{
    char *text = nullptr;
    ASSERT_EQ(velmo_get_security_level_for_level_gate(&text), 0);
    ASSERT_NE(text, nullptr);
    EXPECT_GT(strlen(text), 0u);
    free(text);
}

// Fixes the codes: 0 for a new attribute, 1 for setting the same value again, 2 for reading one
// that is absent. The user name differs from the one in exports(), so rows that ran earlier cannot
// turn the first 0 into a 1.
TEST_F(StatusWorld, BoxAttributeSetTwiceAndReadWhenAbsent)
{
    EXPECT_EQ(velmo_box_set_attr("velmo-lib-box", "b1", 1), 0);
    EXPECT_EQ(velmo_box_set_attr("velmo-lib-box", "b1", 1), 1);
    // The value -7 is not an expected attribute, so the check after the call shows that the getter
    // really wrote its output.
    int attr = -7;
    EXPECT_EQ(velmo_box_get_attr("velmo-lib-box", "b1", &attr), 0);
    EXPECT_EQ(attr, 1);
    attr = -7;
    EXPECT_EQ(velmo_box_get_attr("velmo-lib-box", "absent", &attr), 2);
    // An absent attribute overwrites the -7 with 0, so only the return code 2 tells it from a
    // stored 0.
    EXPECT_EQ(attr, 0);
    EXPECT_EQ(velmo_box_remove_box("velmo-lib-box", "b1"), 0);

    EXPECT_EQ(velmo_box_add_user_protect("velmo-lib-box"), 0);
    // This call returns the answer itself, 1 or 0, while the two around it return 0 for success.
    EXPECT_EQ(velmo_box_check_user_protected("velmo-lib-box"), 1);
    EXPECT_EQ(velmo_box_remove_user_protect("velmo-lib-box"), 0);
    EXPECT_EQ(velmo_box_check_user_protected("velmo-lib-box"), 0);
}

TEST_F(StatusWorld, OwnersByFileDirectoryAndPackage)
{
    char *user = nullptr;
    EXPECT_EQ(velmo_userid_get_user_from_policy_by_file(kOwnedBySecadm.c_str(), &user), 0);
    EXPECT_STREQ(user, "secadm");
    free(user);
    EXPECT_EQ(velmo_userid_get_user_from_policy_by_file(kFree.c_str(), &user), 0);
    // A file without an entry is no error: the code is 0 and the owner is the string "none", which
    // the caller frees like any other.
    EXPECT_STREQ(user, "none");
    free(user);
    // user still holds the address freed just above, so the null check shows that a refused call
    // resets its output.
    EXPECT_EQ(velmo_userid_get_user_from_policy_by_file("relative", &user), -101);
    EXPECT_EQ(user, nullptr);

    velmo_userid_data *records = nullptr;
    // The directory, package and user queries return the number of elements. ASSERT stops the test
    // before an index goes past a shorter array.
    ASSERT_EQ(velmo_userid_get_user_from_policy_by_dir((kFix + "/tree").c_str(), &records), 2);
    EXPECT_EQ(std::string(records[0].path) + " " + records[0].user, kOwnedByRoot + " root");
    EXPECT_EQ(std::string(records[1].path) + " " + records[1].user, kOwnedBySecadm + " secadm");
    velmo_userid_free_data_array(records, 2);
    records = nullptr;
    ASSERT_EQ(velmo_userid_get_user_from_policy_by_pkg(kPkg.c_str(), &records), 1);
    EXPECT_EQ(std::string(records[0].path) + " " + records[0].user, kPkgFile + " secadm");
    velmo_userid_free_data_array(records, 1);
    // records holds a freed address here as well, and the failing call has to replace it with
    // null.
    EXPECT_EQ(velmo_userid_get_user_from_policy_by_pkg("velmo-no-such-package", &records), -202);
    EXPECT_EQ(records, nullptr);

    char **paths = nullptr;
    // The paths are compared by position, in the order in which setUpFixtures() lists them for
    // number 1.
    ASSERT_EQ(velmo_userid_get_policy_by_user(1, &paths), 2);
    EXPECT_EQ(std::string(paths[0]), kOwnedBySecadm);
    EXPECT_EQ(std::string(paths[1]), kPkgFile);
    free(paths[0]);
    free(paths[1]);
    free(paths);
}

TEST_F(StatusWorld, WallpaperSetAndUnset)
{
    EXPECT_EQ(velmo_wallpaper_global_set(kImage.c_str()), 0);
    EXPECT_TRUE(sw::fs::exists("/etc/dconf/db/local.d/locks/01-lockbgset"));
    // This file exists but holds only the text "data", so -105 shows that the content is examined
    // and not just the presence of a file.
    EXPECT_EQ(velmo_wallpaper_global_set((kFix + "/free").c_str()), -105);
    EXPECT_EQ(velmo_wallpaper_global_unset(), 0);
    EXPECT_FALSE(sw::fs::exists("/etc/dconf/db/local.d/locks/01-lockbgset"));
}

// Stands outside the StatusWorld fixture because that one's suite set-up writes below /etc and
// installs a package, which this uid may not do.
TEST(Unprivileged, EveryChangingMethodIsRefused)
{
    // Run as root, the 'C' rows would be carried out instead of refused, so the uid is tested
    // along with the world.
    if (!sw::inWorld() || geteuid() == 0)
        GTEST_SKIP() << "runs as uid 65534 inside the test world";
    const std::set<std::string> methods = offered();
    ASSERT_FALSE(methods.empty());
    for (const Export &e : exports()) {
        if (e.kind != 'C' || !methods.count(std::string(e.iface) + " " + e.method))
            continue;
        EXPECT_EQ(e.call(), -500) << e.method;
    }
}

class SecurityFs : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!sw::inWorld())
            GTEST_SKIP() << "runs only inside the test world";
        // Each test gets an empty file system. Mode 0755 keeps its root open to uid 65534, which
        // the test takes on near its end.
        ASSERT_EQ(mount("tmpfs", "/sys/kernel/security", "tmpfs", 0, "mode=0755"), 0) << strerror(errno);
    }
    void TearDown() override
    {
        // TearDown() runs even when SetUp() skipped the test, so the check is repeated to leave
        // the host's mount alone.
        if (sw::inWorld())
            umount("/sys/kernel/security");
    }
    LogCapture log;
};

// Gives both readers the same content and compares their results and the complete log. Their
// accepted values differ: 0, 2 and 4 for the first, 0 and 1 for the second. Other text gives -800,
// an empty file -100, and a missing file counts as 0 without a log line.
TEST_F(SecurityFs, StatusFilesAreReadStrictly)
{
    const std::string status = "/sys/kernel/security/nolt/status";
    const std::string admctl = "/sys/kernel/security/nolt/paras/qor_defender_admctl/admctl";
    struct Case {
        const char *content; // nullptr: no file
        int velmo, adm;
        const char *velmoLine, *admLine; // after "E 20 [status] <function>: "
    };
    // Eleven nines do not fit a 32-bit int, so the row catches a conversion that overflows into
    // some other number. The string must outlive cases, which keeps only its c_str() pointer.
    const std::string nines(11, '9');
    // Two rows mark the edge of what passes as a number: " +4" is read as 4, blank and plus sign
    // included, but "2 " is refused for the blank after the digit. The final line feed does not
    // count, as the logged [2] for "2\n" shows.
    const std::vector<Case> cases = {
        { "2\n", 2, -800, nullptr, "sys file 3adm status [2] error" },
        { "4", 4, -800, nullptr, "sys file 3adm status [4] error" },
        { "0", 0, 0, nullptr, nullptr },
        { "1\n", -800, 1, "sys file status [1] error", nullptr },
        { "3", -800, -800, "sys file status [3] error", "sys file 3adm status [3] error" },
        { "2 ", -800, -800, "sys file status [2 ] error", "sys file 3adm status [2 ] error" },
        { " +4\n", 4, -800, nullptr, "sys file 3adm status [ +4] error" },
        { "", -100, -100, "read file [/sys/kernel/security/nolt/status] error: Success",
          "read file [/sys/kernel/security/nolt/paras/qor_defender_admctl/admctl] error: Success" },
        { nines.c_str(), -800, -800, "sys file status [99999999999] error", "sys file 3adm status [99999999999] error" },
        { nullptr, 0, 0, nullptr, nullptr },
    };
    for (const Case &c : cases) {
        // The row without a file writes nothing, so the files of the row before it must be gone.
        sw::sh("rm -rf /sys/kernel/security/nolt");
        if (c.content) {
            sw::writeFile(status, c.content);
            sw::writeFile(admctl, c.content);
        }
        log.clear();
        const std::string what = c.content ? std::string("'") + c.content + "'" : "no file";
        EXPECT_EQ(velmo_get_velmo_status_no_dbus(), c.velmo) << what;
        EXPECT_EQ(velmo_get_3adm_status_no_dbus(), c.adm) << what;
        std::vector<std::string> expected;
        if (c.velmoLine)
            expected.push_back(std::string("E 20 [status] velmo_get_velmo_status_no_dbus: ") + c.velmoLine);
        if (c.admLine)
            expected.push_back(std::string("E 20 [status] velmo_get_3adm_status_no_dbus: ") + c.admLine);
        EXPECT_EQ(log.lines(), expected) << what;
    }

    // A file that cannot be opened: -100 and the system's reason (as a user
    // that may not read it; the log then goes to a file that user may write).
    sw::writeFile(status, "2\n", 0);
    const std::string userLog = kFix + "-open.log";
    sw::writeFile(userLog, "", 0666);
    setenv("VELMO_LOG_FILE", userLog.c_str(), 1);
    // Root is not held back by file modes, so mode 0 takes effect only under another effective
    // uid. The real uid stays 0, which is what allows the way back two lines below.
    ASSERT_EQ(setresuid(-1, 65534, -1), 0);
    const int rc = velmo_get_velmo_status_no_dbus();
    ASSERT_EQ(setresuid(-1, 0, -1), 0);
    // The result is checked only now, with root's rights restored, so that the test never reports
    // or returns while it still runs as uid 65534.
    EXPECT_EQ(rc, -100);
    EXPECT_EQ(sw::readFile(userLog), "E 20 [status] velmo_get_velmo_status_no_dbus: open file "
                                     "[/sys/kernel/security/nolt/status] by read error: Permission denied\n");
}
