/*
 * Runs the configuration helpers against real files in temporary directories and real shell
 * commands, then compares return values, out-parameters, the bytes left on disk and the log text.
 * Many checks are tables of cases walked by a loop, with the case printed when it fails. Log
 * checks take a mark with testutil::ownLog() before the call and read what was added with since(),
 * so the mark must precede the call under test. The permission checks need root, because they fork
 * a child that gives up its privileges.
 */
#include "SecurityModuleCommon.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using velmo_test::TempDir;
using velmo_test::readFile;
using velmo_test::writeFile;

namespace {

// The order matters to the tests: a commented line comes first, then two active SELINUX= lines
// with SELINUXTYPE between them. "^SELINUX=" therefore has two candidates, and the tests can show
// that the first one wins.
const std::string kSelinuxConfig =
    "#SELINUX=enforcing\n"
    "SELINUX=permissive\n"
    "SELINUXTYPE=zomls\n"
    "SELINUX=disabled\n";

// Runs `body` in a child that has dropped to an unprivileged user; the
// child's exit status is the body's result (0 for true).
int runAsNobody(const std::function<bool()> &body)
{
    const pid_t pid = fork();
    if (pid == 0) {
        // The group goes first: once the user id is no longer root, the process may not change its
        // group ids. Exit code 2 keeps a failed switch apart from a body that returned false.
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) {
            _exit(2);
        }
        // _exit skips the exit handlers and stdio buffers inherited from the test process, which
        // would otherwise run or be flushed twice.
        _exit(body() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal gives 3, so a crash is not mistaken for a plain false (1).
    return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
}

} // namespace

TEST(ConfigHelpers, GetFileLineSelectsByPatterns)
{
    TempDir dir;
    const std::string path = dir.file("config");
    writeFile(path, kSelinuxConfig);

    struct Case {
        std::vector<std::string> patterns;
        bool found;
        // Expected content of the out-parameter. Cases without a match expect "unchanged", the
        // value it is seeded with, so a failed search must leave it alone. For {"^SELINUX",
        // "disabled"}, lines two and three meet the first pattern but not the second, so the
        // fourth line is selected.
        std::string line;
    } cases[] = {
        {{"^SELINUX="}, true, "SELINUX=permissive\n"},   // the commented line is not selected
        {{}, true, "#SELINUX=enforcing\n"},              // empty list: first line
        {{""}, true, "#SELINUX=enforcing\n"},            // empty pattern matches anywhere
        {{"^"}, true, "#SELINUX=enforcing\n"},
        {{"TYPE="}, true, "SELINUXTYPE=zomls\n"},        // substring
        {{"^SELINUX", "disabled"}, true, "SELINUX=disabled\n"}, // every pattern must match
        {{"^enforcing"}, false, "unchanged"},
        {{"^SELINUX=", "nothing"}, false, "unchanged"},
    };
    for (const Case &c : cases) {
        std::string line = "unchanged";
        EXPECT_EQ(getFileLine(path, c.patterns, line), c.found) << ::testing::PrintToString(c.patterns);
        EXPECT_EQ(line, c.line) << ::testing::PrintToString(c.patterns);
    }
}

TEST(ConfigHelpers, LongLinesAreReadInPieces)
{
    TempDir dir;
    const std::string path = dir.file("long");
    writeFile(path, std::string(5000, 'x') + "\nsecond\n");

    std::string line;
    ASSERT_TRUE(getFileFirstLine(path, line));
    // The two readers cut a long line at different lengths: 1023 characters here, 4095 in
    // getFileLine below.
    EXPECT_EQ(line, std::string(1023, 'x'));

    ASSERT_TRUE(getFileLine(path, {}, line));
    EXPECT_EQ(line, std::string(4095, 'x'));
    // The rest of the long line is a piece of its own, with the line break.
    ASSERT_TRUE(getFileLine(path, {"x\n"}, line));
    // 5000 - 4095 = 905 characters remain. The pattern "x\n" skips the first piece, which has no
    // line break, and can't match "second\n".
    EXPECT_EQ(line, std::string(905, 'x') + "\n");

    // A rewrite keeps the pieces together, so the long line survives whole.
    ASSERT_TRUE(replaceFileLine(path, {"^second"}, "2nd\n", false));
    EXPECT_EQ(readFile(path), std::string(5000, 'x') + "\n2nd\n");
}

TEST(ConfigHelpers, ReplaceFileLine)
{
    TempDir dir;
    const std::string path = dir.file("config");

    writeFile(path, kSelinuxConfig);
    ASSERT_TRUE(replaceFileLine(path, {"^SELINUX="}, "SELINUX=enforcing\n", false));
    // Only the first selected line is replaced; the later SELINUX=disabled also matches
    // "^SELINUX=" but stays.
    EXPECT_EQ(readFile(path), "#SELINUX=enforcing\nSELINUX=enforcing\nSELINUXTYPE=zomls\nSELINUX=disabled\n");

    // No selected line: without the flag nothing changes ...
    writeFile(path, "a=1\nb=2");
    EXPECT_FALSE(replaceFileLine(path, {"^c="}, "c=3\n", false));
    EXPECT_EQ(readFile(path), "a=1\nb=2");
    // ... with it the new line is added after the last one, byte for byte.
    ASSERT_TRUE(replaceFileLine(path, {"^c="}, "c=3\n", true));
    // The old last line had no line break, so the added text joins it as "b=2c=3". No separator is
    // supplied by the helper.
    EXPECT_EQ(readFile(path), "a=1\nb=2c=3\n");

    // The new line is written as given, also without a line break.
    writeFile(path, "a=1\nb=2\n");
    ASSERT_TRUE(replaceFileLine(path, {"^a="}, "a=9", false));
    // The replaced line includes its line break, so "a=9" without one runs into "b=2".
    EXPECT_EQ(readFile(path), "a=9b=2\n");
}

TEST(ConfigHelpers, MissingAndUnreadableFiles)
{
    TempDir dir;
    const std::string missing = dir.file("missing");
    std::string line = "unchanged";

    auto mark = testutil::ownLog();
    EXPECT_FALSE(getFileFirstLine(missing, line));
    EXPECT_EQ(mark.since(), "");  // a missing file is no error to report

    EXPECT_FALSE(getFileLine(missing, {}, line));
    // The last argument allows adding a line, but that does not extend to creating the file.
    EXPECT_FALSE(replaceFileLine(missing, {}, "x\n", true));
    EXPECT_FALSE(velmo_test::exists(missing));  // nothing is created
    EXPECT_EQ(line, "unchanged");
    // Searched for rather than compared whole, since replaceFileLine was also called after the
    // mark.
    EXPECT_NE(mark.since().find(
                  "E 10 [VelmoStatusCommon] getFileLine: Failed to open file [" + missing +
                  "], err: No such file or directory"),
              std::string::npos);

    const std::string empty = dir.file("empty");
    writeFile(empty, "");
    // A fresh mark keeps the messages about the missing file out of the exact comparison below.
    mark = testutil::ownLog();
    EXPECT_FALSE(getFileFirstLine(empty, line));
    // Unlike a missing file, an empty one is reported by getFileFirstLine, with exactly this one
    // message.
    EXPECT_EQ(mark.since(),
              "E 10 [VelmoStatusCommon] getFileFirstLine: Failed to read file [" + empty + "]\n");

    if (geteuid() != 0) {
        return;  // the unreadable case needs a second user
    }
    const std::string secret = dir.file("secret");
    writeFile(secret, "a=1\n");
    chmod(secret.c_str(), 0600);
    // Other users must be able to pass through the directory, so that the refusal comes from the
    // file's own 0600 mode.
    chmod(dir.path().c_str(), 0755);
    // The expected 1 means that the helper itself returned false; 2 or 3 would mean that the child
    // failed before giving an answer.
    EXPECT_EQ(runAsNobody([&] { std::string l; return getFileLine(secret, {}, l); }), 1);
    EXPECT_EQ(runAsNobody([&] { std::string l; return getFileFirstLine(secret, l); }), 1);
    EXPECT_EQ(runAsNobody([&] { return replaceFileLine(secret, {}, "b=2\n", true); }), 1);
    EXPECT_EQ(readFile(secret), "a=1\n");
    // The children inherit VELMO_LOG_FILE, so their messages show up after the parent's mark. This
    // needs a log file that the unprivileged user can write.
    EXPECT_NE(mark.since().find("Failed to open file [" + secret + "], err: Permission denied"),
              std::string::npos);
}

TEST(ConfigHelpers, CreateAndRemoveFile)
{
    TempDir dir;
    const std::string path = dir.file("flag");
    ASSERT_TRUE(create_file(path));
    EXPECT_EQ(readFile(path), "");
    writeFile(path, "kept");
    EXPECT_TRUE(create_file(path));
    EXPECT_EQ(readFile(path), "kept");
    EXPECT_TRUE(create_file(dir.path()));  // an existing directory counts as present

    EXPECT_TRUE(remove_file(path));
    EXPECT_FALSE(velmo_test::exists(path));
    // Removing a path that is already gone counts as success, so the call can be repeated.
    EXPECT_TRUE(remove_file(path));

    EXPECT_FALSE(create_file(dir.file("no/such/dir/flag")));
    const std::string full = dir.file("full");
    // A directory with something in it can't be removed even by root, so this failure does not
    // depend on who runs the test.
    velmo_test::makeDirs(full + "/child");
    const auto mark = testutil::ownLog();
    EXPECT_FALSE(remove_file(full));
    EXPECT_NE(mark.since().find("remove_file: Failed to remove file [" + full + "], err: "),
              std::string::npos);
}

TEST(ConfigHelpers, FindAndReplaceText)
{
    TempDir dir;
    const std::string path = dir.file("config");
    writeFile(path, "a=1\nb=a\n");
    // The match spans a line break, so the search covers the content as a whole and not line by
    // line.
    EXPECT_TRUE(findStrFromFile(path, "1\nb"));
    EXPECT_TRUE(findStrFromFile(path, ""));
    EXPECT_FALSE(findStrFromFile(path, "c="));

    // One pass: the new text holds the old one and is not searched again.
    ASSERT_TRUE(replaceStrFromFile(path, "a", "aa"));
    EXPECT_EQ(readFile(path), "aa=1\nb=aa\n");
    // No occurrence (or an empty old text): true, and the file is not rewritten.
    chmod(path.c_str(), 0640);
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    EXPECT_TRUE(replaceStrFromFile(path, "zz", "y"));
    EXPECT_TRUE(replaceStrFromFile(path, "", "y"));
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    // The same inode number shows that no new file was put in place of the old one.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(readFile(path), "aa=1\nb=aa\n");
    // An empty new text deletes the match; only the end of "aa=1\nb=aa\n" contains "=aa\n".
    ASSERT_TRUE(replaceStrFromFile(path, "=aa\n", ""));
    EXPECT_EQ(readFile(path), "aa=1\nb");
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    // Here the file really was rewritten, and the 0640 set above must survive that.
    EXPECT_EQ(after.st_mode & 07777, 0640u);

    const std::string missing = dir.file("missing");
    const auto mark = testutil::ownLog();
    EXPECT_FALSE(findStrFromFile(missing, "a"));
    EXPECT_FALSE(replaceStrFromFile(missing, "a", "b"));
    EXPECT_FALSE(velmo_test::exists(missing));
    const std::string logged = mark.since();
    for (const char *func : {"findStrFromFile", "replaceStrFromFile"}) {
        EXPECT_NE(logged.find(std::string("E 10 [VelmoStatusCommon] ") + func + ": Failed to open file [" +
                              missing + "], err: No such file or directory"),
                  std::string::npos)
            << func;
    }

    EXPECT_TRUE(user_exists("root"));
    EXPECT_FALSE(user_exists("velmo-no-such-user"));
    EXPECT_FALSE(user_exists(""));
}

TEST(ConfigHelpers, LevelAndPolicyTables)
{
    // Only 0, 1 and 2 have names of their own; 3 and the out-of-range values -1 and 7 all give
    // "custom".
    const std::pair<int, const char *> levels[] = {
        {0, "none"}, {1, "default"}, {2, "strict"}, {3, "custom"}, {-1, "custom"}, {7, "custom"}};
    for (const auto &l : levels) {
        EXPECT_EQ(securityLevelName(l.first), l.second) << l.first;
    }

    // Names are found anywhere in the text, so a whole config line works as input. With several
    // names the position does not decide: targeted beats zomls, and zomcs beats zomls, even when
    // zomls stands first. Text without a known name falls back to 1.
    const std::pair<const char *, int> types[] = {
        {"", 1}, {"unknown", 1}, {"targeted", 1}, {"zomcs", 2}, {"zomls", 3},
        {"SELINUXTYPE=zomls\n", 3}, {"zomls targeted", 1}, {"zomls zomcs", 2}};
    for (const auto &t : types) {
        EXPECT_EQ(selinuxPolicyType(t.first), t.second) << t.first;
    }

    // The reverse mapping has no such fallback: numbers outside 1 to 3 give an empty name.
    const std::pair<int, const char *> names[] = {
        {0, ""}, {1, "targeted"}, {2, "zomcs"}, {3, "zomls"}, {4, ""}, {-1, ""}};
    for (const auto &n : names) {
        EXPECT_EQ(selinuxPolicyName(n.first), n.second) << n.first;
    }

    EXPECT_TRUE(checkSelinuxPolicyName("targeted"));
    EXPECT_TRUE(checkSelinuxPolicyName("zomcs"));
    EXPECT_TRUE(checkSelinuxPolicyName("zomls"));
    const auto mark = testutil::ownLog();
    // This check wants the exact name, unlike selinuxPolicyType: a trailing line break or other
    // letter case is refused.
    EXPECT_FALSE(checkSelinuxPolicyName("zomcs\n"));
    EXPECT_FALSE(checkSelinuxPolicyName("ZOMLS"));
    EXPECT_FALSE(checkSelinuxPolicyName(""));
    EXPECT_NE(mark.since().find("checkSelinuxPolicyName: selinux policy name [ZOMLS] error"),
              std::string::npos);
}

TEST(ConfigHelpers, ExecuteCmdStatusOnly)
{
    struct Case {
        const char *command;
        bool ok;
        // Whether an error message is expected. A non-zero exit, including that of an unknown
        // command, returns false silently; only the shell's death by a signal is logged. The PATH
        // case strips a trailing ":/root/bin" and succeeds only if that changed something, which
        // proves that the prefix took effect.
        bool logged;
    } cases[] = {
        {"true", true, false},
        {"exit 1", false, false},
        {"exit 3", false, false},
        {"no-such-command-velmo", false, false},
        {"kill -9 $$", false, true},   // the shell itself ended by a signal
        {"test \"$PATH\" != \"${PATH%:/root/bin}\"", true, false},  // the prefix extends PATH
    };
    for (const Case &c : cases) {
        // executeCmd puts kCommandPathPrefix in front of the caller's own string, so each case
        // starts from a new copy.
        std::string cmd = c.command;
        const auto mark = testutil::ownLog();
        EXPECT_EQ(executeCmd(cmd), c.ok) << c.command;
        EXPECT_EQ(cmd, std::string(kCommandPathPrefix) + c.command);
        const std::string logged = mark.since();
        // cmd already carries the prefix here, so the message must quote the command as it was
        // run.
        EXPECT_EQ(logged, c.logged ? "E 10 [VelmoStatusCommon] executeCmd: Failed to execute the command: [" +
                                         cmd + "]\n"
                                   : "")
            << c.command;
    }
}

TEST(ConfigHelpers, ExecuteCmdWithOutput)
{
    struct Case {
        const char *command;
        bool ok;
        // Output is expected even from failing commands: what was printed before exit 3 or the
        // kill still reaches the caller. The 10000-byte case checks that longer output arrives
        // whole.
        std::string output;
    } cases[] = {
        {"printf abc", true, "abc"},
        {"printf 'x\\n'; exit 3", false, "x\n"},
        {"printf y; kill -9 $$", false, "y"},  // ended by a signal: a failure
        {"head -c 10000 /dev/zero | tr '\\0' a", true, std::string(10000, 'a')},
        {"true", true, ""},
    };
    for (const Case &c : cases) {
        std::string cmd = c.command;
        std::string output = "before:";
        EXPECT_EQ(executeCmd(cmd, output), c.ok) << c.command;
        EXPECT_EQ(output, "before:" + c.output) << c.command;  // appended, not replaced
        EXPECT_EQ(cmd, std::string(kCommandPathPrefix) + c.command);
    }
}
