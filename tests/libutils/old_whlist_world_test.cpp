// The older interface's whitelist label lists against the real daemon and
// the scene stand-in in the test world. Suites by how the world runs them:
//   WhlistWorld.*   root, daemon running
//   Unprivileged.*  uid 65534 (setpriv), daemon running
// The library's objects are linked directly (with a calloc that can be made
// to fail), so the label-list builders can be looked at too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "SceneStandin.h"
#include "libutils_test_support.h"
#include "old_data_tree.h"

#include "deprecated/velmowhlist/velmo_whlist_internal.h"
#include "velmo/deprecated/libvelmo.h"
#include "velmo/deprecated/velmo_whlist.h"
#include "velmo/velmo_exec.h"
#include "velmo/velmo_file.h"
#include "velmo/velmo_kmod.h"
#include "WorldShell.h"
#include "WorldFiles.h"
#include "FixturePackage.h"

// Checks the old whitelist calls at three levels: the label lists they build, the scene function
// calls they send, and the policy that results. The WhlistWorld fixture prepares one file tree, a
// set of small libraries and an installed package for the whole suite, then starts each test with
// no faults, no preset labels and a new journal. Policy itself is not reset between tests, so a
// test that lists or protects a file also removes it. This counter, set to n, makes the nth calloc
// fail.
extern "C" int velmo_test_fail_calloc;

namespace {

using velmo_test::installFixturePackage;
using velmo_test::run;
using velmo_test::writeFile;

// The fixture tree lies under /tmp while the package installs under /opt, which matters because
// package lists leave out temporary paths.
const std::string kDir = "/tmp/velmo-whlist";
const std::string kDataDir = "/usr/share/velmo-utils/data";
const std::string kPkg = "velmo-whlist-fixture";
const std::string kPkgRoot = "/opt/velmo-whlist-fixture";
// Names of the scene functions as they stand in the journal. They serve both to pick out journal
// lines and to choose where a fault is set.
const char kAdd[] = "velmo_scene_plugin_exectl_wlist_multi_add";
const char kDelete[] = "velmo_scene_plugin_exectl_wlist_multi_delete";

// Reads until end of file or an error, appending each piece, because one read may return less than
// the whole output. The descriptor stays open and belongs to the caller.
std::string readFd(int fd)
{
    std::string out;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    return out;
}

// A copy of one label-list entry that owns its strings, so it outlives the C array. Equality lets
// whole vectors be compared, order included.
struct Record {
    std::string path, label;
    bool operator==(const Record &o) const { return path == o.path && label == o.label; }
};

// Lets gtest print path and label when a comparison of records fails, in place of raw bytes.
std::ostream &operator<<(std::ostream &os, const Record &r)
{
    return os << "(" << r.path << ", " << r.label << ")";
}

// Call the builder first: the count is read after it.
std::vector<Record> records(velmo_mark_record *list, const int &count)
{
    // The strings are copied before the array is freed, and the caller must not use the list
    // afterwards. A null list with a count of zero or below gives an empty vector, since the loop
    // does not run and free accepts null.
    std::vector<Record> out;
    for (int i = 0; i < count; ++i)
        out.push_back({ list[i].path, list[i].label });
    free(list);
    return out;
}

// Builds a directory list and takes ownership of it. The count starts at -7, a value no successful
// build gives, so a builder that refuses and leaves the count alone fails the check here. Tests of
// refusals therefore call the builder directly.
std::vector<Record> dirList(int remove, int kind, const char *filter, const std::string &dir)
{
    int count = -7;
    velmo_mark_record *list = get_dir_mark_list(remove, kind, filter, dir.c_str(), &count);
    EXPECT_GE(count, 0);
    return records(list, count);
}

// The journal lines of one scene function.
std::vector<std::string> calls(const char *function)
{
    return scene_standin::journalOf(function);
}

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// Searches each captured line for a part of it, so prefixes added by the logger do not matter.
// Lines stay in the capture until it is cleared, so an earlier call's message can also match.
bool logHas(const LogCapture &log, const std::string &part)
{
    for (const std::string &line : log.lines()) {
        if (contains(line, part))
            return true;
    }
    return false;
}

// A tmpfs over the data-list directory for the life of the object.
class DataLists
{
public:
    // The mount hides whatever lists are installed, so a test sees only the lists it writes
    // through set. Mounting needs root, and the result is kept for the test to assert on.
    DataLists() { ok_ = mount("velmo-data-lists", kDataDir.c_str(), "tmpfs", 0, "mode=0755") == 0; }
    ~DataLists()
    {
        // Unmounts only what the constructor mounted. MNT_DETACH takes the mount out of the tree
        // even if a process still has a file open on it.
        if (ok_)
            umount2(kDataDir.c_str(), MNT_DETACH);
    }
    bool ok() const { return ok_; }
    void set(const std::string &list, const std::string &text) const { writeFile(kDataDir + "/" + list, text); }

private:
    bool ok_ = false;
};

class WhlistWorld : public ::testing::Test
{
protected:
    // Runs once, before the first test of the suite. The tree gets six regular files of four sorts
    // (two programs, two scripts, a text file and a kernel module) and one symbolic link, and the
    // counts expected in the tests rest on exactly this content. Libraries are built before the
    // package, which packs one of them.
    static void SetUpTestSuite()
    {
        ASSERT_EQ(run("rm -rf " + kDir + " && mkdir -p " + kDir + "/tree/sub " + kDir + "/build"), 0);
        ASSERT_EQ(run("cp /bin/true " + kDir + "/tree/prog && cp /bin/true " + kDir + "/tree/sub/prog2"), 0);
        writeFile(kDir + "/tree/script.sh", "#!/bin/sh\nexit 0\n", 0755);
        writeFile(kDir + "/tree/sub/tool.sh", "#!/bin/sh\nexit 0\n", 0755);
        writeFile(kDir + "/tree/readme.txt", "text\n");
        ASSERT_EQ(run("cp " KMOD_FIXTURE_PLAIN " " + kDir + "/tree/mod.ko"), 0);
        // The link points at a program inside the same tree, so a walk that followed links would
        // show up as an extra record.
        ASSERT_EQ(symlink((kDir + "/tree/prog").c_str(), (kDir + "/tree/link").c_str()), 0);
        buildLibraries();
        installPackage();
    }

    // A program that needs three small libraries: one whose soname holds a
    // quote, one whose soname begins with "-", and a plain one that whereis
    // finds in /usr/local/lib.
    static void buildLibraries()
    {
        const std::string b = kDir + "/build";
        writeFile(b + "/lib.c", "int velmo_whlist_fixture_fn(void) { return 1; }\n");
        writeFile(b + "/main.c", "int main(void) { return 0; }\n");
        // main.c uses nothing from the libraries, so --no-as-needed is what keeps their entries in
        // the program. The form -soname=-libwhdash.so ties the value to its option, so the leading
        // dash is not read as a new option.
        ASSERT_EQ(run("cd " + b + " && cc -shared -fPIC -o libwhq.so -Wl,-soname,\"libwh'q.so\" lib.c"
                     " && cc -shared -fPIC -o libwhdash.so -Wl,-soname=-libwhdash.so lib.c"
                     " && cc -shared -fPIC -o libwhnorm.so -Wl,-soname,libwhnorm.so lib.c"
                     " && cc -o needy main.c -Wl,--no-as-needed ./libwhq.so ./libwhdash.so ./libwhnorm.so"
                     " && mkdir -p /usr/local/lib && cp libwhnorm.so /usr/local/lib/libwhnorm.so"),
                  0);
        // Four entries are the three fixture libraries plus the C library. This confirms that the
        // odd sonames reached the program before any test relies on them.
        ASSERT_EQ(run("/usr/bin/objdump -p " + b + "/needy | grep -c NEEDED | grep -qx 4"), 0);
    }

    // The fixture package, built and installed into the world's rpm database
    // (the world's root vanishes with it).
    static void installPackage()
    {
        // An installed package from an earlier run is used as it stands, and nothing is built.
        if (run("rpm -q " + kPkg + " >/dev/null 2>&1") == 0)
            return;
        const std::string top = kDir + "/rpm";
        const std::string src = top + "/src";
        // The sources are a program, a script and the plain library from the build directory, so
        // buildLibraries has to run first.
        ASSERT_EQ(run("mkdir -p " + src + " && cp /bin/true " + src + "/prog && cp " + kDir +
                     "/build/libwhnorm.so " + src + "/libwh.so && printf '#!/bin/sh\\nexit 0\\n' > " + src +
                     "/script.sh"),
                  0);
        ASSERT_EQ(installFixturePackage(kPkg, WHLIST_FIXTURE_SPEC, top, "--define 'fixture_src " + src + "'"), "");
    }

    void SetUp() override
    {
        // Faults are cleared here and not in TearDown, so a test may end with a fault still set.
        // The new journal makes call counts refer to the current test alone.
        scene_standin::clearFaults();
        scene_standin::clearExecLabels();
        scene_standin::startJournal();
    }
    void TearDown() override
    {
        scene_standin::clearExecLabels();
        scene_standin::stopJournal();
        // Zero switches the calloc failure off, so a count that a test did not use up cannot hit
        // an allocation in the next one.
        velmo_test_fail_calloc = 0;
    }
};

// ------------------------------------------------------------ command runner

TEST_F(WhlistWorld, RunCommandHandsBackStatusAndWholeOutput)
{
    // -5 marks the descriptor as untouched: a null command returns -1 and leaves it as it was. A
    // null descriptor pointer is refused in the same way.
    int fd = -5;
    EXPECT_EQ(run_command(nullptr, &fd), -1);
    EXPECT_EQ(fd, -5);
    EXPECT_EQ(run_command("true", nullptr), -1);

    int status = run_command("echo out; exit 3", &fd);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(readFd(fd), "out\n");
    close(fd);

    // Far beyond a pipe's capacity: the command never waits to be read.
    status = run_command("head -c 6291456 /dev/zero | tr '\\0' x", &fd);
    // A plain 0 is enough here, since a wait status of 0 means a normal exit with code 0.
    EXPECT_EQ(status, 0);
    ASSERT_GE(fd, 0);
    const std::string big = readFd(fd);
    close(fd);
    // 6291456 bytes are 6 MiB, or 96 full buffers of readFd. Both the size and the content are
    // checked, so lost and altered bytes are both noticed.
    EXPECT_EQ(big.size(), 6291456u);
    EXPECT_EQ(big.find_first_not_of('x'), std::string::npos);
}

TEST_F(WhlistWorld, RunCommandGetsNoneOfTheCallersEnvironment)
{
    setenv("VELMO_WHLIST_MARK", "secret", 1);
    int fd = -1;
    // ${NAME-unset} gives "unset" only when the variable does not exist, so a variable passed on
    // as an empty string would not pass. The env output in front of it shows everything the
    // command received.
    EXPECT_EQ(run_command("env; echo \"mark=${VELMO_WHLIST_MARK-unset} path=${PATH-unset}\"", &fd), 0);
    const std::string out = readFd(fd);
    close(fd);
    // The variable was set in the test process itself, so it is taken away again before later
    // tests run.
    unsetenv("VELMO_WHLIST_MARK");
    EXPECT_FALSE(contains(out, "secret")) << out;
    EXPECT_TRUE(contains(out, "mark=unset")) << out;
    EXPECT_FALSE(contains(out, "VELMO_LOG_FILE")) << out;
}

// ------------------------------------------------------------ label choice

TEST_F(WhlistWorld, LabelChoiceFollowsTheDataLists)
{
    DataLists lists;
    ASSERT_TRUE(lists.ok());
    const std::string tree = kDir + "/tree";
    // Both links are placed beside the tree and not in it, so the directory walk does not meet
    // them and only the lists refer to them.
    ASSERT_EQ(symlink((tree + "/sub/tool.sh").c_str(), (kDir + "/tool-link").c_str()), 0);
    ASSERT_EQ(symlink(tree.c_str(), (kDir + "/tree-link").c_str()), 0);
    // The script is in the trust list and the script list: the trust list is
    // looked at first. tool.sh is named through a link to it, the module
    // through a link to its directory; prog only with a trailing blank, which
    // names nothing. parent_list is missing.
    lists.set("nabsoft_list", "\n" + tree + "/prog \n");
    lists.set("trust_list", tree + "/script.sh\n" + kDir + "/tool-link\n");
    // The last line has no newline at its end and still counts: prog2 is expected to get "script".
    lists.set("script_list", tree + "/script.sh\n" + kDir + "/tree-link/mod.ko\n" + tree + "/sub/prog2");
    // The lists are compared without sorting, so this order is part of what is checked: by name,
    // with the files of sub after script.sh. The module and the text file are absent because kind
    // 0 does not take them.
    const std::vector<Record> expected = {
        { tree + "/prog", "verified" },
        { tree + "/script.sh", "trusted" },
        { tree + "/sub/prog2", "script" },
        { tree + "/sub/tool.sh", "trusted" },
    };
    EXPECT_EQ(dirList(0, 0, nullptr, tree), expected);
    unlink((kDir + "/tool-link").c_str());
    // The module is listed through tree-link, so that link has to exist until this call has
    // returned.
    EXPECT_EQ(dirList(0, 2, nullptr, tree), (std::vector<Record>{ { tree + "/mod.ko", "script" } }));
    // With the link gone, the script list's entry for the module leads nowhere. The same kind 2
    // request that has just given "script" gives "verified" below.
    unlink((kDir + "/tree-link").c_str());

    // Removal, kernel modules and protection take no list.
    EXPECT_EQ(dirList(1, 0, "script", tree),
              (std::vector<Record>{ { tree + "/script.sh", "unknown" }, { tree + "/sub/tool.sh", "unknown" } }));
    EXPECT_EQ(dirList(0, 2, nullptr, tree), (std::vector<Record>{ { tree + "/mod.ko", "verified" } }));
    // Under kind 1 the label depends on the direction alone: "readonly" when adding and "none"
    // when removing.
    EXPECT_EQ(dirList(0, 1, "kmodule", tree), (std::vector<Record>{ { tree + "/mod.ko", "readonly" } }));
    EXPECT_EQ(dirList(1, 1, "other", tree), (std::vector<Record>{ { tree + "/readme.txt", "none" } }));
    EXPECT_EQ(dirList(0, 1, nullptr, tree).size(), 6u); // every file but the link
    // Types that the kind does not take give no record; so does any other kind.
    EXPECT_TRUE(dirList(0, 0, "kmodule", tree).empty());
    EXPECT_TRUE(dirList(0, 3, nullptr, tree).empty());

    // A missing directory and a null path both give a null list and leave the count as it was.
    // That differs from a directory without matching files, where dirList also requires a count of
    // at least zero.
    int count = -7;
    EXPECT_EQ(get_dir_mark_list(0, 0, nullptr, (kDir + "/missing").c_str(), &count), nullptr);
    EXPECT_EQ(count, -7);
    EXPECT_EQ(get_dir_mark_list(0, 0, nullptr, nullptr, &count), nullptr);
    EXPECT_EQ(count, -7);
}

TEST_F(WhlistWorld, DirectoryListsFoldTheDataHomeTree)
{
    // The same file is listed under both layouts. With bound true /data/home/u/p is recorded as
    // /home/u/p, and with bound false it keeps the path it was asked for. The tree object lives
    // for one turn of the loop, so the file is created again each time.
    for (const bool bound : { true, false }) {
        OldDataTree tree(bound);
        ASSERT_TRUE(tree.ok()) << tree.error();
        ASSERT_EQ(run("mkdir -p /data/home/u && cp /bin/true /data/home/u/p"), 0);
        EXPECT_EQ(dirList(0, 0, nullptr, "/data/home/u"),
                  (std::vector<Record>{ { bound ? "/home/u/p" : "/data/home/u/p", "verified" } }))
            << "bound " << bound;
    }
}

// ------------------------------------------------------------ directories

TEST_F(WhlistWorld, DirectoryOperationsSendOneList)
{
    const std::string tree = kDir + "/tree";
    LogCapture log;
    EXPECT_EQ(velmo_whlist_add_by_dir(0, "script", tree.c_str()), 0);
    auto adds = calls(kAdd);
    // Two scripts match, yet one journal line is expected: the whole directory goes out as a
    // single batch.
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_TRUE(contains(adds[0], tree + "/script.sh") && contains(adds[0], tree + "/sub/tool.sh")) << adds[0];
    EXPECT_FALSE(contains(adds[0], tree + "/prog")) << adds[0];
    EXPECT_EQ(velmo_exec_check_file_in_policy((tree + "/script.sh").c_str()), 1);

    EXPECT_EQ(velmo_whlist_delete_by_dir_sm(0, "script", tree.c_str()), 0);
    EXPECT_EQ(calls(kDelete).size(), 1u);
    EXPECT_EQ(velmo_exec_check_file_in_policy((tree + "/script.sh").c_str()), 0);

    // A filter name that is none of the four selects other files, which no
    // execution kind takes.
    scene_standin::startJournal();
    // The result is -1008, the same as for a list that comes out empty, while a null directory is
    // refused with -1007. The journal was restarted just before, so the emptiness check below
    // proves that neither refusal sent anything.
    EXPECT_EQ(velmo_whlist_add_by_dir_sm(0, "scripts", tree.c_str()), -1008);
    EXPECT_TRUE(logHas(log, "[deprecated_whlist] velmo_whlist_add_by_dir_internal: " + tree +
                                ": get velmo mark list failed"));
    EXPECT_EQ(velmo_whlist_delete_by_dir(0, nullptr, nullptr), -1007);
    EXPECT_TRUE(logHas(log, "velmo_whlist_delete_by_dir_internal: dpath is null!"));
    EXPECT_TRUE(scene_standin::journal().empty());

    // Protection: the protection setter answers the count.
    EXPECT_EQ(velmo_whlist_add_by_dir(1, "other", tree.c_str()), 1);
    // The result alone gives only the number of files, so the policy is queried to see that
    // readme.txt is the one that changed.
    EXPECT_EQ(velmo_file_check_file_in_policy((tree + "/readme.txt").c_str()), 1);
    EXPECT_EQ(velmo_whlist_delete_by_dir(1, "other", tree.c_str()), 1);
    EXPECT_EQ(velmo_file_check_file_in_policy((tree + "/readme.txt").c_str()), 0);
}

// ------------------------------------------------------------ packages

TEST_F(WhlistWorld, PackageListsSkipTemporaryPathsDirectoriesAndLinks)
{
    int count = -7;
    const std::vector<Record> expected = {
        { kPkgRoot + "/bin/prog", "verified" },
        { kPkgRoot + "/bin/script", "verified" },
        { kPkgRoot + "/lib/libwh.so", "verified" },
    };
    // count is passed by reference, so records reads it after the builder has filled it in,
    // whatever order the arguments are evaluated in. The result is sorted because the order of a
    // package's file list is not part of the check.
    std::vector<Record> got = records(get_package_mark_list(0, kPkg.c_str(), &count), count);
    std::sort(got.begin(), got.end(), [](const Record &a, const Record &b) { return a.path < b.path; });
    EXPECT_EQ(got, expected);
    // A package file name gives the bare name.
    const std::string file = "/srv/pkgs/" + kPkg + "_1.0-1_x86_64.rpm";
    count = -7;
    // The first argument is 1, for removal, and the same three files are chosen as for adding.
    EXPECT_EQ(records(get_package_mark_list(1, file.c_str(), &count), count).size(), 3u);

    EXPECT_EQ(velmo_whlist_add_by_package(file.c_str()), 0);
    ASSERT_EQ(calls(kAdd).size(), 1u);
    EXPECT_EQ(velmo_exec_check_file_in_policy((kPkgRoot + "/bin/prog").c_str()), 1);
    // The package's temporary path must be missing from the request itself, not just from the list
    // that the builder returned.
    EXPECT_FALSE(contains(calls(kAdd)[0], "/tmp/")) << calls(kAdd)[0];
    EXPECT_EQ(velmo_whlist_delete_by_package(kPkg.c_str()), 0);
    EXPECT_EQ(velmo_exec_check_file_in_policy((kPkgRoot + "/bin/prog").c_str()), 0);
}

TEST_F(WhlistWorld, PackageNamesReachRpmAsNames)
{
    LogCapture log;
    // An empty working directory makes a stray file easy to find, since a relative touch would
    // create it here.
    const std::string work = kDir + "/cwd";
    ASSERT_EQ(run("mkdir -p " + work), 0);
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(work.c_str()), 0);
    // Taken as an rpm option, this text would expand the macro and run touch in the current
    // directory. Taken as a name, it matches no package and gives -1008, just like the ordinary
    // unknown name after it.
    EXPECT_EQ(velmo_whlist_add_by_package("--eval=%(touch evaluated)"), -1008);
    EXPECT_EQ(velmo_whlist_add_by_package("not-installed-velmo"), -1008);
    // The checks since the first chdir are EXPECTs, which do not leave the test, so a failure
    // there cannot keep the process in the wrong directory.
    ASSERT_EQ(chdir(old), 0);
    EXPECT_NE(access((work + "/evaluated").c_str(), F_OK), 0);
    EXPECT_TRUE(scene_standin::journal().empty());
    EXPECT_TRUE(logHas(log, "velmo_whlist_add_by_package: --eval=%(touch evaluated): get velmo mark list failed"));
    EXPECT_EQ(velmo_whlist_delete_by_package(nullptr), -1007);
    EXPECT_TRUE(logHas(log, "velmo_whlist_delete_by_package: package is null!"));
}

// ------------------------------------------------------------ needed libraries

TEST_F(WhlistWorld, NeededLibrariesOfUnknownLabelledProgram)
{
    LogCapture log;
    const std::string needy = kDir + "/build/needy";
    const std::string norm = "/usr/local/lib/libwhnorm.so";
    // Nothing unknown-labelled: nothing is sent.
    EXPECT_EQ(velmo_whlist_add(0, needy.c_str()), 0);
    // The call still returns 0: having nothing to label counts as success.
    EXPECT_TRUE(calls(kAdd).empty());

    // Presets the label reported for the program and for the one library that can be located, so
    // both now qualify for the list.
    scene_standin::setExecLabels({ { "unknown", needy }, { "unknown", norm } });
    int count = -7;
    // The program comes first and the library second, both with the label passed in. The other two
    // fixture libraries are left out because of the quote and the leading dash in their names, and
    // each leaves a log line.
    EXPECT_EQ(records(velmo_whlist_get_ldd_list(needy.c_str(), "parent", &count), count),
              (std::vector<Record>{ { needy, "parent" }, { norm, "parent" } }));
    EXPECT_TRUE(logHas(log, "[deprecated_whlist] velmo_whlist_get_ldd_list: contains special chars! lib_name=libwh'q.so"));
    EXPECT_TRUE(logHas(log, "contains special chars! lib_name=-libwhdash.so"));

    scene_standin::startJournal();
    EXPECT_EQ(velmo_whlist_add(0, needy.c_str()), 0);
    const auto adds = calls(kAdd);
    ASSERT_EQ(adds.size(), 1u);
    // The paths are searched together with their quotes, so each has to be a complete argument in
    // the one request and not part of a longer path.
    EXPECT_TRUE(contains(adds[0], "'" + needy + "'") && contains(adds[0], "'" + norm + "'")) << adds[0];
    EXPECT_EQ(velmo_exec_check_file_in_policy(norm.c_str()), 1);

    // Removal takes the program alone.
    scene_standin::startJournal();
    EXPECT_EQ(velmo_whlist_delete_sm(0, needy.c_str()), 0);
    const auto deletes = calls(kDelete);
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_TRUE(contains(deletes[0], needy) && !contains(deletes[0], norm)) << deletes[0];
    // The library stays listed after its program is removed, so the test deletes it by hand before
    // the next part.
    EXPECT_EQ(velmo_exec_check_file_in_policy(norm.c_str()), 1);
    EXPECT_EQ(velmo_whlist_delete(0, norm.c_str()), 0);

    // One file at a time: the program and the library, each on its own.
    scene_standin::startJournal();
    EXPECT_EQ(velmo_whlist_ldd_add(needy.c_str()), 0);
    // Two requests are expected here, against the single batch that velmo_whlist_add sent for the
    // same two files.
    EXPECT_EQ(calls(kAdd).size(), 2u);
    EXPECT_EQ(velmo_exec_check_file_in_policy(norm.c_str()), 1);
    EXPECT_EQ(velmo_whlist_delete(0, norm.c_str()), 0);
    EXPECT_EQ(velmo_whlist_delete(0, needy.c_str()), 0);
}

// A program's needed entries are whatever its builder wrote: names of
// programs, or a path, locate files that are no library of it. Only a
// located shared library is labelled.
TEST_F(WhlistWorld, NeededEntriesThatAreNoLibrariesLabelNothing)
{
    const std::string b = kDir + "/build";
    const std::string impostor = b + "/impostor";
    const std::string norm = "/usr/local/lib/libwhnorm.so";
    // Stub libraries whose sonames are those names, linked and then taken
    // away: the program keeps the names alone.
    ASSERT_EQ(run("cd " + b + " && cc -shared -fPIC -o stub1.so -Wl,-soname,passwd lib.c"
                 " && cc -shared -fPIC -o stub2.so -Wl,-soname,bash lib.c"
                 " && cc -shared -fPIC -o stub3.so -Wl,-soname,../../../usr/bin/su lib.c"
                 " && cc -o impostor main.c -Wl,--no-as-needed ./stub1.so ./stub2.so ./stub3.so ./libwhnorm.so"
                 " && rm stub1.so stub2.so stub3.so"),
              0);
    // Confirms that the relative path really is in the program's needed entries. -F makes grep
    // take the dots literally.
    ASSERT_EQ(run("/usr/bin/objdump -p " + impostor +
                 " | grep NEEDED | grep -qF ../../../usr/bin/su"),
              0);
    // The files that the three names could lead to. Joined to a directory three levels deep such
    // as /usr/local/lib, ../../../usr/bin/su climbs to the root and ends at /usr/bin/su.
    const std::vector<std::string> programs = { "/usr/bin/passwd", "/usr/bin/bash", "/usr/bin/su" };
    std::vector<std::pair<std::string, std::string>> unknown = { { "unknown", impostor }, { "unknown", norm } };
    // The three programs get the "unknown" label as well, so their label cannot be the reason they
    // are left out.
    for (const std::string &p : programs)
        unknown.push_back({ "unknown", p });
    scene_standin::setExecLabels(unknown);

    LogCapture log;
    int count = -7;
    EXPECT_EQ(records(velmo_whlist_get_ldd_list(impostor.c_str(), "verified", &count), count),
              (std::vector<Record>{ { impostor, "verified" }, { norm, "verified" } }));
    // The entry with slashes is refused for its characters. passwd and bash contain none that are
    // special, so for them the absence from the list above is the proof.
    EXPECT_TRUE(logHas(log, "velmo_whlist_get_ldd_list: contains special chars! lib_name=../../../usr/bin/su"));

    // Both the log and the journal start again, so the checks below can be met only by
    // velmo_whlist_ldd_add.
    log.clear();
    scene_standin::startJournal();
    EXPECT_EQ(velmo_whlist_ldd_add(impostor.c_str()), 0);
    EXPECT_TRUE(logHas(log, "velmo_whlist_ldd_add: contains special chars! lib_name=../../../usr/bin/su"));
    const auto adds = calls(kAdd);
    // One request is for the program and one for libwhnorm.so. The quotes in the search below keep
    // a longer path that merely begins with one of the program paths from matching.
    EXPECT_EQ(adds.size(), 2u);
    for (const std::string &add : adds) {
        for (const std::string &p : programs)
            EXPECT_FALSE(contains(add, "'" + p + "'")) << add;
    }
    for (const std::string &p : programs)
        EXPECT_EQ(velmo_exec_check_file_in_policy(p.c_str()), 0) << p;
    EXPECT_EQ(velmo_exec_check_file_in_policy(norm.c_str()), 1);
    EXPECT_EQ(velmo_exec_check_file_in_policy(impostor.c_str()), 1);
    EXPECT_EQ(velmo_whlist_delete(0, norm.c_str()), 0);
    EXPECT_EQ(velmo_whlist_delete(0, impostor.c_str()), 0);
}

TEST_F(WhlistWorld, NeededLibraryRefusals)
{
    LogCapture log;
    const std::string script = kDir + "/tree/script.sh";
    // One count serves all three refusals: a script, a directory and a missing path each return
    // null, and the value is still -7 at the end.
    int count = -7;
    EXPECT_EQ(velmo_whlist_get_ldd_list(script.c_str(), "verified", &count), nullptr);
    EXPECT_EQ(velmo_whlist_get_ldd_list(kDir.c_str(), "verified", &count), nullptr);
    EXPECT_EQ(velmo_whlist_get_ldd_list((kDir + "/none").c_str(), "verified", &count), nullptr);
    EXPECT_EQ(count, -7);
    EXPECT_TRUE(logHas(log, "velmo_whlist_get_ldd_list: path is not program file"));
    EXPECT_TRUE(logHas(log, "velmo_whlist_get_ldd_list: path is dir"));
    EXPECT_TRUE(logHas(log, "velmo_whlist_get_ldd_list: path is invalid"));
    // Unlike the list builder, this call answers 0 for a script and even for a null path, so its
    // result does not show whether anything was labelled.
    EXPECT_EQ(velmo_exectl_ldd_set(script.c_str(), "verified"), 0);
    EXPECT_EQ(velmo_exectl_ldd_set(nullptr, "verified"), 0);

    // The codes separate two cases: -2 for no path, and -3 for a path that exists but is a
    // directory or not a program.
    EXPECT_EQ(velmo_whlist_ldd_add(nullptr), -2);
    EXPECT_EQ(velmo_whlist_ldd_add(kDir.c_str()), -3);
    EXPECT_EQ(velmo_whlist_ldd_add(script.c_str()), -3);
    EXPECT_TRUE(logHas(log, "velmo_whlist_ldd_add: path is not exist!"));
    EXPECT_TRUE(logHas(log, "velmo_whlist_ldd_add: path is dir!"));
    EXPECT_TRUE(logHas(log, "velmo_whlist_ldd_add: path is not program file!"));
    EXPECT_TRUE(scene_standin::journal().empty() || calls(kAdd).empty());
}

// ------------------------------------------------------------ single files

TEST_F(WhlistWorld, SingleFileOperations)
{
    LogCapture log;
    const std::string text = kDir + "/tree/readme.txt";
    const std::string script = kDir + "/tree/script.sh";
    const std::string mod = kDir + "/tree/mod.ko";
    // Protection kinds: every kind but 0 and 2.
    for (const int kind : { 1, 3, 7 }) {
        // Each turn goes from unprotected to protected and back, so all three kinds start from the
        // same state.
        EXPECT_EQ(velmo_whlist_add(kind, text.c_str()), 0) << kind;
        EXPECT_EQ(velmo_file_check_file_in_policy(text.c_str()), 1) << kind;
        EXPECT_EQ(velmo_whlist_update(kind, text.c_str()), 0) << kind; // already protected: 0
        EXPECT_EQ(velmo_whlist_delete(kind, text.c_str()), 0) << kind;
        EXPECT_EQ(velmo_file_check_file_in_policy(text.c_str()), 0) << kind;
    }
    // Execution kinds; an update labels the file again ("verified").
    EXPECT_EQ(velmo_whlist_add_sm(0, script.c_str()), 0);
    EXPECT_EQ(velmo_exec_check_file_in_policy(script.c_str()), 1);
    EXPECT_EQ(velmo_whlist_delete(0, script.c_str()), 0);
    EXPECT_EQ(velmo_exec_check_file_in_policy(script.c_str()), 0);
    // The script was just removed, so the update has to list it by itself. The policy query that
    // follows confirms this.
    EXPECT_EQ(velmo_whlist_update(0, script.c_str()), 0);
    EXPECT_EQ(velmo_exec_check_file_in_policy(script.c_str()), 1);
    EXPECT_EQ(velmo_whlist_delete(0, script.c_str()), 0);

    // The kind from the type: a module takes kind 2.
    EXPECT_EQ(velmo_whlist_exectl_add(mod.c_str()), 0);
    EXPECT_EQ(velmo_exec_check_file_in_policy(mod.c_str()), 1);
    EXPECT_EQ(velmo_whlist_exectl_remove(mod.c_str()), 0);
    EXPECT_EQ(velmo_exec_check_file_in_policy(mod.c_str()), 0);
    EXPECT_EQ(velmo_whlist_exectl_update(mod.c_str()), 0);
    EXPECT_EQ(velmo_whlist_exectl_remove(mod.c_str()), 0);
    // Clears the log so that the next check can show silence: a text file has no execution kind
    // and is refused with -3 and no message, whereas a missing or null path gives -2 and a log
    // line.
    log.clear();
    EXPECT_EQ(velmo_whlist_exectl_add(text.c_str()), -3);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(velmo_whlist_exectl_add((kDir + "/none").c_str()), -2);
    EXPECT_TRUE(logHas(log, "velmo_whlist_exectl_add: path is invalid"));
    EXPECT_EQ(velmo_whlist_exectl_remove(nullptr), -2);
    EXPECT_TRUE(logHas(log, "velmo_whlist_exectl_remove: path is not exist!"));

    // Refusals: the daemon refuses a relative path, which becomes -1.
    EXPECT_EQ(velmo_whlist_add(1, nullptr), -1007);
    EXPECT_TRUE(logHas(log, "velmo_whlist_add: path is invalid"));
    EXPECT_EQ(velmo_whlist_add_sm(0, nullptr), -1007);
    EXPECT_TRUE(logHas(log, "velmo_whlist_add_sm: path is invalid"));
    EXPECT_EQ(velmo_whlist_delete_sm(0, nullptr), -1007);
    EXPECT_TRUE(logHas(log, "velmo_whlist_delete_sm: path is invalid"));
    // Makes the add function fail with an inner code of -5. The caller sees -1, so the inner code
    // is not passed through.
    scene_standin::setFault(kAdd, "inner -5");
    EXPECT_EQ(velmo_whlist_add(0, script.c_str()), -1);
}

TEST_F(WhlistWorld, ModuleProtectionAndStubs)
{
    LogCapture log;
    const std::string mod = kDir + "/tree/mod.ko";
    EXPECT_EQ(velmo_whlist_update_rmmodpro_sm(1, nullptr), -1007);
    EXPECT_TRUE(logHas(log, "velmo_whlist_update_rmmodpro_internal: path is null!"));
    // 1 switches the module's protection on and 0 switches it off. The kernel module policy is
    // queried after each call, because both return 0.
    EXPECT_EQ(velmo_whlist_update_rmmodpro_sm(1, mod.c_str()), 0);
    EXPECT_EQ(velmo_kmod_check_file_in_policy(mod.c_str()), 1);
    EXPECT_EQ(velmo_whlist_update_rmmodpro_sm(0, mod.c_str()), 0);
    EXPECT_EQ(velmo_kmod_check_file_in_policy(mod.c_str()), 0);

    EXPECT_EQ(velmo_bgset_set(nullptr), -1);
    EXPECT_EQ(velmo_udeblist_create(), -1);
    EXPECT_EQ(velmo_udeblist_add_sm("1", "pkg.deb"), -1);
    // A null string is accepted and shows up in the log as "(null)".
    EXPECT_EQ(velmo_udeblist_del(nullptr, "pkg.deb"), -1);
    EXPECT_EQ(velmo_udeblist_clear(), -1);
    EXPECT_EQ(velmo_udeblist_set_root_distinguish_sm(4), -1);
    // Since these calls return -1 whatever they are given, the log lines are what shows that each
    // call reports its own name and arguments.
    EXPECT_TRUE(logHas(log, "velmo_udeblist_create: deprecated, not surport"));
    EXPECT_TRUE(logHas(log, "velmo_udeblist_add_sm: deprecated, not surport, bw_value[1], debname[pkg.deb]"));
    EXPECT_TRUE(logHas(log, "velmo_udeblist_del: deprecated, not surport, bw_value[(null)], debname[pkg.deb]"));
    EXPECT_TRUE(logHas(log, "velmo_udeblist_clear: deprecated, not surport"));
    EXPECT_TRUE(logHas(log, "velmo_udeblist_set_root_distinguish_sm: deprecated, not surport, value[4]"));
}

// ------------------------------------------------------------ loaders

TEST_F(WhlistWorld, WhitelistLoaderRunsInReverseOrder)
{
    const std::string tree = kDir + "/tree";
    ASSERT_EQ(velmo_whlist_add_by_dir(0, nullptr, tree.c_str()), 0);
    velmo_exec_whitelist *records = nullptr;
    // The tree path is the search key, so only entries of this tree are compared, even if other
    // files are listed.
    const int n = velmo_exec_get_whitelist_by_key(tree.c_str(), &records);
    // With fewer entries the reversed order would say little, and a negative error code also stops
    // the test here.
    ASSERT_GE(n, 3);
    std::vector<std::string> daemonOrder;
    // The paths are copied out because the record array is freed before the comparison.
    for (int i = 0; i < n; ++i)
        daemonOrder.push_back(records[i].fpath);
    velmo_exec_free_whitelist_array(records, static_cast<size_t>(n));

    // A pointer that is not valid but also not null: the loader has to overwrite it without
    // following it, or the walk below would fail.
    velmo_whlist_object *list = reinterpret_cast<velmo_whlist_object *>(0x1);
    ASSERT_EQ(velmo_whlist_load_sm(0, tree.c_str(), &list), 0);
    std::vector<std::string> got;
    for (velmo_whlist_object *e = list; e != nullptr; e = e->next) {
        got.push_back(e->path);
        // Entries loaded under kind 0 carry a hash and a type from 0 to 3. Protected files, loaded
        // under kind 1, have a null hash and type 5 instead.
        EXPECT_NE(e->hash, nullptr);
        EXPECT_EQ(e->reserved, 0u);
        EXPECT_GE(e->type, 0);
        EXPECT_LE(e->type, 3);
    }
    // The loaded list runs backwards through the daemon's answer, as when each new entry is put in
    // front of the last. Callers can see this order, so it is compared exactly.
    std::reverse(daemonOrder.begin(), daemonOrder.end());
    EXPECT_EQ(got, daemonOrder);
    // Freeing sets the caller's pointer to null, which makes a second call on the same variable
    // harmless. A null address is accepted too.
    velmo_whlist_objects_free(&list);
    EXPECT_EQ(list, nullptr);
    velmo_whlist_objects_free(&list);
    velmo_whlist_objects_free(nullptr);

    // A NULL key asks for the empty key.
    scene_standin::startJournal();
    ASSERT_EQ(velmo_whlist_load(0, nullptr, &list), 0);
    const auto loads = calls("velmo_scene_plugin_exectl_wlist_load");
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_TRUE(contains(loads[0], "<''>")) << loads[0];
    velmo_whlist_objects_free(&list);

    list = reinterpret_cast<velmo_whlist_object *>(0x1);
    // An unknown kind gives -3 and still sets the list to null, so the caller can pass it to the
    // free function. A null list address is refused with -1007.
    EXPECT_EQ(velmo_whlist_load(5, "", &list), -3);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(velmo_whlist_load(0, "", nullptr), -1007);

    // An entry that cannot be allocated ends the list; what was built stays.
    velmo_test_fail_calloc = 3; // the record array, the first entry, then this
    // The first two allocations succeed and the third, for the second entry, fails. The result is
    // -1 with a list of exactly one entry, which the caller still has to free.
    EXPECT_EQ(velmo_whlist_load(0, tree.c_str(), &list), -1);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->next, nullptr);
    velmo_whlist_objects_free(&list);
    EXPECT_EQ(velmo_whlist_delete_by_dir(0, nullptr, tree.c_str()), 0);
}

TEST_F(WhlistWorld, ProtectedFileAndModuleLoaders)
{
    const std::string text = kDir + "/tree/readme.txt";
    ASSERT_EQ(velmo_whlist_add(1, text.c_str()), 0);
    velmo_whlist_object *list = nullptr;
    ASSERT_EQ(velmo_whlist_load(1, nullptr, &list), 0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(std::string(list->path), text);
    EXPECT_EQ(list->hash, nullptr);
    EXPECT_EQ(list->type, 5);
    EXPECT_EQ(list->status, 0);
    velmo_whlist_objects_free(&list);
    EXPECT_EQ(velmo_whlist_delete(1, text.c_str()), 0);

    // The name is 70 characters long and comes back from the loader as 56. The second, short name
    // shows that names within the limit are unchanged.
    const std::string longName(70, 'm');
    ASSERT_EQ(velmo_kmod_add_policy_by_name(longName.c_str()), 0);
    ASSERT_EQ(velmo_kmod_add_policy_by_name("velmo_wh_second"), 0);
    velmo_kmod_whlist_object *mods = reinterpret_cast<velmo_kmod_whlist_object *>(0x1);
    ASSERT_EQ(velmo_kmod_whlist_load(7, &mods), 0);
    std::vector<std::string> names;
    for (velmo_kmod_whlist_object *e = mods; e != nullptr; e = e->next) {
        names.push_back(e->name);
        EXPECT_EQ(e->status, 1);
    }
    // Sorted because this test does not depend on the order in which modules are reported.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{ std::string(56, 'm'), "velmo_wh_second" }));
    velmo_kmod_whlist_objects_free(&mods);
    EXPECT_EQ(mods, nullptr);
    velmo_kmod_whlist_objects_free(nullptr);

    // Kind 2 loads module names into the general record type, marked as type 4. This has to come
    // before the names are deleted below, or the list would be empty.
    ASSERT_EQ(velmo_whlist_load(2, nullptr, &list), 0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->type, 4);
    velmo_whlist_objects_free(&list);

    velmo_test_fail_calloc = 3; // the name array, the first entry, then this
    // As in the whitelist loader, the list keeps the one entry built before the failure, but the
    // code here is -3. Two names have to be in the policy for a second entry to be attempted.
    EXPECT_EQ(velmo_kmod_whlist_load_sm(0, &mods), -3);
    ASSERT_NE(mods, nullptr);
    EXPECT_EQ(mods->next, nullptr);
    velmo_kmod_whlist_objects_free(&mods);
    EXPECT_EQ(velmo_kmod_whlist_load(0, nullptr), -1007);

    // The full 70-character name is used for deletion, not the shortened form that the loader
    // returned.
    EXPECT_EQ(velmo_kmod_del_policy_by_name(longName.c_str()), 0);
    EXPECT_EQ(velmo_kmod_del_policy_by_name("velmo_wh_second"), 0);
    // A failed query gives an empty list.
    scene_standin::setFault("velmo_scene_plugin_kmodctl_get_policy", "inner -5");
    mods = reinterpret_cast<velmo_kmod_whlist_object *>(0x1);
    // The failed query is reported as success, so a caller cannot tell it from an empty policy.
    // The preset pointer value shows that the list is set to null even then.
    EXPECT_EQ(velmo_kmod_whlist_load(0, &mods), 0);
    EXPECT_EQ(mods, nullptr);
}

// ------------------------------------------------------------ unprivileged caller

TEST(Unprivileged, SettersAreRefusedAndNothingChanges)
{
    // The process id keeps the directory apart from those of other runs. This test does not use
    // the fixture, whose setup installs a package and writes to system directories.
    const std::string dir = "/tmp/velmo-whlist-unpriv-" + std::to_string(getpid());
    ASSERT_EQ(run("mkdir -p " + dir + " && cp /bin/true " + dir + "/prog && printf '#!/bin/sh\\n' > " + dir +
                 "/s.sh && echo t > " + dir + "/t.txt"),
              0);
    const std::string script = dir + "/s.sh";
    const std::string text = dir + "/t.txt";
    EXPECT_EQ(velmo_whlist_add(0, script.c_str()), -1);
    EXPECT_EQ(velmo_whlist_exectl_add(script.c_str()), -1);
    EXPECT_EQ(velmo_whlist_add(1, text.c_str()), -1);
    EXPECT_EQ(velmo_whlist_add_by_dir(0, nullptr, dir.c_str()), -1);
    // The single-file calls and the execution directory call all give -1, but directory protection
    // passes on a code of its own, accepted anywhere from -505 to -500.
    const int protect = velmo_whlist_add_by_dir(1, nullptr, dir.c_str());
    EXPECT_LE(protect, -500);
    EXPECT_GE(protect, -505);
    // A refusal code alone would not prove that policy is unchanged, so both files are looked up
    // afterwards.
    EXPECT_EQ(velmo_exec_check_file_in_policy(script.c_str()), 0);
    EXPECT_EQ(velmo_file_check_file_in_policy(text.c_str()), 0);
    run("rm -rf " + dir);
}

} // namespace
