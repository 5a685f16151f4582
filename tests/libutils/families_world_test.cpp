// The banned-program, kernel-module, block-list and process functions against
// the real daemon in the test world. Suites by how the world runs them:
//   FamiliesWorld.*  root, daemon running
//   Unprivileged.*   uid 65534 (setpriv), daemon running
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <velmo/velmo_utils.h>

#include "WorldShell.h"

namespace {

using velmo_test::run;

// Policies store these paths and Child compares them with what /proc reports, where symlinks are
// already resolved. The directory must therefore be a real path, spelled without a trailing slash,
// or the comparison never matches.
const std::string kDir = "/tmp/velmo-libutils-families";

// The strings go first, because the array holds the only pointers to them.
void freeStrings(char **list, int n)
{
    for (int i = 0; i < n; i++)
        free(list[i]);
    free(list);
}

// Turns a list from the library into a value that == can compare, and takes over the list's
// memory. With n at 0 or below, the list is neither read nor freed, because a getter that finds
// nothing leaves the pointer as it was: it may be null, a marker or a list freed earlier.
std::vector<std::string> strings(char **list, int n)
{
    std::vector<std::string> out(list, list + (n > 0 ? n : 0));
    if (n > 0)
        freeStrings(list, n);
    return out;
}

// A running copy of sleep under a path of the fixture directory.
class Child
{
public:
    // Returns once /proc shows the new program. Until exec has happened the pid still belongs to
    // an image of the test binary, so a policy added by pid could be made for the wrong file.
    explicit Child(const std::string &program)
    {
        pid_ = fork();
        if (pid_ == 0) {
            // The 600 seconds outlast the test; the destructor ends the process. The cast is
            // needed because a variadic call does not convert nullptr to the char pointer that
            // execl looks for as its end mark.
            execl(program.c_str(), program.c_str(), "600", static_cast<char *>(nullptr));
            // Reached only if exec fails. _exit skips the exit handlers and buffered output that
            // the child copied from the test process.
            _exit(127);
        }
        const std::string exe = "/proc/" + std::to_string(pid_) + "/exe";
        // Up to 200 tries with 10 ms between them, so about two seconds at most.
        for (int n = 0; n < 200; ++n) {
            // readlink writes no terminator. The zeroed buffer and the length of one byte less
            // keep a NUL at the end.
            char buf[4096] = {};
            if (readlink(exe.c_str(), buf, sizeof buf - 1) > 0 && program == buf)
                break;
            usleep(10000);
        }
    }
    ~Child()
    {
        // SIGKILL ends the sleep at once, and waitpid then reaps it so that no zombie keeps the
        // pid.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    int pid() const { return pid_; }

private:
    pid_t pid_;
};

// The files are made once for the suite and shared by its tests, while policies live in the
// daemon. The tests expect exact counts and lists, so each one depends on no other policies of its
// kind being present.
class FamiliesWorld : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The old directory is removed so that copies from an earlier run do not remain.
        // /etc/velmo/proc must exist before the block list is written below, since a stream
        // creates a file but not its directory.
        ASSERT_EQ(run("rm -rf " + kDir + " && mkdir -p " + kDir + " /etc/velmo/proc"), 0);
        // Real copies, because a running symlink would show its target in /proc instead of the
        // fixture path.
        for (const char *p : { "/prog-a", "/prog-b", "/banned" })
            ASSERT_EQ(run("cp /bin/sleep " + kDir + p), 0);
        // Both modules have the same content, so the different names that the block-list test
        // expects can come only from the file names. The macro must expand to a string literal, as
        // it is joined to its neighbours by the preprocessor's literal concatenation.
        ASSERT_EQ(run("cp " KMOD_FIXTURE_PLAIN " " + kDir + "/velmo_fix_a.ko && cp " KMOD_FIXTURE_PLAIN " " + kDir +
                     "/velmo_fix_b.ko"),
                  0);
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // any test runs. ProtectedProcesses expects exactly one path back, which means that the #
        // line must not count as an entry.
        std::ofstream("/etc/velmo/proc/proc_blacklist") << "# test\n" << kDir << "/banned\n";
    }
};

} // namespace

TEST_F(FamiliesWorld, BannedPrograms)
{
    const std::string a = kDir + "/prog-a";
    // Adding gives 0 the first time and 1 when the entry is already there.
    EXPECT_EQ(velmo_execban_add_policy_by_file(a.c_str()), 0);
    EXPECT_EQ(velmo_execban_add_policy_by_file(a.c_str()), 1);
    EXPECT_EQ(velmo_execban_check_file_in_policy(a.c_str()), 1);
    char **files = nullptr;
    int n = velmo_execban_get_all_policy(&files);
    EXPECT_EQ(strings(files, n), std::vector<std::string>{ a });
    // Deleting gives 0 when the entry was there and 2 when it was not.
    EXPECT_EQ(velmo_execban_del_policy_by_file(a.c_str()), 0);
    EXPECT_EQ(velmo_execban_del_policy_by_file(a.c_str()), 2);
    // A marker address that is never dereferenced. An empty result must leave the output alone,
    // and the marker would reveal even a write of null.
    files = reinterpret_cast<char **>(0x1234);
    EXPECT_EQ(velmo_execban_get_all_policy(&files), 0);
    EXPECT_EQ(files, reinterpret_cast<char **>(0x1234));
}

TEST_F(FamiliesWorld, ProtectedModules)
{
    // One entry is added by file and one by name; both land in the same list, hence the count of 2
    // below.
    const std::string ko = kDir + "/velmo_fix_a.ko";
    EXPECT_EQ(velmo_kmod_add_policy_by_file(ko.c_str()), 0);
    EXPECT_EQ(velmo_kmod_add_policy_by_name("velmo_named"), 0);
    EXPECT_EQ(velmo_kmod_check_file_in_policy(ko.c_str()), 1);
    EXPECT_EQ(velmo_kmod_check_name_in_policy("velmo_named"), 1);
    char **names = nullptr;
    // The daemon answers 0; the library counts the names it received.
    const int n = velmo_kmod_get_all_policy(&names);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(strings(names, n).size(), 2u);
    EXPECT_EQ(velmo_kmod_del_policy_by_file(ko.c_str()), 0);
    EXPECT_EQ(velmo_kmod_del_policy_by_name("velmo_named"), 0);
    EXPECT_EQ(velmo_kmod_check_name_in_policy("velmo_named"), 0);

    EXPECT_EQ(velmo_kmod_add_self_protect_except_policy(2, "/usr/lib"), -801); // the daemon refuses directories
    // The exceptions use the same codes as the policies: 0 then 1 for a repeated add, 0 then 2 for
    // a repeated delete.
    EXPECT_EQ(velmo_kmod_add_self_protect_except_policy(3, "velmo-pkg"), 0);
    EXPECT_EQ(velmo_kmod_add_self_protect_except_policy(3, "velmo-pkg"), 1);
    EXPECT_EQ(velmo_kmod_del_self_protect_except_policy(3, "velmo-pkg"), 0);
    EXPECT_EQ(velmo_kmod_del_self_protect_except_policy(3, "velmo-pkg"), 2);
}

TEST_F(FamiliesWorld, ModuleBlockList)
{
    // The test counts entries from zero, so a list file left by an earlier run has to go. If there
    // is none, unlink fails and that is ignored.
    unlink("/etc/velmo/kmodbl/kmodbl.xml");
    velmo_kmodbl_policy *all = reinterpret_cast<velmo_kmodbl_policy *>(0x1234);
    EXPECT_EQ(velmo_kmodbl_get_all_policy(&all), 0);
    EXPECT_EQ(all, reinterpret_cast<velmo_kmodbl_policy *>(0x1234));

    const std::string a = kDir + "/velmo_fix_a.ko", b = kDir + "/velmo_fix_b.ko";
    // The two entries get different status values, 1 for a and 2 for b, so that the listing shows
    // whether each kept its own.
    EXPECT_EQ(velmo_kmodbl_add_policy_by_file(a.c_str(), 1), 0);
    const char *files[] = { b.c_str() };
    EXPECT_EQ(velmo_kmodbl_add_policy_by_multi_file(files, 1, 2), 1); // the number added
    EXPECT_EQ(velmo_kmodbl_check_file_in_policy(b.c_str()), 1);
    // Stops the test on another count, because the lines below index records 0 and 1. They also
    // rely on the order in which the entries were added.
    ASSERT_EQ(velmo_kmodbl_get_all_policy(&all), 2);
    EXPECT_STREQ(all[0].path, a.c_str());
    EXPECT_STREQ(all[0].name, "velmo_fix_a");
    EXPECT_EQ(all[0].status, 1);
    EXPECT_EQ(all[1].status, 2);
    // One free releases this result, unlike the string lists, whose elements are freed one by one.
    free(all);

    EXPECT_EQ(velmo_kmodbl_update_policy_by_name("velmo_fix_a", 2), 0);
    // This getter fills a record owned by the caller and returns how many it found: 1 here, and 0
    // after the removal below.
    velmo_kmodbl_policy one;
    EXPECT_EQ(velmo_kmodbl_get_policy_name("velmo_fix_a", &one), 1);
    EXPECT_EQ(one.status, 2);
    const char *names[] = { "velmo_fix_a", "velmo_fix_b" };
    EXPECT_EQ(velmo_kmodbl_del_policy_by_multi_name(names, 2), 2); // the number removed
    EXPECT_EQ(velmo_kmodbl_get_policy_name("velmo_fix_a", &one), 0);
    // Here 2 means that the entry was not there, while the 2 from the multi-name call above is a
    // count.
    EXPECT_EQ(velmo_kmodbl_del_policy_by_name("velmo_fix_a"), 2);
}

TEST_F(FamiliesWorld, ProtectedProcesses)
{
    const std::string a = kDir + "/prog-a", b = kDir + "/prog-b", banned = kDir + "/banned";
    EXPECT_EQ(velmo_proc_add_policy_by_file(a.c_str()), 0);
    // The repeated add gives 1 even though it names a type; changing the type takes the update
    // call further down.
    EXPECT_EQ(velmo_proc_add_policy_by_file_and_type(a.c_str(), 1), 1);
    // The fixture's block list names this program, so the add is turned down with 5.
    EXPECT_EQ(velmo_proc_add_policy_by_file_and_type(banned.c_str(), 1), 5);
    EXPECT_EQ(velmo_proc_check_file_in_blacklist(banned.c_str()), 1);
    char **paths = nullptr;
    int n = velmo_proc_get_all_blacklist(&paths);
    EXPECT_EQ(strings(paths, n), std::vector<std::string>{ banned });

    // Runs prog-b so that policies can be set through its pid. The object lives to the end of the
    // test, also when an ASSERT returns early, so the process is there for each call that uses the
    // pid.
    Child child(b);
    EXPECT_EQ(velmo_proc_add_policy_by_pid_and_type(child.pid(), 2), 0);
    EXPECT_EQ(velmo_proc_update_policy_by_file_and_type(a.c_str(), 3), 0);
    // Only prog-a was moved to type 3; the child's policy has type 2 and must not appear.
    n = velmo_proc_get_policy_by_type(3, &paths);
    EXPECT_EQ(strings(paths, n), std::vector<std::string>{ a });
    velmo_proc_policy *all = nullptr;
    ASSERT_EQ(velmo_proc_get_all_policy(&all), 2);
    free(all);

    EXPECT_EQ(velmo_proc_add_except_policy_by_file(a.c_str(), 1, "/usr/bin/x"), 0);
    const char *more[] = { "velmo-pkg" };
    // Returns 0 on success and not the number added, unlike the multi-file call of the module
    // block list.
    EXPECT_EQ(velmo_proc_add_multi_except_policy_by_pid(child.pid(), 3, more, 1), 0);
    EXPECT_EQ(velmo_proc_check_in_except_policy(a.c_str(), "/usr/bin/x"), 1);
    EXPECT_EQ(velmo_proc_add_except_policy_by_file(kDir.c_str(), 1, "/usr/bin/x"), -5);
    velmo_except_data *ex = nullptr;
    n = velmo_proc_get_all_except_policy(&ex);
    // One exception for prog-a and one for the child; the refused directory must not have left a
    // third.
    ASSERT_EQ(n, 2);
    velmo_proc_free_except_data_array(ex, n);

    EXPECT_EQ(velmo_proc_del_except_policy_by_pid(child.pid(), 3, "velmo-pkg"), 0);
    EXPECT_EQ(velmo_proc_del_policy_by_pid(child.pid()), 0);
    EXPECT_EQ(velmo_proc_del_policy_by_file(a.c_str()), 0);
    EXPECT_EQ(velmo_proc_del_policy_by_file(a.c_str()), 2);
    EXPECT_EQ(velmo_proc_add_self_protect_except_policy(2, "/usr"), -801);
}

// Every function whose method changes policy, as an ordinary user.
TEST(Unprivileged, ChangingFunctionsAreRefused)
{
    // The arguments are well formed, so a refusal has to come from the caller's rights and not
    // from the argument checks, which give -801.
    const char *one[] = { "/usr/bin/true" };
    const int pids[] = { 1 };
    const std::vector<std::pair<const char *, std::function<int()>>> calls = {
        { "execban add", [] { return velmo_execban_add_policy_by_file("/usr/bin/true"); } },
        { "execban del", [] { return velmo_execban_del_policy_by_file("/usr/bin/true"); } },
        { "kmod add name", [] { return velmo_kmod_add_policy_by_name("m"); } },
        { "kmod del name", [] { return velmo_kmod_del_policy_by_name("m"); } },
        { "kmod self add", [] { return velmo_kmod_add_self_protect_except_policy(3, "p"); } },
        { "kmodbl add", [&one] { return velmo_kmodbl_add_policy_by_multi_file(one, 1, 1); } },
        { "kmodbl del", [] { return velmo_kmodbl_del_policy_by_name("m"); } },
        { "kmodbl update", [] { return velmo_kmodbl_update_policy_by_name("m", 1); } },
        { "proc add", [] { return velmo_proc_add_policy_by_file("/usr/bin/true"); } },
        { "proc add pids", [&pids] { return velmo_proc_add_policy_by_multi_pid(pids, 1); } },
        { "proc update", [] { return velmo_proc_update_policy_by_pid_and_type(1, 1); } },
        { "proc del", [&one] { return velmo_proc_del_policy_by_multi_file(one, 1); } },
        { "proc except", [] { return velmo_proc_add_except_policy_by_file("/usr/bin/true", 3, "p"); } },
        { "proc self", [] { return velmo_proc_del_self_protect_except_policy(3, "p"); } },
    };
    // The refusal must come before any lookup: deleting the absent module m would otherwise give
    // 2, as it does for root. EXPECT lets the loop go on, and the label tells which call failed.
    for (const auto &c : calls)
        EXPECT_EQ(c.second(), -500) << c.first;
    // Readers answer the same caller.
    EXPECT_EQ(velmo_proc_check_file_in_policy("/usr/bin/true"), 0);
}
