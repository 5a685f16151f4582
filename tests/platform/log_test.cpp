// The logging stand-in: a message carrying a caller's text is one line, and
// a thread working with another identity never opens the log file.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "velmo_log.h"
#include "WorldFiles.h"

namespace {

std::string logOf(void (*write)())
{
    char path[] = "/tmp/velmo-log-test-XXXXXX";
    const int fd = mkstemp(path);
    close(fd);
    setenv("VELMO_LOG_FILE", path, 1);
    write();
    unsetenv("VELMO_LOG_FILE");
    const std::string text = velmo_test::readFile(path);
    unlink(path);
    return text;
}

} // namespace

TEST(Log, ControlCharactersOfCallerTextAreEscaped)
{
    const std::string out = logOf([] {
        const char *path = "/tmp/a\nE 10 [AppContext] checkInterfacePermission: FORGED LINE\t\x1b[31m\r\x7f";
        velmo_log_v2(VELMO_LOG_ERROR, VELMO_LOG_SRC_DAEMON, "exec", "addPolicyByFile", "f", 1,
                     "文件路径[%s]不存在!", path);
        velmo_log(VELMO_LOG_SRC_UTILS, 0, "old", "name [%s]\n", "x\ny");
        velmo_log_v2(VELMO_LOG_ERROR, VELMO_LOG_SRC_DAEMON, "AppContext", "f", "f", 1,
                     "Failed to get group for %s: %s\n", "wheel", "No such file");
    });
    EXPECT_EQ(out,
              "E 10 [exec] addPolicyByFile: 文件路径[/tmp/a\\nE 10 [AppContext] checkInterfacePermission: FORGED "
              "LINE\\t\\x1b[31m\\r\\x7f]不存在!\n"
              "I 20 [] old: name [x\\ny]\n"
              "E 10 [AppContext] f: Failed to get group for wheel: No such file\n");
}

namespace {

void line(const char *text)
{
    velmo_log_v2(VELMO_LOG_INFO, VELMO_LOG_SRC_DAEMON, "AppContext", "walk", "f", 1, "%s", text);
}

// `text` logged from a thread of its own whose filesystem identity is uid
// and gid 65534, as a walk for that caller runs.
void lineAsNobody(const char *text)
{
    std::thread([text] {
        syscall(SYS_setfsgid, 65534);
        syscall(SYS_setfsuid, 65534);
        line(text);
    }).join();
}

} // namespace

// The log in a folder everyone may write, as one under /tmp: a thread with a
// caller's identity writes to the file already open, also once it has been
// renamed; where none is open (removed, or never opened) its line waits for
// the next line of a thread with the process's rights, which opens the file
// as the process's own. No file is ever created with the caller's identity.
TEST(Log, AThreadWithAnotherIdentityNeverOpensTheLogFile)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to take on another filesystem identity";
    char dir[] = "/tmp/velmo-log-rights-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    ASSERT_EQ(chmod(dir, 01777), 0);
    const std::string log = std::string(dir) + "/daemon.log";
    const std::string moved = log + ".1";
    setenv("VELMO_LOG_FILE", log.c_str(), 1);

    line("first");
    ASSERT_EQ(rename(log.c_str(), moved.c_str()), 0);
    lineAsNobody("after the move");
    EXPECT_FALSE(velmo_test::exists(log));
    EXPECT_EQ(velmo_test::readFile(moved), "I 10 [AppContext] walk: first\nI 10 [AppContext] walk: after the move\n");

    ASSERT_EQ(unlink(moved.c_str()), 0);
    lineAsNobody("after the removal");
    EXPECT_FALSE(velmo_test::exists(log));
    line("the main thread's");
    EXPECT_EQ(velmo_test::readFile(log),
              "I 10 [AppContext] walk: after the removal\nI 10 [AppContext] walk: the main thread's\n");
    struct stat st;
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);

    const std::string fresh = std::string(dir) + "/fresh.log";
    setenv("VELMO_LOG_FILE", fresh.c_str(), 1);
    lineAsNobody("before any open");
    EXPECT_FALSE(velmo_test::exists(fresh));
    line("opened");
    EXPECT_EQ(velmo_test::readFile(fresh), "I 10 [AppContext] walk: before any open\nI 10 [AppContext] walk: opened\n");
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);

    unsetenv("VELMO_LOG_FILE");
    EXPECT_EQ(system((std::string("rm -rf ") + dir).c_str()), 0);
}
