// The older interface's module protection, "/data" path rules, old function
// numbers, status switch and version file, in the test world. Suites by how
// the world runs them:
//   OldKmodWorld.*, OldDataRules.*, OldFuncStatusWorld.*, OldVersion.*
//                     root, daemon running
//   OldStatusPeer.*   the recording peer in place of the daemon (what is sent)
//   OldNoDaemon.*     no daemon and no peer on the bus
//   Unprivileged.*    uid 65534 (setpriv), daemon running
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <velmo/deprecated/kmod_protect.h>
#include <velmo/deprecated/velmo_func_status.h>
#include <velmo/velmo_kmod.h>
#include <velmo/velmo_status.h>

extern "C" {
#include "deprecated/velmo_old.h"
}

#include "SceneStandin.h"
#include "daemon_peer.h"
#include "libutils_test_support.h"
#include "old_data_tree.h"
#include "WorldFiles.h"
#include "WorldShell.h"

// Set to 1 to make the next allocation of that kind fail. The tests set it again before each call
// that must fail and put 0 back afterwards.
extern "C" int velmo_test_fail_calloc;
extern "C" int velmo_test_fail_strdup;

namespace {

using velmo_test::inWorld;
using velmo_test::run;
using velmo_test::writeFile;

const std::string kDir = "/tmp/velmo-libutils-old-status";
// Method names used both to inject faults or replies and to look up what was journalled.
const char kGetVelmo[] = "nolt_plugin_get_current_status";
const char kAddByName[] = "velmo_scene_plugin_kmodctl_add_by_name";
const char kRemoveByName[] = "velmo_scene_plugin_kmodctl_remove_by_name";
// The name in the fixture module's ".modinfo" (its file is named otherwise).
const char kModuleName[] = "velmo_real_name";

using velmo_test::readFile;

// The module fixture and a file that is no module, copied where any user may
// read them.
void copyFixtures()
{
    // Built anew so that files of an earlier run cannot matter. ASSERT leaves just this function,
    // not its caller.
    ASSERT_EQ(run("rm -rf " + kDir + " && mkdir -p " + kDir + " && chmod 0755 " + kDir), 0);
    ASSERT_EQ(run("cp " KMOD_FIXTURE_RENAMED " " + kDir + "/renamed-file.ko && chmod 0644 " + kDir + "/*"), 0);
    writeFile(kDir + "/not-a-module.ko", "plain text, no module\n");
    chmod((kDir + "/not-a-module.ko").c_str(), 0644);
}

// Base of the suites that run against the real daemon: a test starts without injected faults and
// with the journal running, and its log lines are captured.
class WorldTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, but TearDown still runs, so it has to
        // ask inWorld() again.
        if (!inWorld())
            GTEST_SKIP() << "runs only inside the test world";
        scene_standin::clearFaults();
        scene_standin::startJournal();
    }
    void TearDown() override
    {
        if (inWorld()) {
            scene_standin::clearFaults();
            scene_standin::stopJournal();
        }
    }
    // A member, so it captures from before SetUp until the fixture is destroyed.
    LogCapture log;
};

} // namespace

// --- module protection ---------------------------------------------------

class OldKmodWorld : public WorldTest
{
protected:
    // Runs once, before the first SetUp can skip, and therefore needs its own check for the world.
    static void SetUpTestSuite()
    {
        if (inWorld())
            copyFixtures();
    }
    // A test that stops half way can leave the module protected, while the tests of this suite
    // expect it to be unprotected when they start.
    void TearDown() override
    {
        if (inWorld())
            velmo_kmod_del_policy_by_name(kModuleName);
        WorldTest::TearDown();
    }
};

// The fixture's file name differs from the name it declares, so a by-file call that used the file
// name would fail the policy checks here.
TEST_F(OldKmodWorld, ModuleFileIsProtectedByTheNameItDeclares)
{
    const std::string ko = kDir + "/renamed-file.ko";
    char *name = get_kmod_name_from_ko(ko.c_str());
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, kModuleName);
    free(name);

    using Change = int (*)(const char *);
    // Each round protects by file, repeats the request twice by name and removes once. That one
    // removal is enough, as protection is a state and not a count.
    for (Change add : { add_to_kmod_protect, add_to_kmod_protect_zet, add_to_kmod_protect_sm }) {
        EXPECT_EQ(add(ko.c_str()), 0);
        EXPECT_EQ(velmo_kmod_check_name_in_policy(kModuleName), 1);
        // Already protected: the daemon's 1 is 0 here.
        EXPECT_EQ(add_kmod_to_kmod_protect(kModuleName), 0);
        EXPECT_EQ(add_kmod_to_kmod_protect_zet(kModuleName), 0);
        EXPECT_EQ(remove_from_kmod_protect(ko.c_str()), 0);
        EXPECT_EQ(velmo_kmod_check_name_in_policy(kModuleName), 0);
    }
    EXPECT_EQ(remove_from_kmod_protect_zet(ko.c_str()), 0); // not protected: still 0
    EXPECT_EQ(remove_from_kmod_protect_sm(ko.c_str()), 0);
    EXPECT_EQ(remove_kmod_from_kmod_protect_zet(kModuleName), 0);
    // Three rounds make nine add calls, but three reach the plug-in: a repeated add of a protected
    // module stops before it.
    EXPECT_EQ(scene_standin::journalOf(kAddByName).size(), 3u);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(OldKmodWorld, NothingIsSentWhileTheSecurityModuleIsOff)
{
    // Makes the status query answer 0, and the ASSERT confirms this before the calls that depend
    // on it.
    scene_standin::addDataReply(kGetVelmo, "0");
    ASSERT_EQ(velmo_get_velmo_status(), 0);
    const std::string ko = kDir + "/renamed-file.ko";
    // The calls report success although nothing is done, so a caller cannot tell from the 0 that
    // the module is protected.
    EXPECT_EQ(add_to_kmod_protect(ko.c_str()), 0);
    EXPECT_EQ(add_kmod_to_kmod_protect(kModuleName), 0);
    EXPECT_EQ(remove_from_kmod_protect(ko.c_str()), 0);
    EXPECT_EQ(remove_kmod_from_kmod_protect(kModuleName), 0);
    EXPECT_TRUE(scene_standin::journalOf(kAddByName).empty());
    EXPECT_TRUE(scene_standin::journalOf(kRemoveByName).empty());
    // Back to the real status, then the policy is asked: the add calls that answered 0 left no
    // entry.
    scene_standin::clearFaults();
    EXPECT_EQ(velmo_kmod_check_name_in_policy(kModuleName), 0);
}

// Nothing but a status of exactly 0 holds a request back. A negative status means the query
// failed, and the request goes out all the same.
TEST_F(OldKmodWorld, AFailedStatusQueryStillSends)
{
    scene_standin::setFault(kGetVelmo, "outer -5");
    ASSERT_LT(velmo_get_velmo_status(), 0);
    EXPECT_EQ(add_kmod_to_kmod_protect(kModuleName), 0);
    EXPECT_EQ(scene_standin::journalOf(kAddByName).size(), 1u);
    EXPECT_EQ(remove_kmod_from_kmod_protect(kModuleName), 0);
    EXPECT_EQ(scene_standin::journalOf(kRemoveByName).size(), 1u);
    scene_standin::clearFaults();
    EXPECT_EQ(velmo_kmod_check_name_in_policy(kModuleName), 0);
}

TEST_F(OldKmodWorld, EveryRefusalIsMinusThree)
{
    const std::string ko = kDir + "/renamed-file.ko";
    // Three different ways to fail, all reduced to the same -3, by name as well as by file.
    for (const char *fault : { "inner -5", "outer -2", "noreply" }) {
        scene_standin::setFault(kAddByName, fault);
        EXPECT_EQ(add_kmod_to_kmod_protect(kModuleName), -3) << fault;
        EXPECT_EQ(add_to_kmod_protect_sm(ko.c_str()), -3) << fault;
        // Removal of a protected module.
        scene_standin::clearFaults();
        // Without the fault the module can really be protected, so that the removals below have
        // something to fail on.
        ASSERT_EQ(add_kmod_to_kmod_protect(kModuleName), 0);
        scene_standin::setFault(kRemoveByName, fault);
        EXPECT_EQ(remove_kmod_from_kmod_protect(kModuleName), -3) << fault;
        EXPECT_EQ(remove_from_kmod_protect_zet(ko.c_str()), -3) << fault;
        scene_standin::clearFaults();
        // The failed removals must leave the protection in place.
        EXPECT_EQ(velmo_kmod_check_name_in_policy(kModuleName), 1) << fault;
        // Needed for the next round: an add of a module that is still protected would not reach
        // the plug-in, and so would miss the fault and answer 0.
        ASSERT_EQ(remove_kmod_from_kmod_protect(kModuleName), 0);
    }
}

TEST_F(OldKmodWorld, MissingNamesAndFilesThatAreNoModules)
{
    using Change = int (*)(const char *);
    struct ByFile {
        Change change;
        const char *function; // that logs "get kmod name failed"
    };
    const std::string notModule = kDir + "/not-a-module.ko";
    const std::string notModuleLine = "E 10 [utils] velmo_kmod_get_name_from_path_impl_v2: Failed to get module "
                                      "really name for '" + notModule + "'";
    // One add and one removal, the latter under its "_sm" name, stand for the by-file calls.
    for (const ByFile &f : { ByFile{ add_to_kmod_protect, "add_kmod_to_kmod_protect" },
                             ByFile{ remove_from_kmod_protect_sm, "remove_kmod_from_kmod_protect" } }) {
        log.clear();
        // A NULL path is refused by the by-file call itself with -1. A path that yields no name
        // gets -2 from the by-name call it passes on to.
        EXPECT_EQ(f.change(nullptr), -1);
        EXPECT_EQ(f.change(notModule.c_str()), -2);
        EXPECT_EQ(f.change(""), -2);
        // The by-name function logs this, since the by-file call hands it the missing name.
        const std::string failed = std::string("E 20 [deprecated_kmod] ") + f.function + ": get kmod name failed";
        // The "_sm" variant logs under the plain name, because it forwards to the plain function.
        const std::string file = f.change == add_to_kmod_protect ? "add_to_kmod_protect" : "remove_from_kmod_protect";
        // The order is checked too: one line for the NULL path, then two for the file that is no
        // module, first from the name reader and then from the by-name call.
        EXPECT_EQ(log.lines(), (std::vector<std::string>{
                                   "E 20 [deprecated_kmod] " + file + ": ko_file is NULL",
                                   notModuleLine,
                                   failed,
                                   "E 20 [deprecated_kmod] get_kmod_name_from_ko: faile to get absolute path: ",
                                   failed,
                               }));
    }
    log.clear();
    // By name there is no path to refuse, so NULL is simply a missing name and gives -2, not -1.
    EXPECT_EQ(add_kmod_to_kmod_protect(nullptr), -2);
    EXPECT_EQ(remove_kmod_from_kmod_protect_zet(nullptr), -2);
    EXPECT_EQ(get_kmod_name_from_ko(nullptr), nullptr);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "E 20 [deprecated_kmod] add_kmod_to_kmod_protect: get kmod name failed",
                               "E 20 [deprecated_kmod] remove_kmod_from_kmod_protect: get kmod name failed",
                               "E 20 [deprecated_kmod] get_kmod_name_from_ko: faile to get absolute path: (null)",
                           }));
    // The refusals happen before anything is sent.
    EXPECT_TRUE(scene_standin::journalOf(kAddByName).empty());
    EXPECT_TRUE(scene_standin::journalOf(kRemoveByName).empty());
}

TEST_F(OldKmodWorld, NoMemoryForTheNameIsNoName)
{
    const std::string ko = kDir + "/renamed-file.ko";
    velmo_test_fail_calloc = 1;
    EXPECT_EQ(get_kmod_name_from_ko(ko.c_str()), nullptr);
    // Armed again for the second call, which needs an allocation of its own.
    velmo_test_fail_calloc = 1;
    EXPECT_EQ(add_to_kmod_protect(ko.c_str()), -2);
    velmo_test_fail_calloc = 0;
    const std::string noMemory = "E 10 [utils] velmo_kmod_get_name_from_path_impl_v2: Failed to malloc";
    // The first call adds one line and the second adds two, as its by-name part also logs the
    // missing name.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               noMemory, noMemory,
                               "E 20 [deprecated_kmod] add_kmod_to_kmod_protect: get kmod name failed" }));
    EXPECT_TRUE(scene_standin::journalOf(kAddByName).empty());
}

// --- the "/data" rules ---------------------------------------------------

namespace {

// strip_data_prefix takes a writable buffer, so the path is copied and terminated here. The result
// becomes a string before the buffer goes away, which matters if it points into it.
std::string stripped(const std::string &path)
{
    std::vector<char> buf(path.begin(), path.end());
    buf.push_back('\0');
    return strip_data_prefix(buf.data());
}

std::string prefixed(const char *path)
{
    char out[VELMO_OLD_PATH_MAX];
    // Filled with 'x' so that a missing terminator cannot be hidden by memory that happens to be
    // zero.
    std::memset(out, 'x', sizeof out);
    return add_data_prefix(path, out);
}

// A path and the result expected for it with the binds in place and without them.
struct Rule {
    const char *path;
    const char *withBinds, *withoutBinds;
};

} // namespace

class OldDataRules : public WorldTest
{
protected:
    // Files on both sides: under /data, and (without the binds) unrelated
    // files of the same names under /home and /root.
    static void makeFiles()
    {
        ASSERT_EQ(run("mkdir -p /data/home/velmo-u /data/root /data/homework /data/other"), 0);
        for (const char *f : { "/data/home/velmo-u/f", "/data/root/f", "/data/homework/f", "/data/other/f" })
            writeFile(f, "data side\n");
    }
    static void makeUnrelatedTwins()
    {
        ASSERT_EQ(run("mkdir -p /home/velmo-u /root /other"), 0);
        for (const char *f : { "/home/velmo-u/f", "/root/f", "/other/f" })
            writeFile(f, "home side\n");
    }
};

// A path is folded when its short form is the same file, not merely a file of the same name. The
// missing file stays as it is even with the binds, because there is nothing to compare.
TEST_F(OldDataRules, ChangesFoldToTheHomeFormOnlyForTheSameFile)
{
    const std::vector<Rule> rules = {
        { "/data/home/velmo-u/f", "/home/velmo-u/f", "/data/home/velmo-u/f" },
        { "/data/root/f", "/root/f", "/data/root/f" },
        { "/data/home/velmo-u/missing", "/data/home/velmo-u/missing", "/data/home/velmo-u/missing" },
        { "/data/home", "/home", "/data/home" },
        // Passes the ten-character test, but /homework is no view of it.
        { "/data/homework/f", "/data/homework/f", "/data/homework/f" },
        { "/data/other/f", "/data/other/f", "/data/other/f" },
        { "/home/velmo-u/f", "/home/velmo-u/f", "/home/velmo-u/f" },
        { "data/home/velmo-u/f", "data/home/velmo-u/f", "data/home/velmo-u/f" },
        { "", "", "" },
    };
    for (bool binds : { true, false }) {
        // Lives for one round, so the first tree is destroyed before the next is built. The files
        // are made after it, since they belong inside it.
        OldDataTree tree(binds);
        ASSERT_TRUE(tree.ok()) << tree.error();
        makeFiles();
        // With files of the same names on both sides, a check that the short path merely exists
        // would fold wrongly here.
        if (!binds)
            makeUnrelatedTwins();
        for (const Rule &r : rules)
            EXPECT_EQ(stripped(r.path), binds ? r.withBinds : r.withoutBinds) << r.path << " binds " << binds;
        EXPECT_EQ(strip_data_prefix(nullptr), nullptr);

        // The caller's relative path is made absolute first.
        ASSERT_EQ(chdir("/data/home/velmo-u"), 0);
        char *absolute = velmo_old_absolute_path("f");
        ASSERT_NE(absolute, nullptr);
        EXPECT_STREQ(absolute, binds ? "/home/velmo-u/f" : "/data/home/velmo-u/f");
        free(absolute);
        // A working directory inside a mount keeps it busy, so the test leaves it before the tree
        // goes.
        ASSERT_EQ(chdir("/"), 0);
        // Cleared so that EINVAL can come from the next call alone.
        errno = 0;
        EXPECT_EQ(velmo_old_absolute_path(nullptr), nullptr);
        EXPECT_EQ(errno, EINVAL);
    }
}

TEST_F(OldDataRules, APathUnderDataHomeworkFoldsWhenConfirmed)
{
    OldDataTree tree(true);
    ASSERT_TRUE(tree.ok()) << tree.error();
    makeFiles();
    // The bind makes both paths the same file. "/data/homework/f" begins with the ten characters
    // "/data/home", so it now meets both conditions and is folded.
    ASSERT_EQ(run("mkdir -p /homework && mount --bind /data/homework /homework"), 0);
    EXPECT_EQ(stripped("/data/homework/f"), "/homework/f");
    // Any other "/data" tree does not pass the prefix test.
    ASSERT_EQ(run("mkdir -p /other && mount --bind /data/other /other"), 0);
    EXPECT_EQ(stripped("/data/other/f"), "/data/other/f");
    // Unmounted before the tree is destroyed, because both binds come from inside it.
    run("umount /homework; umount /other");
}

// The reverse direction: "/data" is put in front by looking at the text and at the binds. No files
// are made with makeFiles, as the result does not depend on the path existing.
TEST_F(OldDataRules, LookUpsAskInTheDataFormWhileHomesAreBoundFromIt)
{
    // 4206 characters, longer than the buffer even before "/data" is added.
    const std::string longPath = "/home/" + std::string(4200, 'a');
    const std::vector<Rule> rules = {
        { "/home/velmo-u/f", "/data/home/velmo-u/f", "/home/velmo-u/f" },
        { "/root/f", "/data/root/f", "/root/f" },
        { "/home", "/data/home", "/home" },
        // A plain character test: any path that begins with "/home".
        { "/homework/f", "/data/homework/f", "/homework/f" },
        { "/rootfs/f", "/data/rootfs/f", "/rootfs/f" },
        { "/data/home/velmo-u/f", "/data/home/velmo-u/f", "/data/home/velmo-u/f" },
        { "/usr/bin/true", "/usr/bin/true", "/usr/bin/true" },
        { "home/velmo-u", "home/velmo-u", "home/velmo-u" },
        { "", "", "" },
    };
    for (bool binds : { true, false }) {
        OldDataTree tree(binds);
        ASSERT_TRUE(tree.ok()) << tree.error();
        for (const Rule &r : rules)
            EXPECT_EQ(prefixed(r.path), binds ? r.withBinds : r.withoutBinds) << r.path << " binds " << binds;
        EXPECT_EQ(prefixed(nullptr), "");
        // Cut to the 4096-byte buffer.
        const std::string expected = binds ? "/data" + longPath : longPath;
        // With the binds the full result would be 4211 characters; 4095 of them and the terminator
        // fit.
        EXPECT_EQ(prefixed(longPath.c_str()), expected.substr(0, VELMO_OLD_PATH_MAX - 1));
    }
    // Only /home bound: "/root" stays as it is.
    {
        OldDataTree tree(false);
        ASSERT_TRUE(tree.ok()) << tree.error();
        // Binds /home by hand in a tree built without binds. This shows that /home and /root are
        // judged separately.
        ASSERT_EQ(run("mkdir -p /home && mount --bind /data/home /home"), 0);
        EXPECT_EQ(prefixed("/home/x"), "/data/home/x");
        EXPECT_EQ(prefixed("/root/x"), "/root/x");
        // Has to come before the end of the block, where the tree that the bind refers to is
        // destroyed.
        run("umount /home");
    }
}

TEST_F(OldDataRules, ModuleFileUnderDataHomeIsReadInItsHomeForm)
{
    OldDataTree tree(true);
    ASSERT_TRUE(tree.ok()) << tree.error();
    ASSERT_EQ(run("mkdir -p /data/home/velmo-u && cp " KMOD_FIXTURE_RENAMED " /data/home/velmo-u/m.ko"), 0);
    char *name = get_kmod_name_from_ko("/data/home/velmo-u/m.ko");
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, kModuleName);
    free(name);
    // The ".." is resolved before the file is read, so a roundabout path reaches the same module.
    EXPECT_EQ(add_to_kmod_protect("/data/home/velmo-u/../velmo-u/m.ko"), 0);
    EXPECT_EQ(velmo_kmod_check_name_in_policy(kModuleName), 1);
    // Removal works through another path than the add, because the policy holds the declared name
    // and not the path.
    EXPECT_EQ(remove_from_kmod_protect("/home/velmo-u/m.ko"), 0);
    EXPECT_EQ(velmo_kmod_check_name_in_policy(kModuleName), 0);
}

// --- old function numbers, status switch ---------------------------------

namespace {

// An old function number and the sub-module it stands for. In the table below they differ for 10,
// which means sub-module 11.
struct OldFunc {
    int func, subModule;
};
// Sub-module 4 (the three-administrator mode) is left out of the switches:
// it would shut root out of the world's daemon.
const std::vector<OldFunc> kSwitchable = { { 0, 0 }, { 1, 1 }, { 2, 2 }, { 3, 3 }, { 5, 5 }, { 6, 6 }, { 10, 11 } };

} // namespace

class OldFuncStatusWorld : public WorldTest
{
};

TEST_F(OldFuncStatusWorld, EachNumberSwitchesAndReadsItsSubModule)
{
    // The old and the current call must agree, and the module must be on before the switches are
    // tried.
    ASSERT_EQ(velmo_getstatus(), velmo_get_velmo_status());
    ASSERT_NE(velmo_getstatus(), 0);
    // The state before the first switch, used to choose targets, to find side effects and to
    // restore.
    std::vector<int> before;
    for (const OldFunc &f : kSwitchable) {
        before.push_back(velmo_get_sub_module_status(f.subModule));
        ASSERT_GE(before.back(), 0) << f.subModule;
    }
    for (size_t i = 0; i < kSwitchable.size(); i++) {
        const OldFunc &f = kSwitchable[i];
        // Differs from the current status: 1 becomes 2, and 0 or 2 becomes 1.
        const int target = before[i] == 1 ? 2 : 1;
        ASSERT_EQ(velmo_set_func_status(f.func, target), 0) << f.func;
        EXPECT_EQ(velmo_get_func_status(f.func), target) << f.func;
        EXPECT_EQ(_get_func_status(f.func), target) << f.func;
        // Only that sub-module changed.
        for (size_t j = 0; j < kSwitchable.size(); j++) {
            if (j != i)
                EXPECT_EQ(velmo_get_sub_module_status(kSwitchable[j].subModule), before[j])
                    << "old number " << f.func << " changed sub-module " << kSwitchable[j].subModule;
        }
        // ASSERT, because a failed restore would make the later comparisons wrong.
        ASSERT_EQ(velmo_set_func_status(f.func, before[i]), 0);
    }
    // Number 9 is read through a call of its own and is missing from the table because it cannot
    // be switched.
    EXPECT_EQ(velmo_get_func_status(9), velmo_get_sm_status());

    // Number 4 reaches the three-administrator sub-module (its switch is
    // stopped by the plug-in, so nothing changes).
    const int adm = velmo_get_sub_module_status(4);
    EXPECT_EQ(velmo_get_func_status(4), adm);
    scene_standin::setFault("velmo_scene_plugin_admctl_set_status", "inner -5");
    scene_standin::startJournal();
    EXPECT_LT(velmo_set_func_status(4, 1), 0);
    const std::vector<std::string> sent = scene_standin::journalOf("velmo_scene_plugin_admctl_set_status");
    ASSERT_EQ(sent.size(), 1u);
    // The requested status must have reached the plug-in, which shows that number 4 was passed on
    // and then stopped by the fault, not refused earlier.
    EXPECT_NE(sent[0].find("<1>"), std::string::npos) << sent[0];
    scene_standin::clearFaults();
    EXPECT_EQ(velmo_get_sub_module_status(4), adm);
}

TEST_F(OldFuncStatusWorld, NumbersWithoutSubModuleReachNothing)
{
    // The journal length is taken before and after: equal lengths mean that nothing was recorded
    // for these numbers.
    const size_t before = scene_standin::journal().size();
    for (int func : { 7, 8, 11, -1 }) {
        EXPECT_EQ(velmo_get_func_status(func), -1) << func;
        EXPECT_EQ(velmo_set_func_status(func, 1), -1) << func;
    }
    EXPECT_EQ(velmo_set_func_status(9, 1), -1);
    EXPECT_EQ(scene_standin::journal().size(), before);
}

TEST_F(OldFuncStatusWorld, SwitchingTheSecurityModuleKeepsItWithoutReboot)
{
    const int status = velmo_getstatus();
    ASSERT_GT(status, 0);
    // Written anew before the switch, so that a reboot entry found below would come from this
    // test.
    writeFile("/var/log/velmo/stubs.log", "");
    // Sets the status that is already in force, so the security module stays as it was.
    EXPECT_EQ(velmo_setstatus(status), 0);
    EXPECT_EQ(velmo_getstatus(), status);
    EXPECT_EQ(readFile("/var/log/velmo/stubs.log").find("reboot"), std::string::npos);
    // A switch that fails is -1.
    scene_standin::setFault("nolt_plugin_set_current_status", "inner -5");
    // Asks for a status other than the current one (2 gives 4, others give 2), so a switch that
    // got through would show in the last check.
    EXPECT_EQ(velmo_setstatus(status == 2 ? 4 : 2), -1);
    scene_standin::clearFaults();
    EXPECT_EQ(velmo_getstatus(), status);
}

// --- the version file ----------------------------------------------------

class OldVersion : public WorldTest
{
protected:
    // A skip in the base SetUp returns from that function alone, so it is checked here before
    // anything is mounted. The tmpfs covers the real directory and lets the tests write their own
    // version file.
    void SetUp() override
    {
        WorldTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_EQ(mount("tmpfs", "/sys/kernel/security", "tmpfs", 0, "mode=0755"), 0) << strerror(errno);
        ASSERT_EQ(mkdir("/sys/kernel/security/velmo", 0755), 0);
    }
    // Unmounts the tmpfs, and the version files with it, so that the next test starts without one.
    void TearDown() override
    {
        if (inWorld())
            umount("/sys/kernel/security");
        WorldTest::TearDown();
    }
    static constexpr const char *kFile = "/sys/kernel/security/velmo/version";
};

TEST_F(OldVersion, FileIsReadAsItIsUpToNineteenBytes)
{
    // A recognisable pointer that is never followed: it shows whether a failed call wrote to the
    // output.
    char *const untouched = reinterpret_cast<char *>(0x1234);
    char *version = untouched;
    // No file gives -2, which callers can tell from the -3 of a file that is there but cannot be
    // read.
    EXPECT_EQ(velmo_version_get(0, &version), -2);
    EXPECT_EQ(version, untouched);
    EXPECT_EQ(velmo_check_readonly_ppro_support(), 0);

    // A directory under the file's name exists but cannot be read as text, so the answer changes
    // from -2 to -3.
    ASSERT_EQ(mkdir(kFile, 0755), 0);
    EXPECT_EQ(velmo_version_get(0, &version), -3);
    EXPECT_EQ(version, untouched);
    EXPECT_EQ(velmo_check_readonly_ppro_support(), 0);
    ASSERT_EQ(rmdir(kFile), 0);

    writeFile(kFile, "0123456789abcdefghijklmnopqrst"); // 30 bytes
    // Of the 30 bytes the first 19 come back, "0" to "9" and "a" to "i". The copy belongs to the
    // caller.
    ASSERT_EQ(velmo_version_get(0, &version), 0);
    EXPECT_STREQ(version, "0123456789abcdefghi");
    free(version);

    writeFile(kFile, "5.1\n");
    // The first argument does not matter: 7 works like 0. The newline from the file is kept.
    ASSERT_EQ(velmo_version_get(7, &version), 0);
    EXPECT_STREQ(version, "5.1\n");
    free(version);

    writeFile(kFile, "");
    ASSERT_EQ(velmo_version_get(0, &version), 0);
    EXPECT_STREQ(version, "");
    free(version);
    EXPECT_EQ(velmo_version_get(0, nullptr), -3);
}

// The text is compared with "5.1" byte by byte, not as numbers. "5.10" begins with "5.1" and
// passes, while "10.0" fails because '1' sorts before '5', and "5" fails because it is shorter.
TEST_F(OldVersion, ReadOnlyProcessProtectionFromFiveOneUpByteWise)
{
    struct Case {
        const char *text;
        int supported;
    };
    for (const Case &c : { Case{ "5.1", 1 }, Case{ "5.1\n", 1 }, Case{ "5.10", 1 }, Case{ "6.0", 1 },
                           Case{ "5.0.9", 0 }, Case{ "10.0", 0 }, Case{ "5", 0 }, Case{ "", 0 } }) {
        writeFile(kFile, c.text);
        EXPECT_EQ(velmo_check_readonly_ppro_support(), c.supported) << "'" << c.text << "'";
    }
    // Unreadable for the caller: -3, and no support.
    writeFile(kFile, "6.0");
    // Root can read a file without permission bits, so the effective user has to change as well.
    // The real and saved ids stay 0, which is what allows the switch back.
    chmod(kFile, 0);
    ASSERT_EQ(setresuid(-1, 65534, -1), 0);
    char *version = nullptr;
    // Results are kept in variables and checked after the return to root, so that no check can
    // leave the process with the wrong user.
    const int rc = velmo_version_get(0, &version);
    const int supported = velmo_check_readonly_ppro_support();
    ASSERT_EQ(setresuid(-1, 0, -1), 0);
    EXPECT_EQ(rc, -3);
    EXPECT_EQ(version, nullptr);
    EXPECT_EQ(supported, 0);
}

TEST_F(OldVersion, NoMemoryForTheCopyIsMinusThree)
{
    writeFile(kFile, "6.0");
    char *const untouched = reinterpret_cast<char *>(0x1234);
    char *version = untouched;
    // The file can be read here and the copy fails. The caller sees -3, as for an unreadable file,
    // and its pointer is untouched.
    velmo_test_fail_strdup = 1;
    EXPECT_EQ(velmo_version_get(0, &version), -3);
    EXPECT_EQ(version, untouched);
    velmo_test_fail_strdup = 1;
    // Without a version text the support check answers no instead of passing the failure on.
    EXPECT_EQ(velmo_check_readonly_ppro_support(), 0);
    velmo_test_fail_strdup = 0;
    // The same file gives support once memory is available, so the 0 above came from the failed
    // copy.
    EXPECT_EQ(velmo_check_readonly_ppro_support(), 1);
}

// --- what is sent: the recording peer in place of the daemon --------------

class OldStatusPeer : public DaemonPeerSuite
{
protected:
    // The daemon calls as "method args".
    static std::vector<std::string> sent()
    {
        // Flattened to strings so that a wrong method, argument or order shows in one comparison.
        std::vector<std::string> out;
        for (const velmo_test::PeerCall &c : daemonCalls(*peer))
            out.push_back(c.method + " " + c.args);
        return out;
    }
};

TEST_F(OldStatusPeer, OldNumbersAskAndSwitchTheirSubModules)
{
    struct Case {
        int func;
        const char *get, *set; // nullptr: no call
    };
    // The status 2 asked for below is the second argument of each switch. Number 10 must appear as
    // 11, and 9 has a read but no switch.
    const std::vector<Case> cases = {
        { 0, "getSubModuleStatus (0,)", "setSubModuleStatus (0, 2, 1)" },
        { 1, "getSubModuleStatus (1,)", "setSubModuleStatus (1, 2, 1)" },
        { 2, "getSubModuleStatus (2,)", "setSubModuleStatus (2, 2, 1)" },
        { 3, "getSubModuleStatus (3,)", "setSubModuleStatus (3, 2, 1)" },
        { 4, "getSubModuleStatus (4,)", "setSubModuleStatus (4, 2, 1)" },
        { 5, "getSubModuleStatus (5,)", "setSubModuleStatus (5, 2, 1)" },
        { 6, "getSubModuleStatus (6,)", "setSubModuleStatus (6, 2, 1)" },
        { 7, nullptr, nullptr },
        { 8, nullptr, nullptr },
        { 9, "getSmStatus ()", nullptr },
        { 10, "getSubModuleStatus (11,)", "setSubModuleStatus (11, 2, 1)" },
        { 11, nullptr, nullptr },
        { -1, nullptr, nullptr },
        { 1000, nullptr, nullptr },
    };
    // The peer's answer differs from -1, so a number that is refused locally cannot be confused
    // with one whose call was answered.
    for (const Case &c : cases) {
        answer("(-1103,)");
        // The current function's answer comes back unchanged.
        EXPECT_EQ(velmo_get_func_status(c.func), c.get ? -1103 : -1) << c.func;
        EXPECT_EQ(sent(), c.get ? std::vector<std::string>{ c.get } : std::vector<std::string>{}) << c.func;
        // A non-negative answer this time, so the old name is checked with a success as well.
        answer("(3,)");
        EXPECT_EQ(_get_func_status(c.func), c.get ? 3 : -1) << c.func;
        answer("(-1103,)");
        EXPECT_EQ(velmo_set_func_status(c.func, 2), c.set ? -1103 : -1) << c.func;
        // The list holds the calls since the last answer(), so the earlier reads do not appear in
        // it.
        EXPECT_EQ(sent(), c.set ? std::vector<std::string>{ c.set } : std::vector<std::string>{}) << c.func;
    }
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(OldStatusPeer, SecurityModuleSwitchIsPersistentWithoutRebootAndReducedToMinusOne)
{
    struct Case {
        const char *reply;
        int result;
    };
    // A reply of 0 or 1 counts as success and becomes 0; both negative replies become -1, so the
    // caller loses the daemon's own code.
    for (const Case &c : { Case{ "(0,)", 0 }, Case{ "(1,)", 0 }, Case{ "(-1,)", -1 }, Case{ "(-500,)", -1 } }) {
        answer(c.reply);
        EXPECT_EQ(velmo_setstatus(4), c.result) << c.reply;
        // The requested status 4 is the second argument. The other values are fixed by the old
        // call, which has no parameter for them.
        EXPECT_EQ(sent(), std::vector<std::string>{ "setSecurityModuleStatus (0, 4, -1, -1, 1, 0)" });
    }
    answer("(2,)");
    EXPECT_EQ(velmo_getstatus(), 2);
    answer("(-800,)");
    // Reading is not reduced: the negative reply comes back as it is.
    EXPECT_EQ(velmo_getstatus(), -800);
    EXPECT_EQ(sent(), std::vector<std::string>{ "getVelmoStatus ()" });
}

TEST_F(OldStatusPeer, ModuleProtectionAsksTheStatusThenSendsTheName)
{
    struct Case {
        const char *status, *change; // replies
        int result;
        bool sends;
    };
    // The pairs cover the module switched off, a fresh and a repeated change, a failed status
    // query and two refused changes.
    const std::vector<Case> cases = {
        { "(0,)", "(0,)", 0, false },       // off: nothing sent
        { "(2,)", "(0,)", 0, true },
        { "(4,)", "(1,)", 0, true },        // already protected
        { "(-800,)", "(0,)", 0, true },     // a failed query still sends
        { "(2,)", "(-1103,)", -3, true },
        { "(2,)", "(-500,)", -3, true },
    };
    for (const Case &c : cases) {
        // The status query and the change need different replies within one call, so the script
        // names them by object path.
        peer->setScript(std::string("reply /status * * ") + c.status + "\nreply /kmod * * " + c.change + "\n");
        // Drops the calls of the previous case, as the expected list covers this one alone.
        peer->clearCalls();
        EXPECT_EQ(add_kmod_to_kmod_protect("m1"), c.result) << c.status << " " << c.change;
        EXPECT_EQ(remove_kmod_from_kmod_protect("m1"), c.result) << c.status << " " << c.change;
        // The status is asked anew for each change and before it, not remembered: even with the
        // module off, two queries are expected.
        std::vector<std::string> expected = { "getVelmoStatus ()" };
        if (c.sends)
            expected.push_back("addPolicyByName ('m1',)");
        expected.push_back("getVelmoStatus ()");
        if (c.sends)
            expected.push_back("delPolicyByName ('m1',)");
        EXPECT_EQ(sent(), expected) << c.status << " " << c.change;
    }
}

// --- no daemon on the bus -------------------------------------------------

TEST(OldNoDaemon, StatusCallsPassTheBusFailureOnAndChangesFail)
{
    // A plain TEST without the world fixture, so it has to make the check itself.
    if (!inWorld())
        GTEST_SKIP() << "runs only inside the test world";
    // The status reads and the function switch return the bus failure unchanged, while
    // velmo_setstatus turns it into -1.
    EXPECT_EQ(velmo_getstatus(), -600);
    EXPECT_EQ(velmo_get_func_status(1), -600);
    EXPECT_EQ(velmo_get_func_status(9), -600);
    EXPECT_EQ(velmo_set_func_status(10, 1), -600);
    EXPECT_EQ(velmo_setstatus(2), -1);
    // The status query fails here too, but that does not hold the request back. The request then
    // fails itself and gives -3.
    EXPECT_EQ(add_kmod_to_kmod_protect("m1"), -3);
    EXPECT_EQ(remove_kmod_from_kmod_protect_zet("m1"), -3);
}

// --- an unprivileged caller ----------------------------------------------

TEST(Unprivileged, OldChangesAreRefusedAndNothingChanges)
{
    // Root would be allowed to make these changes, so the test is skipped for it even inside the
    // world.
    if (!inWorld() || geteuid() == 0)
        GTEST_SKIP() << "runs as uid 65534 inside the test world";
    // Reading works without privileges. The values are kept to show at the end that the refused
    // changes had no effect.
    const int velmo = velmo_getstatus();
    ASSERT_GT(velmo, 0);
    const int exectl = velmo_get_func_status(0);
    ASSERT_GE(exectl, 0);
    const int pblk = velmo_get_func_status(10);
    ASSERT_GE(pblk, 0);

    EXPECT_EQ(velmo_setstatus(0), -1);
    // Asks for a value other than the current one, so that a switch that slipped through would be
    // seen below.
    EXPECT_EQ(velmo_set_func_status(0, exectl == 1 ? 2 : 1), -500);
    EXPECT_EQ(velmo_set_func_status(10, pblk == 1 ? 2 : 1), -500);
    // The same refusal looks different by interface: function switches pass the daemon's -500 on,
    // while module protection reduces it to -3.
    EXPECT_EQ(add_kmod_to_kmod_protect(kModuleName), -3);
    // Reads the module from the fixture's own path, since this suite does not make the copies that
    // OldKmodWorld uses.
    EXPECT_EQ(add_to_kmod_protect_zet(KMOD_FIXTURE_RENAMED), -3);
    EXPECT_EQ(remove_kmod_from_kmod_protect(kModuleName), -3);
    EXPECT_EQ(remove_from_kmod_protect(KMOD_FIXTURE_RENAMED), -3);

    EXPECT_EQ(velmo_getstatus(), velmo);
    EXPECT_EQ(velmo_get_func_status(0), exectl);
    EXPECT_EQ(velmo_get_func_status(10), pblk);
    // Holds after the refused adds by name and by file; the refused removals alone would prove
    // nothing here.
    EXPECT_EQ(velmo_kmod_check_name_in_policy(kModuleName), 0);
}
