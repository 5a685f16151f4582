// Walks of the exec service against the real daemon in the test world, while
// their callers change the tree under them: they stay in the tree they were
// given, and the lines their threads write stay in the daemon's log.

#include "DeepTree.h"
#include "StallDir.h"
#include "VelmoDbusTypes.h"
#include "WorldBus.h"
#include "WorldShell.h"

#include <QCoreApplication>
#include <QStringList>
#include <QVariant>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <string>

namespace {

using velmo_test::kDaemonLog;
using velmo_test::readFile;
using velmo_test::run;

const std::string kFix = "/tmp/velmo-exec-walk";
// Subdirectories of the swapped directory: every one is entered by a path
// through it, and so is a chance for the swap to be met.
constexpr int kSubdirs = 40;

const WorldObject kExec("/exec", "com.tarun.velmo.exec");

QStringList wholeList()
{
    VelmoExecWhiteListDbusVec all;
    EXPECT_GE(kExec.callOut("getAllWhitelist", {}, all), 0);
    QStringList paths;
    for (const VelmoExecWhiteListDbus &e : all)
        paths << e.fpath;
    paths.sort();
    return paths;
}

// A process of uid 65534 that exchanges two names of its own tree, over and
// over, until it is dropped.
class Swapper
{
public:
    Swapper(const std::string &a, const std::string &b)
    {
        m_pid = fork();
        if (m_pid == 0) {
            if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                setresuid(65534, 65534, 65534) != 0)
                _exit(1);
            for (;;)
                renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
        }
    }
    ~Swapper()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    bool running() const { return m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == 0; }

private:
    pid_t m_pid = -1;
};

// `outside` (made here, with mode `mode`) mirrors the swapped directory: a
// program "outside-prog" and a link "outside-link" to "secret-prog" in each
// subdirectory. `tree` is uid 65534's own: "p" holds the subdirectories,
// each with a text file, and "p-link" links to `outside`; its owner swaps
// the two.
void makeTrees(const std::string &tree, const std::string &outside, mode_t mode)
{
    ASSERT_EQ(run("rm -rf " + tree + " " + outside + " && mkdir -p " + tree + "/p " + outside +
                  " && cp " EXEC_FIXTURE_PROG " " + outside + "/secret-prog && cp " EXEC_FIXTURE_PROG " " + tree +
                  "/top-prog"),
              0);
    for (int i = 0; i < kSubdirs; ++i) {
        const std::string q = "/q" + std::to_string(i);
        ASSERT_EQ(run("mkdir " + outside + q + " " + tree + "/p" + q + " && cp " EXEC_FIXTURE_PROG " " + outside + q +
                      "/outside-prog && ln -s " + outside + "/secret-prog " + outside + q +
                      "/outside-link && echo text > " + tree + "/p" + q + "/inside.txt"),
                  0);
    }
    ASSERT_EQ(symlink(outside.c_str(), (tree + "/p-link").c_str()), 0);
    ASSERT_EQ(chmod(outside.c_str(), mode), 0);
    ASSERT_EQ(run("chown -R 65534:65534 " + tree), 0);
}

class ExecWalkWorld : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        registerVelmoDbusTypes();
        ASSERT_EQ(run("rm -rf " + kFix + " && mkdir -p " + kFix + " && chmod 0755 " + kFix), 0);
    }
};

// uid 65534 swaps a directory of its own tree with a link to a root-only
// directory, as fast as it can, while root adds and deletes the tree by
// directory many times: no entry from outside the tree is ever added, and
// none is removed.
TEST_F(ExecWalkWorld, RootsWalksOfATreeItsOwnerSwapsStayInTheTree)
{
    const std::string tree = kFix + "/tree";
    const std::string outside = "/root/velmo-outside";
    makeTrees(tree, outside, 0700);
    const QString secret = QString::fromStdString(outside + "/secret-prog");
    const QString outsideProg = QString::fromStdString(outside + "/q0/outside-prog");
    const QString topProg = QString::fromStdString(tree + "/top-prog");
    ASSERT_EQ(kExec.callInt("addPolicyByMultiFile", {QVariant::fromValue(QStringList{secret, outsideProg})}), 2);

    const LogTail log;
    {
        Swapper swapper(tree + "/p", tree + "/p-link");
        for (int i = 0; i < 40; ++i) {
            ASSERT_TRUE(swapper.running());
            EXPECT_EQ(kExec.callInt("addPolicyByDir", {QString::fromStdString(tree)}), 1);
            const QStringList listed = wholeList();
            EXPECT_EQ(listed.filter(QStringLiteral("outside")).size(), 2) << listed.join(' ').toStdString();
            EXPECT_EQ(listed.filter(QStringLiteral("secret")).size(), 1) << listed.join(' ').toStdString();
            EXPECT_TRUE(listed.contains(topProg));

            EXPECT_EQ(kExec.callInt("delPolicyByDir", {QString::fromStdString(tree)}), 1);
            EXPECT_EQ(wholeList().join(' ').toStdString(), (outsideProg + ' ' + secret).toStdString());
            if (HasFailure())
                break;
        }
    }
    std::printf("directories not walked because they were swapped: %d lines\n",
                int(velmo_test::countOf(log.since(), "it is no longer the directory its parent listed")));
    EXPECT_EQ(kExec.callInt("delPolicyByMultiFile", {QVariant::fromValue(QStringList{secret, outsideProg})}), 2);
    run("rm -rf " + tree + " " + outside);
}

// The same swap in uid 65534's own view of its tree, with a directory it
// may read as the link's target: the view never names a file of it.
TEST_F(ExecWalkWorld, AUsersSwapInItsOwnViewGainsNothing)
{
    const std::string tree = kFix + "/own";
    const std::string outside = kFix + "/readable-outside";
    makeTrees(tree, outside, 0755);
    Swapper swapper(tree + "/p", tree + "/p-link");
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(swapper.running());
        std::string reply;
        EXPECT_EQ(kExec.callAsNobody("getWhitelistByDir", "string:" + tree, &reply), 1) << reply;
        EXPECT_EQ(reply.find("outside"), std::string::npos) << reply;
        EXPECT_NE(reply.find(tree + "/top-prog"), std::string::npos) << reply;
        if (HasFailure())
            break;
    }
    run("rm -rf " + tree + " " + outside);
}

// The daemon's log moved away (as by rotation) while uid 65534's walk is
// held, in a log folder the caller may write (as one under /tmp): the line
// the walk's thread writes afterwards (the directories below PATH_MAX left
// out) goes to the log file the daemon holds, and no log file is created with
// the caller's identity; the daemon's next lines open the log afresh, as its
// own.
TEST_F(ExecWalkWorld, AWalksLineAfterTheLogMovedStaysInTheDaemonsLog)
{
    const std::string top = kFix + "/deep";
    const std::string chain = top + "/chain";
    ASSERT_EQ(run("rm -rf " + top + " && mkdir -p " + top + " && chmod 0755 " + top), 0);
    ASSERT_TRUE(deep_tree::make(chain, 2100, 65534));
    const std::string moved = std::string(kDaemonLog) + ".1";
    const std::string line = "W 10 [AppContext] walk: Not walked below [" + top + "]: 1 directories whose paths";
    ASSERT_EQ(chmod("/var/log/velmo", 01777), 0);
    {
        StallDir stall(top + "/stall");
        if (!stall.available()) {
            chmod("/var/log/velmo", 0755);
            GTEST_SKIP() << stall.why();
        }
        Background view(velmo_test::asUser(65534) +
                        "dbus-send --system --print-reply --reply-timeout=120000 --dest=com.tarun.velmo /exec "
                        "com.tarun.velmo.exec.getWhitelistByDir string:" + top);
        ASSERT_TRUE(stall.waitHeld(20)) << view.output();
        ASSERT_EQ(rename(kDaemonLog, moved.c_str()), 0);
        stall.release();
        ASSERT_TRUE(view.wait(60));
        EXPECT_NE(view.output().find("int32 0"), std::string::npos) << view.output();
    }
    // A call whose lines the main thread writes.
    EXPECT_EQ(kExec.callInt("checkFileInPolicy", {QStringLiteral("/nonexistent")}), 0);
    EXPECT_EQ(chmod("/var/log/velmo", 0755), 0);

    EXPECT_NE(readFile(moved).find(line), std::string::npos) << readFile(moved).substr(0, 2000);
    EXPECT_EQ(readFile(kDaemonLog).find(line), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(kDaemonLog, &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_TRUE(deep_tree::remove(top));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
