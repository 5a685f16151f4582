// The userid service against the real daemon on the world's system bus, with
// the administrators' user policies in the scene stand-in's test file.
//
// Fixtures under /tmp (the world's own): a tree with a link, files named by
// one, two or no policies, a link outside the tree that a policy names, and
// an rpm package installed into the world's rpm database.
#include "DeepTree.h"
#include "ServiceWorld.h"
#include "StallDir.h"
#include "LargeWalk.h"
#include "FixturePackage.h"

namespace sw = service_world;

namespace {

const char kPath[] = "/userid";
const char kIface[] = "com.tarun.velmo.userid";
const char kPolicyFn[] = "velmo_scene_plugin_admctl_get_user_policy";

const std::string kFix = "/tmp/velmo-userid";
const std::string kTree = kFix + "/tree";
const std::string kF1 = kTree + "/a/f1";         // root
const std::string kF2 = kTree + "/a/f2";         // auditadm, through kAlias
const std::string kF3 = kTree + "/b/f3";         // secadm
const std::string kLinkF1 = kTree + "/link-f1";  // -> kF1: root by path_is_same
const std::string kFree = kTree + "/b/free";     // nobody's
const std::string kBoth = kFix + "/both";        // root and secadm
const std::string kAlias = kFix + "/alias-f2";   // -> kF2, named by auditadm
const std::string kEmptyDir = kFix + "/nobody";  // files of no administrator
const std::string kPkgDir = "/opt/velmo-userid-fixture";

std::string call(const char *method, const std::string &sig, const std::string &args)
{
    return sw::clientCall(sw::As{}, kPath, kIface, method, sig, args, false);
}

std::string fileArg(const std::string &path)
{
    gchar *text = g_variant_print(g_variant_new_string(path.c_str()), FALSE);
    std::string out = std::string("(") + text + ",)";
    g_free(text);
    return out;
}

// The user types asked of the plug-in so far, in order.
std::vector<int> typesAsked()
{
    std::vector<int> types;
    for (const std::string &line : sw::sceneCalls(kPolicyFn)) {
        const size_t at = line.find("'param1': <");
        types.push_back(at == std::string::npos ? -99 : std::atoi(line.c_str() + at + 11));
    }
    return types;
}

std::string pairs(const std::vector<std::pair<std::string, std::string>> &list)
{
    std::string out = "[";
    for (const auto &p : list)
        out += (out.size() > 1 ? ", ('" : "('") + p.first + "', '" + p.second + "')";
    return out + "]";
}

} // namespace

class UseridWorld : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (!sw::inWorld())
            return;
        ASSERT_EQ(sw::sh("rm -rf " + kFix + " && mkdir -p " + kTree + "/a " + kTree + "/b " + kEmptyDir).status, 0);
        for (const std::string &f : {kF1, kF2, kF3, kFree, kBoth, kEmptyDir + "/x"})
            sw::writeFile(f, "data\n");
        ASSERT_EQ(symlink(kF1.c_str(), kLinkF1.c_str()), 0);
        ASSERT_EQ(symlink(kF2.c_str(), kAlias.c_str()), 0);
        installPackage();
    }

    static void installPackage()
    {
        ASSERT_EQ(velmo_test::installFixturePackage("velmo-userid-fixture", USERID_FIXTURE_SPEC, "/tmp/velmo-userid-rpm"),
                  "");
    }

    void SetUp() override
    {
        if (!sw::inWorld())
            GTEST_SKIP() << "runs only inside the test world";
        scene_standin::clearFaults();
        scene_standin::setAdmctlUserPolicy({{0, kF1}, {0, kBoth}, {1, kBoth}, {1, kF3}, {1, kPkgDir + "/owned.conf"},
                                            {2, kAlias}, {2, "/nonexistent/x"}});
        scene_standin::startJournal();
    }

    void TearDown() override { scene_standin::clearFaults(); }
};

TEST_F(UseridWorld, InterfaceHasTheFourMethods)
{
    const std::vector<std::string> expected = {
        "getPolicyByUser i ias", "getUserFromPolicyByFile s is", "getUserFromPolicyByDir s ia(ss)",
        "getUserFromPolicyByPkg s ia(ss)"};
    EXPECT_EQ(sw::introspectMethods(kPath, kIface), expected);
}

TEST_F(UseridWorld, PolicyByUser)
{
    EXPECT_EQ(call("getPolicyByUser", "i", "(0,)"), "(2, ['" + kF1 + "', '" + kBoth + "'])");
    EXPECT_EQ(call("getPolicyByUser", "i", "(2,)"), "(2, ['" + kAlias + "', '/nonexistent/x'])");
    EXPECT_EQ(typesAsked(), (std::vector<int>{0, 2}));

    scene_standin::startJournal();
    EXPECT_EQ(call("getPolicyByUser", "i", "(3,)"), "(-801, [])");
    EXPECT_EQ(call("getPolicyByUser", "i", "(-1,)"), "(-801, [])");
    EXPECT_TRUE(typesAsked().empty());

    // No value: an empty list; a value of the wrong type: -4 (the model's
    // -1011 goes to the log).
    const sw::LogTail log(sw::kDaemonLog);
    scene_standin::setFault(kPolicyFn, "novalue");
    EXPECT_EQ(call("getPolicyByUser", "i", "(1,)"), "(0, [])");
    scene_standin::setFault(kPolicyFn, "badtype");
    EXPECT_EQ(call("getPolicyByUser", "i", "(1,)"), "(-4, [])");
    EXPECT_NE(log.since().find("E 10 [userid] getPolicyByUser: get policy by user [1] error, "
                                                   "ret=-1011"),
              std::string::npos);
}

TEST_F(UseridWorld, OwnerOfOneFile)
{
    struct Case {
        std::string file, reply;
        std::vector<int> asked;
    };
    const Case cases[] = {
        {"relative/f1", "(-101, 'none')", {}},
        {kFix + "/missing", "(0, 'none')", {}},
        {kBoth, "(0, 'root')", {0}},             // the earlier type wins
        {kF3, "(0, 'secadm')", {0, 1}},
        {kF2, "(0, 'auditadm')", {0, 1, 2}},     // the policy names a link to it
        {kLinkF1, "(0, 'root')", {0}},           // a link to a listed file
        {kFree, "(0, 'none')", {0, 1, 2}},
    };
    for (const Case &c : cases) {
        scene_standin::startJournal();
        EXPECT_EQ(call("getUserFromPolicyByFile", "s", fileArg(c.file)), c.reply) << c.file;
        EXPECT_EQ(typesAsked(), c.asked) << c.file;
    }

    // A failure for type 1 ends the lookup: -4, type 2 is not asked.
    scene_standin::addFaultWhen(kPolicyFn, "<1>", "inner -5");
    scene_standin::startJournal();
    EXPECT_EQ(call("getUserFromPolicyByFile", "s", fileArg(kF2)), "(-4, 'none')");
    EXPECT_EQ(typesAsked(), (std::vector<int>{0, 1}));
}

TEST_F(UseridWorld, OwnersOfADirectorysFiles)
{
    // Listing order (name order, depth first); files of nobody left out.
    EXPECT_EQ(call("getUserFromPolicyByDir", "s", fileArg(kTree)),
              "(4, " + pairs({{kF1, "root"}, {kF2, "auditadm"}, {kF3, "secadm"}, {kLinkF1, "root"}}) + ")");
    EXPECT_EQ(call("getUserFromPolicyByDir", "s", fileArg(kEmptyDir)), "(0, [])");
    EXPECT_EQ(call("getUserFromPolicyByDir", "s", fileArg("tmp/x")), "(-101, [])");
    EXPECT_EQ(call("getUserFromPolicyByDir", "s", fileArg(kFix + "/missing")), "(-104, [])");

    // An ordinary caller gets only what it could list itself: nothing of a
    // directory it cannot read.
    ASSERT_EQ(sw::sh("chmod 0700 " + kTree + "/a").status, 0);
    EXPECT_EQ(sw::clientCall(sw::As{65534}, kPath, kIface, "getUserFromPolicyByDir", "s", fileArg(kTree), false),
              "(2, " + pairs({{kF3, "secadm"}, {kLinkF1, "root"}}) + ")");
    ASSERT_EQ(sw::sh("chmod 0755 " + kTree + "/a").status, 0);

    // A failing lookup skips its file; the walk goes on.
    scene_standin::addFaultWhen(kPolicyFn, "<1>", "inner -5");
    EXPECT_EQ(call("getUserFromPolicyByDir", "s", fileArg(kTree)),
              "(2, " + pairs({{kF1, "root"}, {kLinkF1, "root"}}) + ")");
}

// A walk holds no other call: while an ordinary user's listing waits inside
// a directory that does not answer yet, a status read from another client is
// answered; once the directory answers, the reply is the one that an
// unhindered walk gives.
TEST_F(UseridWorld, AWalkInProgressHoldsNoOtherCall)
{
    const std::string tree = kFix + "/stalled";
    ASSERT_EQ(sw::sh("rm -rf " + tree + " && mkdir -p " + tree + " && chmod 0755 " + kFix + " " + tree).status, 0);
    ASSERT_EQ(symlink(kF1.c_str(), (tree + "/link-f1").c_str()), 0);
    const sw::As nobody{65534};
    const std::string listing = sw::clientCommand(nobody, kPath, kIface, "getUserFromPolicyByDir", "s", fileArg(tree));
    {
        StallDir stall(tree + "/stall");
        if (!stall.available())
            GTEST_SKIP() << stall.why();
        Background walk(listing);
        ASSERT_TRUE(stall.waitHeld(20)) << walk.output();

        const sw::ShellResult status = sw::sh(
            "timeout 5 " + sw::clientCommand(sw::As{}, "/status", "com.tarun.velmo.status", "getVelmoStatus", "", ""));
        EXPECT_NE(sw::codeOf(status.out), INT_MIN) << status.out;
        EXPECT_FALSE(walk.done()) << walk.output();

        stall.release();
        ASSERT_TRUE(walk.wait(30));
        const std::string expected = "(1, " + pairs({{tree + "/link-f1", "root"}}) + ")\n";
        EXPECT_EQ(walk.output(), expected);
        EXPECT_EQ(sw::sh(listing).out, expected);
    }
    sw::sh("rm -rf " + tree);
}

// An ordinary user's chain of 20,000 directories, in a directory of its
// own, is listed (as deep as the listing goes) and the daemon answers
// afterwards.
TEST_F(UseridWorld, AnOrdinaryUsersDeepChainIsListed)
{
    const std::string chain = kFix + "/chain";
    deep_tree::remove(chain);
    ASSERT_TRUE(deep_tree::make(chain, 20000, 65534));
    const std::string link = deep_tree::level(chain, 3) + "/link-f1";
    ASSERT_EQ(symlink(kF1.c_str(), link.c_str()), 0);
    EXPECT_EQ(sw::clientCall(sw::As{65534}, kPath, kIface, "getUserFromPolicyByDir", "s", fileArg(chain), false),
              "(1, " + pairs({{link, "root"}}) + ")");
    const sw::ShellResult status = sw::sh(
        "timeout 5 " + sw::clientCommand(sw::As{}, "/status", "com.tarun.velmo.status", "getVelmoStatus", "", ""));
    EXPECT_NE(sw::codeOf(status.out), INT_MIN) << status.out;
    EXPECT_TRUE(deep_tree::remove(chain));
}

// The processor time the daemon has used so far, in ms.
long daemonCpuMs()
{
    const std::string pid = sw::sh("pidof -s velmo-daemon", false).out;
    const std::string stat = sw::readFile("/proc/" + std::to_string(std::atoi(pid.c_str())) + "/stat");
    unsigned long user = 0, system = 0;
    const size_t end = stat.rfind(')');
    if (end == std::string::npos ||
        std::sscanf(stat.c_str() + end + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user,
                    &system) != 2)
        return -1;
    return long((user + system) * 1000 / sysconf(_SC_CLK_TCK));
}

// The answer to a listing of a large tree gives way: while uid 65534's
// listing of 200,000 files of its own is answered, another client's status
// reads wait no more than 100 ms each, and the answer is the one the tree
// gives, with each administrator's list read once for it. A caller that
// leaves while its answer is made stops it.
TEST_F(UseridWorld, TheAnswerToALargeListingGivesWayToOtherCalls)
{
    const std::string large = kFix + "/large";
    const std::string plain = kFix + "/large-plain", rootModel = kFix + "/large-root",
                      secadmModel = kFix + "/large-secadm";
    ASSERT_EQ(sw::sh("rm -rf " + large + " && chmod 0755 " + kFix).status, 0);
    for (const std::string &f : {plain, rootModel, secadmModel})
        sw::writeFile(f, "data\n");
    ASSERT_TRUE(large_walk::makeTree(large, 200000, 1000, 65534, [&](int i) -> const std::string & {
        return i == 7 ? rootModel : i == 150000 ? secadmModel : plain;
    }));
    const std::string rootsFile = large + "/d0000/f0000007", secadmsFile = large + "/d0150/f0150000";
    scene_standin::setAdmctlUserPolicy(
        {{0, rootsFile}, {1, kBoth}, {1, secadmsFile}, {2, kAlias}, {2, "/nonexistent/x"}});
    scene_standin::startJournal();
    const std::string listing =
        sw::clientCommand(sw::As{65534}, kPath, kIface, "getUserFromPolicyByDir", "s", fileArg(large));
    {
        large_walk::CallTimer status("/status", "com.tarun.velmo.status", "getVelmoStatus");
        ASSERT_TRUE(status.connected());
        Background walk(listing);
        ASSERT_TRUE(walk.wait(300));
        status.stop();
        EXPECT_LT(status.longestMs(), 100) << status.answered() << " status reads";
        EXPECT_GT(status.answered(), 10);
        EXPECT_EQ(status.failed(), 0);
        EXPECT_EQ(walk.output(), "(2, " + pairs({{rootsFile, "root"}, {secadmsFile, "secadm"}}) + ")\n");
        EXPECT_EQ(typesAsked(), (std::vector<int>{0, 1, 2}));
    }

    // Once the answer has begun (the first list is read), the caller leaves:
    // the daemon stops making it and is idle soon after.
    scene_standin::startJournal();
    Background left("exec " + listing);
    ASSERT_TRUE(stall_detail::within(120, [] { return !typesAsked().empty(); })) << left.output();
    left.kill();
    usleep(300 * 1000);
    const long before = daemonCpuMs();
    usleep(500 * 1000);
    EXPECT_LT(daemonCpuMs() - before, 100);

    sw::sh("rm -rf " + large + " " + plain + " " + rootModel + " " + secadmModel);
}

// One listing writes at most 1,000 lines about single files, then one line
// that says how many more were left out: with the plug-in failing for
// secadm's list, the lookup of each of 5,000 files fails.
TEST_F(UseridWorld, OneListingWritesAtMostItsBudgetOfLinesAboutFiles)
{
    const std::string tree = kFix + "/budget", plain = kFix + "/budget-plain";
    ASSERT_EQ(sw::sh("rm -rf " + tree).status, 0);
    sw::writeFile(plain, "data\n");
    ASSERT_TRUE(large_walk::makeTree(tree, 5000, 500, 0, [&](int) -> const std::string & { return plain; }));
    scene_standin::addFaultWhen(kPolicyFn, "<1>", "inner -5");
    const sw::LogTail log;
    EXPECT_EQ(call("getUserFromPolicyByDir", "s", fileArg(tree)), "(0, [])");
    EXPECT_EQ(log.count("E 10 [userid] getUserFromPolicyByFile: get policy by user [1] error, ret=-1105"), 1000);
    EXPECT_EQ(log.count("E 10 [userid] getUserFromPolicyByDir: 4000 more error lines about single files of this "
                        "walk were left out"),
              1);
    sw::sh("rm -rf " + tree + " " + plain);
}

TEST_F(UseridWorld, OwnersOfAPackagesFiles)
{
    EXPECT_EQ(call("getUserFromPolicyByPkg", "s", "('velmo-userid-fixture',)"),
              "(1, " + pairs({{kPkgDir + "/owned.conf", "secadm"}}) + ")");
    EXPECT_EQ(call("getUserFromPolicyByPkg", "s", "('velmo-userid-not-installed',)"), "(-202, [])");
}
