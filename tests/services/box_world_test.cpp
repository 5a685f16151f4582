// The box service against the real daemon on the world's system bus, with
// the scene plug-in manager stand-in behind it.
#include "ServiceWorld.h"

namespace sw = service_world;

namespace {

const char kPath[] = "/box";
const char kIface[] = "com.tarun.velmo.box";
// Both the expected journal entries and the fault keys are built from this prefix. sceneCalls
// matches it at the start of a journal line, so calls to other plug-in functions drop out of the
// comparison.
const char kPrefix[] = "velmo_scene_plugin_boxctl_";

// Returns the reply as printed text, such as "(0,)" or "(0, 3)", so the tests compare whole tuples
// as strings. The empty defaults serve methods without parameters.
std::string call(const sw::As &as, const char *method, const std::string &sig = "", const std::string &args = "")
{
    return sw::clientCall(as, kPath, kIface, method, sig, args, false);
}

std::string root(const char *method, const std::string &sig = "", const std::string &args = "")
{
    return call(sw::As{}, method, sig, args);
}

// The boxctl calls of the journal as "function<TAB>params".
std::vector<std::string> boxCalls()
{
    // sceneCalls cuts each journal line at its last tab, so the field after the parameters takes
    // no part in the comparison.
    return sw::sceneCalls(kPrefix);
}

// Builds an entry in the form boxCalls returns: line("get_attr", p) gives
// "velmo_scene_plugin_boxctl_get_attr", a tab, then p.
std::string line(const char *function, const std::string &params)
{
    return std::string(kPrefix) + function + "\t" + params;
}

} // namespace

// Tests that store box data use a user name of their own, so that what one leaves behind, such as
// dave's attribute 2, does not change the replies another expects.
class BoxWorld : public ::testing::Test
{
protected:
    // The world check is needed here as well as in SetUp: this runs before any test can skip, and
    // addAccounts rewrites /etc/group and /etc/passwd.
    static void SetUpTestSuite()
    {
        if (sw::inWorld())
            sw::addAccounts();
    }

    void SetUp() override
    {
        if (!sw::inWorld())
            GTEST_SKIP() << "runs only inside the test world";
        scene_standin::clearFaults();
        scene_standin::startJournal();
    }

    // Runs even after a failed assertion or a skip, so a fault set by one test, above all the "*"
    // one, does not reach the next.
    void TearDown() override { scene_standin::clearFaults(); }
};

TEST_F(BoxWorld, InterfaceHasTheElevenMethodsInOrder)
{
    // introspectMethods puts a space on both sides of the in-signature, so a method without
    // arguments shows two spaces in a row. Several out arguments run together, as in getAttr's
    // "ii".
    const std::vector<std::string> expected = {
        "addUserProtect s i",         "removeUserProtect s i", "removeAllUserProtect  i",
        "removeBox ss i",             "removeAllBoxForUser s i", "removeAllBox  i",
        "removeAllPolicyForUser s i", "removeAllPolicy  i",    "setAttr ssi i",
        "getAttr ss ii",              "checkUserProtected s i",
    };
    EXPECT_EQ(sw::introspectMethods(kPath, kIface), expected);
}

TEST_F(BoxWorld, UserProtectionRoundTrip)
{
    // The replies depend on the order of the calls: alice must start unprotected, and the last
    // check shows that the removal took effect.
    EXPECT_EQ(root("checkUserProtected", "s", "('alice',)"), "(0,)");
    EXPECT_EQ(root("addUserProtect", "s", "('alice',)"), "(0,)");
    EXPECT_EQ(root("checkUserProtected", "s", "('alice',)"), "(1,)");
    // Already protected: the plug-in's -1102 is a failure here.
    EXPECT_EQ(root("addUserProtect", "s", "('alice',)"), "(-1,)");
    EXPECT_EQ(root("removeUserProtect", "s", "('alice',)"), "(0,)");
    EXPECT_EQ(root("removeUserProtect", "s", "('alice',)"), "(-2,)");
    EXPECT_EQ(root("checkUserProtected", "s", "('alice',)"), "(0,)");

    // Seven calls give seven entries, so the daemon asks the plug-in each time, even for the
    // repeated add and remove that fail.
    const std::string p = "{'param1': <'alice'>}";
    const std::vector<std::string> expected = {
        line("is_user_protected", p), line("add_user_protect", p),    line("is_user_protected", p),
        line("add_user_protect", p),  line("remove_user_protect", p), line("remove_user_protect", p),
        line("is_user_protected", p),
    };
    EXPECT_EQ(boxCalls(), expected);
}

TEST_F(BoxWorld, AttributesAndBoxRemoval)
{
    // Taken before the first call, so that the lines searched for at the end come from this test's
    // calls.
    const sw::LogTail log(sw::kDaemonLog);
    EXPECT_EQ(root("setAttr", "ssi", "('bob', 'box1', 3)"), "(0,)");
    // The same attribute again: 1 and an information line.
    EXPECT_EQ(root("setAttr", "ssi", "('bob', 'box1', 3)"), "(1,)");
    EXPECT_EQ(root("getAttr", "ss", "('bob', 'box1')"), "(0, 3)");
    // A box without the attribute: 2, attr not taken from the plug-in.
    EXPECT_EQ(root("getAttr", "ss", "('bob', 'box2')"), "(2, 0)");
    EXPECT_EQ(root("removeBox", "ss", "('bob', 'box1')"), "(0,)");
    // A box that does not exist.
    EXPECT_EQ(root("removeBox", "ss", "('bob', 'box1')"), "(-2,)");
    // Removing the box took its attribute with it: the answer is 2, as for a box that never had
    // one, and not an error code.
    EXPECT_EQ(root("getAttr", "ss", "('bob', 'box1')"), "(2, 0)");

    const std::vector<std::string> expected = {
        line("set_attr", "{'param1': <'bob'>, 'param2': <'box1'>, 'param3': <3>}"),
        line("set_attr", "{'param1': <'bob'>, 'param2': <'box1'>, 'param3': <3>}"),
        line("get_attr", "{'param1': <'bob'>, 'param2': <'box1'>}"),
        line("get_attr", "{'param1': <'bob'>, 'param2': <'box2'>}"),
        line("remove_box", "{'param1': <'bob'>, 'param2': <'box1'>}"),
        line("remove_box", "{'param1': <'bob'>, 'param2': <'box1'>}"),
        line("get_attr", "{'param1': <'bob'>, 'param2': <'box1'>}"),
    };
    EXPECT_EQ(boxCalls(), expected);

    const std::string lines = log.since();
    EXPECT_NE(lines.find("I 10 [VelmoBoxService] setAttr: user [bob] boxName [box1] already set attr [3]"),
              std::string::npos) << lines;
    EXPECT_NE(lines.find("I 10 [VelmoBoxService] getAttr: user [bob] boxName [box2] not set attr"),
              std::string::npos) << lines;
    // The plug-in's own code, -1103, appears only in the log; the caller gets the method's -2.
    EXPECT_NE(lines.find("E 10 [VelmoBoxService] removeBox: remove box error, user=bob, boxName=box1, ret=-1103"),
              std::string::npos) << lines;
}

TEST_F(BoxWorld, PlugInFailuresGiveEachMethodsCode)
{
    struct Case {
        const char *method, *sig, *args, *function;
        std::string reply;
    };
    // The reply belongs to the method, not to the kind of fault: each of these six rows must hold
    // under all three faults below, 18 calls in all.
    const Case cases[] = {
        {"addUserProtect", "s", "('carol',)", "add_user_protect", "(-1,)"},
        {"removeUserProtect", "s", "('carol',)", "remove_user_protect", "(-2,)"},
        {"removeBox", "ss", "('carol', 'b')", "remove_box", "(-2,)"},
        {"setAttr", "ssi", "('carol', 'b', 1)", "set_attr", "(-1,)"},
        {"getAttr", "ss", "('carol', 'b')", "get_attr", "(-4, 0)"},
        {"checkUserProtected", "s", "('carol',)", "is_user_protected", "(-4,)"},
    };
    for (const char *fault : {"inner -5", "outer -1", "noreply"}) {
        for (const Case &c : cases) {
            scene_standin::setFault(std::string(kPrefix) + c.function, fault);
            EXPECT_EQ(root(c.method, c.sig, c.args), c.reply) << c.method << " with " << fault;
        }
    }
    // A success without a value: the writers and getAttr's attr rest on 0.
    scene_standin::setFault("*", "novalue");
    EXPECT_EQ(root("setAttr", "ssi", "('carol', 'b', 1)"), "(0,)");
    EXPECT_EQ(root("getAttr", "ss", "('carol', 'b')"), "(0, 0)");
    // Without a value the answer is the same 0 that an unprotected user gets.
    EXPECT_EQ(root("checkUserProtected", "s", "('carol',)"), "(0,)");
    EXPECT_EQ(root("addUserProtect", "s", "('carol',)"), "(0,)");
}

TEST_F(BoxWorld, RefusedCallersReachNoPlugIn)
{
    const sw::LogTail log(sw::kDaemonLog);
    struct Writer {
        const char *method, *sig, *args;
    };
    const Writer writers[] = {
        {"addUserProtect", "s", "('dave',)"},
        {"removeUserProtect", "s", "('dave',)"},
        {"removeBox", "ss", "('dave', 'b')"},
        {"setAttr", "ssi", "('dave', 'b', 2)"},
    };
    // Each writer is refused in two ways with different codes: -500 for a caller outside wheel,
    // -504 for the environment of the calling process, although its uid is 0.
    for (const Writer &w : writers) {
        EXPECT_EQ(call(sw::As{sw::kNonMember}, w.method, w.sig, w.args), "(-500,)") << w.method;
        // A risky loader variable refuses even root.
        EXPECT_EQ(call(sw::As{0, PERM_CLIENT, "LD_AUDIT=/nonexistent.so"}, w.method, w.sig, w.args), "(-504,)") << w.method;
    }
    // Must come before the reader calls further down, which do reach the plug-in and would fill
    // the journal.
    EXPECT_TRUE(boxCalls().empty());
    const std::string lines = log.since();
    for (const Writer &w : writers) {
        EXPECT_NE(lines.find(std::string("[VelmoBoxService] ") + w.method +
                             ": The current user has no permission to call this interface"),
                  std::string::npos) << w.method;
    }

    // The readers answer the outsider; the wheel member may write.
    EXPECT_EQ(call(sw::As{sw::kNonMember}, "checkUserProtected", "s", "('dave',)"), "(0,)");
    // The 2 also shows that the refused setAttr calls above stored nothing. After the wheel
    // member's call the same read gives (0, 2).
    EXPECT_EQ(call(sw::As{sw::kNonMember}, "getAttr", "ss", "('dave', 'b')"), "(2, 0)");
    EXPECT_EQ(call(sw::As{sw::kWheelMember}, "setAttr", "ssi", "('dave', 'b', 2)"), "(0,)");
    EXPECT_EQ(call(sw::As{sw::kNonMember}, "getAttr", "ss", "('dave', 'b')"), "(0, 2)");
}

TEST_F(BoxWorld, RemoveAllMethodsAnswerZeroForAnyCallerAndDoNothing)
{
    const sw::LogTail log(sw::kDaemonLog);
    struct RemoveAll {
        const char *method, *sig, *args;
    };
    const RemoveAll methods[] = {
        {"removeAllUserProtect", "", ""},       {"removeAllBoxForUser", "s", "('erin',)"},
        {"removeAllBox", "", ""},               {"removeAllPolicyForUser", "s", "('erin',)"},
        {"removeAllPolicy", "", ""},
    };
    for (const RemoveAll &m : methods) {
        // Both elements must be unsigned, hence 0u: a braced list in a range-for needs one common
        // type.
        for (unsigned uid : {0u, sw::kNonMember})
            EXPECT_EQ(call(sw::As{uid}, m.method, m.sig, m.args), "(0,)") << m.method << " as " << uid;
    }
    // Looks at the whole journal, not just the boxctl entries, so a call to any other plug-in
    // function would fail the test too.
    EXPECT_TRUE(scene_standin::journal().empty());
    // The outsider's calls leave no refusal line either, unlike those to the writers.
    EXPECT_EQ(log.since().find("VelmoBoxService"), std::string::npos);
}
