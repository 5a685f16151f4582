// A flood of calls against the real daemon in the test world: 100,000 calls
// that want no reply (exec views of a directory with a long path), sent at
// once by uid 65534, wait in the bus daemon
// rather than in the daemon's memory (its connection reads only so far
// ahead of what it handles), the memory they took is given back once they
// are handled, and another client's calls are all answered meanwhile.

#include "BusClient.h"
#include "LargeWalk.h"
#include "WorldFiles.h"
#include "WorldShell.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

namespace {

using velmo_test::As;
using velmo_test::clientCall;
using velmo_test::clientCommand;
using velmo_test::codeOf;
using velmo_test::readFile;
using velmo_test::run;
using velmo_test::sh;

constexpr unsigned kNobody = 65534;
// The directory the calls name: 770 bytes long, so that the flood is about
// 90 MB on the bus (the bus daemon holds up to 127 MB for one connection).
const std::string kDir = "/tmp/velmo-flood/" + std::string(250, 'a') + "/" + std::string(250, 'b') + "/" +
                         std::string(250, 'c');

std::string daemonPid()
{
    std::string pid = readFile("/run/velmo-world/daemon.pid");
    while (!pid.empty() && pid.back() == '\n')
        pid.pop_back();
    return pid;
}

// A field of /proc/<pid>/status in kB ("VmRSS", "VmHWM"); -1 when unread.
long statusKb(const std::string &pid, const std::string &field)
{
    std::ifstream in("/proc/" + pid + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(field + ":", 0) == 0)
            return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

std::string viewArgs()
{
    return "('" + kDir + "',)";
}

TEST(BusFloodWorld, AFloodOfCallsWaitsInTheBusAndItsMemoryIsGivenBack)
{
    if (!velmo_test::inWorld())
        GTEST_SKIP() << "runs inside the test world";
    ASSERT_EQ(run("rm -rf /tmp/velmo-flood && mkdir -p " + kDir + " && cp /usr/bin/true " + kDir +
                  "/prog && chown -R 65534:65534 /tmp/velmo-flood"),
              0);
    const std::string pid = daemonPid();
    ASSERT_FALSE(pid.empty());
    const As nobody{kNobody};

    // Warm: the calls of the flood and of the other client, once each.
    ASSERT_EQ(codeOf(clientCall(nobody, "/exec", "com.tarun.velmo.exec", "getWhitelistByDir", "s", viewArgs())), 1);
    ASSERT_NE(codeOf(clientCall(As{}, "/status", "com.tarun.velmo.status", "getVelmoStatus")), INT_MIN);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long before = statusKb(pid, "VmRSS");
    ASSERT_GT(before, 0);

    large_walk::CallTimer status("/status", "com.tarun.velmo.status", "getVelmoStatus");
    ASSERT_TRUE(status.connected());
    As flooder = nobody;
    flooder.env = "PERM_CLIENT_FLOOD=100000";
    velmo_test::ShellResult sent;
    std::atomic<bool> flooding{true};
    std::thread flood([&] {
        sent = sh(clientCommand(flooder, "/exec", "com.tarun.velmo.exec", "getWhitelistByDir", "s", viewArgs()));
        flooding = false;
    });
    // Meanwhile new clients come, each on a connection of its own that the
    // daemon has to ask the bus about.
    int newcomers = 0, unanswered = 0;
    double slowestNewcomerMs = 0;
    while (flooding) {
        const auto start = std::chrono::steady_clock::now();
        const int code = codeOf(clientCall(As{}, "/status", "com.tarun.velmo.status", "getVelmoStatus"));
        slowestNewcomerMs = std::max(
            slowestNewcomerMs,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        ++newcomers;
        unanswered += code == INT_MIN;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    flood.join();
    const auto left = std::chrono::steady_clock::now();
    ASSERT_EQ(sent.out, "sent 100000\n");
    EXPECT_EQ(unanswered, 0) << newcomers << " new clients during the flood";

    // Every call of the flood is handled once a call made after it is
    // answered.
    const auto drainStart = std::chrono::steady_clock::now();
    int drained = INT_MIN;
    for (int i = 0; i < 10 && drained == INT_MIN; ++i)
        drained = codeOf(clientCall(As{}, "/status", "com.tarun.velmo.status", "getVelmoStatus"));
    EXPECT_NE(drained, INT_MIN);
    const double drainMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - drainStart).count();
    std::this_thread::sleep_until(std::max(left, std::chrono::steady_clock::now()) + std::chrono::seconds(5));
    status.stop();
    const long after = statusKb(pid, "VmRSS");

    std::cout << "resident size " << before << " kB before, " << after << " kB 5 s after the flood, peak "
              << statusKb(pid, "VmHWM") << " kB; flood handled " << drainMs << " ms after its sender left; "
              << "another client's status reads: " << status.answered() << " answered, " << status.failed()
              << " failed, longest " << status.longestMs() << " ms; " << newcomers
              << " new clients during the flood, slowest " << slowestNewcomerMs << " ms\n";
    EXPECT_LT(after - before, 20 * 1024);
    EXPECT_EQ(status.failed(), 0);
    EXPECT_GT(status.answered(), 0);
    EXPECT_EQ(daemonPid(), pid);
}

} // namespace
