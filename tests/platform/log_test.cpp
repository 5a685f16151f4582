// The logging stand-in: a message carrying a caller's text is one line.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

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
