// The execution whitelist functions against the real daemon in the test
// world. Suites by how the world runs them:
//   ExecWorld.*     root, daemon running
//   Unprivileged.*  uid 65534 (setpriv), daemon running
//   NoDaemon.*      root, bus without the daemon
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <velmo/velmo_utils.h>

extern "C" int velmo_test_fail_calloc;

#include "exec_calls.h"
#include "WorldFiles.h"
#include "libutils_test_support.h"

namespace {

const char kMissingPkg[] = "velmo-test-no-such-package";

// Files the daemon can classify: two programs, a text file and a directory
// holding a copy of a program, under a fresh directory of the world's /tmp.
struct Fixture {
    std::string dir, prog1, prog2, text, subdir, subprog;

    Fixture()
    {
        char tmpl[] = "/tmp/velmo-exec-XXXXXX";
        dir = mkdtemp(tmpl);
        chmod(dir.c_str(), 0755);
        prog1 = dir + "/prog1";
        prog2 = dir + "/prog2";
        text = dir + "/notes.txt";
        subdir = dir + "/tree";
        subprog = subdir + "/prog3";
        mkdir(subdir.c_str(), 0755);
        for (const std::string *p : { &prog1, &prog2, &subprog })
            velmo_test::copyFile("/bin/true", *p, 0755);
        velmo_test::writeFile(text, "plain text\n");
    }
};

bool listHas(const velmo_exec_whitelist *list, int n, const std::string &path)
{
    for (int i = 0; i < n; ++i) {
        if (path == list[i].fpath)
            return true;
    }
    return false;
}

// A well-formed argument of each kind.
const char *argumentOf(ArgKind kind, const std::string &file, const std::string &dir)
{
    switch (kind) {
    case ArgKind::File:
        return file.c_str();
    case ArgKind::Dir:
        return dir.c_str();
    case ArgKind::Pkg:
        break;
    }
    return kMissingPkg;
}

class ExecWorld : public ::testing::Test
{
protected:
    LogCapture log;
};

} // namespace

// Each function reaches its method with the daemon's own signature: a
// mismatch would come back as -600 with a "Method call failed" line, while a
// match gives the daemon's verdict on the arguments.
TEST_F(ExecWorld, EveryFunctionReachesItsMethodAndReturnsTheDaemonsAnswer)
{
    // A relative path gives -101, a package that is not installed -200; the
    // lookup takes the text unchanged and finds nothing listed under it.
    const std::string relative = "relative/path";
    auto expected = [](ArgKind kind, bool changing) {
        return !changing ? 0 : kind == ArgKind::Pkg ? -200 : -101;
    };
    for (const auto &c : kExecTextCalls)
        EXPECT_EQ(c.fn(argumentOf(c.kind, relative, relative)), expected(c.kind, c.changing)) << c.name;
    for (const auto &c : kExecListCalls) {
        const char *items[] = { argumentOf(c.kind, relative, relative) };
        EXPECT_EQ(c.fn(items, 1), expected(c.kind, true)) << c.name;
    }

    char *label = reinterpret_cast<char *>(0x1);
    EXPECT_EQ(velmo_exec_get_file_xattr("relative/path", &label), -101);
    EXPECT_EQ(label, nullptr);

    velmo_exec_whitelist *one = reinterpret_cast<velmo_exec_whitelist *>(0x1);
    EXPECT_EQ(velmo_exec_get_whitelist_by_file("relative/path", &one), -101);
    EXPECT_EQ(one, reinterpret_cast<velmo_exec_whitelist *>(0x1));

    velmo_exec_whitelist *list = reinterpret_cast<velmo_exec_whitelist *>(0x1);
    EXPECT_EQ(velmo_exec_get_whitelist_by_dir("relative/path", &list), -101);
    EXPECT_EQ(list, nullptr);
    list = reinterpret_cast<velmo_exec_whitelist *>(0x1);
    EXPECT_EQ(velmo_exec_get_whitelist_by_pkg(kMissingPkg, &list), -200);
    EXPECT_EQ(list, nullptr);

    // The whitelist is empty in a fresh world: the list getters answer 0 and
    // hand nothing out (the status getter leaves the pointer as it was).
    list = reinterpret_cast<velmo_exec_whitelist *>(0x1);
    EXPECT_EQ(velmo_exec_get_all_whitelist(&list), 0);
    EXPECT_EQ(list, nullptr);
    list = reinterpret_cast<velmo_exec_whitelist *>(0x1);
    EXPECT_EQ(velmo_exec_get_whitelist_by_key("", &list), 0);
    EXPECT_EQ(list, nullptr);
    list = reinterpret_cast<velmo_exec_whitelist *>(0x1);
    EXPECT_EQ(velmo_exec_get_whitelist_by_file_type(0, &list), 0);
    EXPECT_EQ(list, nullptr);
    list = reinterpret_cast<velmo_exec_whitelist *>(0x1);
    EXPECT_EQ(velmo_exec_get_whitelist_by_status(3, &list), 0);
    EXPECT_EQ(list, reinterpret_cast<velmo_exec_whitelist *>(0x1));

    // The library passed every answer through without a word.
    EXPECT_EQ(log.lines(), std::vector<std::string>{});
}

TEST_F(ExecWorld, ManagesTheWhitelistOfFilesAndTrees)
{
    Fixture f;

    // Not listed: the daemon makes up an entry with status 4.
    velmo_exec_whitelist *one = nullptr;
    ASSERT_EQ(velmo_exec_get_whitelist_by_file(f.prog1.c_str(), &one), 0);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(f.prog1, one->fpath);
    EXPECT_STREQ(one->hash, "");
    EXPECT_STREQ(one->reserved, "");
    EXPECT_EQ(one->ftype, 0);
    EXPECT_EQ(one->dtype, 0);
    EXPECT_EQ(one->status, 4);
    velmo_exec_free_whitelist_struct(one);
    EXPECT_EQ(velmo_exec_check_file_in_policy(f.prog1.c_str()), 0);

    // A text file is not governed: 3 and a record of empty strings and zeros.
    one = nullptr;
    ASSERT_EQ(velmo_exec_get_whitelist_by_file(f.text.c_str(), &one), 3);
    ASSERT_NE(one, nullptr);
    EXPECT_STREQ(one->fpath, "");
    EXPECT_STREQ(one->hash, "");
    EXPECT_EQ(one->ftype, 0);
    EXPECT_EQ(one->status, 0);
    velmo_exec_free_whitelist_struct(one);
    EXPECT_EQ(velmo_exec_add_policy_by_file(f.text.c_str()), 3);

    // Add one file, then a list of files.
    EXPECT_GE(velmo_exec_add_policy_by_file(f.prog1.c_str()), 0);
    one = nullptr;
    ASSERT_EQ(velmo_exec_get_whitelist_by_file(f.prog1.c_str(), &one), 1);
    EXPECT_EQ(f.prog1, one->fpath);
    EXPECT_EQ(one->ftype, 0);
    const int status = one->status;
    EXPECT_GE(status, 0);
    EXPECT_LE(status, 3);
    velmo_exec_free_whitelist_struct(one);
    EXPECT_EQ(velmo_exec_check_file_in_policy(f.prog1.c_str()), status + 1);

    const char *both[] = { f.prog1.c_str(), f.prog2.c_str() };
    EXPECT_GE(velmo_exec_add_policy_by_multi_file(both, 2), 0);
    EXPECT_GT(velmo_exec_check_file_in_policy(f.prog2.c_str()), 0);
    EXPECT_GE(velmo_exec_update_policy_by_multi_file(both, 2), 0);
    EXPECT_GE(velmo_exec_update_policy_by_file(f.prog2.c_str()), 0);

    // Read back whole, by status and by type; every list is the caller's.
    velmo_exec_whitelist *list = nullptr;
    int n = velmo_exec_get_all_whitelist(&list);
    ASSERT_GE(n, 2);
    EXPECT_TRUE(listHas(list, n, f.prog1));
    EXPECT_TRUE(listHas(list, n, f.prog2));
    for (int i = 0; i < n; ++i)
        EXPECT_STREQ(list[i].reserved, "");
    velmo_exec_free_whitelist_array(list, n);

    list = nullptr;
    n = velmo_exec_get_whitelist_by_status(status, &list);
    ASSERT_GE(n, 1);
    EXPECT_TRUE(listHas(list, n, f.prog1));
    velmo_exec_free_whitelist_array(list, n);

    list = nullptr;
    n = velmo_exec_get_whitelist_by_file_type(0, &list);
    ASSERT_GE(n, 2);
    EXPECT_TRUE(listHas(list, n, f.prog2));
    velmo_exec_free_whitelist_array(list, n);
    list = nullptr;
    EXPECT_EQ(velmo_exec_get_whitelist_by_file_type(3, &list), 0);
    EXPECT_EQ(list, nullptr);

    list = nullptr;
    n = velmo_exec_get_whitelist_by_key(f.prog1.c_str(), &list);
    ASSERT_GE(n, 0);
    velmo_exec_free_whitelist_array(list, n);

    // Remove them again; a second removal of one file finds nothing.
    EXPECT_GE(velmo_exec_del_policy_by_file(f.prog1.c_str()), 0);
    EXPECT_EQ(velmo_exec_check_file_in_policy(f.prog1.c_str()), 0);
    EXPECT_EQ(velmo_exec_del_policy_by_file(f.prog1.c_str()), 2);
    EXPECT_EQ(velmo_exec_update_policy_by_file(f.prog1.c_str()), 2);
    const char *second[] = { f.prog2.c_str() };
    EXPECT_GE(velmo_exec_del_policy_by_multi_file(second, 1), 0);
    EXPECT_EQ(velmo_exec_check_file_in_policy(f.prog2.c_str()), 0);

    // A directory tree: the view lists every governed file, listed or not.
    EXPECT_GE(velmo_exec_add_policy_by_dir(f.subdir.c_str()), 0);
    EXPECT_GT(velmo_exec_check_file_in_policy(f.subprog.c_str()), 0);
    list = nullptr;
    n = velmo_exec_get_whitelist_by_dir(f.dir.c_str(), &list);
    ASSERT_EQ(n, 3);
    EXPECT_TRUE(listHas(list, n, f.prog1));
    EXPECT_TRUE(listHas(list, n, f.subprog));
    for (int i = 0; i < n; ++i) {
        EXPECT_STREQ(list[i].reserved, "");
        if (f.subprog == list[i].fpath) {
            EXPECT_NE(list[i].status, 4);
        } else {
            // Made up by the daemon: the file's own type, dtype -1, status 4.
            EXPECT_EQ(list[i].status, 4) << list[i].fpath;
            EXPECT_EQ(list[i].ftype, 0) << list[i].fpath;
            EXPECT_EQ(list[i].dtype, -1) << list[i].fpath;
            EXPECT_STREQ(list[i].hash, "") << list[i].fpath;
        }
    }
    velmo_exec_free_whitelist_array(list, n);
    const char *dirs[] = { f.subdir.c_str() };
    EXPECT_GE(velmo_exec_del_policy_by_multi_dir(dirs, 1), 0);
    EXPECT_EQ(velmo_exec_check_file_in_policy(f.subprog.c_str()), 0);
    EXPECT_GE(velmo_exec_add_policy_by_multi_dir(dirs, 1), 0);
    EXPECT_GE(velmo_exec_del_policy_by_dir(f.subdir.c_str()), 0);
    EXPECT_EQ(velmo_exec_check_file_in_policy(f.subprog.c_str()), 0);

    EXPECT_EQ(log.lines(), std::vector<std::string>{});
}

TEST_F(ExecWorld, SetsReadsAndClearsExecutionLabels)
{
    Fixture f;
    EXPECT_EQ(velmo_exec_set_file_xattr(f.prog1.c_str()), 0);
    char *label = nullptr;
    int len = velmo_exec_get_file_xattr(f.prog1.c_str(), &label);
    ASSERT_GE(len, 0);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(static_cast<size_t>(len), strlen(label));
    free(label);
    EXPECT_EQ(velmo_exec_remove_file_xattr(f.prog1.c_str()), 0);
    EXPECT_EQ(velmo_exec_set_dir_xattr(f.subdir.c_str()), 0);
    EXPECT_EQ(velmo_exec_remove_dir_xattr(f.subdir.c_str()), 0);
}

TEST_F(ExecWorld, AFailedAllocationHandsNothingOut)
{
    Fixture f;
    ASSERT_GE(velmo_exec_add_policy_by_file(f.prog1.c_str()), 0);

    velmo_exec_whitelist *one = reinterpret_cast<velmo_exec_whitelist *>(0x1);
    velmo_test_fail_calloc = 1;
    EXPECT_EQ(velmo_exec_get_whitelist_by_file(f.prog1.c_str(), &one), -803);
    EXPECT_EQ(one, reinterpret_cast<velmo_exec_whitelist *>(0x1));

    velmo_exec_whitelist *list = reinterpret_cast<velmo_exec_whitelist *>(0x1);
    velmo_test_fail_calloc = 1;
    EXPECT_EQ(velmo_exec_get_all_whitelist(&list), -803);
    EXPECT_EQ(list, nullptr);
    velmo_test_fail_calloc = 0;

    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "E 20 [exec] velmo_exec_get_whitelist_by_file: calloc memory error",
                  "E 20 [exec] velmo_exec_get_all_whitelist: calloc memory error" }));
    EXPECT_GE(velmo_exec_del_policy_by_file(f.prog1.c_str()), 0);
}

// Run as uid 65534: every change is refused by the daemon's permission step,
// while the lookups still answer.
TEST(Unprivileged, EveryChangingFunctionGets500)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "runs as an unprivileged user";
    Fixture f;
    for (const auto &c : kExecTextCalls) {
        if (c.changing)
            EXPECT_EQ(c.fn(argumentOf(c.kind, f.prog1, f.subdir)), -500) << c.name;
    }
    for (const auto &c : kExecListCalls) {
        const char *items[] = { argumentOf(c.kind, f.prog1, f.subdir) };
        EXPECT_EQ(c.fn(items, 1), -500) << c.name;
    }

    EXPECT_EQ(velmo_exec_check_file_in_policy(f.prog1.c_str()), 0);
    velmo_exec_whitelist *one = nullptr;
    EXPECT_EQ(velmo_exec_get_whitelist_by_file(f.prog1.c_str(), &one), 0);
    velmo_exec_free_whitelist_struct(one);
}

// Run with the bus but without the daemon: every function gets -600 after
// one line of the daemon call, and follows its output rule.
TEST(NoDaemon, EveryFunctionGets600)
{
    LogCapture log;
    expectEveryExecCallFails(log, -600, "E 20 [dbus] velmo_dbus_velmo_method: Method call failed: ");
}
