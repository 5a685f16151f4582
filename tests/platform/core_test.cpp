/*
 * Exercises the path helpers and the file classifier on real files, links and mounts built in a
 * temporary directory for each test. Expected values sit in tables that are run through the
 * function under test, and returned C lists are turned into vectors for comparison. Work that
 * changes the process itself, such as its mounts or user, runs in a forked child that reports back
 * through its exit status.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <sched.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "WorldFiles.h"
#include "velmo_adv.h"
#include "velmo_core.h"

using velmo_test::TempDir;

namespace {

// Takes ownership: frees each string and then the array, so the caller must not touch the list
// afterwards. A null list with a count of 0 gives an empty vector.
std::vector<std::string> takeList(char **list, int count)
{
    std::vector<std::string> out;
    for (int i = 0; i < count; i++) {
        out.push_back(list[i]);
        free(list[i]);
    }
    free(list);
    return out;
}

// Runs fn in a child process and gives its exit status (or -1).
template <typename Fn> int inChild(Fn fn)
{
    pid_t pid = fork();
    // _exit keeps the child from running the parent's exit handlers or flushing its copied output
    // buffers. A failed expectation inside fn would stay in the child, so fn has to report through
    // its return value.
    if (pid == 0)
        _exit(fn());
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace

TEST(CorePaths, ExistDirLinkSame)
{
    TempDir t;
    std::string file = t.file("f.txt", "x");
    std::string dir = t.path() + "/d";
    mkdir(dir.c_str(), 0755);
    std::string link = t.path() + "/l";
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    std::string dirLink = t.path() + "/dl";
    ASSERT_EQ(symlink(dir.c_str(), dirLink.c_str()), 0);
    std::string dangling = t.path() + "/dangling";
    ASSERT_EQ(symlink("/nonexistent/velmo", dangling.c_str()), 0);
    std::string missing = t.path() + "/missing";

    struct Case {
        std::string path;
        int exist, isDir, isLink;
    };
    // Existence and being a link are judged on the link itself, so a dangling link exists. Being a
    // directory is judged on the target, so a link to a directory is both a directory and a link.
    const Case cases[] = {
        { file, 1, 0, 0 },   { dir, 1, 1, 0 },      { link, 1, 0, 1 },
        { dirLink, 1, 1, 1 }, { dangling, 1, 0, 1 }, { missing, 0, 0, 0 },
        { "", 0, 0, 0 },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(path_is_exist(c.path.c_str()), c.exist) << c.path;
        EXPECT_EQ(path_is_dir(c.path.c_str()), c.isDir) << c.path;
        EXPECT_EQ(path_is_link(c.path.c_str()), c.isLink) << c.path;
    }
    EXPECT_EQ(path_is_exist(nullptr), 0);

    EXPECT_EQ(path_is_same(file.c_str(), link.c_str()), 1);
    EXPECT_EQ(path_is_same((t.path() + "/d/../f.txt").c_str(), file.c_str()), 1);
    // Only 1 means the same file; these checks accept 0 as well as an error value.
    EXPECT_NE(path_is_same(file.c_str(), dir.c_str()), 1);
    EXPECT_NE(path_is_same(file.c_str(), missing.c_str()), 1);
}

TEST(CorePaths, AbsolutePath)
{
    TempDir t;
    t.file("sub/f.txt", "x");
    std::string link = t.path() + "/ln";
    ASSERT_EQ(symlink((t.path() + "/sub").c_str(), link.c_str()), 0);
    // The relative inputs below need the temporary directory as working directory. The old one is
    // kept so that it can be restored before later tests run.
    char *saved = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(t.path().c_str()), 0);

    struct Case {
        const char *in;
        std::string out;
    };
    const Case cases[] = {
        { "sub/f.txt", t.path() + "/sub/f.txt" },
        { "./sub/../sub//f.txt", t.path() + "/sub/f.txt" },
        { "ln/f.txt", t.path() + "/sub/f.txt" },       // links resolved
        { "ln/new.txt", t.path() + "/sub/new.txt" },   // missing file, existing directory
        { "gone/x/../y", t.path() + "/gone/y" },       // nothing exists: lexical form
        { "/", "/" },
    };
    for (const Case &c : cases) {
        char *abs = get_absolute_path(c.in);
        // The returned string belongs to the caller, which frees it after the comparison.
        ASSERT_NE(abs, nullptr) << c.in;
        EXPECT_EQ(std::string(abs), c.out) << c.in;
        free(abs);
    }
    // Cleared first, so that EINVAL can only come from this call.
    errno = 0;
    EXPECT_EQ(get_absolute_path(nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
    ASSERT_EQ(chdir(saved), 0);
    free(saved);
}

TEST(CorePaths, Listings)
{
    TempDir t;
    t.file("b.txt", "b");
    t.file("a/z.txt", "z");
    t.file("a/deep/y.txt", "y");
    mkdir((t.path() + "/empty").c_str(), 0755);
    ASSERT_EQ(symlink((t.path() + "/a").c_str(), (t.path() + "/c-link").c_str()), 0);
    const std::string d = t.path();

    int count = -1;
    char **list = get_file_list_from_dir(d.c_str(), &count);
    auto files = takeList(list, count);
    // The listing descends into real directories and is sorted by full path. The link to a
    // directory is listed as an entry but not entered, and the empty directory does not appear.
    EXPECT_EQ(files, (std::vector<std::string>{ d + "/a/deep/y.txt", d + "/a/z.txt",
                                                d + "/b.txt", d + "/c-link" }));

    count = -1;
    // This form stays at one level and includes directories. The trailing slash must not show up
    // as a double slash in the results.
    list = get_path_list_from_dir((d + "/").c_str(), &count);
    auto entries = takeList(list, count);
    EXPECT_EQ(entries, (std::vector<std::string>{ d + "/a", d + "/b.txt", d + "/c-link",
                                                  d + "/empty" }));

    count = -1;
    char **none = get_file_list_from_dir((d + "/empty").c_str(), &count);
    // An empty directory gives an allocated array with count 0, while a failure gives null, so
    // callers can tell them apart.
    EXPECT_NE(none, nullptr);
    EXPECT_EQ(count, 0);
    free(none);

    count = -1;
    EXPECT_EQ(get_file_list_from_dir((d + "/missing").c_str(), &count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(get_path_list_from_dir((d + "/b.txt").c_str(), &count), nullptr);
}

TEST(CorePaths, LtrimAnyway)
{
    char line[] = " \t\n  key = value ";
    // Trimming happens inside the caller's buffer and the same pointer comes back, so the argument
    // must be writable. Trailing blanks stay.
    EXPECT_EQ(ltrim_anyway(line), line);
    EXPECT_STREQ(line, "key = value ");
    char blank[] = "   ";
    EXPECT_STREQ(ltrim_anyway(blank), "");
    EXPECT_EQ(ltrim_anyway(nullptr), nullptr);
}

// /home-style directory bound from a /data-style tree, in a private mount
// namespace of a child so that nothing outside sees the mount.
TEST(CorePaths, MountBind)
{
    TempDir t;
    const std::string data = t.path() + "/data";
    const std::string home = t.path() + "/home";
    // With a temporary directory /tmp/x this is /tmp/x/data/tmp/x/home.
    const std::string source = data + home; // data followed by the home path
    std::filesystem::create_directories(source);
    std::filesystem::create_directories(home);
    t.file("data" + home + "/u.txt", "u");

    EXPECT_EQ(path_is_mount_bind(data.c_str(), home.c_str()), 0);
    int rc = inChild([&] {
        // Mounts are made private throughout the new namespace before the bind, since a shared
        // mount would pass it on to the parent's namespace.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return 77;
        if (mount(source.c_str(), home.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return 78;
        if (path_is_mount_bind(data.c_str(), home.c_str()) != 1)
            return 1;
        // A trailing slash on the home path must not change the answer.
        if (path_is_mount_bind(data.c_str(), (home + "/").c_str()) != 1)
            return 2;
        // A mount point that is not the /data counterpart is no bind of it.
        if (path_is_mount_bind((t.path() + "/other").c_str(), home.c_str()) == 1)
            return 3;
        return 0;
    });
    // 77 and 78 mean that the setup was not permitted, which skips the test; 1 to 3 name the check
    // that failed.
    if (rc == 77 || rc == 78)
        GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(rc, 0);
}

TEST(FileType, ClassifiesByContent)
{
    TempDir t;
    // Names are chosen to mislead: the type comes from the content.
    std::string script = t.file("notes.txt", "#!/bin/sh\necho hi\n", 0755);
    std::string text = t.file("tool.ko", "plain text, no marker\n");
    std::string empty = t.file("empty.so", "");
    // Only the ELF magic and three more bytes, far short of a full header, so the magic alone must
    // not be enough.
    std::string fakeElf = t.file("fake", std::string("\177ELF\002\001\001", 7));
    std::string copiedProg = t.path() + "/library.so";
    // A program stays a program under a library's name.
    std::filesystem::copy_file(FIXTURE_PROG, copiedProg);
    std::string link = t.path() + "/prog-link";
    ASSERT_EQ(symlink(FIXTURE_PROG, link.c_str()), 0);

    struct Case {
        std::string path;
        int type;
    };
    const Case cases[] = {
        { FIXTURE_PROG, VELMO_FILE_PROGRAM },        // position-independent, with interpreter
        { FIXTURE_PROG_NOPIE, VELMO_FILE_PROGRAM },  // ET_EXEC
        { copiedProg, VELMO_FILE_PROGRAM },
        { FIXTURE_LIB, VELMO_FILE_LIBRARY },
        { FIXTURE_MODULE, VELMO_FILE_KMODULE },
        { FIXTURE_MODULE_NONAME, VELMO_FILE_KMODULE },
        { FIXTURE_OBJECT, VELMO_FILE_OTHER },        // relocatable without .modinfo
        { script, VELMO_FILE_SCRIPT },
        { text, VELMO_FILE_OTHER },
        { empty, VELMO_FILE_OTHER },
        { fakeElf, VELMO_FILE_OTHER },               // truncated header
        { t.path(), VELMO_FILE_OTHER },              // a directory
        { link, VELMO_FILE_LINK },
    };
    for (const Case &c : cases)
        EXPECT_EQ(parse_file_type(c.path.c_str()), c.type) << c.path;
    // The descriptor form judges each file that is no link the same way,
    // and leaves the file offset alone.
    for (const Case &c : cases) {
        struct stat st;
        // Links are left out because open would follow them, and the descriptor would then
        // describe the target.
        if (lstat(c.path.c_str(), &st) != 0 || S_ISLNK(st.st_mode))
            continue;
        const int fd = open(c.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0) << c.path;
        // Refills st from the opened file, so the descriptor and the status passed on describe the
        // same file.
        ASSERT_EQ(fstat(fd, &st), 0);
        EXPECT_EQ(parse_file_type_fd(fd, &st), c.type) << c.path;
        // The offset is still 0, so the classifier can read the content without disturbing a
        // caller that goes on reading.
        EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0) << c.path;
        close(fd);
    }

    // Errors are negative, which keeps them apart from the file types. The second path uses a
    // regular file as if it were a directory.
    EXPECT_LT(parse_file_type((t.path() + "/missing").c_str()), 0);
    EXPECT_LT(parse_file_type((text + "/below-a-file").c_str()), 0);
    EXPECT_LT(parse_file_type(nullptr), 0);
}

TEST(FileType, UnreadableFileIsAnError)
{
    TempDir t;
    std::string secret = t.file("secret", "#!/bin/sh\n", 0000);
    // Root reads every file; the check runs with the rights of "nobody".
    int rc = inChild([&] {
        // The group goes first, because after setuid the process no longer has the right to change
        // it.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            return 77;
        int type = parse_file_type(secret.c_str());
        // Only -EACCES passes; classifying the file as "other" would hide that it could not be
        // read.
        return type == -EACCES ? 0 : 1;
    });
    EXPECT_EQ(rc, 0);
}
