// The package-signature functions in the test world (root): the tool's
// stand-in nolt_auth first on PATH, the recording bus peer as
// "com.nolt.auth". Calls that need their own descriptors, user, mounts or a
// fresh GLib run in a child process; this process never touches GLib.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <velmo/velmo_pkgsign.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
// The child in inChild ends with _exit, which skips the exit handlers where the leak check would
// otherwise run, so the check is asked for by hand. The recoverable form returns nonzero on leaks
// and lets the process go on to report them.
#define LEAKS_IN_THIS_PROCESS() __lsan_do_recoverable_leak_check()
#else
// Without the sanitizer the answer is a constant 0, so the leak expectation in inChild holds
// trivially.
#define LEAKS_IN_THIS_PROCESS() 0
#endif

#include "TestPeer.h"
#include "libutils_test_support.h"
#include "nolt_auth_proto.h"
#include "WorldFiles.h"

namespace {

using velmo_test::writeFile;

// Both sides meet here: the tests write "settings", and the tool leaves "calls", "request",
// "request-file" and, for some tests, "pid" and "forged".
const char kStandinDir[] = "/run/nolt-auth-standin";
// Serves as user and group id of the unprivileged side. The number is also spelled out in settings
// strings and expected log lines below, so a change here has to be made there too.
const uid_t kOther = 65534;

using velmo_test::readFile;

// The tool's stand-in: its settings, the calls it saw and the request it read.
struct Standin {
    // Drops the records of earlier runs before writing the settings, so calls() afterwards counts
    // from zero. Empty settings leave the tool at its defaults, under which the tests expect
    // verdict 1. "pid" and "forged" are not cleared here; the tests that read them unlink them
    // first.
    static void reset(const std::string &settings = "")
    {
        mkdir(kStandinDir, 0777);
        // mkdir is subject to the umask and does nothing to a directory that already exists. The
        // chmod makes sure that a tool run as kOther can create its records here too.
        chmod(kStandinDir, 0777);
        unlink((std::string(kStandinDir) + "/calls").c_str());
        unlink((std::string(kStandinDir) + "/request").c_str());
        unlink((std::string(kStandinDir) + "/request-file").c_str());
        setSettings(settings);
    }
    static void setSettings(const std::string &settings)
    {
        std::string path = std::string(kStandinDir) + "/settings";
        writeFile(path, settings);
        // Keeps the settings readable for a tool run as kOther, whatever the umask was.
        chmod(path.c_str(), 0644);
    }
    // One line per run of the tool, its arguments separated by tabs. If the file does not exist
    // the stream yields nothing and the result is empty, which the tests read as "the tool was not
    // started".
    static std::vector<std::string> calls()
    {
        std::vector<std::string> out;
        std::ifstream in(std::string(kStandinDir) + "/calls");
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }
    // The request file as the tool found it: "uid=U mode=OCTAL size=N links=N".
    static std::string requestFile()
    {
        std::string text = readFile(std::string(kStandinDir) + "/request-file");
        return text.substr(0, text.find('\n'));
    }
    static nolt_auth_request request()
    {
        nolt_auth_request r;
        // Filled with 0xff, not 0: if the recorded request is short, the bytes that were not read
        // stay nonzero and expectUnsetBytesZero reports them instead of passing them as cleared
        // padding.
        std::memset(&r, 0xff, sizeof(r));
        std::string bytes = readFile(std::string(kStandinDir) + "/request");
        // An ASSERT would need a void function, so a wrong size is recorded and the copy below is
        // bounded by the smaller of the two sizes.
        EXPECT_EQ(bytes.size(), sizeof(r));
        std::memcpy(&r, bytes.data(), std::min(bytes.size(), sizeof(r)));
        return r;
    }
};

// Every byte of the record that no field sets is 0.
void expectUnsetBytesZero(const nolt_auth_request &r)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(&r);
    for (size_t i = 0; i < sizeof(r); ++i) {
        // The offsets mirror the record's layout and must move with it: bytes 0-3, 8-15 and 32-35
        // are fields, and the text starts at 64. For "hello_1.0_amd64.deb", 19 characters, bytes
        // 64-82 are text and everything from byte 83 to the end of the 4160 must be 0. This also
        // catches remains of a longer text behind a shorter one.
        bool field = i < 4 || (i >= 8 && i < 16) || (i >= 32 && i < 36) ||
                     (i >= 64 && i < 64 + std::strlen(r.text));
        if (!field)
            ASSERT_EQ(p[i], 0) << "byte " << i;
    }
}

enum class Stdio { Null, PtyOnStdout };

// Input to inChild, except ptyName, which comes back from it. One object can serve several calls,
// as the tests with a second user do.
struct ChildSetup {
    Stdio stdio = Stdio::Null;
    // 0 means stay root; another value is taken as user id and group id alike.
    uid_t uid = 0;
    std::string ptyName; // filled for PtyOnStdout
    // Runs in the child after its descriptors are set and before the change of user, so it still
    // has root's rights, which mounting needs.
    std::function<void()> before;
};

// Runs fn in a child with descriptors 0, 1, 2 on /dev/null (or standard
// output on a new pseudo-terminal) and returns its int; INT_MIN when the
// child gave none. In the sanitizer build the child's leaks fail the test.
int inChild(const std::function<int()> &fn, ChildSetup *setup = nullptr)
{
    ChildSetup plain;
    ChildSetup &s = setup ? *setup : plain;
    int master = -1;
    if (s.stdio == Stdio::PtyOnStdout) {
        // Opened before the fork so that the name reaches the caller's ChildSetup; a name found in
        // the child would be lost with it. The parent holds the master until the child has ended,
        // which keeps the terminal alive while fn runs.
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return INT_MIN;
        s.ptyName = ptsname(master);
    }
    int pipefd[2];
    if (pipe(pipefd) != 0)
        return INT_MIN;
    pid_t pid = fork();
    if (pid == 0) {
        close(pipefd[0]);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 2);
        if (s.stdio == Stdio::PtyOnStdout) {
            // A new session has no controlling terminal, and O_NOCTTY below keeps the slave from
            // becoming one. Standard output is then the one descriptor of 0, 1 and 2 that is a
            // terminal.
            setsid();
            int slave = open(s.ptyName.c_str(), O_RDWR | O_NOCTTY);
            dup2(slave, 1);
        } else {
            dup2(null, 1);
        }
        if (s.before)
            s.before();
        // The order matters: supplementary groups and group ids go first, because after setresuid
        // the process no longer has the right to change them. A failure exits without writing to
        // the pipe, so the caller sees INT_MIN and not a result obtained as the wrong user.
        if (s.uid != 0 && (setgroups(0, nullptr) != 0 || setresgid(s.uid, s.uid, s.uid) != 0 ||
                           setresuid(s.uid, s.uid, s.uid) != 0))
            _exit(1);
        // fn has to finish before the leak check, hence two steps. The pair travels over the pipe
        // because an exit status carries just 8 bits and could not hold values such as -4.
        int out[2] = {fn(), 0};
        out[1] = LEAKS_IN_THIS_PROCESS();
        (void)!write(pipefd[1], out, sizeof(out));
        // _exit keeps the child from running the test program's exit handlers and from flushing
        // output buffers copied from the parent a second time.
        _exit(0);
    }
    // While the parent holds a write end, a child that dies without writing would leave the read
    // below waiting forever. With it closed, the read returns 0 and rc stays INT_MIN.
    close(pipefd[1]);
    int out[2];
    int rc = INT_MIN;
    if (read(pipefd[0], out, sizeof(out)) == (ssize_t)sizeof(out)) {
        rc = out[0];
        EXPECT_EQ(out[1], 0) << "the child leaked";
    }
    close(pipefd[0]);
    // Reaps the child; its exit status is not needed, since success is judged by the complete pair
    // on the pipe.
    waitpid(pid, nullptr, 0);
    if (master >= 0)
        close(master);
    return rc;
}

class Pkgsign : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Leftovers of an earlier test would count as planted files and turn the expected verdict
        // into 3.
        unlink(NOLT_AUTH_REQUEST_PATH);
        unlink(NOLT_AUTH_RESULT_PATH);
        Standin::reset();
        path_ = getenv("PATH");
        setenv("PATH", (std::string(NOLT_AUTH_STANDIN_BIN) + ":" + path_).c_str(), 1);
    }
    void TearDown() override { setenv("PATH", path_.c_str(), 1); }

    // True when a captured line starts with the given text; a match further in does not count.
    // Callers can thus leave off a variable tail, or pass "E " to ask for any error at all.
    bool logHas(const std::string &line) const
    {
        for (const auto &l : log_.lines()) {
            if (l.find(line) == 0)
                return true;
        }
        return false;
    }

    LogCapture log_;
    std::string path_;
};

// Positive verdicts come back unchanged (1 gives 1, 7 gives 7), while 0 and -2 both turn into 3. 0
// is thus free to mean bad parameters, as NullPackageDoesNothing shows.
TEST_F(Pkgsign, VerdictOfTheTool)
{
    struct Case {
        const char *settings;
        int expected;
    } cases[] = {{"verdict=1\n", 1}, {"verdict=7\n", 7}, {"verdict=0\n", 3}, {"verdict=-2\n", 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.settings);
        Standin::reset(c.settings);
        log_.clear();
        EXPECT_EQ(velmo_pkgsign_auth_deb("hello_1.0_amd64.deb"), c.expected);

        nolt_auth_request r = Standin::request();
        // The call runs in this process, not through inChild, so the pid in the record can be
        // compared directly with getpid().
        EXPECT_EQ(r.pid, getpid());
        EXPECT_EQ(r.type, NOLT_AUTH_TYPE_DEB);
        EXPECT_STREQ(r.text, "hello_1.0_amd64.deb");
        expectUnsetBytesZero(r);
        EXPECT_EQ(Standin::requestFile(), "uid=0 mode=0600 size=4160 links=1");
        EXPECT_NE(access(NOLT_AUTH_REQUEST_PATH, F_OK), 0) << "the request file outlived the call";
        EXPECT_NE(access(NOLT_AUTH_RESULT_PATH, F_OK), 0) << "the result file outlived the call";
        EXPECT_TRUE(logHas("I 20 [pkgsign] velmo_pkgsign_auth_deb: current_pid=" +
                           std::to_string(getpid()) + " ppid=" + std::to_string(getppid())));
    }
}

// Two kinds of failure share the answer 3. A complete result with a foreign pid or cookie is
// dropped without an error line; one that is short (15 of 16 bytes) or absent is logged. In all
// four cases the tool did run once.
TEST_F(Pkgsign, ResultForAnotherRequestOrShortGivesThree)
{
    struct Case {
        std::string settings;
        std::string logLine; // empty: no error line
    } cases[] = {
        {"verdict=1\npid=1\n", ""},
        {"verdict=1\ncookie=other\n", ""},
        {"verdict=1\nlength=15\n",
         "E 20 [pkgsign] read_auth_result: read /tmp/.nolt-auth.result: 15 of 16 bytes"},
        {"result=none\n",
         "E 20 [pkgsign] read_auth_result: open /tmp/.nolt-auth.result: No such file or directory"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.settings);
        unlink(NOLT_AUTH_RESULT_PATH);
        Standin::reset(c.settings);
        log_.clear();
        EXPECT_EQ(velmo_pkgsign_auth_moravel("pkg", "sig"), 3);
        EXPECT_EQ(Standin::calls().size(), 1u);
        if (!c.logLine.empty())
            EXPECT_TRUE(logHas(c.logLine));
        else
            EXPECT_FALSE(logHas("E "));
    }
}

TEST_F(Pkgsign, RequestTextTypeAndCookie)
{
    // Longer than the text field, which is 4160 - 64 = 4096 bytes. The two callers cut
    // differently: the deb request keeps 4094 characters, the moravel one 4095. With an extra
    // argument, moravel joins both with ';', but here the package alone fills the space, so ";x"
    // is lost.
    const std::string longText(5000, 'p');
    struct Case {
        bool moravel;
        const char *package, *extra;
        std::string text;
        int type;
    } cases[] = {
        // Long texts first: the shorter ones after them show the file rewritten whole.
        {false, longText.c_str(), nullptr, std::string(4094, 'p'), NOLT_AUTH_TYPE_DEB},
        {true, longText.c_str(), nullptr, std::string(4095, 'p'), NOLT_AUTH_TYPE_MORAVEL},
        {true, longText.c_str(), "x", std::string(4095, 'p'), NOLT_AUTH_TYPE_MORAVEL},
        {true, "mora-1.2", nullptr, "mora-1.2", NOLT_AUTH_TYPE_MORAVEL},
        {true, "mora-1.2", "/var/cache/mora.sig", "mora-1.2;/var/cache/mora.sig",
         NOLT_AUTH_TYPE_MORAVEL},
        {false, "hello.deb", nullptr, "hello.deb", NOLT_AUTH_TYPE_DEB},
    };
    // Six calls must leave six entries; a repeated cookie would collapse into one and make the set
    // smaller.
    std::set<uint64_t> cookies;
    for (const auto &c : cases) {
        // Shortened so that a failure does not print thousands of characters.
        SCOPED_TRACE(c.text.substr(0, 40));
        Standin::reset();
        int rc = c.moravel ? velmo_pkgsign_auth_moravel(c.package, c.extra)
                           : velmo_pkgsign_auth_deb(c.package);
        EXPECT_EQ(rc, 1);
        nolt_auth_request r = Standin::request();
        EXPECT_EQ(r.type, c.type);
        // strnlen bounds the scan to the field, so a text without its terminating 0 shows up as a
        // mismatch rather than a read past the record.
        EXPECT_EQ(std::string(r.text, strnlen(r.text, sizeof(r.text))), c.text);
        expectUnsetBytesZero(r);
        cookies.insert(r.cookie);
    }
    EXPECT_EQ(cookies.size(), sizeof(cases) / sizeof(cases[0])) << "a cookie was used twice";
}

// When the tool cannot be executed, the forked child must end there and not return from the
// library call. Each process that does return writes its pid to the pipe, and the list must hold
// this process alone.
TEST_F(Pkgsign, MissingToolGivesThreeAndNoSecondCaller)
{
    setenv("PATH", "/nonexistent", 1);
    int pids[2];
    ASSERT_EQ(pipe(pids), 0);
    const pid_t self = getpid();
    int rc = velmo_pkgsign_auth_deb("hello.deb");
    pid_t me = getpid();
    (void)!write(pids[1], &me, sizeof(me));
    if (me != self)
        _exit(0); // a copy of this process that went on: leave at once
    // The loop below ends when no write end is left open. Closing ours first makes it wait for a
    // possible copy to exit, so its pid cannot be overlooked.
    close(pids[1]);
    std::vector<pid_t> seen;
    for (pid_t p; read(pids[0], &p, sizeof(p)) == (ssize_t)sizeof(p);)
        seen.push_back(p);
    close(pids[0]);
    EXPECT_EQ(rc, 3);
    EXPECT_EQ(seen, std::vector<pid_t>{self});
    EXPECT_TRUE(Standin::calls().empty());
}

// Without a terminal on standard output the tool gets no --tty option at all. With one it gets the
// name, cut to 19 characters: "/dev/pts/5" has 10 and passes whole. There is no reset between the
// two calls, so both lines are in the record, in call order.
TEST_F(Pkgsign, TerminalArgument)
{
    ChildSetup none;
    EXPECT_EQ(inChild([] { return velmo_pkgsign_auth_deb("a.deb"); }, &none), 1);
    ChildSetup pty;
    pty.stdio = Stdio::PtyOnStdout;
    EXPECT_EQ(inChild([] { return velmo_pkgsign_auth_deb("a.deb"); }, &pty), 1);
    ASSERT_FALSE(pty.ptyName.empty());
    EXPECT_EQ(Standin::calls(),
              (std::vector<std::string>{"nolt_auth\t--caller\tuser",
                                        "nolt_auth\t--caller\tuser\t--tty\t" +
                                            pty.ptyName.substr(0, 19)}));
}

// Bad parameters answer 0, distinct from the 3 of a failed check, and stop before a request is
// written or the tool started. The log is compared as a whole, so an additional line would fail
// too.
TEST_F(Pkgsign, NullPackageDoesNothing)
{
    EXPECT_EQ(velmo_pkgsign_auth_deb(nullptr), 0);
    EXPECT_EQ(velmo_pkgsign_auth_moravel(nullptr, "x"), 0);
    EXPECT_EQ(velmo_pkgsign_notify_deb(nullptr), 0);
    EXPECT_EQ(log_.lines(), (std::vector<std::string>{
                                "E 20 [pkgsign] velmo_pkgsign_auth_deb: params invalid",
                                "E 20 [pkgsign] velmo_pkgsign_auth_moravel: params invalid",
                                "E 20 [pkgsign] velmo_pkgsign_notify_deb: params invalid"}));
    EXPECT_NE(access(NOLT_AUTH_REQUEST_PATH, F_OK), 0);
    EXPECT_TRUE(Standin::calls().empty());
}

// --- files another user could have planted -------------------------------

TEST_F(Pkgsign, PlantedRequestFileIsRefusedAndLeftAlone)
{
    // In /tmp like the request path, because a hard link cannot cross file systems.
    const std::string target = "/tmp/pkgsign-planted-target";
    struct Case {
        const char *name;
        std::function<void()> plant;
    } cases[] = {
        {"file of another user, mode 0666",
         [] {
             writeFile(NOLT_AUTH_REQUEST_PATH, "planted");
             chown(NOLT_AUTH_REQUEST_PATH, kOther, kOther);
             chmod(NOLT_AUTH_REQUEST_PATH, 0666);
         }},
        {"file of ours that others may read",
         [] {
             writeFile(NOLT_AUTH_REQUEST_PATH, "planted");
             chmod(NOLT_AUTH_REQUEST_PATH, 0644);
         }},
        {"symbolic link", [&] { (void)!symlink(target.c_str(), NOLT_AUTH_REQUEST_PATH); }},
        {"second link of a file of ours",
         [&] { (void)!link(target.c_str(), NOLT_AUTH_REQUEST_PATH); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        unlink(NOLT_AUTH_REQUEST_PATH);
        writeFile(target, "target");
        // Owner and mode are made acceptable, so that in the hard link case the link count is what
        // remains to object to.
        chmod(target.c_str(), 0600);
        c.plant();
        // Taken after planting and through the planted name: for both link cases it is the
        // target's text, so writing through the link would show as a difference here as well as in
        // the target.
        std::string before = readFile(NOLT_AUTH_REQUEST_PATH);
        log_.clear();
        EXPECT_EQ(velmo_pkgsign_auth_deb("hello.deb"), 3);
        EXPECT_EQ(readFile(NOLT_AUTH_REQUEST_PATH), before);
        EXPECT_EQ(readFile(target), "target");
        // The request is written before the tool is started, so a refused request file means no
        // run.
        EXPECT_TRUE(Standin::calls().empty());
        EXPECT_TRUE(logHas("E 20 [pkgsign] write_auth_data: open /tmp/nolt-auth.pid fail: "));
    }
    unlink(NOLT_AUTH_REQUEST_PATH);
    unlink(target.c_str());
}

// A result file that anyone but its owner may write is no verdict: another
// user could read the cookie in it and rewrite the verdict beside it.
TEST_F(Pkgsign, ResultFileOthersCouldWriteIsRefused)
{
    // Group write (0620) and other write (0602) are tried apart, so each bit must be enough to
    // refuse. In the last forging row, mode 0644, the file is accepted and the 3 comes from its
    // verdict 0, hence no error line; in the 0666 row the 3 comes from the refusal.
    struct Case {
        std::string settings;
        int expected;
        std::string why; // the reason in the open line; empty: no error line
    } cases[] = {
        {"verdict=0\nmode=0666\nforged_by=65534\n", 3,
         "Operation not permitted (owner 0, mode 0666, 1 links)"},
        {"verdict=1\nmode=0620\n", 3, "Operation not permitted (owner 0, mode 0620, 1 links)"},
        {"verdict=1\nmode=0602\n", 3, "Operation not permitted (owner 0, mode 0602, 1 links)"},
        {"verdict=1\nowner=65534\n", 3, "Operation not permitted (owner 65534, mode 0600, 1 links)"},
        // Only its owner may write it: read by anyone, still the verdict.
        {"verdict=0\nmode=0644\nforged_by=65534\n", 3, ""},
        {"verdict=1\nmode=0644\n", 1, ""},
    };
    // A marker for a forgery that succeeded. It must exist for mode 0666 and for no other forging
    // row, which proves that the forger really ran into the file mode.
    const std::string forged = std::string(kStandinDir) + "/forged";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.settings);
        unlink(NOLT_AUTH_RESULT_PATH);
        unlink(forged.c_str());
        Standin::reset(c.settings);
        log_.clear();
        EXPECT_EQ(velmo_pkgsign_auth_deb("hello.deb"), c.expected);
        EXPECT_EQ(Standin::calls().size(), 1u);
        // The forger got at the verdict exactly where the file let him.
        if (c.settings.find("forged_by") != std::string::npos)
            EXPECT_EQ(access(forged.c_str(), F_OK) == 0, c.settings.find("0666") != std::string::npos);
        if (c.why.empty())
            EXPECT_FALSE(logHas("E "));
        else
            EXPECT_TRUE(logHas("E 20 [pkgsign] read_auth_result: open /tmp/.nolt-auth.result: " + c.why));
    }
    unlink(forged.c_str());
}

TEST_F(Pkgsign, UnprivilegedCallerTakesOnlyAResultFileOthersCannotWrite)
{
    // The caller is uid 65534. Its tool writes a file of its own: the verdict.
    Standin::reset("verdict=2\n");
    ChildSetup other;
    other.uid = kOther;
    EXPECT_EQ(inChild([] { return velmo_pkgsign_auth_deb("hello.deb"); }, &other), 2);
    // The request belongs to the calling user and is again private to him, so the tool can tell
    // from the owner who asks.
    EXPECT_EQ(Standin::requestFile(), "uid=65534 mode=0600 size=4160 links=1");
    struct stat st;

    // Root left the result file open to everybody: the tool's verdict in it
    // counts for nothing.
    unlink(NOLT_AUTH_REQUEST_PATH);
    unlink(NOLT_AUTH_RESULT_PATH);
    writeFile(NOLT_AUTH_RESULT_PATH, "");
    // Set apart from the creation because the umask would take write bits away from the 0666.
    chmod(NOLT_AUTH_RESULT_PATH, 0666);
    Standin::reset("verdict=2\n");
    EXPECT_EQ(inChild([] { return velmo_pkgsign_auth_deb("hello.deb"); }, &other), 3);
    EXPECT_EQ(Standin::calls().size(), 1u);
    ASSERT_EQ(stat(NOLT_AUTH_RESULT_PATH, &st), 0);
    // Still root's file: the unprivileged call neither replaced nor removed it.
    EXPECT_EQ(st.st_uid, 0u);
}

// The request and result files do not outlive the call, so that one user's
// check leaves nothing at the fixed names that fails the next user's. A file
// another user left there (as older versions did) still fails the check,
// with one line that names it and its owner, and stays; so does a file put
// in the place of the one the call opened.
TEST_F(Pkgsign, ExchangeFilesDoNotOutliveTheCall)
{
    ChildSetup other;
    other.uid = kOther;
    // Root's check runs in this process; the other user's needs a child, since a process that gave
    // up root could not carry on with the remaining checks.
    auto check = [&](uid_t uid) {
        return uid == 0 ? velmo_pkgsign_auth_deb("hello.deb")
                        : inChild([] { return velmo_pkgsign_auth_deb("hello.deb"); }, &other);
    };
    // Covers both changes of user and both repeats. A file left by the first call would be foreign
    // to the second in the first two orders and make it answer 3 instead of 1.
    const std::vector<uid_t> orders[] = {{kOther, 0}, {0, kOther}, {0, 0}, {kOther, kOther}};
    for (const auto &order : orders) {
        SCOPED_TRACE("uid " + std::to_string(order[0]) + ", then uid " + std::to_string(order[1]));
        for (uid_t uid : order) {
            Standin::reset("verdict=1\n");
            log_.clear();
            EXPECT_EQ(check(uid), 1);
            EXPECT_EQ(Standin::requestFile(), "uid=" + std::to_string(uid) + " mode=0600 size=4160 links=1");
            EXPECT_NE(access(NOLT_AUTH_REQUEST_PATH, F_OK), 0);
            EXPECT_NE(access(NOLT_AUTH_RESULT_PATH, F_OK), 0);
            EXPECT_FALSE(logHas("E "));
        }
    }

    // What another user's call left behind before the files were removed.
    struct Planted {
        const char *path;
        std::string line;
        // 0 for the request, which is refused before the tool starts; 1 for the result, which is
        // judged after the tool has ended.
        size_t toolRuns;
    } planted[] = {
        {NOLT_AUTH_REQUEST_PATH,
         "E 20 [pkgsign] write_auth_data: open /tmp/nolt-auth.pid fail: Operation not permitted "
         "(owner 65534, mode 0600, 1 links)",
         0},
        {NOLT_AUTH_RESULT_PATH,
         "E 20 [pkgsign] read_auth_result: open /tmp/.nolt-auth.result: Operation not permitted "
         "(owner 65534, mode 0600, 1 links)",
         1},
    };
    for (const auto &p : planted) {
        SCOPED_TRACE(p.path);
        const char *path = p.path;
        // Created by a child running as kOther, so ownership is genuine. With mode 0600 and one
        // link, the owner is the sole ground for refusal.
        ASSERT_EQ(inChild([path] { return writeFile(path, "left", 0600) ? 0 : 1; }, &other), 0);
        Standin::reset("verdict=1\n");
        log_.clear();
        EXPECT_EQ(velmo_pkgsign_auth_deb("hello.deb"), 3);
        EXPECT_EQ(Standin::calls().size(), p.toolRuns);
        std::vector<std::string> errors;
        for (const auto &l : log_.lines()) {
            if (l.rfind("E ", 0) == 0)
                errors.push_back(l);
        }
        // Equality with a list of one demands this line and no second error, for instance from the
        // clean-up.
        EXPECT_EQ(errors, std::vector<std::string>{p.line});
        struct stat st;
        ASSERT_EQ(lstat(path, &st), 0) << "another user's file was removed";
        EXPECT_EQ(st.st_uid, kOther);
        // Looks at the other of the two names: even a failed check must leave no file of its own
        // behind. The std::string makes this a comparison of text, not of pointers.
        EXPECT_NE(access(p.path == std::string(NOLT_AUTH_REQUEST_PATH) ? NOLT_AUTH_RESULT_PATH
                                                                        : NOLT_AUTH_REQUEST_PATH,
                         F_OK),
                  0);
        unlink(path);
    }

    // A request file put in the place of the one written is not the call's
    // to remove, though it is the caller's own.
    Standin::reset("verdict=1\nrequest_swap=1\n");
    // The swap does not touch the verdict, which still counts; it affects just what the clean-up
    // may remove.
    EXPECT_EQ(velmo_pkgsign_auth_deb("hello.deb"), 1);
    EXPECT_EQ(readFile(NOLT_AUTH_REQUEST_PATH), "swapped");
    EXPECT_NE(access(NOLT_AUTH_RESULT_PATH, F_OK), 0);
    unlink(NOLT_AUTH_REQUEST_PATH);
}

// Another user's FIFO at the result path. A tool held up opening it is
// killed at the time limit; a tool that ends without a result leaves the
// FIFO to the library, which judges it without waiting on it. Either way the
// answer is 3 with one error line, the tool is gone (killed and reaped) and
// the FIFO stays where it was.
TEST_F(Pkgsign, FifoAtTheResultPathCannotHoldTheCaller)
{
    struct Case {
        const char *settings;
        bool toolHeldUp;
        std::string why; // the open line's reason when the tool is not held up
    } cases[] = {
        {"verdict=1\n", true, ""},
        {"result=none\n", false, "Operation not permitted (owner 65534, mode 0666, 1 links)"},
    };
    // Written by the tool itself and not cleared by Standin::reset, so it is unlinked before each
    // case to keep an old pid from being taken for the new one.
    const std::string pidFile = std::string(kStandinDir) + "/pid";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.settings);
        unlink(NOLT_AUTH_RESULT_PATH);
        unlink(pidFile.c_str());
        ChildSetup planter;
        planter.uid = kOther;
        // The umask is cleared in the child so that the FIFO really gets mode 0666, which the
        // expected log line quotes. Opening one end of a FIFO normally blocks until the other end
        // is opened, which is what holds up the tool in the first case.
        ASSERT_EQ(inChild([] {
                      umask(0);
                      return mkfifo(NOLT_AUTH_RESULT_PATH, 0666);
                  },
                      &planter),
                  0);
        Standin::reset(c.settings);
        log_.clear();

        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(velmo_pkgsign_auth_deb("hello.deb"), 3);
        const auto seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        const pid_t tool = std::atoi(readFile(pidFile).c_str());
        // An absent pid file reads as 0, and with 0 the waitpid and kill below would address this
        // process's own group rather than the tool.
        ASSERT_GT(tool, 0);
        // -1 means there is no such child any more. A tool still running would give 0, and one
        // that ended unreaped would give its pid.
        EXPECT_EQ(waitpid(tool, nullptr, WNOHANG), -1) << "the tool was left unreaped";
        EXPECT_EQ(kill(tool, 0), -1) << "the tool still runs";
        if (c.toolHeldUp) {
            // The second of slack below allows for coarse timing of the limit, the ten above for a
            // slow machine. When the tool is not held up, the same ten seconds bound the whole
            // call.
            EXPECT_GE(seconds, NOLT_AUTH_WAIT_LIMIT_S - 1);
            EXPECT_LT(seconds, NOLT_AUTH_WAIT_LIMIT_S + 10);
        } else {
            EXPECT_LT(seconds, 10);
        }
        std::vector<std::string> errors;
        for (const auto &l : log_.lines()) {
            if (l.rfind("E ", 0) == 0)
                errors.push_back(l);
        }
        const std::string expected =
            c.toolHeldUp ? "E 20 [pkgsign] run_auth_tool: nolt_auth (pid " + std::to_string(tool) +
                               ") did not end within " + std::to_string(NOLT_AUTH_WAIT_LIMIT_S) +
                               " s: killed"
                         : "E 20 [pkgsign] read_auth_result: open /tmp/.nolt-auth.result: " + c.why;
        EXPECT_EQ(errors, std::vector<std::string>{expected});
        struct stat st;
        ASSERT_EQ(lstat(NOLT_AUTH_RESULT_PATH, &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        EXPECT_EQ(st.st_uid, kOther);
    }
    unlink(NOLT_AUTH_RESULT_PATH);
}

TEST_F(Pkgsign, FullTmpCutsTheRequest)
{
    // Outside /tmp, because the child's /tmp is full and goes away with its mount namespace, so a
    // log there could not be read afterwards.
    const std::string logPath = "/run/pkgsign-full-tmp.log";
    unlink(logPath.c_str());
    ChildSetup full;
    // The request record is 4160 bytes and the file system holds 4096, so the write cannot
    // complete. If the mounts cannot be set up the child leaves without a result and the test sees
    // INT_MIN, not the expected 3.
    full.before = [&] {
        // A private mount of a one-page /tmp for this child only.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/tmp", "tmpfs", 0, "size=4k,mode=1777") != 0)
            _exit(1);
        setenv("VELMO_LOG_FILE", logPath.c_str(), 1);
    };
    EXPECT_EQ(inChild([] { return velmo_pkgsign_auth_deb("hello.deb"); }, &full), 3);
    EXPECT_NE(readFile(logPath).find(
                  "E 20 [pkgsign] write_auth_data: write /tmp/nolt-auth.pid: No space left on device"),
              std::string::npos)
        << readFile(logPath);
    // A request that was cut short must not reach the tool.
    EXPECT_TRUE(Standin::calls().empty());
    unlink(logPath.c_str());
}

// --- the authorisation service -------------------------------------------

std::vector<velmo_test::PeerCall> notifyCalls(const velmo_test::TestPeer &peer)
{
    // Keeps the notification calls alone, so other traffic the peer may have recorded does not
    // disturb counts and indexes.
    std::vector<velmo_test::PeerCall> out;
    for (const auto &c : peer.calls()) {
        if (c.method == "nolt_notify")
            out.push_back(c);
    }
    return out;
}

// The error lines of the log; each must come from the notification call.
int errorLines(const LogCapture &log)
{
    // Counts the errors and at the same time fails the test for one from another function, so a
    // count of 1 cannot be met by an unrelated error.
    int n = 0;
    for (const auto &l : log.lines()) {
        if (l.rfind("E ", 0) != 0)
            continue;
        ++n;
        EXPECT_EQ(l.rfind("E 20 [pkgsign] call_nolt_auth_notify_dbus_method: ", 0), 0u) << l;
    }
    return n;
}

TEST(PkgsignNotify, TupleAndAnswer)
{
    // The call for "neg.deb" is answered with -4, the other with 5. Unlike a tool verdict, where
    // -2 turns into 3, the service's answer is passed on as it is, negative or not.
    velmo_test::TestPeer peer("com.nolt.auth",
                              "reply /daemon com.nolt.auth.daemon nolt_notify ~neg (-4,)\n"
                              "reply /daemon com.nolt.auth.daemon nolt_notify (5,)\n");
    ASSERT_TRUE(peer.start());
    LogCapture log;

    ChildSetup none;
    EXPECT_EQ(inChild([] { return velmo_pkgsign_notify_deb("hello_1.0.deb"); }, &none), 5);
    ChildSetup pty;
    pty.stdio = Stdio::PtyOnStdout;
    EXPECT_EQ(inChild([] { return velmo_pkgsign_notify_deb("neg.deb"); }, &pty), -4);

    auto calls = notifyCalls(peer);
    // Asserted, since the lines below index both entries.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].path, "/daemon");
    EXPECT_EQ(calls[0].interface, "com.nolt.auth.daemon");
    // In D-Bus terms three strings, two signed and one unsigned 32-bit integer, and two strings.
    // The second string is the terminal name, empty when standard output is none, and the third is
    // the package.
    EXPECT_EQ(calls[0].signature, "sssiiuss");
    EXPECT_EQ(calls[0].args, "('pkgnotify', '', 'hello_1.0.deb', 9, 9, 0, '', '')");
    EXPECT_EQ(calls[1].args, "('pkgnotify', '" + pty.ptyName + "', 'neg.deb', 9, 9, 0, '', '')");
    EXPECT_EQ(errorLines(log), 0);
    std::vector<std::string> info;
    for (const auto &l : log.lines()) {
        // The line begins with the pid of a child, which the test does not know, so it is cut down
        // to the part from the terminal name on.
        if (l.rfind("I 20 [pkgsign] velmo_pkgsign_notify_deb: current_pid=", 0) == 0)
            info.push_back(l.substr(l.find(", tty_name==")));
    }
    EXPECT_EQ(info, (std::vector<std::string>{", tty_name==", ", tty_name==" + pty.ptyName}));
}

// A notification that fails gives 0 and one error line, whatever the cause. The number of calls
// the peer saw tells the cases apart: one when the service refuses, none when its owner is not
// accepted.
TEST(PkgsignNotify, UnreachableOrForeignServiceGivesZero)
{
    LogCapture log;
    auto notify = [] { return velmo_pkgsign_notify_deb("hello.deb"); };
    {
        SCOPED_TRACE("service absent");
        EXPECT_EQ(inChild(notify), 0);
        EXPECT_EQ(errorLines(log), 1);
    }
    {
        SCOPED_TRACE("service answers with an error");
        // Declared inside the block so that this peer is destroyed before the next block claims
        // the same bus name.
        velmo_test::TestPeer peer("com.nolt.auth",
                                  "error * * nolt_notify org.freedesktop.DBus.Error.AccessDenied no\n");
        ASSERT_TRUE(peer.start());
        log.clear();
        EXPECT_EQ(inChild(notify), 0);
        EXPECT_EQ(errorLines(log), 1);
        EXPECT_EQ(notifyCalls(peer).size(), 1u);
    }
    {
        SCOPED_TRACE("name held by a process that is not root");
        // This peer would answer 1, so the 0 below shows that its answer was not used, and the
        // empty call list that the package name was not even sent to it.
        velmo_test::TestPeer peer("com.nolt.auth", "reply * * nolt_notify (1,)\n", "nobody");
        ASSERT_TRUE(peer.start());
        log.clear();
        EXPECT_EQ(inChild(notify), 0);
        EXPECT_EQ(errorLines(log), 1);
        EXPECT_TRUE(notifyCalls(peer).empty());
    }
}

} // namespace
