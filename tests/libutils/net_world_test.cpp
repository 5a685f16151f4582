// The network functions against the real daemon in the test world. Suites by
// how the world runs them:
//   NetLibWorld.*   root, daemon running
//   Unprivileged.*  uid 65534 (setpriv), daemon running
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <velmo/velmo_utils.h>

#include "net_fixture_package.h"

namespace {

// The mkdir calls in SetUp create this directory, and SetUp deletes the two files below before
// each NetLibWorld test. A test therefore begins with no stored program or package policy and may
// compare whole lists.
const char kNetDir[] = "/etc/velmo/netctl";
const char kPkgStore[] = "/etc/velmo/netctl/netctl_pkg.xml";
const char kFileStore[] = "/etc/velmo/netctl/netctl.xml";
using net_fixture::kDesktop;
using net_fixture::kIcon;
using net_fixture::kPkg;

// Turns the program list into "path:type" strings, so type 3 on /x/a reads "/x/a:3" and a mismatch
// prints readably. The strings are copies, made before the array is freed. A negative count skips
// the loop and gives an empty vector, as an empty list does.
std::vector<std::string> allFiles()
{
    velmo_net_file_policy *list = nullptr;
    const int n = velmo_net_get_all_file_policy(0, &list);
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i)
        out.push_back(std::string(list[i].path) + ":" + std::to_string(list[i].type));
    // The free function takes the element count, so an error code must become 0 here.
    velmo_net_free_file_policy_array(list, n > 0 ? n : 0);
    return out;
}

// Package counterpart of allFiles, giving strings such as "velmo-other-a:2".
std::vector<std::string> allPkgs()
{
    velmo_net_pkg_policy *list = nullptr;
    const int n = velmo_net_get_all_pkg_policy(0, &list);
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i)
        out.push_back(std::string(list[i].pkg) + ":" + std::to_string(list[i].type));
    velmo_net_free_pkg_policy_array(list, n > 0 ? n : 0);
    return out;
}

// Gives each test its own scratch directory and a policy store without files, with the fixture
// package installed beforehand.
class NetLibWorld : public ::testing::Test
{
protected:
    // Runs once for the suite. The package must be installed before the package test, which
    // expects the icon and desktop file to be found from its name.
    static void SetUpTestSuite()
    {
        net_fixture::install(NET_FIXTURE_SPEC, "/tmp/velmo-libnet-rpm");
    }
    void SetUp() override
    {
        // The daemon never creates the directory of its policy files.
        mkdir("/etc/velmo", 0755);
        // The result is ignored because the directory is already there from the second test on.
        mkdir(kNetDir, 0755);
        // Without these two removals, policies left by a test that stopped early would show up in
        // the next test's lists.
        unlink(kFileStore);
        unlink(kPkgStore);
        // The counter is raised first, so the first test uses /tmp/velmo-libnet-1 and the next
        // /tmp/velmo-libnet-2.
        dir = "/tmp/velmo-libnet-" + std::to_string(++round);
        mkdir(dir.c_str(), 0755);
    }
    // Only builds a path. No program is created there; the policies need just the name.
    std::string prog(const char *name) const { return dir + "/" + name; }

    // Static because GoogleTest constructs a new fixture object for every test; a plain member
    // would start at 0 each time and give all tests the same directory.
    static int round;
    std::string dir;
};

int NetLibWorld::round = 0;

} // namespace

TEST_F(NetLibWorld, ProgramPoliciesSinglyAndInLists)
{
    const std::string a = prog("a"), b = prog("b"), c = prog("c");
    EXPECT_EQ(velmo_net_add_policy_by_file(0, a.c_str(), 2), 0);
    // An add for a path that already has a policy answers 1 instead of 0.
    EXPECT_EQ(velmo_net_add_policy_by_file(0, a.c_str(), 2), 1);
    // The daemon answers a status outside 1 to 3, which the add sends.
    EXPECT_EQ(velmo_net_add_policy_by_file(0, c.c_str(), 4), -801);

    velmo_net_file_policy *one = nullptr;
    // The getter returns the number of records found. This is an ASSERT because the record is
    // dereferenced next.
    ASSERT_EQ(velmo_net_get_policy_by_file(0, a.c_str(), &one), 1);
    EXPECT_EQ(one->path, a);
    EXPECT_STREQ(one->ico, "");
    EXPECT_STREQ(one->desktop, "");
    EXPECT_EQ(one->server_type, 2);
    EXPECT_EQ(one->type, 2);
    velmo_net_free_file_policy_struct(one);

    EXPECT_EQ(velmo_net_update_policy_by_file(0, a.c_str(), 3), 0);
    const char *const two[] = { b.c_str(), c.c_str() };
    // Status 2 enforces them, so that the list removal finds them.
    EXPECT_EQ(velmo_net_add_policy_by_multi_file(0, two, 2, 2), 2);
    // The update changes a from 2 to 3 without moving it, and the list add follows it in array
    // order.
    EXPECT_EQ(allFiles(), (std::vector<std::string>{ a + ":3", b + ":2", c + ":2" }));

    EXPECT_EQ(velmo_net_del_policy_by_file(0, a.c_str()), 0);
    // The list functions return how many entries they handled, so success is 2 here and not 0.
    EXPECT_EQ(velmo_net_del_policy_by_multi_file(0, two, 2), 2);
    EXPECT_EQ(allFiles(), std::vector<std::string>{});
    velmo_net_file_policy *none = nullptr;
    // A path without a policy is no error: the count is 0 and the pointer stays null.
    EXPECT_EQ(velmo_net_get_policy_by_file(0, a.c_str(), &none), 0);
    EXPECT_EQ(none, nullptr);
}

TEST_F(NetLibWorld, PackagePoliciesAndTheirMissingFile)
{
    // No package file yet: the daemon's -4 comes through, nothing handed out.
    velmo_net_pkg_policy *list = nullptr;
    EXPECT_EQ(velmo_net_get_all_pkg_policy(0, &list), -4);
    EXPECT_EQ(list, nullptr);
    velmo_net_pkg_policy *one = nullptr;
    EXPECT_EQ(velmo_net_get_policy_by_pkg(0, kPkg, &one), -4);
    EXPECT_EQ(one, nullptr);

    EXPECT_EQ(velmo_net_add_policy_by_pkg(0, kPkg, 2), 0);
    // The first add created the package file, so the same lookup that gave -4 above now finds one
    // record.
    ASSERT_EQ(velmo_net_get_policy_by_pkg(0, kPkg, &one), 1);
    EXPECT_STREQ(one->pkg, kPkg);
    EXPECT_STREQ(one->ico, kIcon);
    EXPECT_STREQ(one->desktop, kDesktop);
    EXPECT_EQ(one->type, 2);
    velmo_net_free_pkg_policy_struct(one);

    EXPECT_EQ(velmo_net_update_policy_by_pkg(0, kPkg, 1), 0);
    const char *const others[] = { "velmo-other-a", "velmo-other-b" };
    EXPECT_EQ(velmo_net_add_policy_by_multi_pkg(0, others, 2, 2), 2);
    EXPECT_EQ(allPkgs(), (std::vector<std::string>{ std::string(kPkg) + ":1", "velmo-other-a:2", "velmo-other-b:2" }));
    EXPECT_EQ(velmo_net_del_policy_by_multi_pkg(0, others, 2), 2);
    EXPECT_EQ(velmo_net_del_policy_by_pkg(0, kPkg), 0);
    EXPECT_EQ(allPkgs(), std::vector<std::string>{});
}

TEST_F(NetLibWorld, ContainerPolicies)
{
    const std::string path = prog("container");
    EXPECT_EQ(velmo_net_add_container_policy_by_file(path.c_str()), 0);
    EXPECT_EQ(velmo_net_del_container_policy_by_file(path.c_str()), 0);
    // A container policy needs an absolute path.
    EXPECT_EQ(velmo_net_add_container_policy_by_file("relative/x"), -101);
    // Container policies stay out of the policy files.
    EXPECT_NE(access(kFileStore, F_OK), 0);
}

// Every changing network function as uid 65534: the daemon's refusal.
TEST(Unprivileged, ChangingNetFunctionsAreRefused)
{
    // Serves as both the path list and the package name list, since the refusal is expected
    // whatever the entry is.
    const char *const one[] = { "/tmp/velmo-libnet-unpriv" };
    const std::vector<std::pair<const char *, std::function<int()>>> calls = {
        { "add multi file", [&] { return velmo_net_add_policy_by_multi_file(0, one, 1, 2); } },
        { "add file", [] { return velmo_net_add_policy_by_file(0, "/tmp/velmo-libnet-unpriv", 2); } },
        { "add multi pkg", [&] { return velmo_net_add_policy_by_multi_pkg(0, one, 1, 2); } },
        { "add pkg", [] { return velmo_net_add_policy_by_pkg(0, "p", 2); } },
        { "del multi file", [&] { return velmo_net_del_policy_by_multi_file(0, one, 1); } },
        { "del file", [] { return velmo_net_del_policy_by_file(0, "/tmp/velmo-libnet-unpriv"); } },
        { "del multi pkg", [&] { return velmo_net_del_policy_by_multi_pkg(0, one, 1); } },
        { "del pkg", [] { return velmo_net_del_policy_by_pkg(0, "p"); } },
        { "update file", [] { return velmo_net_update_policy_by_file(0, "/tmp/velmo-libnet-unpriv", 1); } },
        { "update pkg", [] { return velmo_net_update_policy_by_pkg(0, "p", 1); } },
        { "add container", [] { return velmo_net_add_container_policy_by_file("/tmp/x"); } },
        { "del container", [] { return velmo_net_del_container_policy_by_file("/tmp/x"); } },
    };
    // EXPECT lets the loop go on after a mismatch, and the label tells which call it was.
    for (const auto &c : calls)
        EXPECT_EQ(c.second(), -500) << c.first;
    // Readers answer anyone.
    velmo_net_file_policy *list = nullptr;
    // Only the refusal code is ruled out; a count or another error would pass.
    EXPECT_NE(velmo_net_get_all_file_policy(0, &list), -500);
}
