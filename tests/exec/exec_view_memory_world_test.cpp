// What a view by directory holds in the real daemon, in the test world: a
// user's view of many files deep in a tree of its own keeps the daemon's
// resident size near where it was, during the view and after it, and a view
// of the same count of files in a flat tree answers as it always did.

#include "BusClient.h"
#include "LargeWalk.h"
#include "VelmoDbusTypes.h"
#include "WorldBus.h"
#include "WorldFiles.h"
#include "WorldShell.h"

#include <QCoreApplication>
#include <QStringList>
#include <QVariant>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using velmo_test::As;
using velmo_test::clientCall;
using velmo_test::codeOf;
using velmo_test::run;

const std::string kBase = "/tmp/velmo-view-memory";
constexpr unsigned kNobody = 65534;
// The trees: 400,000 files, in a chain 1,000 levels deep (400 a level) or
// in directories of 1,000 side by side.
constexpr int kFiles = 400000;
constexpr int kDepth = 1000;
constexpr int kPerDir = 1000;
// The daemon's resident size at its peak and after the view, at most.
constexpr long kMaxPeakKb = 200 * 1024;
constexpr long kMaxAfterKb = 100 * 1024;

const WorldObject kExec("/exec", "com.tarun.velmo.exec");

// Makes `root` (which must not exist) and below it a chain of `depth`
// directories "d", each holding `perLevel` hard links "f0", "f1", ... to
// `text` (a file of `uid`'s, copied anew every 50,000 links, as a file
// system allows only so many links to one file) and, at the levels in
// `progLevels`, a hard link "prog" to `prog`; every directory is `uid`'s.
// Made through descriptors, so that no path text grows with the depth.
bool makeDeepTree(const std::string &root, int depth, int perLevel, const std::string &text,
                  const std::string &prog, const std::vector<int> &progLevels, unsigned uid)
{
    if (mkdir(root.c_str(), 0755) != 0 || chown(root.c_str(), uid, uid) != 0)
        return false;
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string model;
    long links = 0;
    bool ok = fd >= 0;
    for (int level = 1; ok && level <= depth; ++level) {
        ok = mkdirat(fd, "d", 0755) == 0 && fchownat(fd, "d", uid, uid, AT_SYMLINK_NOFOLLOW) == 0;
        const int next = ok ? openat(fd, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
        close(fd);
        fd = next;
        ok = ok && fd >= 0;
        for (int i = 0; ok && i < perLevel; ++i, ++links) {
            if (links % 50000 == 0) {
                model = root + ".text" + std::to_string(links / 50000);
                ok = run("cp " + text + " " + model + " && chown " + std::to_string(uid) + ":" +
                         std::to_string(uid) + " " + model) == 0;
            }
            const std::string name = "f" + std::to_string(i);
            ok = ok && linkat(AT_FDCWD, model.c_str(), fd, name.c_str(), 0) == 0;
        }
        if (ok && std::find(progLevels.begin(), progLevels.end(), level) != progLevels.end())
            ok = linkat(AT_FDCWD, prog.c_str(), fd, "prog", 0) == 0;
    }
    if (fd >= 0)
        close(fd);
    return ok;
}

// The daemon's resident size now, once it has settled (it gives memory back
// a moment after a large answer), in kB.
long settledResidentKb(const std::string &pid)
{
    long kb = -1;
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kb = velmo_test::statusKb(pid, "VmRSS");
        if (kb > 0 && kb < kMaxAfterKb)
            break;
    }
    return kb;
}

// The view's lines about its text files since `log` began: the first 1,000
// written, one line counting the `leftOut` others.
void expectTextFileLines(const velmo_test::LogTail &log, int leftOut)
{
    const std::string text = log.since();
    size_t lines = 0;
    for (size_t at = text.find("]不受管控的文件类型!\n"); at != std::string::npos;
         at = text.find("]不受管控的文件类型!\n", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1000u);
    EXPECT_TRUE(log.contains("getWhitelistByDir: " + std::to_string(leftOut) +
                        " more lines about single files of this walk were left out\n"));
}

class ExecViewMemoryWorld : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { registerVelmoDbusTypes(); }

    void SetUp() override
    {
        if (!velmo_test::inWorld())
            GTEST_SKIP() << "runs inside the test world";
        ASSERT_EQ(run("rm -rf " + kBase + " && mkdir -p " + kBase + " && chmod 0755 " + kBase + " && cp " EXEC_FIXTURE_PROG
                      " " + kProg + " && chmod 0755 " + kProg + " && printf 'plain text\\n' > " + kText +
                      " && chown 65534:65534 " + kProg + " " + kText),
                  0);
        // A fresh daemon: its peak resident size (VmHWM) is this test's.
        ASSERT_EQ(run("velmo-world-daemon restart"), 0);
        m_pid = velmo_test::daemonPid();
        ASSERT_FALSE(m_pid.empty());
        m_startKb = velmo_test::statusKb(m_pid, "VmRSS");
    }

    void TearDown() override { (void)run("rm -rf " + kBase); }

    // Prints and checks the daemon's peak resident size and its size after
    // the views.
    void expectSmall(const char *what)
    {
        const long peak = velmo_test::statusKb(m_pid, "VmHWM");
        const long after = settledResidentKb(m_pid);
        std::printf("%s: the daemon's resident size %ld kB at the start, %ld kB at its peak, %ld kB after\n", what,
                    m_startKb, peak, after);
        EXPECT_GT(peak, 0);
        EXPECT_LT(peak, kMaxPeakKb) << what;
        EXPECT_LT(after, kMaxAfterKb) << what;
    }

    const std::string kProg = kBase + "/prog";
    const std::string kText = kBase + "/text";
    std::string m_pid;
    long m_startKb = -1;
};

// uid 65534 views a chain of 1,000 directories of its own holding 400,000
// text files and two programs (half way down and at the bottom): the reply
// names the two programs, the log has its 1,000 lines about text files and
// the count of the rest, and the daemon's resident size stays near where it
// was during the view and after it. So does the userid view of the same
// tree (it lists 256 levels).
TEST_F(ExecViewMemoryWorld, AViewOfADeepTreeHoldsWhatItsAnswerNeeds)
{
    const std::string root = kBase + "/deep";
    ASSERT_TRUE(makeDeepTree(root, kDepth, kFiles / kDepth, kText, kProg, {kDepth / 2, kDepth}, kNobody));
    std::string chain = root;
    std::vector<std::string> progs;
    for (int level = 1; level <= kDepth; ++level) {
        chain += "/d";
        if (level == kDepth / 2 || level == kDepth)
            progs.push_back(chain + "/prog");
    }

    const As nobody{kNobody};
    const velmo_test::LogTail log;
    const std::string view = clientCall(nobody, "/exec", "com.tarun.velmo.exec", "getWhitelistByDir", "s",
                                        "('" + root + "',)");
    EXPECT_EQ(codeOf(view), 2) << view.substr(0, 300);
    for (const std::string &prog : progs)
        EXPECT_NE(view.find("('" + prog + "', '', '', 0, -1, 4)"), std::string::npos) << prog;
    expectTextFileLines(log, kFiles - 1000);
    expectSmall("exec view of 400,000 files 1,000 levels deep");

    const std::string owners = clientCall(nobody, "/userid", "com.tarun.velmo.userid", "getUserFromPolicyByDir", "s",
                                          "('" + root + "',)");
    EXPECT_EQ(owners, "(0, [])");
    expectSmall("and the userid view of it");
}

// The same count of files side by side (one program in a thousand): the
// reply is the one the view always gave, each program with its own path,
// its type and status 4, and nothing else; the log's lines about the text
// files are the same 1,000 and count.
TEST_F(ExecViewMemoryWorld, AViewOfAFlatTreeAnswersAsBefore)
{
    const std::string root = kBase + "/flat";
    // A file system allows only so many links to one file.
    std::vector<std::string> texts;
    for (int i = 0; i < kFiles; i += 50000) {
        texts.push_back(kText + std::to_string(i / 50000));
        ASSERT_EQ(run("cp " + kText + " " + texts.back()), 0);
    }
    ASSERT_TRUE(large_walk::makeTree(root, kFiles, kPerDir, kNobody, [&](int i) -> const std::string & {
        return i % kPerDir == 0 ? kProg : texts[static_cast<size_t>(i / 50000)];
    }));
    QStringList expected;
    char name[64];
    for (int i = 0; i < kFiles; i += kPerDir) {
        snprintf(name, sizeof name, "/d%04d/f%07d", i / kPerDir, i);
        expected << QString::fromStdString(root + name);
    }

    const velmo_test::LogTail log;
    VelmoExecWhiteListDbusVec list;
    EXPECT_EQ(kExec.callOut("getWhitelistByDir", {QString::fromStdString(root)}, list), expected.size());
    QStringList paths;
    for (const VelmoExecWhiteListDbus &e : list) {
        paths << e.fpath;
        EXPECT_EQ(e.hash, QString());
        EXPECT_EQ(e.reserved, QString());
        EXPECT_EQ(e.ftype, 0);
        EXPECT_EQ(e.dtype, -1);
        EXPECT_EQ(e.status, 4);
    }
    paths.sort();
    EXPECT_EQ(paths, expected);
    expectTextFileLines(log, kFiles - expected.size() - 1000);
    expectSmall("exec view of 400,000 files side by side");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
