// A process's "/proc" entries read through one open directory, and process
// 1's namespace links.
#include "ProcessDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <QTemporaryDir>

namespace {

// Process 1's namespace links are read once each: a link that cannot be read
// yet is tried again on the next ask, one that was read keeps its first
// target.
TEST(HostNamespaces, ReadOnceAndRetriedAfterAFailedRead)
{
    QTemporaryDir dir;
    const std::string proc = dir.path().toStdString() + "/1";
    ASSERT_EQ(mkdir(proc.c_str(), 0755), 0);
    HostNamespaces host(proc);
    std::string link;
    EXPECT_FALSE(host.link("mnt", link));

    ASSERT_EQ(mkdir((proc + "/ns").c_str(), 0755), 0);
    ASSERT_EQ(symlink("mnt:[4026531841]", (proc + "/ns/mnt").c_str()), 0);
    ASSERT_TRUE(host.link("mnt", link));
    EXPECT_EQ(link, "mnt:[4026531841]");
    EXPECT_FALSE(host.link("user", link));

    ASSERT_EQ(unlink((proc + "/ns/mnt").c_str()), 0);
    ASSERT_EQ(symlink("mnt:[1]", (proc + "/ns/mnt").c_str()), 0);
    ASSERT_EQ(symlink("user:[4026531837]", (proc + "/ns/user").c_str()), 0);
    ASSERT_TRUE(host.link("mnt", link));
    EXPECT_EQ(link, "mnt:[4026531841]");
    ASSERT_TRUE(host.link("user", link));
    EXPECT_EQ(link, "user:[4026531837]");
}

// Links are read through the open directory; a target that does not fit is
// no answer.
TEST(ProcessDir, ReadsLinksOfTheOpenedProcess)
{
    const ProcessDir self(getpid());
    ASSERT_TRUE(self.isOpen());
    char exe[4096];
    ASSERT_TRUE(self.readLink("exe", exe, sizeof(exe)));
    char expected[4096];
    const ssize_t n = readlink("/proc/self/exe", expected, sizeof(expected) - 1);
    ASSERT_GT(n, 0);
    expected[n] = '\0';
    EXPECT_STREQ(exe, expected);
    char tiny[4];
    EXPECT_FALSE(self.readLink("exe", tiny, sizeof(tiny)));
    EXPECT_FALSE(self.readLink("no-such-entry", exe, sizeof(exe)));
    EXPECT_FALSE(ProcessDir(-5).isOpen());
}

} // namespace
