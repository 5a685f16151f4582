// The older interface's process block and process protection lists against
// the real daemon in the test world. Suites by how the world runs them:
//   OldProgListWorld.*   root, daemon running
//   UnprivilegedSetup.*  root, daemon running: lists what Unprivileged.* tries to remove
//   Unprivileged.*       uid 65534 (setpriv), daemon running
//   NoDaemon.*           root, bus without the daemon
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <velmo/deprecated/velmo_pblk.h>
#include <velmo/deprecated/velmo_ppro.h>
#include <velmo/velmo_utils.h>

#include "calloc_sweep.h"
#include "libutils_test_support.h"
#include "old_data_tree.h"
#include "WorldShell.h"

namespace {

using velmo_test::run;

const std::string kDir = "/tmp/velmo-old-proglist";
const std::string kProg = kDir + "/prog";
const std::string kOther = kDir + "/other";
const std::string kBlocked = kDir + "/blocked";
// Listed by UnprivilegedSetup.* for Unprivileged.* to try to remove.
const std::string kKept = kDir + "/kept";

void makeFixture()
{
    ASSERT_EQ(run("rm -rf " + kDir + " && mkdir -p " + kDir + " /etc/velmo/proc && chmod 755 " + kDir), 0);
    for (const std::string &p : { kProg, kOther, kBlocked, kKept })
        ASSERT_EQ(run("cp /bin/true " + p), 0);
    std::ofstream("/etc/velmo/proc/proc_blacklist") << "# test\n" << kBlocked << "\n";
}

// The whole path field: the text, then zero to the end; the hash all zero.
template <typename Node>
void expectNode(const Node *node, const std::string &path)
{
    ASSERT_NE(node, nullptr) << path;
    EXPECT_EQ(std::string(node->path), path);
    for (size_t i = path.size(); i < sizeof node->path; i++)
        ASSERT_EQ(node->path[i], 0) << i;
    for (char c : node->hash)
        ASSERT_EQ(c, 0);
}

std::vector<std::string> pathsOf(const velmo_pblk_kernel *nodes, int count)
{
    std::vector<std::string> out;
    for (int i = 0; i < count; i++) {
        expectNode(&nodes[i], nodes[i].path);
        out.emplace_back(nodes[i].path);
    }
    return out;
}

std::vector<std::string> pathsOf(const velmo_ppro_kernel *nodes, int count)
{
    std::vector<std::string> out;
    for (int i = 0; i < count; i++) {
        expectNode(&nodes[i], nodes[i].path);
        EXPECT_EQ(nodes[i].reserved, 0);
        out.emplace_back(nodes[i].path);
    }
    return out;
}

// Empties both lists (through the current functions).
void clearLists()
{
    char **paths = nullptr;
    int n = velmo_execban_get_all_policy(&paths);
    for (int i = 0; i < n; i++) {
        velmo_execban_del_policy_by_file(paths[i]);
        free(paths[i]);
    }
    if (n > 0)
        free(paths);
    velmo_proc_policy *all = nullptr;
    n = velmo_proc_get_all_policy(&all);
    for (int i = 0; i < n; i++)
        velmo_proc_del_policy_by_file(all[i].path);
    if (n > 0)
        free(all);
}

class OldProgListWorld : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { makeFixture(); }
    void SetUp() override { clearLists(); }
};

} // namespace

TEST_F(OldProgListWorld, BlockListAnswers)
{
    EXPECT_EQ(velmo_pblk_add(kProg.c_str()), 0);
    EXPECT_EQ(velmo_pblk_add(kProg.c_str()), 1);
    EXPECT_EQ(velmo_pblk_add_zet(kProg.c_str()), 1);
    EXPECT_EQ(velmo_execban_check_file_in_policy(kProg.c_str()), 1);
    // A relative path is made absolute first.
    ASSERT_EQ(chdir(kDir.c_str()), 0);
    EXPECT_EQ(velmo_pblk_add_zet("./other"), 0);
    EXPECT_EQ(velmo_execban_check_file_in_policy(kOther.c_str()), 1);

    velmo_pblk_kernel *node = velmo_pblk_read_node_with_path("other");
    expectNode(node, kOther);
    free(node);
    int count = -5;
    velmo_pblk_kernel *all = velmo_pblk_read_all_data(&count);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(pathsOf(all, count), (std::vector<std::string>{ kProg, kOther }));
    free(all);

    EXPECT_EQ(velmo_pblk_remove(kProg.c_str()), 0);
    EXPECT_EQ(velmo_pblk_remove(kProg.c_str()), 0); // not listed: the daemon's 2
    EXPECT_EQ(tarun_pblk_list_del(kOther.c_str()), 0);
    EXPECT_EQ(tarun_pblk_list_del(kOther.c_str()), 0);
    EXPECT_EQ(velmo_pblk_read_node_with_path(kProg.c_str()), nullptr);
    count = -5;
    EXPECT_EQ(velmo_pblk_read_all_data(&count), nullptr);
    EXPECT_EQ(count, 0);
    // A path that cannot be made absolute changes nothing.
    EXPECT_EQ(velmo_pblk_add("/etc/passwd/x"), -1);
    EXPECT_EQ(velmo_pblk_add(nullptr), -1);
    EXPECT_EQ(velmo_pblk_remove(nullptr), -1);
}

TEST_F(OldProgListWorld, ProtectionListAnswers)
{
    EXPECT_EQ(velmo_ppro_add(kProg.c_str()), 0);
    EXPECT_EQ(velmo_ppro_add_zet(kProg.c_str()), 1);
    EXPECT_EQ(velmo_ppro_add_sm(kProg.c_str()), 1);
    EXPECT_EQ(velmo_ppro_add(kBlocked.c_str()), 2); // on the program blacklist
    EXPECT_EQ(velmo_proc_check_file_in_policy(kBlocked.c_str()), 0);
    // Protected with another type: a node reader finds it, the list (type 1)
    // does not hold it.
    EXPECT_EQ(velmo_proc_add_policy_by_file_and_type(kOther.c_str(), 2), 0);

    for (auto read : { velmo_ppro_read_node_with_path, velmo_ppro_read_node_with_path_sm }) {
        velmo_ppro_kernel *node = read(kProg.c_str());
        expectNode(node, kProg);
        if (node)
            EXPECT_EQ(node->reserved, 0);
        free(node);
    }
    velmo_ppro_kernel *node = velmo_ppro_read_node_with_path(kOther.c_str());
    expectNode(node, kOther);
    free(node);
    for (auto readAll : { velmo_ppro_read_all_data, velmo_ppro_read_all_data_sm }) {
        int count = -5;
        velmo_ppro_kernel *all = readAll(&count);
        ASSERT_EQ(count, 1);
        EXPECT_EQ(pathsOf(all, count), std::vector<std::string>{ kProg });
        free(all);
    }

    EXPECT_EQ(velmo_ppro_remove(kProg.c_str()), 0);
    EXPECT_EQ(velmo_ppro_remove_zet(kProg.c_str()), 0); // not listed: the daemon's 2
    EXPECT_EQ(velmo_ppro_remove_sm(kOther.c_str()), 0);
    EXPECT_EQ(velmo_ppro_read_node_with_path_sm(kProg.c_str()), nullptr);
    int count = -5;
    EXPECT_EQ(velmo_ppro_read_all_data(&count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(velmo_ppro_add("/etc/passwd/x"), -1);
}

// /home and /root bind-mounted from /data: a change names the "/home" form,
// a look-up asks for the "/data" form.
TEST_F(OldProgListWorld, DataTreeWithBinds)
{
    OldDataTree tree(true);
    ASSERT_TRUE(tree.ok()) << tree.error();
    ASSERT_EQ(run("mkdir -p /data/home/u/bin && cp /bin/true /data/home/u/bin/x && cp /bin/true /data/root/y"), 0);

    EXPECT_EQ(velmo_pblk_add("/data/home/u/bin/x"), 0);
    EXPECT_EQ(velmo_execban_check_file_in_policy("/home/u/bin/x"), 1);
    EXPECT_EQ(velmo_ppro_add("/data/root/y"), 0);
    EXPECT_EQ(velmo_proc_check_file_in_policy("/root/y"), 1);
    // Listed in the "/home" form only: the look-up in the "/data" form misses.
    EXPECT_EQ(velmo_pblk_read_node_with_path("/home/u/bin/x"), nullptr);
    EXPECT_EQ(velmo_ppro_read_node_with_path("/root/y"), nullptr);

    ASSERT_EQ(velmo_execban_add_policy_by_file("/data/home/u/bin/x"), 0);
    ASSERT_EQ(velmo_proc_add_policy_by_file("/data/root/y"), 0);
    velmo_pblk_kernel *b = velmo_pblk_read_node_with_path("/home/u/bin/x");
    expectNode(b, "/data/home/u/bin/x");
    free(b);
    velmo_ppro_kernel *p = velmo_ppro_read_node_with_path("/root/y");
    expectNode(p, "/data/root/y");
    free(p);

    // The removal folds as the add did: the "/data" entries stay.
    EXPECT_EQ(velmo_pblk_remove("/data/home/u/bin/x"), 0);
    EXPECT_EQ(velmo_execban_check_file_in_policy("/home/u/bin/x"), 0);
    EXPECT_EQ(velmo_execban_check_file_in_policy("/data/home/u/bin/x"), 1);
    EXPECT_EQ(velmo_ppro_remove("/data/root/y"), 0);
    EXPECT_EQ(velmo_proc_check_file_in_policy("/root/y"), 0);
    EXPECT_EQ(velmo_proc_check_file_in_policy("/data/root/y"), 1);
}

// No binds: "/data/home/..." is not the same file as "/home/...", so it is
// sent and looked up unchanged.
TEST_F(OldProgListWorld, DataTreeWithoutBinds)
{
    OldDataTree tree(false);
    ASSERT_TRUE(tree.ok()) << tree.error();
    ASSERT_EQ(run("mkdir -p /data/home/u/bin && cp /bin/true /data/home/u/bin/x"), 0);

    EXPECT_EQ(velmo_pblk_add("/data/home/u/bin/x"), 0);
    EXPECT_EQ(velmo_ppro_add("/data/home/u/bin/x"), 0);
    EXPECT_EQ(velmo_execban_check_file_in_policy("/data/home/u/bin/x"), 1);
    EXPECT_EQ(velmo_proc_check_file_in_policy("/data/home/u/bin/x"), 1);
    velmo_pblk_kernel *b = velmo_pblk_read_node_with_path("/data/home/u/bin/x");
    expectNode(b, "/data/home/u/bin/x");
    free(b);
    velmo_ppro_kernel *p = velmo_ppro_read_node_with_path("/data/home/u/bin/x");
    expectNode(p, "/data/home/u/bin/x");
    free(p);
    EXPECT_EQ(velmo_ppro_read_node_with_path("/home/u/bin/x"), nullptr);
    EXPECT_EQ(velmo_pblk_remove("/data/home/u/bin/x"), 0);
    EXPECT_EQ(velmo_ppro_remove("/data/home/u/bin/x"), 0);
    EXPECT_EQ(velmo_execban_check_file_in_policy("/data/home/u/bin/x"), 0);
    EXPECT_EQ(velmo_proc_check_file_in_policy("/data/home/u/bin/x"), 0);
}

// Each allocation of a reader failing in turn: NULL (count 0), the log line
// of the node, nothing leaked (the ASan build checks), then success.
TEST_F(OldProgListWorld, AllocationFailures)
{
    ASSERT_EQ(velmo_pblk_add(kProg.c_str()), 0);
    ASSERT_EQ(velmo_ppro_add(kProg.c_str()), 0);
    LogCapture log;
    const struct {
        const char *name;
        bool list;
        std::function<void *(int *)> read;
        const char *message;
    } readers[] = {
        { "pblk node", false, [](int *) -> void * { return velmo_pblk_read_node_with_path(kProg.c_str()); },
          "E 20 [deprecated_pblk] velmo_pblk_read_node_with_path: faile to calloc velmo_pblk_kernel" },
        { "ppro node", false, [](int *) -> void * { return velmo_ppro_read_node_with_path(kProg.c_str()); },
          "E 20 [deprecated_ppro] velmo_ppro_read_node_with_path_internal: faile to calloc velmo_ppro_kernel" },
        { "pblk list", true, [](int *count) -> void * { return velmo_pblk_read_all_data(count); },
          "E 20 [deprecated_pblk] velmo_pblk_read_all_data: faile to calloc velmo_pblk_kernel" },
        { "ppro list", true, [](int *count) -> void * { return velmo_ppro_read_all_data_sm(count); },
          "E 20 [deprecated_ppro] velmo_ppro_read_all_data_with_file_internal: faile to calloc velmo_ppro_kernel" },
    };
    for (const auto &r : readers) {
        bool nodeMessage = false;
        log.clear();
        sweepCallocFailures(r.name, r.read, [&](void *got, int count, bool failed) {
            EXPECT_EQ(got == nullptr, failed);
            if (r.list)
                EXPECT_EQ(count, failed ? 0 : 1); // list readers always write it
            for (const std::string &line : log.lines())
                nodeMessage = nodeMessage || line == r.message;
            log.clear();
        }, -5);
        EXPECT_TRUE(nodeMessage) << r.name;
    }
}

TEST(UnprivilegedSetup, ListWhatIsKept)
{
    makeFixture();
    clearLists();
    ASSERT_EQ(velmo_pblk_add(kKept.c_str()), 0);
    ASSERT_EQ(velmo_ppro_add(kKept.c_str()), 0);
}

// Every changing name answers the refusal as -1 and nothing changes; the
// readers still answer.
TEST(Unprivileged, ChangesAreRefused)
{
    const struct {
        const char *name;
        std::function<int(const char *)> call;
        const std::string &path;
    } changes[] = {
        { "velmo_pblk_add", velmo_pblk_add, kProg },
        { "velmo_pblk_add_zet", velmo_pblk_add_zet, kProg },
        { "velmo_pblk_remove", velmo_pblk_remove, kKept },
        { "tarun_pblk_list_del", tarun_pblk_list_del, kKept },
        { "velmo_ppro_add", velmo_ppro_add, kProg },
        { "velmo_ppro_add_zet", velmo_ppro_add_zet, kProg },
        { "velmo_ppro_add_sm", velmo_ppro_add_sm, kProg },
        { "velmo_ppro_remove", velmo_ppro_remove, kKept },
        { "velmo_ppro_remove_zet", velmo_ppro_remove_zet, kKept },
        { "velmo_ppro_remove_sm", velmo_ppro_remove_sm, kKept },
    };
    for (const auto &c : changes)
        EXPECT_EQ(c.call(c.path.c_str()), -1) << c.name;

    EXPECT_EQ(velmo_pblk_read_node_with_path(kProg.c_str()), nullptr);
    EXPECT_EQ(velmo_ppro_read_node_with_path(kProg.c_str()), nullptr);
    velmo_pblk_kernel *b = velmo_pblk_read_node_with_path(kKept.c_str());
    expectNode(b, kKept);
    free(b);
    int count = -5;
    velmo_ppro_kernel *all = velmo_ppro_read_all_data(&count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(pathsOf(all, count), std::vector<std::string>{ kKept });
    free(all);
}

TEST(NoDaemon, ChangesFailAndReadersFindNothing)
{
    for (auto change : { velmo_pblk_add, velmo_pblk_remove, velmo_ppro_add, velmo_ppro_remove })
        EXPECT_EQ(change("/usr/bin/true"), -1);
    EXPECT_EQ(velmo_pblk_read_node_with_path("/usr/bin/true"), nullptr);
    EXPECT_EQ(velmo_ppro_read_node_with_path_sm("/usr/bin/true"), nullptr);
    int count = -5;
    EXPECT_EQ(velmo_pblk_read_all_data(&count), nullptr);
    EXPECT_EQ(count, 0);
    count = -5;
    EXPECT_EQ(velmo_ppro_read_all_data(&count), nullptr);
    EXPECT_EQ(count, 0);
    // The hash needs no daemon.
    char *hash = velmo_pblk_get_path_hash("abc");
    ASSERT_NE(hash, nullptr);
    EXPECT_STREQ(hash, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    free(hash);
}
