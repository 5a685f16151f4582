/*
 * Checks the permission calls against a settings file that each test writes into its own temporary
 * directory and names through VELMO_AUTHORIZE_CONF. The tests rewrite that file, or change its
 * owner or mode, between calls in one process, so each answer has to follow the file's present
 * state. The helpers fold an error code and an answer into one value, or copy a returned list into
 * a vector and free it. Giving the file to another owner needs root.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <sys/wait.h>

#include <vector>

#include "WorldFiles.h"
#include "velmo_module_authorize.h"

using velmo_test::TempDir;

namespace {

std::string selfExe()
{
    // readlink adds no terminator, so the string is built from the returned length; a failed call
    // gives an empty string.
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, (size_t)n) : std::string();
}

class Authorize : public ::testing::Test {
protected:
    void write(const std::string &content, mode_t mode = 0644)
    {
        conf_ = dir_.file("authorize.conf", content, mode);
        setenv("VELMO_AUTHORIZE_CONF", conf_.c_str(), 1);
    }
    void TearDown() override { unsetenv("VELMO_AUTHORIZE_CONF"); }

    TempDir dir_;
    std::string conf_;
};

// Gives 1 or 0 when the call succeeds and its nonzero return code otherwise, so one comparison
// covers both. It also checks that the caller type output keeps its initial -1.
int holds(int pid, int permission)
{
    int result = -1;
    int callerType = -1;
    int rc = lpx_get_permission_bypid(pid, permission, &result, 0, 6, &callerType);
    EXPECT_EQ(callerType, -1);
    return rc == 0 ? result : rc;
}

std::vector<std::string> thirdParty(int permission, int *rc)
{
    // Starts null, so a call that sets no list yields an empty vector. The paths are copied before
    // the list is freed.
    lpx_program_list *list = nullptr;
    *rc = lpx_get_third_party_permission(permission, &list);
    std::vector<std::string> out;
    for (lpx_program_list *p = list; p; p = p->next)
        out.push_back(p->path);
    lpx_free_program_list(list);
    return out;
}

} // namespace

TEST_F(Authorize, AnswersFromTheSettingsFile)
{
    // The last two lines are malformed and must not spoil the entries before them.
    write("# settings\n"
          "sm_enable = 1\n"
          "grant=0:" + selfExe() + "\n"
          "grant=*:/usr/bin/velmo-everything\n"
          "grant_pid=4:" + std::to_string(getpid()) + "\n"
          "third_party=0:/opt/other/agent\n"
          "third_party=2:/opt/other/proc-agent\n"
          "grant=bad:/x\n"
          "nonsense line\n");
    EXPECT_EQ(lpx_check_sm_enable(), 1);
    EXPECT_EQ(holds(getpid(), 0), 1);  // by program
    EXPECT_EQ(holds(getpid(), 4), 1);  // by pid
    // Permission 1 is granted only through the `*` entry, which names a different program.
    EXPECT_EQ(holds(getpid(), 1), 0);
    // Another process of the same program holds the program's grant, not
    // the pid's.
    pid_t other = fork();
    // The child never calls exec, so it has the same executable but another pid. It pauses to stay
    // alive while it is queried.
    if (other == 0) {
        pause();
        _exit(0);
    }
    ASSERT_GT(other, 0);
    EXPECT_EQ(holds(other, 0), 1);
    EXPECT_EQ(holds(other, 4), 0);
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
    int rc = -1;
    EXPECT_EQ(thirdParty(0, &rc), std::vector<std::string>{ "/opt/other/agent" });
    EXPECT_EQ(rc, 0);
    // A permission without entries is an empty list with success, not an error.
    EXPECT_TRUE(thirdParty(7, &rc).empty());
    EXPECT_EQ(rc, 0);

    write("sm_enable=0\n");
    EXPECT_EQ(lpx_check_sm_enable(), 0);
    EXPECT_EQ(holds(getpid(), 0), 0);
}

TEST_F(Authorize, UntrustedOrMissingSettingsGrantNothing)
{
    // The grant covers every permission for this very program, so a refusal below can only come
    // from the file's mode or owner.
    const std::string content = "sm_enable=1\ngrant=*:" + selfExe() + "\nthird_party=0:/opt/a\n";
    struct Case {
        const char *what;
        mode_t mode;
        uid_t owner;
    };
    const Case cases[] = {
        { "world-writable", 0646, 0 },
        { "group-writable", 0664, 0 },
        { "not owned by root", 0644, 65534 },
    };
    for (const Case &c : cases) {
        write(content, c.mode);
        ASSERT_EQ(chown(conf_.c_str(), c.owner, 0), 0);
        EXPECT_EQ(lpx_check_sm_enable(), 0) << c.what;
        int result = -1;
        // A refused file gives -EPERM and leaves the result untouched, whereas the absent file
        // further down gives success with the answer 0.
        EXPECT_EQ(lpx_get_permission_bypid(getpid(), 0, &result, 0, 6, nullptr), -EPERM) << c.what;
        EXPECT_EQ(result, -1) << c.what;
        int rc = 0;
        EXPECT_TRUE(thirdParty(0, &rc).empty()) << c.what;
        EXPECT_NE(rc, 0) << c.what;
    }

    setenv("VELMO_AUTHORIZE_CONF", (dir_.path() + "/absent.conf").c_str(), 1);
    EXPECT_EQ(lpx_check_sm_enable(), 0);
    EXPECT_EQ(holds(getpid(), 0), 0);
    int rc = -1;
    EXPECT_TRUE(thirdParty(0, &rc).empty());
    EXPECT_EQ(rc, 0);

    int result = -1;
    // This pid is above the highest that Linux assigns, so no such process can exist.
    EXPECT_LT(lpx_get_permission_bypid(999999999, 0, &result, 0, 6, nullptr), 0);
    EXPECT_EQ(lpx_get_permission_bypid(getpid(), 0, nullptr, 0, 6, nullptr), -EINVAL);
}

// A parsed copy of the settings is reused while the file is unchanged; once
// the file has been quiet for a while, a change in place (same size) or to
// its mode still takes effect on the next call.
TEST_F(Authorize, ChangesToAQuietFileTakeEffectAtOnce)
{
    write("sm_enable=1\n");
    // Lets the file count as quiet before it is first read.
    usleep(1200 * 1000);
    EXPECT_EQ(lpx_check_sm_enable(), 1);
    EXPECT_EQ(lpx_check_sm_enable(), 1);
    {
        // Opening for both reading and writing avoids truncation, so the 12 bytes are overwritten
        // in place and the size stays the same. The inner block closes the stream, which flushes
        // it before the next call.
        std::ofstream(conf_, std::ios::in | std::ios::out) << "sm_enable=0\n";
    }
    EXPECT_EQ(lpx_check_sm_enable(), 0);

    write("sm_enable=1\n");
    usleep(1200 * 1000);
    EXPECT_EQ(lpx_check_sm_enable(), 1);
    // The content still says 1; only the new group write bit turns the answer to 0.
    ASSERT_EQ(chmod(conf_.c_str(), 0664), 0);
    EXPECT_EQ(lpx_check_sm_enable(), 0);
}
