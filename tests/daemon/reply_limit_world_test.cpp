// Replies too large for the bus, against the real daemon in the test world:
// a view of a user's own tree of long paths and the process blacklist read
// whole are answered with their failure code and one log line, and the
// same daemon answers the next call (a reply over the bus's message limit
// would have cost it its connection, and its name).

#include "BusClient.h"
#include "LargeWalk.h"
#include "WorldFiles.h"
#include "WorldShell.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

using velmo_test::As;
using velmo_test::clientCall;
using velmo_test::codeOf;
using velmo_test::LogTail;
using velmo_test::readFile;
using velmo_test::run;
using velmo_test::writeFile;

constexpr unsigned kNobody = 65534;
const std::string kBase = "/tmp/velmo-replylimit";

// The daemon's pid, as velmo-world-daemon started it.
std::string daemonPid()
{
    std::string pid = readFile("/run/velmo-world/daemon.pid");
    while (!pid.empty() && pid.back() == '\n')
        pid.pop_back();
    return pid;
}

// The log line of a reply not sent, up to its size.
std::string notSentLine(const std::string &method)
{
    return "E 10 [dbus_mgr] " + method + ": reply of ";
}

int notSentCount(const LogTail &log, const std::string &method, unsigned uid)
{
    const std::string text = log.since();
    const std::string head = notSentLine(method);
    const std::string tail = " bytes for uid [" + std::to_string(uid) + "] not sent: larger than the bus takes";
    int n = 0;
    for (size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
        const size_t end = text.find('\n', at);
        if (text.substr(at, end - at).find(tail) != std::string::npos)
            ++n;
    }
    return n;
}

// A directory chain of `uid`'s own below kBase whose path is `length` bytes
// long; its path.
std::string longDirOf(unsigned uid, size_t length)
{
    std::string path = kBase + "/u" + std::to_string(uid);
    while (path.size() < length) {
        const size_t step = std::min<size_t>(250, length - path.size() - 1);
        path += "/" + std::string(std::max<size_t>(step, 1), 'a');
        if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
            return {};
        if (chown(path.c_str(), uid, uid) != 0)
            return {};
    }
    return path;
}

class ReplyLimitWorld : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!velmo_test::inWorld())
            GTEST_SKIP() << "runs inside the test world";
        ASSERT_EQ(run("rm -rf " + kBase + " && mkdir -p " + kBase + " && chmod 0755 " + kBase), 0);
        const std::string first = kBase + "/u" + std::to_string(kNobody);
        ASSERT_EQ(mkdir(first.c_str(), 0755), 0);
        ASSERT_EQ(chown(first.c_str(), kNobody, kNobody), 0);
    }
};

TEST_F(ReplyLimitWorld, AViewLargerThanTheBusTakesAnswersMinus4AndTheSameDaemonGoesOn)
{
    // A program for the links; a directory of uid 65534 whose path is 3,760
    // bytes long, holding 10,000 links to it (a reply of about 38 MB) and
    // 3,000 (about 11 MB).
    const std::string prog = kBase + "/prog";
    ASSERT_EQ(run("cp /usr/bin/true " + prog + " && chmod 0755 " + prog), 0);
    const std::string dir = longDirOf(kNobody, 3760);
    ASSERT_FALSE(dir.empty());
    const auto model = [&prog](int) -> const std::string & { return prog; };
    ASSERT_TRUE(large_walk::makeTree(dir + "/big", 10000, 10000, kNobody, model));
    ASSERT_TRUE(large_walk::makeTree(dir + "/small", 3000, 3000, kNobody, model));
    const std::string pid = daemonPid();
    ASSERT_FALSE(pid.empty());

    const As nobody{kNobody};
    LogTail log;
    large_walk::CallTimer status("/status", "com.tarun.velmo.status", "getVelmoStatus");
    const std::string big =
        clientCall(nobody, "/exec", "com.tarun.velmo.exec", "getWhitelistByDir", "s", "('" + dir + "/big',)");
    status.stop();
    std::cout << "status reads during the 10,000-link view: " << status.answered() << " answered, "
              << status.failed() << " failed, longest " << status.longestMs() << " ms\n";
    EXPECT_EQ(big, "(-4, [])");
    EXPECT_EQ(notSentCount(log, "getWhitelistByDir", kNobody), 1) << log.since();
    EXPECT_EQ(status.failed(), 0);

    // The same daemon answers the next call, of 3,000 entries.
    LogTail after;
    const std::string small =
        clientCall(nobody, "/exec", "com.tarun.velmo.exec", "getWhitelistByDir", "s", "('" + dir + "/small',)");
    EXPECT_EQ(codeOf(small), 3000) << small.substr(0, 200);
    EXPECT_EQ(notSentCount(after, "getWhitelistByDir", kNobody), 0);
    EXPECT_EQ(daemonPid(), pid);
    EXPECT_EQ(run("velmo-world-daemon status"), 0);
}

TEST_F(ReplyLimitWorld, AListReadWholeLargerThanTheBusTakesAnswersItsFailureCode)
{
    // The process blacklist is read whole for any caller: 9,000 entries of
    // 3,800 bytes.
    const std::string list = "/etc/velmo/proc/proc_blacklist";
    const std::string keep = readFile(list);
    const bool existed = velmo_test::exists(list);
    std::string text;
    for (int i = 0; i < 9000; ++i)
        text += "/usr/bin/" + std::string(3790, 'b') + std::to_string(i) + "\n";
    ASSERT_TRUE(writeFile(list, text, 0644));

    LogTail log;
    const As nobody{kNobody};
    EXPECT_EQ(clientCall(nobody, "/proc", "com.tarun.velmo.proc", "getAllBlackList"), "(-4, [])");
    EXPECT_EQ(notSentCount(log, "getAllBlackList", kNobody), 1) << log.since().substr(0, 2000);
    // Within the limit, the list goes out whole.
    ASSERT_TRUE(writeFile(list, text.substr(0, 3801 * 10), 0644));
    EXPECT_EQ(codeOf(clientCall(nobody, "/proc", "com.tarun.velmo.proc", "getAllBlackList")), 10);

    if (existed)
        ASSERT_TRUE(writeFile(list, keep, 0644));
    else
        std::remove(list.c_str());
}

} // namespace
