/*
 * Checks the platform helpers from outside, by their return codes and by the buffers and files
 * they leave behind. The network checks are tables of input and expected answer, the path tests
 * start a real program and ask for its path by pid, and the module tests go through libkmod. The
 * PAM test hands message arrays straight to the conversation function. The log tests steer the
 * logger through VELMO_LOG_FILE and VELMO_LOG_LEVEL, which belong to the whole process, so they
 * unset them again for the tests that follow.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstring>
#include <vector>

#include "rvb_kmod.h"
#include "WorldFiles.h"
#include "velmo_log.h"
#include "velmo_system_utils.h"

using velmo_test::TempDir;
using velmo_test::readFile;

TEST(NetChecks, Protocol)
{
    // Letter case is ignored but the whole string must match: "TCP" passes, while "tcp " with its
    // trailing blank does not. An empty protocol is refused, unlike an empty port list.
    const std::pair<const char *, int> cases[] = {
        { "tcp", 0 }, { "TCP", 0 }, { "udp", 0 }, { "icmp", 0 }, { "All", 0 },
        { "sctp", -1 }, { "", -1 }, { "tcp ", -1 }, { "aaaaaaaaaaaaaaaaa", -1 },
    };
    for (const auto &c : cases)
        EXPECT_EQ(velmo_check_net_protocol(c.first), c.second) << c.first;
    EXPECT_EQ(velmo_check_net_protocol(nullptr), -1);
}

TEST(NetChecks, Address)
{
    // A range is exactly two complete IPv4 addresses around one '-', so a missing side or a third
    // part fails.
    const std::pair<const char *, int> cases[] = {
        { "10.0.0.1", 0 },         { "10.0.0.9-10.0.0.1", 0 }, // ends are not compared
        { "ALL", 0 },              { "10.0.0.1-", -1 },
        { "-10.0.0.1", -1 },       { "::1", -1 },
        { "10.0.0.256", -1 },      { "10.0.0", -1 },
        { "10.0.0.1-10.0.0.2-3", -1 }, { "", -1 },
    };
    for (const auto &c : cases)
        EXPECT_EQ(velmo_check_net_ip(c.first), c.second) << c.first;
    EXPECT_EQ(velmo_check_net_ip(nullptr), -1);
}

TEST(NetChecks, Ports)
{
    // An empty string passes here. A trailing comma is tolerated but a range with an open end is
    // not, and the ends of a range are compared: 1000:2000 passes, 2000:1000 fails. The
    // twenty-digit number exceeds 64 bits, so overflow too has to end in a refusal.
    const std::pair<const char *, int> cases[] = {
        { "", 0 },        { "all", 0 },       { "ALL", 0 },       { "80,443", 0 },
        { "1000:2000", 0 }, { "2000:1000", -1 }, { "1:5:3", -1 },  { "1:5,3", 0 },
        { "65535", 0 },   { "65536", -1 },    { "-1", -1 },       { "80,", 0 },
        { "80:", -1 },    { "80;443", -1 },   { "99999999999999999999", -1 },
        { "8o", -1 },
    };
    for (const auto &c : cases)
        EXPECT_EQ(velmo_check_net_ports(c.first), c.second) << c.first;
    EXPECT_EQ(velmo_check_net_ports(nullptr), -1);
    EXPECT_EQ(velmo_get_system_boot_mode(), 0);
}

namespace {

// A running copy of the fixture program; stops when the object goes.
class Child {
public:
    explicit Child(const std::string &program)
    {
        int in[2], out[2];
        // With O_CLOEXEC the exec drops the four pipe ends in the child, while the dup2 copies on
        // 0 and 1 survive. Otherwise the child would hold a write end of its own stdin and never
        // see end of input. After a failed pipe2, started() stays false.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            execl(program.c_str(), program.c_str(), (char *)nullptr);
            // Reached only if the exec failed. _exit skips the exit handlers and stdio buffers
            // inherited from the test process.
            _exit(127);
        }
        close(in[0]);
        // The parent must give up its copy of the write end, or the read below would block for
        // good when the child dies without writing its byte.
        close(out[1]);
        stdin_ = in[1];
        char c = 0;
        // The program says "R" once it runs, so /proc/<pid>/exe names it.
        started_ = read(out[0], &c, 1) == 1 && c == 'R';
        close(out[0]);
    }
    ~Child()
    {
        // Closing comes before waiting: end of input is the only stop signal the child gets, and
        // waitpid has no time limit.
        if (stdin_ >= 0)
            close(stdin_);
        if (pid_ > 0)
            waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }
    bool started() const { return started_; }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    bool started_ = false;
};

} // namespace

TEST(ProgramPath, OfAChildProcess)
{
    char real[PATH_MAX];
    // /proc/<pid>/exe shows a path with its symbolic links resolved, so the expected text has to
    // be resolved too.
    ASSERT_NE(realpath(FIXTURE_PROG, real), nullptr);
    Child child(FIXTURE_PROG);
    ASSERT_TRUE(child.started());

    char buf[256];
    EXPECT_EQ(velmo_get_program_path(child.pid(), buf, sizeof buf), 0);
    EXPECT_STREQ(buf, real);
    // Same pid and same buffer, but 255 is refused where 256 was accepted. A null buffer is
    // refused even with a large size.
    EXPECT_EQ(velmo_get_program_path(child.pid(), buf, 255), -1);
    EXPECT_EQ(velmo_get_program_path(child.pid(), nullptr, 4096), -1);

    // No such process: buf stays as it was.
    memset(buf, 'x', sizeof buf);
    // The number lies above the highest pid Linux can give out, so no process can have it.
    EXPECT_EQ(velmo_get_program_path(999999999, buf, sizeof buf), -1);
    EXPECT_EQ(buf[0], 'x');
}

TEST(ProgramPath, TargetLongerThanTheBufferIsAFailure)
{
    TempDir t;
    // Each part stays below the 255-byte limit of a file name, and together they push the path
    // past 300 bytes.
    const std::string dir = t.path() + "/" + std::string(150, 'a') + "/" + std::string(150, 'b');
    std::filesystem::create_directories(dir);
    const std::string program = dir + "/prog";
    // A copy and not a link, because a link would resolve to the fixture's own path.
    std::filesystem::copy_file(FIXTURE_PROG, program);
    chmod(program.c_str(), 0755);
    char real[PATH_MAX];
    ASSERT_NE(realpath(program.c_str(), real), nullptr);
    ASSERT_GT(strlen(real), 300u);
    // Declared after the TempDir and so destroyed before it: the program has ended when its
    // directory is removed.
    Child child(program);
    ASSERT_TRUE(child.started());

    char small[256];
    memset(small, 'x', sizeof small);
    EXPECT_EQ(velmo_get_program_path(child.pid(), small, sizeof small), -1);
    EXPECT_EQ(small[0], 'x'); // nothing cut, nothing written

    char exact[4096];
    // The size passed in is the limit, not the array's real 4096 bytes. Length plus one leaves
    // room for the NUL; the bare length is one byte short and fails.
    EXPECT_EQ(velmo_get_program_path(child.pid(), exact, strlen(real) + 1), 0);
    EXPECT_STREQ(exact, real);
    EXPECT_EQ(velmo_get_program_path(child.pid(), exact, strlen(real)), -1);
}

namespace {

// Owns a libkmod context and one module opened from a path. mod stays null when either step fails,
// so a test looks at it before use.
struct KmodFile {
    explicit KmodFile(const char *path)
    {
        ctx = kmod_new(nullptr, nullptr);
        if (ctx)
            kmod_module_new_from_path(ctx, path, &mod);
    }
    // Releases in reverse order of creation; either pointer may be null.
    ~KmodFile()
    {
        if (mod)
            kmod_module_unref(mod);
        if (ctx)
            kmod_unref(ctx);
    }
    kmod_ctx *ctx = nullptr;
    kmod_module *mod = nullptr;
};

} // namespace

TEST(ModuleName, FromModinfoElseFromTheFile)
{
    KmodFile named(FIXTURE_MODULE);
    ASSERT_NE(named.mod, nullptr);
    char buf[64];
    EXPECT_EQ(rvb_kmod_module_get_module_name(named.mod, nullptr, sizeof buf, buf), 0);
    EXPECT_STREQ(buf, "velmo_fixture_mod"); // not "other_file_name"

    // Exactly room for the name and its NUL; one byte less is a failure.
    const size_t need = strlen("velmo_fixture_mod") + 1;
    char guarded[64];
    memset(guarded, 'g', sizeof guarded);
    EXPECT_EQ(rvb_kmod_module_get_module_name(named.mod, nullptr, need, guarded), 0);
    // The name has 17 characters, so need is 18: bytes 0 to 17 take the name and its NUL, and byte
    // 18 is the first that must be untouched.
    EXPECT_EQ(guarded[need], 'g');
    memset(guarded, 'g', sizeof guarded);
    EXPECT_EQ(rvb_kmod_module_get_module_name(named.mod, nullptr, need - 1, guarded), -ENAMETOOLONG);
    // All 64 bytes are compared, so a failed call may not leave even a NUL behind.
    EXPECT_EQ(std::string(guarded, sizeof guarded), std::string(sizeof guarded, 'g'));
    EXPECT_EQ(rvb_kmod_module_get_module_name(named.mod, nullptr, 0, guarded), -EINVAL);

    KmodFile unnamed(FIXTURE_MODULE_NONAME);
    ASSERT_NE(unnamed.mod, nullptr);
    EXPECT_EQ(rvb_kmod_module_get_module_name(unnamed.mod, nullptr, sizeof buf, buf), 0);
    EXPECT_STREQ(buf, "no_name_entry");

    KmodFile program(FIXTURE_PROG);
    // libkmod may or may not hand out a module for an ordinary program. If it does, the name
    // lookup has to fail.
    if (program.mod) {
        EXPECT_LT(rvb_kmod_module_get_module_name(program.mod, nullptr, sizeof buf, buf), 0);
    }
}

TEST(ModuleName, OfAFileAndItsLogLines)
{
    TempDir t;
    const std::string log = t.path() + "/velmo.log";
    setenv("VELMO_LOG_FILE", log.c_str(), 1);

    char *name = velmo_get_ko_name_from_path(FIXTURE_MODULE);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "velmo_fixture_mod");
    // The name is heap memory that belongs to the caller.
    free(name);

    // The three failures run in the order of the expected log text, which is compared as a whole.
    // The lookup that succeeded above adds no line.
    EXPECT_EQ(velmo_get_ko_name_from_path(nullptr), nullptr);
    const std::string text = t.file("readme.ko", "not a module\n");
    EXPECT_EQ(velmo_get_ko_name_from_path(text.c_str()), nullptr);
    EXPECT_EQ(velmo_get_ko_name_from_path(FIXTURE_PROG), nullptr);

    // A Chinese message reaches the file byte for byte.
    velmo_log_v2(3, 10, "exec", "addPolicyByFile", "daemon/exec/VelmoExecService", 1,
                 "文件路径[%s]不存在!", "/opt/缺失");
    unsetenv("VELMO_LOG_FILE");

    // The Chinese text is spelled out as its UTF-8 bytes, E6 96 87 being the first character. The
    // source file and line number given to the logger do not show up in the line.
    const std::string expected =
        "E 10 [utils] velmo_kmod_get_name_from_path_impl_v2: Ko file is Null\n"
        "E 10 [utils] velmo_kmod_get_name_from_path_impl_v2: Failed to get module really name for '" +
        text + "'\n"
        "E 10 [utils] velmo_kmod_get_name_from_path_impl_v2: Failed to get module really name for '" +
        std::string(FIXTURE_PROG) + "'\n"
        "E 10 [exec] addPolicyByFile: \xE6\x96\x87\xE4\xBB\xB6\xE8\xB7\xAF\xE5\xBE\x84[/opt/"
        "\xE7\xBC\xBA\xE5\xA4\xB1]\xE4\xB8\x8D\xE5\xAD\x98\xE5\x9C\xA8!\n";
    EXPECT_EQ(readFile(log), expected);
}

TEST(PamConversation, AnswersPromptsAndKeepsTheFirstText)
{
    velmo_authority_conv_data data = { "s3cret", nullptr, nullptr };
    struct pam_message off = { PAM_PROMPT_ECHO_OFF, "Password: " };
    struct pam_message on = { PAM_PROMPT_ECHO_ON, "Login: " };
    struct pam_message info1 = { PAM_TEXT_INFO, "first" };
    struct pam_message info2 = { PAM_ERROR_MSG, "second" };
    const struct pam_message *msgs[] = { &off, &on, &info1, &info2 };
    struct pam_response *resp = nullptr;

    ASSERT_EQ(velmo_pam_conv(4, msgs, &resp, &data), PAM_SUCCESS);
    ASSERT_NE(resp, nullptr);
    // Both pointers name one array, which is why it is freed once below.
    EXPECT_EQ(resp, data.responses);
    EXPECT_STREQ(resp[0].resp, "s3cret");
    // Only the prompt with echo off receives the password; the visible prompt gets an empty reply.
    EXPECT_EQ(resp[1].resp, nullptr);
    EXPECT_STREQ(data.message, "first");
    free(resp[0].resp);
    free(resp);
    free(data.message);

    // Counts outside 1..32 and unknown styles are refused; nothing is handed out.
    velmo_authority_conv_data other = { "pw", nullptr, nullptr };
    std::vector<const struct pam_message *> many(33, &off);
    // A junk start value that must not be followed. It gives the null check at the end a meaning:
    // a refused call has to have reset the pointer.
    resp = reinterpret_cast<struct pam_response *>(1);
    EXPECT_EQ(velmo_pam_conv(0, msgs, &resp, &other), PAM_CONV_ERR);
    EXPECT_EQ(velmo_pam_conv(33, many.data(), &resp, &other), PAM_CONV_ERR);
    EXPECT_EQ(velmo_pam_conv(1, msgs, &resp, nullptr), PAM_CONV_ERR);
    struct pam_message odd = { 99, "?" };
    // The good prompt comes first, so the refusal happens after one message that could be
    // answered, and that reply must not get out either.
    const struct pam_message *bad[] = { &off, &odd };
    EXPECT_EQ(velmo_pam_conv(2, bad, &resp, &other), PAM_CONV_ERR);
    EXPECT_EQ(resp, nullptr);
    EXPECT_EQ(other.responses, nullptr);
}

// The log file is kept open between lines: a removed or renamed file, a
// file put in its place or another VELMO_LOG_FILE gets the next line, and
// VELMO_LOG_LEVEL is honoured on every line.
TEST(LogFile, NextLineFollowsThePath)
{
    TempDir t;
    const std::string log = t.path() + "/velmo.log";
    const std::string other = t.path() + "/other.log";
    auto line = [](const char *text) { velmo_log_v2(1, 10, "m", "f", "file", 1, "%s", text); };
    setenv("VELMO_LOG_FILE", log.c_str(), 1);
    line("one");
    // "one" goes away with the unlinked file; "two" must create a new file at the same path.
    ASSERT_EQ(unlink(log.c_str()), 0);
    line("two");
    ASSERT_EQ(rename(log.c_str(), (log + ".1").c_str()), 0);
    line("three");
    EXPECT_EQ(readFile(log), "I 10 [m] f: three\n");
    t.file("velmo.log.new", "I 10 [m] f: replaced\n", 0600);
    // The path exists all the time and only the file behind it changes, so checking for existence
    // would not notice. "four" has to be appended after the text already there.
    ASSERT_EQ(rename((log + ".new").c_str(), log.c_str()), 0);
    line("four");
    // The lambda logs at level 1, which a threshold of 2 drops.
    setenv("VELMO_LOG_LEVEL", "2", 1);
    line("dropped");
    unsetenv("VELMO_LOG_LEVEL");
    setenv("VELMO_LOG_FILE", other.c_str(), 1);
    line("five");
    unsetenv("VELMO_LOG_FILE");
    // With the variable unset, the line may reach none of the three files read below.
    line("nowhere");

    EXPECT_EQ(readFile(log + ".1"), "I 10 [m] f: two\n");
    EXPECT_EQ(readFile(log), "I 10 [m] f: replaced\nI 10 [m] f: four\n");
    EXPECT_EQ(readFile(other), "I 10 [m] f: five\n");
}

// The level query answers as VELMO_LOG_LEVEL filters, and VELMO_LOG_IF works
// out no argument of a dropped line. A long message and a long function name
// that together fit a line reach the file whole.
TEST(LogFile, LevelQueryAndLongLines)
{
    TempDir t;
    const std::string log = t.path() + "/velmo.log";
    setenv("VELMO_LOG_FILE", log.c_str(), 1);
    // Counts how often the argument is evaluated: once for the line that is written, not again for
    // the dropped one, so 1 at the end.
    int worked = 0;
    auto costly = [&worked] { ++worked; return "reply"; };

    unsetenv("VELMO_LOG_LEVEL");
    EXPECT_TRUE(velmo_log_enabled(VELMO_LOG_DEBUG));
    VELMO_LOG_IF(VELMO_LOG_DEBUG, 10, "m", "f", "file", 1, "%s", costly());
    setenv("VELMO_LOG_LEVEL", "1", 1);
    EXPECT_FALSE(velmo_log_enabled(VELMO_LOG_DEBUG));
    EXPECT_TRUE(velmo_log_enabled(VELMO_LOG_INFO));
    EXPECT_TRUE(velmo_log_enabled(VELMO_LOG_ERROR));
    VELMO_LOG_IF(VELMO_LOG_DEBUG, 10, "m", "f", "file", 1, "%s", costly());
    setenv("VELMO_LOG_LEVEL", "3", 1);
    EXPECT_FALSE(velmo_log_enabled(VELMO_LOG_WARN));
    unsetenv("VELMO_LOG_LEVEL");
    EXPECT_EQ(worked, 1);

    const std::string longText(5000, 'x');
    const std::string longFunc(300, 'g');
    // The line comes to 5312 bytes: 9 of prefix, 300 of function name, 2 of separator, 5000 of
    // text and a line end. The message brings its own newline, and the logger must not add a
    // second.
    velmo_log_v2(3, 10, "m", longFunc.c_str(), "file", 1, "%s\n", longText.c_str());
    unsetenv("VELMO_LOG_FILE");
    EXPECT_EQ(readFile(log), "D 10 [m] f: reply\nE 10 [m] " + longFunc + ": " + longText + "\n");
}
