// The installed velmo_sync against the recording peer in place of the
// daemon: its command lines, exit status and output, and the daemon methods
// it asks for, in order.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestPeer.h"
#include "WorldFiles.h"

using velmo_test::PeerCall;
using velmo_test::TestPeer;

namespace {

// Each test runs the installed program through a shell while one peer, shared by the whole suite,
// answers for the daemon and records what it is asked. The exit status, both output streams and
// the recorded calls are then compared with the expected ones. Calls pile up in the peer, so they
// are cleared before a run whose list is checked. A status query comes ahead of each pass, so a
// list with a lone query shows a pass that was considered and then skipped.
const char kSync[] = "/usr/sbin/velmo_sync";
const char kUsage[] = "Usage: velmo_sync < --autoadd | --autoupdate | --help>\n";
const char kAuthorize[] = "/etc/velmo-platform/authorize.conf";

struct Outcome {
    int status = -1;
    std::string out, err;
};

using velmo_test::readFile;

Outcome runSync(const std::string &args)
{
    const std::string out = "/tmp/velmo-sync-test.out", err = "/tmp/velmo-sync-test.err";
    // The arguments are left unquoted so that the shell splits them: "--autoupdate --autoadd"
    // reaches the program as two options. Each redirection truncates its file, so no output of an
    // earlier run is read back.
    const std::string cmd = std::string(kSync) + " " + args + " >" + out + " 2>" + err;
    Outcome o;
    const int rc = std::system(cmd.c_str());
    o.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    o.out = readFile(out);
    o.err = readFile(err);
    return o;
}

// The daemon methods called, in order.
std::vector<std::string> methods(const TestPeer &peer)
{
    std::vector<std::string> out;
    for (const PeerCall &c : peer.calls()) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test; calls on other interfaces are dropped.
        if (c.interface.rfind("com.tarun.velmo.", 0) == 0)
            out.push_back(c.path + " " + c.method);
    }
    return out;
}

const std::string kStatus = "/status getVelmoStatus";
const std::string kAdd = "/dev addPolicyOnAutoStart";
const std::string kUpdate = "/dev updateRecordBeforeReboot";

class SyncPeer : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Started once for the suite, so a test that stops the peer has to start it again for
        // those that follow.
        peer = new TestPeer("com.tarun.velmo");
        ASSERT_TRUE(peer->start());
    }
    static void TearDownTestSuite()
    {
        delete peer;
        peer = nullptr;
    }
    void SetUp() override
    {
        // A missing file makes this fail harmlessly; what matters is that no test inherits
        // another's authorization.
        unlink(kAuthorize);
        answerStatus(2);
        peer->clearCalls();
    }
    void TearDown() override { unlink(kAuthorize); }

    // The daemon refuses both passes: the tool ends with 0 all the same.
    static void answerStatus(int status)
    {
        // A status of 2 gives the reply "(2,)", where the comma makes a tuple of one element.
        peer->setScript("reply /status com.tarun.velmo.status getVelmoStatus (" + std::to_string(status) +
                        ",)\nreply /dev com.tarun.velmo.dev * (-503,)\n");
    }

    static TestPeer *peer;
};

TestPeer *SyncPeer::peer = nullptr;

} // namespace

TEST_F(SyncPeer, CommandLines)
{
    struct Case {
        const char *args;
        int status;
        bool usage;
        std::vector<std::string> calls;
        const char *stderrHas; // nullptr: nothing on standard error
    };
    // The add pass comes first whatever the order of the options. "--autoa" fits one long option
    // and is accepted, while "--auto" fits two. Help or a bad option stops everything before the
    // first call, but a stray word is ignored.
    const std::vector<Case> cases = {
        { "", 1, true, {}, nullptr },
        { "--help", 1, true, {}, nullptr },
        { "-h", 1, true, {}, nullptr },
        { "--autoadd --help", 1, true, {}, nullptr },
        { "--autoupdate --autoadd", 0, false, { kStatus, kAdd, kStatus, kUpdate }, nullptr },
        { "--autoupdate", 0, false, { kStatus, kUpdate }, nullptr },
        { "--autoa", 0, false, { kStatus, kAdd }, nullptr },
        { "--auto", 1, true, {}, "ambiguous" },
        { "--bogus --autoadd", 1, true, {}, "unrecognized option" },
        { "-x", 1, true, {}, "invalid option" },
        { "lonely", 0, false, {}, nullptr },
        { "lonely --autoadd", 0, false, { kStatus, kAdd }, nullptr },
    };
    for (const Case &c : cases) {
        peer->clearCalls();
        const Outcome o = runSync(c.args);
        EXPECT_EQ(o.status, c.status) << c.args;
        EXPECT_EQ(o.out, c.usage ? kUsage : "") << c.args;
        if (c.stderrHas)
            EXPECT_NE(o.err.find(c.stderrHas), std::string::npos) << c.args << ": " << o.err;
        else
            EXPECT_EQ(o.err, "") << c.args;
        EXPECT_EQ(methods(*peer), c.calls) << c.args;
    }
}

TEST_F(SyncPeer, PassesAreAskedOnlyWhileTheModuleIsOn)
{
    struct Case {
        int status;
        std::vector<std::string> calls;
    };
    // Only the positive values let the passes through; zero and the negative code each end in two
    // bare queries.
    const std::vector<Case> cases = {
        { 0, { kStatus, kStatus } },
        { 2, { kStatus, kAdd, kStatus, kUpdate } },
        { 4, { kStatus, kAdd, kStatus, kUpdate } },
        { -800, { kStatus, kStatus } },
    };
    for (const Case &c : cases) {
        answerStatus(c.status);
        peer->clearCalls();
        const Outcome o = runSync("--autoadd --autoupdate");
        EXPECT_EQ(o.status, 0) << c.status;
        EXPECT_EQ(o.out + o.err, "") << c.status;
        EXPECT_EQ(methods(*peer), c.calls) << c.status;
    }

    // No daemon at all: nothing asked, status 0, nothing printed.
    peer->stop();
    const Outcome o = runSync("--autoadd --autoupdate");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out + o.err, "");
    ASSERT_TRUE(peer->start());
}

TEST_F(SyncPeer, AnotherPartyHoldingDeviceControlSkipsOnlyTheStartUpPass)
{
    mkdir("/etc/velmo-platform", 0755);
    // The temporary stream is destroyed at the end of this statement, so the line is on file
    // before the program runs.
    std::ofstream(kAuthorize) << "third_party=0:/opt/other/devguard\n";
    chmod(kAuthorize, 0644);
    const Outcome o = runSync("--autoadd --autoupdate");
    EXPECT_EQ(o.status, 0);
    // The first query belongs to the skipped add pass, the second to the update pass.
    EXPECT_EQ(methods(*peer), (std::vector<std::string>{ kStatus, kStatus, kUpdate }));

    // A party holding another permission does not count.
    std::ofstream(kAuthorize, std::ios::trunc) << "third_party=3:/opt/other/devguard\n";
    peer->clearCalls();
    runSync("--autoadd");
    EXPECT_EQ(methods(*peer), (std::vector<std::string>{ kStatus, kAdd }));
}
