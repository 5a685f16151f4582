// The older interface's labels, protection settings and package-signature
// checks against the real daemon in the test world, the scene stand-in's
// journal and state behind it. Suites by how the world runs them:
//   OldLabelWorld.*  root, daemon running
//   Unprivileged.*   uid 65534 (setpriv), daemon running
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <velmo/deprecated/libvelmo.h>
#include <velmo/velmo_utils.h>

#include "SceneStandin.h"
#include "TestPeer.h"
#include "libutils_test_support.h"
#include "old_data_tree.h"
#include "WorldFiles.h"

extern "C" int velmo_test_fail_calloc;

namespace {

const char kExecTag[] = "E 20 [deprecated_velmo_dbus] ";

// Two programs, a text file and a directory holding two more programs and a
// subdirectory, under a fresh directory of the world's /tmp that every user
// can read.
struct Files {
    std::string dir, prog1, prog2, text, tree, treeProg1, treeProg2, treeSub;

    Files()
    {
        char tmpl[] = "/tmp/velmo-old-label-XXXXXX";
        dir = mkdtemp(tmpl);
        chmod(dir.c_str(), 0755);
        prog1 = dir + "/prog1";
        prog2 = dir + "/prog2";
        text = dir + "/notes.txt";
        tree = dir + "/tree";
        treeProg1 = tree + "/a";
        treeProg2 = tree + "/b";
        treeSub = tree + "/sub";
        mkdir(tree.c_str(), 0755);
        mkdir(treeSub.c_str(), 0755);
        for (const std::string *p : { &prog1, &prog2, &treeProg1, &treeProg2 })
            velmo_test::copyFile("/bin/true", *p, 0755);
        velmo_test::writeFile(text, "plain text\n");
    }
};

bool listed(const std::string &path)
{
    return velmo_exec_check_file_in_policy(path.c_str()) > 0;
}

bool protectedFile(const std::string &path)
{
    return velmo_file_check_file_in_policy(path.c_str()) == 1;
}

velmo_mark_record record(const std::string &path, const std::string &label)
{
    velmo_mark_record r;
    std::memset(&r, 0, sizeof r);
    std::strncpy(r.path, path.c_str(), sizeof r.path - 1);
    std::strncpy(r.label, label.c_str(), sizeof r.label - 1);
    return r;
}

using velmo_test::readFile;

// The scene calls of the journal whose function name contains `part`.
std::vector<std::string> sceneCalls(const std::string &part)
{
    std::vector<std::string> out;
    for (const std::string &line : scene_standin::journal()) {
        if (line.substr(0, line.find('\t')).find(part) != std::string::npos)
            out.push_back(line);
    }
    return out;
}

// The path that velmo_exectl_get(path) asks the scene for the label of, as
// the journal shows it ("" unless there was exactly one such call).
std::string labelAskedFor(const std::string &path)
{
    scene_standin::startJournal();
    char *label = nullptr;
    EXPECT_EQ(velmo_exectl_get(path.c_str(), &label), 0);
    free(label);
    const auto calls = sceneCalls("xattr_get");
    if (calls.size() != 1)
        return "";
    const size_t open = calls[0].find("<'"), close = calls[0].find("'>", open);
    return open == std::string::npos || close == std::string::npos ? calls[0]
                                                                    : calls[0].substr(open + 2, close - open - 2);
}

class OldLabelWorld : public ::testing::Test
{
protected:
    void SetUp() override { scene_standin::startJournal(); }
    void TearDown() override { scene_standin::stopJournal(); }

    LogCapture log;
    Files f;
};

} // namespace

TEST_F(OldLabelWorld, EveryExecutionLabelSetsItsDirection)
{
    for (const char *label : { "original", "verified", "nabsoft", "parent", "script", "trusted" }) {
        SCOPED_TRACE(label);
        EXPECT_EQ(velmo_exectl_set(f.prog1.c_str(), label), 0);
        EXPECT_TRUE(listed(f.prog1));
        // Already listed: the whitelist counts the plug-in's "already
        // present" as a failure, and its -1 is passed on.
        EXPECT_EQ(velmo_exectl_set(f.prog1.c_str(), label), -1);
        EXPECT_EQ(velmo_exectl_set(f.prog1.c_str(), "unknown"), 0);
        EXPECT_FALSE(listed(f.prog1));
        // Not listed: 2 becomes 0.
        EXPECT_EQ(velmo_exec_del_policy_by_file(f.prog1.c_str()), 2);
        EXPECT_EQ(velmo_exectl_set(f.prog1.c_str(), "unknown"), 0);
    }
    // The whitelist's own refusals come back unchanged.
    EXPECT_EQ(velmo_exectl_set(f.tree.c_str(), "trusted"), -102);
    EXPECT_EQ(log.lines(), std::vector<std::string>{});
}

TEST_F(OldLabelWorld, EveryProtectionLabelSetsItsDirection)
{
    for (const char *label : { "readonly", "verify" }) {
        SCOPED_TRACE(label);
        EXPECT_EQ(velmo_protect_set(f.prog1.c_str(), label), 0);
        EXPECT_TRUE(protectedFile(f.prog1));
        EXPECT_EQ(velmo_file_add_policy_by_file(f.prog1.c_str()), 1);
        EXPECT_EQ(velmo_protect_set_sm(f.prog1.c_str(), label), 0); // 1 becomes 0
        EXPECT_EQ(velmo_protect_set(f.prog1.c_str(), "none"), 0);
        EXPECT_FALSE(protectedFile(f.prog1));
        EXPECT_EQ(velmo_file_del_policy_by_file(f.prog1.c_str()), 2);
        EXPECT_EQ(velmo_protect_set_sm(f.prog1.c_str(), "none"), 0); // 2 becomes 0
    }
    EXPECT_EQ(velmo_protect_set((f.dir + "/missing").c_str(), "readonly"), -104);
    EXPECT_EQ(log.lines(), std::vector<std::string>{});
}

TEST_F(OldLabelWorld, RefusedArgumentsChangeNothingAndLeaveEinval)
{
    const char *p = f.prog1.c_str();
    struct Case {
        const char *name;
        std::function<int()> call;
        int expected;
        const char *line; // after the tag
    } cases[] = {
        { "exectl NULL path", [] { return velmo_exectl_set(nullptr, "trusted"); }, -2,
          "velmo_exectl_set: args is null" },
        { "exectl NULL label", [p] { return velmo_exectl_set(p, nullptr); }, -2,
          "velmo_exectl_set: args is null" },
        { "exectl Trusted", [p] { return velmo_exectl_set(p, "Trusted"); }, -1,
          "velmo_exectl_set: exectl is invalid" },
        { "exectl protection label", [p] { return velmo_exectl_set(p, "readonly"); }, -1,
          "velmo_exectl_set: exectl is invalid" },
        { "protect NULL path", [] { return velmo_protect_set(nullptr, "none"); }, -2,
          "velmo_protect_set_internal: invalid args" },
        { "protect NULL label", [p] { return velmo_protect_set_sm(p, nullptr); }, -2,
          "velmo_protect_set_internal: invalid args" },
        { "protect write", [p] { return velmo_protect_set(p, "write"); }, -1,
          "velmo_protect_set_internal: Invalid argument" },
        { "protect execution label", [p] { return velmo_protect_set(p, "trusted"); }, -1,
          "velmo_protect_set_internal: Invalid argument" },
        { "exectl multi NULL", [] { return velmo_exectl_multi_set(nullptr, 1); }, -2,
          "velmo_exectl_multi_set: list or count is invalid" },
        { "exectl multi 0", [p] {
              velmo_mark_record r = record(p, "trusted");
              return velmo_exectl_multi_set(&r, 0);
          },
          -2, "velmo_exectl_multi_set: list or count is invalid" },
        { "exectl multi negative", [p] {
              velmo_mark_record r = record(p, "trusted");
              return velmo_exectl_multi_set(&r, -1);
          },
          -1, "velmo_exectl_multi_set: list or count is invalid" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        errno = 0;
        EXPECT_EQ(c.call(), c.expected);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(log.lines(), std::vector<std::string>{ kExecTag + std::string(c.line) });
    }

    // The protection multi-setter leaves errno alone; a negative count does
    // nothing and answers 0.
    log.clear();
    errno = 0;
    EXPECT_EQ(velmo_protect_multi_set(nullptr, 2), -2);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(log.lines(), std::vector<std::string>{ kExecTag + std::string("velmo_protect_multi_set: list or count is invalid") });
    velmo_mark_record r = record(p, "readonly");
    EXPECT_EQ(velmo_protect_multi_set(&r, -3), 0);

    // The directory form refuses NULL silently.
    log.clear();
    EXPECT_EQ(velmo_protect_set_for_dir_sm(nullptr, "none"), -1);
    EXPECT_EQ(velmo_protect_set_for_dir_sm(p, nullptr), -1);
    EXPECT_EQ(log.lines(), std::vector<std::string>{});

    // A path that cannot be made absolute.
    EXPECT_EQ(velmo_exectl_set("", "trusted"), -1);
    EXPECT_EQ(velmo_protect_set("", "readonly"), -1);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               kExecTag + std::string("velmo_exectl_set: faile to get absolute path: "
                                                      "No such file or directory"),
                               kExecTag + std::string("velmo_protect_set_internal: faile to get absolute "
                                                      "path: No such file or directory") }));

    EXPECT_EQ(scene_standin::journal(), std::vector<std::string>{});
    EXPECT_FALSE(listed(f.prog1));
    EXPECT_FALSE(protectedFile(f.prog1));
}

TEST_F(OldLabelWorld, ExecutionLabelOfAFile)
{
    char *expected = nullptr;
    ASSERT_GE(velmo_exec_get_file_xattr(f.prog1.c_str(), &expected), 0);
    ASSERT_NE(expected, nullptr);

    // A relative path is made absolute first.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(f.dir.c_str()), 0);
    char *label = reinterpret_cast<char *>(0x1);
    const int rc = velmo_exectl_get("prog1", &label);
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(rc, 0);
    ASSERT_NE(label, nullptr);
    EXPECT_STREQ(label, expected);
    free(label);
    free(expected);

    // Every failure is -1 with no label.
    for (const std::string &path : { f.tree, f.dir + "/missing", std::string() }) {
        SCOPED_TRACE(path);
        label = reinterpret_cast<char *>(0x1);
        EXPECT_EQ(velmo_exectl_get(path.c_str(), &label), -1);
        EXPECT_EQ(label, nullptr);
    }
    EXPECT_EQ(velmo_exectl_get(nullptr, &label), -1);
    EXPECT_EQ(velmo_exectl_get(f.prog1.c_str(), nullptr), -1);

    // The label cannot be read: -1.
    scene_standin::setFault("velmo_scene_plugin_exectl_xattr_get", "inner -5");
    label = reinterpret_cast<char *>(0x1);
    EXPECT_EQ(velmo_exectl_get(f.prog1.c_str(), &label), -1);
    scene_standin::clearFaults();
    EXPECT_EQ(label, nullptr);
}

TEST_F(OldLabelWorld, DirectoryFormOnAFileAndOnADirectory)
{
    // A file: as velmo_protect_set, any failure reduced to -1.
    EXPECT_EQ(velmo_protect_set_for_dir_sm(f.prog1.c_str(), "readonly"), 0);
    EXPECT_TRUE(protectedFile(f.prog1));
    EXPECT_EQ(velmo_protect_set_for_dir_sm(f.prog1.c_str(), "none"), 0);
    EXPECT_FALSE(protectedFile(f.prog1));
    EXPECT_EQ(velmo_protect_set_for_dir_sm((f.dir + "/missing").c_str(), "readonly"), -1);
    EXPECT_EQ(velmo_protect_set_for_dir_sm(f.prog1.c_str(), "bogus"), -1);

    // A directory: its entries (files and subdirectories) in one call, any
    // label but "none" protects. The answer is the multi-file function's:
    // here the number of entries changed, which the old form returns and
    // logs as it does every answer but 0.
    log.clear();
    EXPECT_EQ(velmo_protect_set_for_dir_sm(f.tree.c_str(), "bogus"), 3);
    EXPECT_TRUE(protectedFile(f.treeProg1));
    EXPECT_TRUE(protectedFile(f.treeProg2));
    EXPECT_EQ(velmo_file_check_dir_in_policy(f.treeSub.c_str()), 1);
    // The file protection keeps the subdirectory in its directory form, which
    // a removal by file path does not find: two entries change.
    EXPECT_EQ(velmo_protect_set_for_dir_sm(f.tree.c_str(), "none"), 2);
    EXPECT_FALSE(protectedFile(f.treeProg1));
    EXPECT_FALSE(protectedFile(f.treeProg2));
    const std::string dirLine = kExecTag + std::string("velmo_protect_set_for_dir_internal: failed to set fpro label to ");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{ dirLine + "bogus, scene returned 3",
                                                      dirLine + "none, scene returned 2" }));

    // A failure of the directory's call is returned with its line.
    log.clear();
    scene_standin::setFault("velmo_scene_plugin_filectl_multi_add_by_path", "inner -5");
    EXPECT_EQ(velmo_protect_set_for_dir_sm(f.tree.c_str(), "readonly"), -1);
    scene_standin::clearFaults();
    EXPECT_EQ(log.lines(), std::vector<std::string>{ dirLine + "readonly, scene returned -1" });
    EXPECT_FALSE(protectedFile(f.treeProg1));
}

TEST_F(OldLabelWorld, FirstRecordDecidesForTheMultiSetters)
{
    // Execution labels.
    std::vector<velmo_mark_record> list = { record(f.prog1, "trusted"), record(f.prog2, "unknown") };
    EXPECT_EQ(velmo_exectl_multi_set(list.data(), 2), 0);
    EXPECT_TRUE(listed(f.prog1));
    EXPECT_TRUE(listed(f.prog2));
    list = { record(f.prog1, "unknown"), record(f.prog2, "original") };
    EXPECT_EQ(velmo_exectl_multi_set(list.data(), 2), 0);
    EXPECT_FALSE(listed(f.prog1));
    EXPECT_FALSE(listed(f.prog2));
    // Unchecked labels add; paths go as written, so a relative one fails.
    list = { record("prog1", "no-such-label") };
    EXPECT_EQ(velmo_exectl_multi_set(list.data(), 1), -1);

    // Protection labels: the count when done.
    for (const std::string *p : { &f.prog1, &f.prog2, &f.text })
        ASSERT_EQ(velmo_protect_set(p->c_str(), "readonly"), 0);
    list = { record(f.prog1, "none"), record(f.prog2, "readonly"), record(f.text, "readonly") };
    EXPECT_EQ(velmo_protect_multi_set(list.data(), 3), 3);
    EXPECT_FALSE(protectedFile(f.prog1));
    EXPECT_FALSE(protectedFile(f.prog2));
    EXPECT_FALSE(protectedFile(f.text));
    list = { record(f.prog1, "verify"), record(f.prog2, "none") };
    EXPECT_EQ(velmo_protect_multi_set(list.data(), 2), 2);
    EXPECT_TRUE(protectedFile(f.prog1));
    EXPECT_TRUE(protectedFile(f.prog2));

    // The daemon's failure comes back unchanged from the protection form and
    // as -1 from the execution form.
    list = { record(f.text, "readonly") };
    scene_standin::setFault("velmo_scene_plugin_filectl_multi_add_by_path", "inner -5");
    EXPECT_EQ(velmo_protect_multi_set(list.data(), 1), -1);
    list = { record(f.prog1, "trusted") };
    scene_standin::setFault("velmo_scene_plugin_exectl_wlist_multi_add", "inner -5");
    EXPECT_EQ(velmo_exectl_multi_set(list.data(), 1), -1);
    scene_standin::clearFaults();
    EXPECT_FALSE(protectedFile(f.text));
    EXPECT_FALSE(listed(f.prog1));
}

// Both fields of a record filled without a NUL: the path ends at 4096 bytes
// and the label is read within its 32. The record is the whole allocation, so
// a read past it fails the sanitizer build.
TEST_F(OldLabelWorld, RecordFieldsAreReadWithinTheirSize)
{
    const std::string full = std::string(sizeof(velmo_mark_record::path) - f.prog1.size(), '/') + f.prog1;
    ASSERT_EQ(full.size(), 4096u);
    auto *recs = static_cast<velmo_mark_record *>(std::malloc(2 * sizeof(velmo_mark_record)));
    std::memset(recs[0].label, 'u', sizeof recs[0].label);
    std::memcpy(recs[0].label, "unknown", 7); // "unknown" followed by more: not "unknown"
    recs[1] = record(f.prog2, "");
    std::memcpy(recs[1].path, full.data(), full.size());
    std::memset(recs[1].label, 'x', sizeof recs[1].label);
    std::memcpy(recs[0].path, f.prog1.c_str(), f.prog1.size() + 1);

    // An add (the first label is not "unknown"): the full path reaches the
    // daemon whole, 4096 bytes, one over what a path may hold with its end,
    // so the daemon refuses the whole list on arrival and names its length.
    velmo_test::LogTail log;
    EXPECT_EQ(velmo_exectl_multi_set(recs, 2), -1);
    EXPECT_FALSE(listed(f.prog1));
    EXPECT_TRUE(log.contains("argument 0, element 1 of 4096 bytes")) << log.since();

    // The daemon's answer comes back unchanged.
    EXPECT_EQ(velmo_protect_multi_set(recs, 2), -101);
    EXPECT_FALSE(protectedFile(f.prog1));
    std::free(recs);
}

TEST_F(OldLabelWorld, CopiesThatCannotBeMadeChangeNothing)
{
    std::vector<velmo_mark_record> list = { record(f.prog1, "trusted"), record(f.prog2, "readonly") };
    // 1: the array of copies, 3: the copy of the second path (the first
    // copy is freed again).
    for (int failing : { 1, 3 }) {
        SCOPED_TRACE(failing);
        velmo_test_fail_calloc = failing;
        EXPECT_EQ(velmo_exectl_multi_set(list.data(), 2), -1);
        velmo_test_fail_calloc = failing;
        EXPECT_EQ(velmo_protect_multi_set(list.data(), 2), 0);
        velmo_test_fail_calloc = 0;
    }
    EXPECT_EQ(scene_standin::journal(), std::vector<std::string>{});
    EXPECT_FALSE(listed(f.prog1));
    EXPECT_FALSE(protectedFile(f.prog1));
}

// Changes name a file in its "/home" form when its "/data/home" form is the
// same file; the label is asked in the "/data" form while /home is a bind
// mount of /data/home.
TEST_F(OldLabelWorld, DataHomeRules)
{
    {
        OldDataTree tree(true);
        ASSERT_TRUE(tree.ok()) << tree.error();
        ASSERT_EQ(mkdir("/data/home/u", 0755), 0);
        velmo_test::copyFile("/bin/true", "/data/home/u/prog", 0755);
        velmo_test::copyFile("/bin/true", "/data/home/u/lib", 0755);

        EXPECT_EQ(velmo_exectl_set("/data/home/u/prog", "trusted"), 0);
        EXPECT_TRUE(listed("/home/u/prog"));
        EXPECT_FALSE(listed("/data/home/u/prog"));
        EXPECT_EQ(velmo_protect_set("/data/home/u/prog", "readonly"), 0);
        EXPECT_TRUE(protectedFile("/home/u/prog"));
        EXPECT_EQ(velmo_protect_set_for_dir_sm("/data/home/u", "readonly"), 1); // lib only
        EXPECT_TRUE(protectedFile("/home/u/lib"));
        EXPECT_FALSE(protectedFile("/data/home/u/lib"));

        EXPECT_EQ(labelAskedFor("/home/u/prog"), "/data/home/u/prog");

        EXPECT_EQ(velmo_exectl_set("/data/home/u/prog", "unknown"), 0);
        EXPECT_EQ(velmo_protect_set("/data/home/u/prog", "none"), 0);
        EXPECT_EQ(velmo_protect_set_for_dir_sm("/data/home/u", "none"), 1); // lib; prog is no longer
    }
    {
        // /home is no bind mount: paths stay as they are.
        OldDataTree tree(false);
        ASSERT_TRUE(tree.ok()) << tree.error();
        ASSERT_EQ(mkdir("/data/home/v", 0755), 0);
        velmo_test::copyFile("/bin/true", "/data/home/v/prog", 0755);
        mkdir("/home", 0755);
        mkdir("/home/v", 0755);
        velmo_test::copyFile("/bin/true", "/home/v/prog", 0755);

        EXPECT_EQ(velmo_exectl_set("/data/home/v/prog", "trusted"), 0);
        EXPECT_TRUE(listed("/data/home/v/prog"));
        EXPECT_FALSE(listed("/home/v/prog"));
        EXPECT_EQ(labelAskedFor("/home/v/prog"), "/home/v/prog");
        EXPECT_EQ(velmo_exectl_set("/data/home/v/prog", "unknown"), 0);
    }
}

// The old checks answer 1 for the current answers 1 and 2, else 0: the
// tool's stand-in first on PATH, the recording peer as the service.
TEST_F(OldLabelWorld, PackageSignatureChecks)
{
    const std::string standinDir = "/run/nolt-auth-standin";
    mkdir(standinDir.c_str(), 0777);
    const char *oldPath = getenv("PATH");
    const std::string savedPath = oldPath ? oldPath : "";
    setenv("PATH", (std::string(NOLT_AUTH_STANDIN_BIN) + ":" + savedPath).c_str(), 1);
    struct Case {
        int verdict; // the tool's verdict (0 and below give 3)
        int expected;
    } cases[] = { { 1, 1 }, { 2, 1 }, { 3, 0 }, { 7, 0 }, { 0, 0 } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.verdict);
        std::ofstream(standinDir + "/settings", std::ios::trunc) << "verdict=" << c.verdict << "\n";
        EXPECT_EQ(velmo_check_pkg_sign("hello_1.0_amd64.deb"), c.expected);
        EXPECT_EQ(velmo_check_custom_pkg_sign("mora-1.2", "/var/cache/mora.sig"), c.expected);
    }
    EXPECT_EQ(velmo_check_pkg_sign(nullptr), 0);
    setenv("PATH", "/nonexistent", 1); // the tool cannot be run: 3
    EXPECT_EQ(velmo_check_pkg_sign("hello.deb"), 0);
    setenv("PATH", savedPath.c_str(), 1);

    EXPECT_EQ(velmo_notify_pkg_sign("hello.deb"), 0); // no service
    for (const auto &c : std::vector<std::pair<int, int>>{ { 1, 1 }, { 2, 1 }, { 0, 0 }, { 5, 0 }, { -4, 0 } }) {
        SCOPED_TRACE(c.first);
        velmo_test::TestPeer peer("com.nolt.auth", "reply /daemon com.nolt.auth.daemon nolt_notify (" +
                                                       std::to_string(c.first) + ",)\n");
        ASSERT_TRUE(peer.start());
        EXPECT_EQ(velmo_notify_pkg_sign("hello.deb"), c.second);
        std::vector<std::string> notified;
        for (const auto &call : peer.calls()) {
            if (call.method == "nolt_notify")
                notified.push_back(call.args);
        }
        EXPECT_EQ(notified, std::vector<std::string>{ "('pkgnotify', '', 'hello.deb', 9, 9, 0, '', '')" });
    }
}

// As an ordinary user every setter gets the daemon's refusal, reduced as each
// maps it, and nothing changes.
TEST(Unprivileged, SettersAreRefusedAndChangeNothing)
{
    Files f;
    const char *p = f.prog1.c_str();
    const std::vector<velmo_mark_record> list = { record(f.prog1, "trusted"), record(f.prog2, "none") };
    struct Case {
        const char *name;
        std::function<int()> call;
        int expected;
    } cases[] = {
        { "exectl add", [p] { return velmo_exectl_set(p, "trusted"); }, -500 },
        { "exectl remove", [p] { return velmo_exectl_set(p, "unknown"); }, -500 },
        { "exectl multi", [&list] { return velmo_exectl_multi_set(list.data(), 2); }, -1 },
        { "protect", [p] { return velmo_protect_set(p, "readonly"); }, -500 },
        { "protect none", [p] { return velmo_protect_set_sm(p, "none"); }, -500 },
        { "protect dir form, file", [p] { return velmo_protect_set_for_dir_sm(p, "readonly"); }, -1 },
        { "protect dir form, dir", [&f] { return velmo_protect_set_for_dir_sm(f.tree.c_str(), "readonly"); },
          -500 },
        { "protect multi", [&list] { return velmo_protect_multi_set(list.data(), 2); }, -500 },
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.call(), c.expected) << c.name;
    for (const std::string *path : { &f.prog1, &f.prog2, &f.treeProg1 }) {
        EXPECT_FALSE(listed(*path)) << *path;
        EXPECT_FALSE(protectedFile(*path)) << *path;
    }
    // The label reader answers this caller too.
    char *label = nullptr;
    EXPECT_EQ(velmo_exectl_get(p, &label), 0);
    free(label);
}
