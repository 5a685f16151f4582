#include "SafeFileWriter.h"
#include "WorldFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <random>
#include <stddef.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using velmo_test::TempDir;
using velmo_test::readFile;
using velmo_test::writeFile;

namespace {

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

// Whether `name` has the form of the writer's temporary names for the file
// `base`: ".<base>.velmo-tmp." and twelve letters or digits.
bool isWritersTemporary(const std::string &name, const std::string &base)
{
    const std::string prefix = "." + base + ".velmo-tmp.";
    if (name.size() != prefix.size() + 12 || name.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    return std::all_of(name.begin() + static_cast<long>(prefix.size()), name.end(),
                       [](char c) { return isalnum(static_cast<unsigned char>(c)) != 0; });
}

} // namespace

TEST(SafeFileWriter, ReplacesContentKeepingModeAndOwner)
{
    TempDir dir;
    const std::string path = dir.file("conf");
    writeFile(path, "old content\n");
    chmod(path.c_str(), 0640);
    const uid_t owner = geteuid() == 0 ? 65534 : geteuid();
    const gid_t group = geteuid() == 0 ? 65534 : getegid();
    ASSERT_EQ(chown(path.c_str(), owner, group), 0);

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
    umask(old);
    ASSERT_EQ(stat(dir.file("fresh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(SafeFileWriter, RewriteThroughLinksReplacesTheTarget)
{
    TempDir dir;
    velmo_test::makeDirs(dir.file("real"));
    velmo_test::makeDirs(dir.file("links"));
    const std::string target = dir.file("real/grub.cfg");
    writeFile(target, "old");
    chmod(target.c_str(), 0600);
    // A relative link to a relative link to the file.
    ASSERT_EQ(symlink("../real/grub.cfg", dir.file("links/one").c_str()), 0);
    ASSERT_EQ(symlink("one", dir.file("links/two").c_str()), 0);

    ASSERT_TRUE(SafeFileWriter::writeFile(dir.file("links/two"), std::string("new")));
    EXPECT_EQ(readFile(target), "new");
    struct stat st;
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

    ASSERT_EQ(symlink("loop", dir.file("links/loop").c_str()), 0);
    int error = 0;
    EXPECT_FALSE(SafeFileWriter::writeFile(dir.file("links/loop"), std::string("x"), &error));
    EXPECT_EQ(error, ELOOP);
    EXPECT_FALSE(SafeFileWriter::writeFile(dir.file("real"), std::string("x"), &error));
    EXPECT_EQ(error, EISDIR);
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
        if (unshare(CLONE_NEWNS) != 0) {
            _exit(77);
        }
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || mount("velmo-test", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0) {
            _exit(78);
        }
        const std::string path = mountPoint + "/kmodbl.xml";
        const std::string old(20000, 'o');
        writeFile(path, old);
        chmod(path.c_str(), 0644);
        int error = 0;
        const bool written = SafeFileWriter::writeFile(path, std::string(60000, 'n'), &error);
        int code = 0;
        if (written) code |= 1;
        if (error != ENOSPC) code |= 2;
        if (readFile(path) != old) code |= 4;
        if (entries(mountPoint) != std::vector<std::string>{"kmodbl.xml"}) code |= 8;
        // Room again: the same rewrite now succeeds.
        if (!SafeFileWriter::writeFile(path, std::string(30000, 'n'), &error)
            || readFile(path) != std::string(30000, 'n')) {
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

namespace {

// Runs `body` in a child process in which the filesystem offers no nameless
// files: open(2) with O_TMPFILE fails with EOPNOTSUPP, as on a filesystem
// without them. The child's exit code is the body's; 77 when the filter
// cannot be installed.
int runWithoutNamelessFiles(const std::function<int()> &body)
{
    const pid_t pid = fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        struct sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 2, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_open, 3, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            // openat: flags are the third argument, open: the second.
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[2])),
            BPF_JUMP(BPF_JMP | BPF_JA, 1, 0, 0),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[1])),
            BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, __O_TMPFILE & ~O_DIRECTORY, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        struct sock_fprog program = {static_cast<unsigned short>(sizeof(filter) / sizeof(filter[0])), filter};
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0
            || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
            _exit(77);
        }
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool namelessFilesIn(const std::string &dir)
{
    const int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    close(fd);
    return true;
}

// Writers of `path` killed at random points, one after another: every kill
// leaves the old or the new content, and no more than one temporary file
// (its own, when the kill came while it had a name), since each rewrite
// first removes those of writers that are gone; one more rewrite leaves
// none. Empty when all held, else what went wrong; `named` counts the kills
// after which a temporary file lay beside the target.
std::string killWritersOf(const std::string &path, int *rounds, int *named)
{
    const std::string dir = path.substr(0, path.rfind('/'));
    const std::string base = path.substr(path.rfind('/') + 1);
    const std::string a(512 * 1024, 'a');
    const std::string b(256 * 1024, 'b');
    writeFile(path, a);

    std::mt19937 random(12345);
    std::uniform_int_distribution<int> delayUs(0, 20000);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    *rounds = 0;
    *named = 0;
    for (; *rounds < 150 && std::chrono::steady_clock::now() < deadline; ++*rounds) {
        const pid_t pid = fork();
        if (pid < 0) {
            return "fork failed";
        }
        if (pid == 0) {
            for (;;) {
                SafeFileWriter::writeFile(path, b);
                SafeFileWriter::writeFile(path, a);
            }
        }
        usleep(static_cast<useconds_t>(delayUs(random)));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);

        const std::string now = readFile(path);
        if (now != a && now != b) {
            return "round " + std::to_string(*rounds) + ": " + std::to_string(now.size()) + " bytes";
        }
        const std::vector<std::string> all = entries(dir);
        if (all.size() > 2) {
            return "round " + std::to_string(*rounds) + ": " + std::to_string(all.size() - 1) +
                   " temporary files";
        }
        for (const std::string &name : all) {
            if (name != base) {
                if (!isWritersTemporary(name, base)) {
                    return "unexpected file " + name;
                }
                ++*named;
            }
        }
    }
    if (!SafeFileWriter::writeFile(path, b) || entries(dir) != std::vector<std::string>{base}) {
        return "a temporary file outlived the next rewrite";
    }
    return std::string();
}

} // namespace

// Killed writers leave the old or the new file and do not pile up temporary
// files; where nameless files exist a kill almost never leaves one at all
// (only between the link and the rename that end a rewrite).
TEST(SafeFileWriter, KilledWritersLeaveOldOrNewFileAndNoTemporaries)
{
    TempDir dir;
    int rounds = 0;
    int named = 0;
    const std::string failure = killWritersOf(dir.file("store"), &rounds, &named);
    EXPECT_EQ(failure, "");
    EXPECT_GT(rounds, 20);
    RecordProperty("rounds", rounds);
    RecordProperty("kills_leaving_a_named_temporary", named);
    if (namelessFilesIn(dir.path())) {
        EXPECT_LE(named * 4, rounds) << named << " of " << rounds << " kills left a temporary file";
    }
}

// Where the filesystem has no nameless files, the named temporary files
// that killed writers leave are removed at the next rewrite of the target.
TEST(SafeFileWriter, WithoutNamelessFilesDeadWritersTemporariesGoAtTheNextRewrite)
{
    TempDir dir;
    const std::string path = dir.file("store");
    const int code = runWithoutNamelessFiles([&] {
        if (namelessFilesIn(dir.path())) {
            return 3;
        }
        int rounds = 0;
        int named = 0;
        const std::string failure = killWritersOf(path, &rounds, &named);
        if (!failure.empty()) {
            fprintf(stderr, "%s\n", failure.c_str());
            return 1;
        }
        // Named from the start: most kills leave one behind.
        return rounds > 20 && named > 0 ? 0 : 2;
    });
    if (code == 77) {
        GTEST_SKIP() << "no seccomp filter here";
    }
    EXPECT_EQ(code, 0) << "1: a check failed (see above), 2: too few rounds or no named temporaries, "
                          "3: the filter let nameless files through";
}

// Only the writer's own temporary names beside the target are removed, and
// only those that no living writer holds: an administrator's files of any
// other name (backups, the six-letter names of older writers, near misses of
// the writer's form) and a second name of someone's file stay.
TEST(SafeFileWriter, RewriteRemovesOnlyDeadWritersTemporaries)
{
    TempDir dir;
    const std::string path = dir.file("netctl.xml");
    writeFile(path, "old");
    const std::vector<std::string> stale = {".netctl.xml.velmo-tmp.Ab3xZ9Qw7pL0", ".netctl.xml.velmo-tmp.000000000000"};
    const std::vector<std::string> kept = {
        ".netctl.xml.backup",                   // an administrator's copy: six letters
        ".netctl.xml.Ab3xZ9",                   // an older writer's form
        ".netctl.xml.velmo-tmp.Ab3xZ9Qw7pL",    // one short
        ".netctl.xml.velmo-tmp.Ab3xZ9Qw7pL0q",  // one long
        ".netctl.xml.velmo-tmp.Ab3xZ9-w7pL0",   // not a letter or digit
        ".netctl.xml.velmo-tmp.backup.backup",  // a backup of a name like it
        ".netctl.xml.velmo-tmq.Ab3xZ9Qw7pL0",   // another mark
        ".netctl.xml.velmo-tmpAb3xZ9Qw7pL0x",   // no dot after the mark
        ".netctl.xmlvelmo-tmp.Ab3xZ9Qw7pL0",    // no dot after the file name
        "netctl.xml.velmo-tmp.Ab3xZ9Qw7pL0",    // no leading dot
        ".other.xml.velmo-tmp.Ab3xZ9Qw7pL0",    // another file's
        ".netctl.xml.velmo-tmp.Busy00000000",   // held by a living writer
    };
    for (const std::string &name : stale) {
        writeFile(dir.file(name), "left by a killed writer");
    }
    for (const std::string &name : kept) {
        writeFile(dir.file(name), "x");
    }
    const int busy = open(dir.file(".netctl.xml.velmo-tmp.Busy00000000").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(busy, 0);
    ASSERT_EQ(flock(busy, LOCK_EX), 0);
    // Second names of an administrator's file: in the writer's form too.
    writeFile(dir.file("saved"), "keep");
    ASSERT_EQ(link(dir.file("saved").c_str(), dir.file(".netctl.xml.velmo-tmp.HardLink0000").c_str()), 0);
    ASSERT_EQ(link(dir.file("saved").c_str(), dir.file(".netctl.xml.backup2").c_str()), 0);
    // A link of that form to a dead writer's file is not followed.
    writeFile(dir.file("elsewhere"), "keep");
    ASSERT_EQ(symlink("elsewhere", dir.file(".netctl.xml.velmo-tmp.Link00000000").c_str()), 0);
    // Nor is anything but a regular file opened (a pipe would block).
    ASSERT_EQ(mkfifo(dir.file(".netctl.xml.velmo-tmp.Fifo00000000").c_str(), 0600), 0);

    for (const bool nameless : {true, false}) {
        const auto rewrite = [&] { return SafeFileWriter::writeFile(path, std::string("new")) ? 0 : 1; };
        ASSERT_EQ(nameless ? rewrite() : runWithoutNamelessFiles(rewrite) % 77, 0);
        EXPECT_EQ(readFile(path), "new");
        std::vector<std::string> want = kept;
        want.insert(want.end(), {"saved", ".netctl.xml.velmo-tmp.HardLink0000", ".netctl.xml.backup2", "elsewhere",
                                 ".netctl.xml.velmo-tmp.Link00000000", ".netctl.xml.velmo-tmp.Fifo00000000",
                                 "netctl.xml"});
        std::sort(want.begin(), want.end());
        EXPECT_EQ(entries(dir.path()), want) << (nameless ? "nameless" : "named");
        EXPECT_EQ(readFile(dir.file("elsewhere")), "keep");
        EXPECT_EQ(readFile(dir.file(".netctl.xml.velmo-tmp.HardLink0000")), "keep");
        for (const std::string &name : stale) {
            writeFile(dir.file(name), "left again");
        }
    }
    close(busy);
}

// The temporary name fits a directory entry whatever the length of the file
// name: the longest name a file may have is rewritten like any other, and a
// dead writer's temporary beside it goes.
TEST(SafeFileWriter, LongestFileNamesAreRewritten)
{
    TempDir dir;
    const std::string base(255, 'n');
    writeFile(dir.file(base), "old");
    for (const bool nameless : {true, false}) {
        const auto rewrite = [&] { return SafeFileWriter::writeFile(dir.file(base), std::string("new")) ? 0 : 1; };
        ASSERT_EQ(nameless ? rewrite() : runWithoutNamelessFiles(rewrite) % 77, 0) << (nameless ? "nameless" : "named");
        EXPECT_EQ(readFile(dir.file(base)), "new");
        EXPECT_EQ(entries(dir.path()), std::vector<std::string>{base});
    }
    // A killed writer's: the name cut to fit.
    const std::string stale = "." + base.substr(0, 231) + ".velmo-tmp.Ab3xZ9Qw7pL0";
    ASSERT_EQ(stale.size(), 255u);
    writeFile(dir.file(stale), "left by a killed writer");
    ASSERT_TRUE(SafeFileWriter::writeFile(dir.file(base), std::string("newer")));
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{base});
}

// The streaming form copies a file of any size block by block: its content
// exactly, holes of a sparse source kept, from the start whatever the
// descriptor's position.
TEST(SafeFileWriter, WriteFromDescriptorCopiesTheWholeFile)
{
    TempDir dir;
    const std::string source = dir.file("source");
    std::string content;
    for (int i = 0; content.size() < 300000; ++i) {
        content += std::to_string(i) + ",";
    }
    writeFile(source, content);
    int fd = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(lseek(fd, 1000, SEEK_SET), 1000);
    const mode_t old = umask(022);
    ASSERT_TRUE(SafeFileWriter::writeFromDescriptor(dir.file("copy"), fd, nullptr, 0644));
    umask(old);
    close(fd);
    EXPECT_EQ(readFile(dir.file("copy")), content);
    struct stat st;
    ASSERT_EQ(stat(dir.file("copy").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    // 64 MiB with data at its start, in its middle and at its end only.
    const std::string sparse = dir.file("sparse");
    fd = open(sparse.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const off_t size = 64 << 20;
    ASSERT_EQ(ftruncate(fd, size), 0);
    ASSERT_EQ(pwrite(fd, "head", 4, 0), 4);
    ASSERT_EQ(pwrite(fd, "middle", 6, size / 2 + 3), 6);
    ASSERT_EQ(pwrite(fd, "end", 3, size - 3), 3);
    ASSERT_TRUE(SafeFileWriter::writeFromDescriptor(dir.file("sparse-copy"), fd));
    close(fd);
    EXPECT_EQ(readFile(dir.file("sparse-copy")), readFile(sparse));
    ASSERT_EQ(stat(dir.file("sparse-copy").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, size);
    EXPECT_LT(st.st_blocks * 512, 4 << 20) << "the holes were written out";

    // A trailing hole: the size comes out right.
    fd = open(sparse.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(ftruncate(fd, size + 12345), 0);
    ASSERT_TRUE(SafeFileWriter::writeFromDescriptor(dir.file("sparse-copy"), fd));
    close(fd);
    EXPECT_EQ(readFile(dir.file("sparse-copy")), readFile(sparse));

    // A failed read leaves the old file whole and no temporary behind.
    const int writeOnly = open(source.c_str(), O_WRONLY | O_CLOEXEC);
    int error = 0;
    EXPECT_FALSE(SafeFileWriter::writeFromDescriptor(dir.file("copy"), writeOnly, &error));
    close(writeOnly);
    EXPECT_EQ(error, EBADF);
    EXPECT_EQ(readFile(dir.file("copy")), content);
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"copy", "source", "sparse", "sparse-copy"}));
}
