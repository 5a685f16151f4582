// velmo_monitor in the test world: the installed program reads
// /etc/velmo/proc/proc.conf and the login records, and asks the recording bus
// peer standing in for the login manager.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "TestPeer.h"

namespace {

const char kMonitor[] = "/usr/sbin/velmo_monitor";
const char kConf[] = "/etc/velmo/proc/proc.conf";
const char kManager[] = "/org/freedesktop/login1";
const char kAnswerAll[] = "reply * org.freedesktop.login1.Manager * ()\n"
                          "reply * org.freedesktop.login1.User Kill ()\n";

// A console user whose name fills the whole 32-character field of a record.
const std::string kLongName = [] {
    std::string s = "velmo_console_user_";
    // sizeof does not evaluate its operand, so the null pointer is never followed.
    s.resize(sizeof(((struct utmp *)nullptr)->ut_user), 'x');
    return s;
}();

// A status of -1 means that no pipe could be made or that a signal ended the program. It matches
// neither the 0 nor the 1 that the tests expect.
struct Outcome {
    int status = -1;
    std::string err;
};

// Collects the program's error output through a pipe, with input and normal output on /dev/null.
// Reading to the end comes before waitpid(), since a program that had filled the pipe would block
// while the parent waited for its exit.
Outcome runMonitor()
{
    Outcome run;
    int pipefd[2];
    if (pipe(pipefd) != 0)
        return run;
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(pipefd[1], 2);
        close(pipefd[0]);
        execl(kMonitor, kMonitor, static_cast<char *>(nullptr));
        // Reached only if execl() fails. _exit() keeps the child from running the test program's
        // exit handlers, and 126 is a status no test expects.
        _exit(126);
    }
    // While the parent holds its own copy of the write end, read() never reports the end of the
    // output.
    close(pipefd[1]);
    char buf[512];
    for (ssize_t n; (n = read(pipefd[0], buf, sizeof(buf))) > 0;)
        run.err.append(buf, static_cast<size_t>(n));
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The login manager's calls, as "PATH METHOD ARGS".
std::vector<std::string> loginCalls(const velmo_test::TestPeer &peer)
{
    std::vector<std::string> out;
    for (const auto &c : peer.calls()) {
        if (c.interface == "org.freedesktop.login1.Manager" || c.interface == "org.freedesktop.login1.User")
            out.push_back(c.path + " " + c.method + " " + c.args);
    }
    return out;
}

void writeConf(const char *text)
{
    // Removing the old file first means that a null text leaves no file at all, which is different
    // from an empty one.
    unlink(kConf);
    if (text)
        std::ofstream(kConf, std::ios::binary) << text;
}

struct Record {
    const char *line;
    std::string user;
    const char *host;
};

// Replaces the login records with these, in order.
void writeLoginRecords(const std::vector<Record> &records)
{
    const char *file = "/var/run/utmp";
    // pututline() adds to the file or replaces a matching entry, so records of an earlier test
    // would stay without this.
    std::ofstream(file, std::ios::trunc).close();
    ASSERT_EQ(utmpname(file), 0);
    setutent();
    int id = 0;
    for (const auto &r : records) {
        struct utmp u;
        std::memset(&u, 0, sizeof(u));
        u.ut_type = USER_PROCESS;
        u.ut_pid = 1000 + id;
        // Every record needs its own id, v0, v1 and so on, because pututline() overwrites an entry
        // with the same id. The counter moves on here, after ut_pid has used it, so the first
        // record gets 1000 and v0.
        std::snprintf(u.ut_id, sizeof(u.ut_id), "v%d", id++);
        std::strncpy(u.ut_line, r.line, sizeof(u.ut_line));
        // Copies at most the field's size and adds no NUL: kLongName fills the field to the last
        // byte, and a shorter name is ended by the zeros from memset().
        std::memcpy(u.ut_user, r.user.data(), std::min(r.user.size(), sizeof(u.ut_user)));
        std::strncpy(u.ut_host, r.host, sizeof(u.ut_host));
        ASSERT_NE(pututline(&u), nullptr);
    }
    endutent();
}

class Monitor : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        mkdir("/etc/velmo", 0755);
        mkdir("/etc/velmo/proc", 0755);
        // The accounts give the names in the login records their uids, 2001 to 2003. "velmoghost"
        // is left out so that one record has no account.
        std::ofstream passwd("/etc/passwd", std::ios::app);
        passwd << "velmocon1:x:2001:2001::/nonexistent:/usr/sbin/nologin\n"
               << "velmocon2:x:2002:2002::/nonexistent:/usr/sbin/nologin\n"
               << kLongName << ":x:2003:2003::/nonexistent:/usr/sbin/nologin\n";
        peer_ = std::make_unique<velmo_test::TestPeer>("org.freedesktop.login1", kAnswerAll);
        ASSERT_TRUE(peer_->start());
    }
    static void TearDownTestSuite() { peer_.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(peer_);
        peer_->setScript(kAnswerAll);
        peer_->clearCalls();
    }

    static std::unique_ptr<velmo_test::TestPeer> peer_;
};
std::unique_ptr<velmo_test::TestPeer> Monitor::peer_;

TEST_F(Monitor, ActionFileTable)
{
    const std::string lock = std::string(kManager) + " LockSessions ()";
    const std::string reboot = std::string(kManager) + " Reboot (true,)";
    const std::string poweroff = std::string(kManager) + " PowerOff (true,)";
    // The rows show how a line is matched. "action=" must appear without blanks around the sign
    // but may follow other characters, so "transaction=poweroff" works. The value must match to
    // its end, so "reboot" with a carriage return does not. Each row without a call expects status
    // 1.
    struct Case {
        const char *name;
        const char *conf; // nullptr: no file
        std::vector<std::string> calls;
        int status;
    } cases[] = {
        {"lock", "action=lock\n", {lock}, 0},
        {"lock after blanks, no line end", " \t action=lock", {lock}, 0},
        {"blanks around =", "action = lock\n", {}, 1},
        {"last line wins", "action=lock\n# a comment\naction=reboot\n", {reboot}, 0},
        {"commented action", "#action=reboot\n", {}, 1},
        {"comments only", "# action file\n  # action=lock\n", {}, 1},
        {"substring of a key", "transaction=poweroff\n", {poweroff}, 0},
        {"carriage returns", "action=reboot\r\n", {}, 1},
        {"empty line, one-character last line", "\naction=poweroff\n\n=", {poweroff}, 0},
        {"unknown value", "action=suspend\n", {}, 1},
        {"no value at all", "mode=lock\n", {}, 1},
        {"no file", nullptr, {}, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeConf(c.conf);
        // SetUp() runs once for the test and not for each row, so the calls of the previous row
        // are cleared here.
        peer_->clearCalls();
        Outcome run = runMonitor();
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(loginCalls(*peer_), c.calls);
    }
}

// The exit status says that a usable action was found, not that it succeeded; the refusal shows
// only in the error output.
TEST_F(Monitor, RefusedLockIsReportedWithStatusZero)
{
    peer_->setScript("error * * LockSessions org.freedesktop.DBus.Error.AccessDenied denied\n");
    writeConf("action=lock\n");
    Outcome run = runMonitor();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "AuthorizationRequired, Please use sudo or root to do it\n");
    EXPECT_EQ(loginCalls(*peer_).size(), 1u);
}

// The calls follow the order of the records. velmocon1 has two console records and is asked for
// twice as _2001, and the long name gives _2003 only if it is read without running on into the
// host field. Signal 15 is SIGTERM.
TEST_F(Monitor, LogoutKillsEveryConsoleRecord)
{
    writeLoginRecords({
        {"tty1", "velmocon1", ""},
        {"pts/0", "velmocon2", "remote"},  // not a console
        {"tty2", "velmocon1", ""},         // the same user again: asked again
        {"tty3", "", ""},                  // no user
        {"tty4", "velmoghost", ""},        // no account
        {"tty5", kLongName, "example.org"}, // name without a NUL, host after it
    });
    writeConf("action=logout\n");
    const std::string kill2001 = std::string(kManager) + "/user/_2001 Kill (15,)";
    const std::string kill2003 = std::string(kManager) + "/user/_2003 Kill (15,)";

    Outcome run = runMonitor();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(loginCalls(*peer_), (std::vector<std::string>{kill2001, kill2001, kill2003}));

    // A refused kill is reported, and the next user is still asked.
    peer_->setScript(std::string("error /org/freedesktop/login1/user/_2001 * Kill "
                                 "org.freedesktop.DBus.Error.Failed gone\n") +
                     kAnswerAll);
    peer_->clearCalls();
    run = runMonitor();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(loginCalls(*peer_), (std::vector<std::string>{kill2001, kill2001, kill2003}));
    std::istringstream lines(run.err);
    std::vector<std::string> errLines;
    for (std::string l; std::getline(lines, l);)
        errLines.push_back(l);
    // One line for each refused call: velmocon1 has two records, and the call for _2003 is still
    // accepted.
    ASSERT_EQ(errLines.size(), 2u) << run.err;
    for (const auto &l : errLines)
        EXPECT_NE(l.find("Kill on /org/freedesktop/login1/user/_2001 failed"), std::string::npos) << l;
}

// velmocon2 has an account, but its record is on pts/1 and not on a console. Having nobody to log
// out counts as success.
TEST_F(Monitor, LogoutWithoutConsoleUsersCallsNothing)
{
    writeLoginRecords({{"pts/1", "velmocon2", "remote"}});
    writeConf("action=logout\n");
    Outcome run = runMonitor();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(loginCalls(*peer_).empty());
}

TEST_F(Monitor, MissingLoginManagerIsReportedAndStatusKept)
{
    peer_->stop();
    writeConf("action=reboot\n");
    Outcome run = runMonitor();
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.err.find("velmo_monitor: Reboot on /org/freedesktop/login1 failed"), std::string::npos)
        << run.err;
    // One line feed in all, so the failure is reported once and nothing else is printed.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    // The peer belongs to the whole suite, and SetUp() checks only that the object exists, so it
    // has to be started again here.
    ASSERT_TRUE(peer_->start());
}

} // namespace
