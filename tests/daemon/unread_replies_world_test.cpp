// Callers that read none of their replies, against the real daemon in the
// test world: what the bus holds for the daemon on their behalf stays within
// their uid's share, so everyone else is still answered: another client's
// status reads, root's checked call (an exec change of a small program) and
// the question pam_velmo asks at every login (through the client library)
// wait less than 300 ms (or, behind the one large reply a share lets go,
// the bus's own passage of it), and the daemon's resident size stays under
// 100 MB. Read late, every reply comes, in the order of the calls: each one
// whole or refused with its failure code, one log line for each connection
// refused or held back.

#include "BusPassage.h"
#include "LargeWalk.h"
#include "LateReaders.h"
#include "OtherClients.h"
#include "WorldFiles.h"
#include "WorldShell.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using velmo_test::LogTail;
using velmo_test::run;

constexpr unsigned kNobody = 65534;
const std::string kBase = "/tmp/velmo-unread";
const std::string kProg = kBase + "/prog";
const std::string kSmallProg = kBase + "/small-prog";
// The failure code of a view or a list refused.
constexpr int kRefused = -4;
// The longest another client may wait, and the most the daemon may hold.
constexpr double kMaxWaitMs = 300;
constexpr long kMaxResidentKb = 100 * 1024;
// A uid's share of what the bus holds for the daemon.
constexpr long long kUidShare = 40LL * 1024 * 1024;

// What the late readers got, connection by connection.
struct Outcome {
    int whole = 0;
    int refused = 0;
};

// The process blacklist of 16 entries of 3,800 bytes (a whole read of it
// replies about 61 KB, small enough to wait) while it lives; then as before.
struct LongBlacklist {
    const std::string list = "/etc/velmo/proc/proc_blacklist";
    const bool existed = velmo_test::exists(list);
    const std::string keep = velmo_test::readFile(list);
    bool written = false;
    LongBlacklist()
    {
        std::string text;
        for (int i = 0; i < 16; ++i)
            text += "/usr/bin/" + std::string(3790, 'b') + std::to_string(i) + "\n";
        written = velmo_test::writeFile(list, text, 0644);
    }
    ~LongBlacklist()
    {
        if (existed)
            (void)velmo_test::writeFile(list, keep, 0644);
        else
            std::remove(list.c_str());
    }
};

class UnreadReplies : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!velmo_test::inWorld())
            GTEST_SKIP() << "runs inside the test world";
        ASSERT_EQ(run("rm -rf " + kBase + " && mkdir -p " + kBase + " && chmod 0755 " + kBase + " && cp /usr/bin/true " +
                      kProg + " && cp /usr/bin/true " + kSmallProg + " && chmod 0755 " + kProg + " " + kSmallProg),
                  0);
        // A fresh daemon: its peak resident size (VmHWM) is this test's.
        ASSERT_EQ(run("velmo-world-daemon restart"), 0);
        m_pid = velmo_test::daemonPid();
        ASSERT_FALSE(m_pid.empty());
    }

    // A folder of uid 65534's whose path is `length` bytes long, holding
    // `links` links to a program: a view of it replies about `links` *
    // `length` bytes.
    static std::string viewTree(size_t length, int links)
    {
        const std::string top = kBase + "/u" + std::to_string(kNobody);
        if (!velmo_test::exists(top) && (mkdir(top.c_str(), 0755) != 0 || chown(top.c_str(), kNobody, kNobody) != 0))
            return {};
        const std::string dir = large_walk::makeLongDir(top, length, kNobody);
        const auto model = [](int) -> const std::string & { return kProg; };
        return !dir.empty() && large_walk::makeTree(dir + "/t", links, links, kNobody, model) ? dir + "/t" : "";
    }

    // Has `readers` read late, and checks what each connection gets: a reply
    // to each of its `calls` calls, in their order, each `entries` whole or
    // refused, and one log line if any of its replies was refused or held
    // back (none otherwise).
    static Outcome expectEveryReply(late_readers::Readers &readers, int calls, long entries, const LogTail &log)
    {
        const auto read = readers.readAllOf(calls);
        const std::string text = log.since();
        const bool walksRefused = velmo_test::countOf(text, "Walk for uid [" + std::to_string(kNobody) + "] refused") > 0;
        Outcome outcome;
        for (const auto &[name, got] : read) {
            EXPECT_EQ(got.wrong, "") << name;
            int refused = 0;
            for (const late_readers::Reply &reply : got.replies) {
                if (reply.entries == entries && reply.error.empty())
                    ++outcome.whole;
                else if (reply.code == kRefused && reply.entries == 0)
                    ++refused;
                else
                    ADD_FAILURE() << name << ": " << reply.code << ", " << reply.entries << " entries " << reply.error;
            }
            outcome.refused += refused;
            const size_t lines = velmo_test::countOf(text, "unread replies of connection[" + name + "]");
            // A view may also be refused before the gate sees it, by the
            // bound of walks one user may have waiting (its own line).
            if (refused > 0 && !(lines == 0 && walksRefused))
                EXPECT_EQ(lines, 1u) << name << " (" << refused << " refused)";
            else
                EXPECT_LE(lines, 1u) << name;
        }
        return outcome;
    }

    // The calls `load` says, sent by connections of uid 65534 that read
    // nothing for `seconds`, while the other clients call: they are
    // answered in time meanwhile, the daemon's peak resident size stays
    // below its limit, and, read late, every reply comes (each whole, with
    // `entries` entries, or refused). What came.
    struct Load {
        std::string what;
        int connections;
        int calls;
        std::string path, iface, method, arg;
        long entries;
        int pauseMs;
        int seconds;
        // The longest wait of the other clients.
        double maxWaitMs = kMaxWaitMs;
    };
    Outcome underLoad(const Load &load)
    {
        const LogTail log;
        other_clients::OtherClients others(kSmallProg);
        EXPECT_TRUE(others.connected());
        late_readers::Readers readers(kNobody, load.connections, load.calls, load.path, load.iface, load.method,
                                      load.arg, load.pauseMs);
        if (!readers.ready()) {
            ADD_FAILURE() << load.what << ": the callers could not send their calls";
            return {};
        }
        std::this_thread::sleep_for(std::chrono::seconds(load.seconds));
        const Outcome got = expectEveryReply(readers, load.calls, load.entries, log);
        std::printf("%s: %d whole, %d refused\n", load.what.c_str(), got.whole, got.refused);
        others.expectAnsweredWithin(load.maxWaitMs, load.what);
        const long peak = velmo_test::statusKb(m_pid, "VmHWM");
        std::printf("%s: the daemon's peak resident size %ld kB\n", load.what.c_str(), peak);
        EXPECT_GT(peak, 0);
        EXPECT_LT(peak, kMaxResidentKb) << load.what;
        return got;
    }

    std::string m_pid;
};

// Two connections of uid 65534 each ask for three views of about 29 MB
// (7,500 links under a folder path of 3,780 bytes) and read nothing. The
// share lets one view go; the others are refused, before they are walked
// where the uid has no room left. A call answered while that one view is on
// its way to the bus waits until the bus has taken it in (it reads a
// connection a little at a time): the bound is 300 ms or the bus's own
// passage of a message of that size, measured on the same bus with a bare
// peer, with half as much again for a machine that is busy meanwhile.
TEST_F(UnreadReplies, TwoConnectionsAskingForLargeViewsHoldOnlyThemselves)
{
    const int links = 7500;
    const std::string tree = viewTree(3780, links);
    ASSERT_FALSE(tree.empty());
    const std::string entry = tree + "/d0000/f0000000";
    const double passage = bus_passage::longestWaitMs(
        [&](DBusMessageIter *body) {
            const char *text = entry.c_str();
            DBusMessageIter list;
            dbus_message_iter_open_container(body, DBUS_TYPE_ARRAY, "s", &list);
            for (int i = 0; i < links; ++i)
                dbus_message_iter_append_basic(&list, DBUS_TYPE_STRING, &text);
            dbus_message_iter_close_container(body, &list);
        },
        2);
    ASSERT_GT(passage, 0);
    std::printf("the bus's own passage of a message of 29 MB: %.1f ms\n", passage);
    const Outcome got = underLoad({"two connections of views of 29 MB unread", 2, 3, "/exec", "com.tarun.velmo.exec",
                                   "getWhitelistByDir", tree, links, 0, 5, std::max(kMaxWaitMs, 1.5 * passage)});
    EXPECT_EQ(got.whole, 1) << "one view of 29 MB fits the uid's share of 40 MiB";
}

// Another uid holds views of 39 MB unread, its whole share: root's view of
// 29 MB is sent whole all the same, twice over.
TEST_F(UnreadReplies, RootsLargeViewGoesWhileAnotherUidHoldsItsShare)
{
    const int held = 2600, links = 7500;
    const std::string heldTree = viewTree(3780, held);
    ASSERT_FALSE(heldTree.empty());
    const std::string tree = kBase + "/root-view";
    ASSERT_EQ(run("rm -rf " + tree + " && mkdir -p " + tree), 0);
    const std::string dir = large_walk::makeLongDir(tree, 3780, 0);
    ASSERT_FALSE(dir.empty());
    const auto model = [](int) -> const std::string & { return kProg; };
    ASSERT_TRUE(large_walk::makeTree(dir + "/t", links, links, 0, model));

    late_readers::Readers views(kNobody, 1, 4, "/exec", "com.tarun.velmo.exec", "getWhitelistByDir", heldTree);
    ASSERT_TRUE(views.ready());
    std::this_thread::sleep_for(std::chrono::seconds(3));
    for (int i = 0; i < 2; ++i) {
        const std::string out =
            velmo_test::sh(std::string("PERM_CLIENT_COUNT=1 ") + PERM_CLIENT +
                               " /exec com.tarun.velmo.exec getWhitelistByDir s \"('" + dir + "/t',)\"",
                           false)
                .out;
        EXPECT_EQ(out.substr(0, out.find('\n')), "(" + std::to_string(links) + ", #" + std::to_string(links) + ")")
            << "root's view " << i + 1;
    }
    const LogTail log;
    const Outcome got = expectEveryReply(views, 4, held, log);
    EXPECT_GT(got.whole, 2);
    run("rm -rf " + tree);
}

// Two hundred connections of uid 65534 each ask for a view of about 720 KB
// (190 links under a folder path of 3,780 bytes) and read nothing: about
// 144 MB in all, more than the bus holds for the daemon.
TEST_F(UnreadReplies, TwoHundredConnectionsOfOneUserHoldOnlyThemselves)
{
    const int links = 190;
    const std::string tree = viewTree(3780, links);
    ASSERT_FALSE(tree.empty());
    // One connection every 10 ms: the views wait in the walk queue within
    // its bound of waiting walks per user.
    const Outcome got = underLoad({"200 connections of views of 720 KB unread", 200, 1, "/exec",
                                   "com.tarun.velmo.exec", "getWhitelistByDir", tree, links, 10, 4});
    EXPECT_GT(got.whole, 0);
    EXPECT_GT(got.refused, 0);
}

// Twenty connections of uid 65534 each read the process blacklist whole
// (16 entries of 3,800 bytes: a reply of about 61 KB, small enough to wait)
// 60 times without reading: about 73 MB, more than the uid's share. Replies
// beyond the share are held, within an allowance, and the rest refused;
// read late, the held ones come, in order: more replies come whole than the
// share holds at once. (The connections come one every 100 ms: a burst of
// hundreds of calls would keep the status reads waiting behind them in the
// daemon's own line of calls, whatever their replies.)
TEST_F(UnreadReplies, SmallRepliesWaitInOrderUntilTheirCallerReads)
{
    const LongBlacklist list;
    ASSERT_TRUE(list.written);
    const Outcome got = underLoad({"20 connections of 60 list reads of 61 KB unread", 20, 60, "/proc",
                                   "com.tarun.velmo.proc", "getAllBlackList", {}, 16, 100, 4});
    EXPECT_GT(got.refused, 0);
    EXPECT_GT(got.whole, kUidShare / 61000) << "replies held were sent once read";
}

// A reply held keeps only where it goes, not the call it answers: uid 65534
// asks for four views of about 9.9 MiB, then for 600 reads of the process
// blacklist (61 KB each) on six more connections, past its share, and on
// another one more read and two exec changes of 540 paths (about 2 MB
// each), none read. The changes' replies are held behind the uid's unread
// replies; were the calls kept with them, the daemon would read nothing
// more from the bus (libdbus counts every message read and not let go
// against what it reads ahead, 1 MiB). Others are answered
// within a second meanwhile; read late, every reply comes, in order.
TEST_F(UnreadReplies, HeldRepliesKeepNothingOfTheirCalls)
{
    const LongBlacklist list;
    ASSERT_TRUE(list.written);
    const int links = 2750;
    const std::string tree = viewTree(3780, links);
    ASSERT_FALSE(tree.empty());
    // Paths of 3,800 bytes: few of them make a large call.
    std::string path = kBase;
    for (int i = 0; i < 19; ++i)
        path += "/" + std::string(199, 'p');

    const LogTail log;
    other_clients::OtherClients others(kSmallProg);
    ASSERT_TRUE(others.connected());
    late_readers::Readers views(kNobody, 1, 4, "/exec", "com.tarun.velmo.exec", "getWhitelistByDir", tree);
    ASSERT_TRUE(views.ready());
    std::this_thread::sleep_for(std::chrono::seconds(2));
    late_readers::Readers reads(kNobody, 6, 100, "/proc", "com.tarun.velmo.proc", "getAllBlackList");
    ASSERT_TRUE(reads.ready());
    // A read first: the changes' replies wait behind it.
    late_readers::Readers changes(kNobody, 1, 3, "/exec", "com.tarun.velmo.exec", "addPolicyByMultiFile", path, 0,
                                  540, {"/proc", "com.tarun.velmo.proc", "getAllBlackList", ""});
    ASSERT_TRUE(changes.ready());
    std::this_thread::sleep_for(std::chrono::seconds(6));
    others.expectAnsweredWithin(1000, "held replies of changes of 2 MB");

    const Outcome seen = expectEveryReply(views, 4, links, log);
    EXPECT_GT(seen.whole, 0);
    const Outcome read = expectEveryReply(reads, 100, 16, log);
    EXPECT_EQ(read.whole + read.refused, 600);
    std::printf("views: %d whole, %d refused; reads: %d whole, %d refused\n", seen.whole, seen.refused, read.whole,
                read.refused);
    // Whether the changes' replies had to be held depends on how much of
    // the uid's share the views and reads still held when they were made;
    // at most one line names the connection either way.
    const size_t heldLines =
        velmo_test::countOf(log.since(), "unread replies of connection[" + changes.names().front() + "]");
    EXPECT_LE(heldLines, 1u);
    if (heldLines == 0)
        std::printf("the changes' replies went without being held this run\n");
    const auto refusals = changes.readAll();
    ASSERT_EQ(refusals.size(), 1u);
    const std::vector<late_readers::Reply> &got = refusals.begin()->second;
    ASSERT_EQ(got.size(), 3u);
    EXPECT_TRUE(got[0].serial < got[1].serial && got[1].serial < got[2].serial) << "replies out of the calls' order";
    EXPECT_TRUE(got[0].error.empty() && (got[0].entries == 16 || got[0].code == kRefused)) << got[0].error;
    for (size_t i = 1; i < got.size(); ++i) {
        EXPECT_TRUE(got[i].error.empty()) << got[i].error;
        EXPECT_NE(got[i].code, 0) << "uid 65534 may not change the exec policy";
    }
}

// A bus that does not say what its connections have not read (here its
// policy denies the question to root, as a bus built without its
// statistics would not answer it): the daemon says so in one line and
// limits replies by their size alone, so three views of 720 KB to a caller
// that reads late all come whole.
TEST_F(UnreadReplies, WhereTheBusDoesNotSayWhatWasReadRepliesAreLimitedByTheirSizeAloneAfterOneLine)
{
    const int links = 190, calls = 3;
    const std::string tree = viewTree(3780, links);
    ASSERT_FALSE(tree.empty());
    const std::string policy = "/etc/dbus-1/system.d/velmo-test-no-stats.conf";
    const std::string reload = "dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                               "org.freedesktop.DBus.ReloadConfig >/dev/null";
    struct Restore {
        std::string policy, reload;
        ~Restore() { run("rm -f " + policy + " && " + reload + " && velmo-world-daemon restart"); }
    } restore{policy, reload};
    ASSERT_TRUE(velmo_test::writeFile(policy, "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
                                              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                              "<busconfig><policy user=\"root\"><deny send_destination=\"org.freedesktop.DBus\""
                                              " send_interface=\"org.freedesktop.DBus.Debug.Stats\"/></policy></busconfig>\n"));
    ASSERT_EQ(run(reload), 0);
    const LogTail log;
    ASSERT_EQ(run("velmo-world-daemon restart"), 0);

    late_readers::Readers views(kNobody, 1, calls, "/exec", "com.tarun.velmo.exec", "getWhitelistByDir", tree);
    ASSERT_TRUE(views.ready());
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const Outcome got = expectEveryReply(views, calls, links, log);
    EXPECT_EQ(got.whole, calls);
    EXPECT_EQ(velmo_test::countOf(log.since(), "the bus does not say what its connections have not read"), 1u)
        << log.since().substr(0, 3000);
}

} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
