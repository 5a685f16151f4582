/*
 * Checks that SafeFileWriter replaces a file completely or not at all, and that mode, owner and
 * symbolic links outlive the rewrite. The tests compare content and stat data, and list the
 * directory to see whether a temporary file was left behind. Two of them fork a child for
 * conditions that the test process can't impose on itself: a full file system in a private mount
 * namespace, and a SIGKILL in the middle of writing.
 */
#include "SafeFileWriter.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <random>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using testutil::TempDir;
using testutil::readFile;
using testutil::writeRaw;

namespace {

// Returns the names in a directory without "." and "..". They are sorted because readdir promises
// no order and the callers compare whole lists. A directory that can't be opened gives an empty
// list.
std::vector<std::string> entries(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(SafeFileWriter, ReplacesContentKeepingModeAndOwner)
{
    TempDir dir;
    const std::string path = dir.file("conf");
    writeRaw(path, "old content\n");
    chmod(path.c_str(), 0640);
    // Root hands the file to another user, so a rewrite that lost the owner would show up as
    // root's. Other users can't give files away and keep their own ids.
    const uid_t owner = geteuid() == 0 ? 65534 : geteuid();
    const gid_t group = geteuid() == 0 ? 65534 : getegid();
    ASSERT_EQ(chown(path.c_str(), owner, group), 0);

    // The explicit length keeps the NUL inside the content: 3 + 1 + 5 = 9 bytes. Without it the
    // string would end at "new".
    ASSERT_TRUE(SafeFileWriter::writeFile(path, std::string("new\0bytes", 9)));
    EXPECT_EQ(readFile(path), std::string("new\0bytes", 9));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, owner);
    EXPECT_EQ(st.st_gid, group);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"conf"});  // no temporary file left

    // Empty content is a valid rewrite.
    ASSERT_TRUE(SafeFileWriter::writeFile(path, std::string()));
    EXPECT_EQ(readFile(path), "");

    // A new file gets the requested mode less the umask.
    const mode_t old = umask(022);
    ASSERT_TRUE(SafeFileWriter::writeFile(dir.file("fresh"), std::string("x")));
    // The umask belongs to the whole process, so it is put back before any further check can end
    // the test.
    umask(old);
    ASSERT_EQ(stat(dir.file("fresh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(SafeFileWriter, RewriteThroughLinksReplacesTheTarget)
{
    TempDir dir;
    testutil::mkdirs(dir.file("real"));
    testutil::mkdirs(dir.file("links"));
    const std::string target = dir.file("real/grub.cfg");
    writeRaw(target, "old");
    chmod(target.c_str(), 0600);
    // A relative link to a relative link to the file.
    ASSERT_EQ(symlink("../real/grub.cfg", dir.file("links/one").c_str()), 0);
    ASSERT_EQ(symlink("one", dir.file("links/two").c_str()), 0);

    // The path resolves from two to one to ../real/grub.cfg, with the relative targets taken from
    // the links directory.
    ASSERT_TRUE(SafeFileWriter::writeFile(dir.file("links/two"), std::string("new")));
    EXPECT_EQ(readFile(target), "new");
    struct stat st;
    // lstat looks at the link itself; stat would follow it and could not tell whether a regular
    // file had replaced it.
    ASSERT_EQ(lstat(dir.file("links/two").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(lstat(dir.file("links/one").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The temporary file was made next to the target, not next to the link.
    EXPECT_EQ(entries(dir.file("links")), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(entries(dir.file("real")), std::vector<std::string>{"grub.cfg"});

    // A dangling link creates its target; a loop and a directory are refused.
    ASSERT_EQ(symlink("../real/new.cfg", dir.file("links/dangling").c_str()), 0);
    ASSERT_TRUE(SafeFileWriter::writeFile(dir.file("links/dangling"), std::string("n")));
    EXPECT_EQ(readFile(dir.file("real/new.cfg")), "n");

    // The link points to itself, so resolving it can never reach a file.
    ASSERT_EQ(symlink("loop", dir.file("links/loop").c_str()), 0);
    int error = 0;
    EXPECT_FALSE(SafeFileWriter::writeFile(dir.file("links/loop"), std::string("x"), &error));
    EXPECT_EQ(error, ELOOP);
    EXPECT_FALSE(SafeFileWriter::writeFile(dir.file("real"), std::string("x"), &error));
    EXPECT_EQ(error, EISDIR);
    // Missing parent directories are not created; the caller gets ENOENT.
    EXPECT_FALSE(SafeFileWriter::writeFile(dir.file("none/file"), std::string("x"), &error));
    EXPECT_EQ(error, ENOENT);
}

TEST(SafeFileWriter, QtFormReportsTheSystemErrorText)
{
    TempDir dir;
    const QString path = QString::fromStdString(dir.file("store.xml"));
    ASSERT_TRUE(SafeFileWriter::writeFile(path, QByteArray("<a/>")));
    EXPECT_EQ(readFile(dir.file("store.xml")), "<a/>");
    QString error;
    // The Qt form hands back the message as text, where the std::string form gives the errno
    // number.
    EXPECT_FALSE(SafeFileWriter::writeFile(QString::fromStdString(dir.file("no/store.xml")),
                                           QByteArray("x"), &error));
    EXPECT_EQ(error, QString("No such file or directory"));
}

// A write that runs out of space midway: a tmpfs of a few pages, mounted in a
// private mount namespace of a child process.
TEST(SafeFileWriter, FullFileSystemLeavesOldFileWhole)
{
    TempDir dir;
    const std::string mountPoint = dir.path();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Exit codes 77 and 78 mean that the environment does not allow the setup. They lie above
        // 31, the largest sum of the result bits below, so the parent can tell them apart.
        if (unshare(CLONE_NEWNS) != 0) {
            _exit(77);
        }
        // Mounts are made private first, so that the tmpfs does not spread to the parent's
        // namespace. It disappears with the child, which is why nothing unmounts it.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || mount("velmo-test", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0) {
            _exit(78);
        }
        const std::string path = mountPoint + "/kmodbl.xml";
        const std::string old(20000, 'o');
        writeRaw(path, old);
        chmod(path.c_str(), 0644);
        int error = 0;
        // The old 20000 bytes and the new 60000 need 80000, more than the 65536 of the tmpfs, so
        // the new copy runs out of space while the old file still exists.
        const bool written = SafeFileWriter::writeFile(path, std::string(60000, 'n'), &error);
        // Each failed check sets its own bit, so one exit code can report several: 6 is 2 + 4, a
        // wrong error and a changed old file.
        int code = 0;
        if (written) code |= 1;
        if (error != ENOSPC) code |= 2;
        if (readFile(path) != old) code |= 4;
        if (entries(mountPoint) != std::vector<std::string>{"kmodbl.xml"}) code |= 8;
        // Room again: the same rewrite now succeeds.
        if (!SafeFileWriter::writeFile(path, std::string(30000, 'n'), &error)
            || readFile(path) != std::string(30000, 'n')) {
            // The 30000 bytes fit beside the old 20000 only if the failed attempt gave its space
            // back.
            code |= 16;
        }
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77 || WEXITSTATUS(status) == 78) {
        GTEST_SKIP() << "no private mount namespace here";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "bits: 1 reported success, 2 wrong error, 4 old file changed, "
                                         "8 temporary file left, 16 later rewrite failed";
}

// A writer killed at random points leaves either the old or the new content,
// never an empty or partial file.
TEST(SafeFileWriter, KilledWriterLeavesOldOrNewFile)
{
    TempDir dir;
    const std::string path = dir.file("store");
    // The two contents differ in letter and length, so a cut or mixed file equals neither.
    const std::string a(512 * 1024, 'a');
    const std::string b(256 * 1024, 'b');
    writeRaw(path, a);

    // The fixed seed repeats the same delays in each run, though the point that the writer has
    // reached still varies.
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> delayUs(0, 20000);
    // Limits the time on slow machines: the loop ends after 150 rounds or 15 seconds, whichever
    // comes first.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    int rounds = 0;
    int sawA = 0;
    int sawB = 0;
    for (; rounds < 150 && std::chrono::steady_clock::now() < deadline; ++rounds) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (;;) {
                SafeFileWriter::writeFile(path, b);
                SafeFileWriter::writeFile(path, a);
            }
        }
        usleep(static_cast<useconds_t>(delayUs(random)));
        // SIGKILL can't be caught, so the writer gets no chance to clean up.
        kill(pid, SIGKILL);
        int status = 0;
        // The child must be gone before the file is read, or it could still be replacing it.
        waitpid(pid, &status, 0);

        // The file is not reset between rounds; whichever content survived is where the next
        // writer starts.
        const std::string now = readFile(path);
        ASSERT_TRUE(now == a || now == b) << "round " << rounds << ": " << now.size() << " bytes";
        (now == a ? sawA : sawB)++;
        // Temporary files of killed writers stay behind; clear them away.
        for (const std::string &name : entries(dir.path())) {
            if (name != "store") {
                unlink(dir.file(name).c_str());
            }
        }
    }
    // Guards against a run so slow that too few kills happened to mean anything.
    EXPECT_GT(rounds, 20);
    // The counts are recorded but not checked, since timing decides which content survives.
    RecordProperty("old_outcomes", sawA);
    RecordProperty("new_outcomes", sawB);
}
