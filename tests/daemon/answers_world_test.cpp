// The answers after reading walks against the real daemon in the test
// world, seen from another client: while many large answers are made, and
// while calls of any user are held in a filesystem that does not answer,
// another client's status reads are answered within 100 ms.
//
// Run twice by CTest: the turns of the answers with the walk time limit as
// shipped, the held calls with a short limit (VELMO_WALK_TIME_LIMIT).

#include "BusClient.h"
#include "FixturePackage.h"
#include "LargeWalk.h"
#include "SceneStandin.h"
#include "StallDir.h"
#include "WorldFiles.h"
#include "WorldShell.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#ifndef PERM_CLIENT
#error "PERM_CLIENT must name velmo_perm_client"
#endif

namespace {

using velmo_test::asUser;
using velmo_test::LogTail;
using velmo_test::quote;
using velmo_test::run;
using velmo_test::writeFile;

const std::string kFix = "/tmp/velmo-answers";
// A user added to the world besides 65534.
constexpr int kOther = 1981;

// The bus client's command for `method` of `object` with one string, as
// `uid`, `count` times at once on one connection, replies printed as
// "<time> (<code>, #<entries>)".
std::string asyncCommand(int uid, int count, const std::string &object, const std::string &method,
                         const std::string &arg)
{
    return "env PERM_CLIENT_ASYNC=" + std::to_string(count) + " PERM_CLIENT_COUNT=1 " + asUser(uid) +
           PERM_CLIENT " /" + object + " com.tarun.velmo." + object + " " + method + " s " +
           quote("('" + arg + "',)");
}

// The replies of an async command, without their times.
std::vector<std::string> replies(const std::string &output)
{
    std::vector<std::string> out;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t space = line.find(' ');
        out.push_back(space == std::string::npos ? line : line.substr(space + 1));
    }
    return out;
}

// Administrator lists of `perType` files each (under kFix/admin), plus
// `extra` pairs.
void adminLists(int perType, const std::vector<std::pair<int, std::string>> &extra = {})
{
    std::vector<std::pair<int, std::string>> entries;
    for (int type = 0; type < 3; ++type) {
        for (int i = 0; i < perType; ++i) {
            const std::string file = kFix + "/admin/" + std::to_string(type) + "-" + std::to_string(i);
            writeFile(file, "policy\n");
            entries.emplace_back(type, file);
        }
    }
    entries.insert(entries.end(), extra.begin(), extra.end());
    scene_standin::setAdmctlUserPolicy(entries);
}

void addAccount()
{
    const std::string passwd = velmo_test::readFile("/etc/passwd");
    if (passwd.find("velmo-answers:") == std::string::npos)
        writeFile("/etc/passwd", passwd + "velmo-answers:x:" + std::to_string(kOther) + ":" +
                                     std::to_string(kOther) + "::/nonexistent:/usr/sbin/nologin\n");
}

using stall_detail::within;

class AnswersWorld : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        addAccount();
        ASSERT_EQ(run("mkdir -p " + kFix + "/admin && chmod 0755 " + kFix), 0);
    }
    void SetUp() override { scene_standin::clearFaults(); }
};

// While uid 65534's 32 userid views (40-entry administrator lists, 2,000
// files each) and another user's 16 exec views of 200,000 files of its own
// are answered, another client's status reads wait less than 100 ms each:
// the answers take turns, one slice at a time, however many are pending.
TEST_F(AnswersWorld, ManyLargeAnswersTakeTurns)
{
    const std::string small = kFix + "/small", large = kFix + "/large", plain = kFix + "/plain",
                      text = kFix + "/text";
    ASSERT_EQ(run("rm -rf " + small + " " + large + " && echo x > " + plain + " && echo text > " + text +
                  " && chown " + std::to_string(kOther) + " " + text),
              0);
    adminLists(40);
    ASSERT_TRUE(large_walk::makeTree(small, 2000, 500, 65534, [&](int) -> const std::string & { return plain; }));
    ASSERT_TRUE(large_walk::makeTree(large, 200000, 1000, kOther, [&](int) -> const std::string & { return text; }));

    large_walk::CallTimer status("/status", "com.tarun.velmo.status", "getVelmoStatus");
    ASSERT_TRUE(status.connected());
    Background views(asyncCommand(65534, 32, "userid", "getUserFromPolicyByDir", small));
    Background big(asyncCommand(kOther, 16, "exec", "getWhitelistByDir", large));
    ASSERT_TRUE(views.wait(600)) << views.output();
    ASSERT_TRUE(big.wait(600)) << big.output();
    status.stop();
    std::printf("32 userid views and 16 exec views of 200,000 files: %d status reads, longest %.1f ms\n",
                status.answered(), status.longestMs());
    EXPECT_LT(status.longestMs(), 100) << status.answered() << " status reads";
    EXPECT_GT(status.answered(), 10);
    EXPECT_EQ(status.failed(), 0);
    EXPECT_EQ(replies(views.output()), std::vector<std::string>(32, "(0, #0)"));
    EXPECT_EQ(replies(big.output()), std::vector<std::string>(16, "(0, #0)"));
    run("rm -rf " + small + " " + large);
}

} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
