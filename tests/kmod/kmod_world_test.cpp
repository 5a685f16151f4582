// The execban and kmod services against the real daemon on the world's
// system bus, with the scene plug-in manager stand-in behind them: results,
// the plug-in calls each method makes (its journal), scripted plug-in faults
// and callers that may not change policy.

#include "kmod_world.h"

#include <QCoreApplication>

#include <unistd.h>

#include <gtest/gtest.h>

using kw::callInt;
using kw::str;

namespace {

// The execban tests create no file for these two paths, because the service takes any absolute
// path. The first is a prefix of the second, so with just kBanned2 listed a delete of kBanned must
// answer 2: entries are compared as whole paths.
const QString kBanned = QStringLiteral("/usr/local/bin/velmo-banned");
const QString kBanned2 = QStringLiteral("/usr/local/bin/velmo-banned-2");
const QString kModDir = QStringLiteral("/tmp/velmo-kmod");
// The stand-in names a module file after its file name (".ko" cut, dashes
// to underscores), whether the file exists or not.
const QString kMissingKo = QStringLiteral("/tmp/velmo-kmod/gone-mod.ko");
const QString kPresentKo = QStringLiteral("/tmp/velmo-kmod/present-mod.ko");
const QString kNotKo = QStringLiteral("/tmp/velmo-kmod/not-a-module.txt");

// One step of a scripted sequence: the call, its result and the exact plug-in calls it may cause.
struct Row {
    const char *method;
    QVariantList args;
    int expected;
    // An empty list states that the service must answer without asking the plug-in.
    QStringList calls; // plug-in functions without the common prefix
};

// Runs the rows in order against the same daemon state, so a row depends on what earlier rows
// added or deleted and cannot be moved freely. The checks are EXPECTs: after a wrong row the rest
// still run, and later mismatches may just follow from the first.
void runRows(const QString &word, const QString &domain, const std::vector<Row> &rows)
{
    for (const Row &row : rows) {
        scene_standin::startJournal();
        // The journal is started anew just before the call, so the comparison below sees the
        // plug-in calls of this row alone.
        EXPECT_EQ(callInt(word, row.method, row.args), row.expected)
            << row.method << " " << row.args.value(0).toString().toStdString();
        // Compares order and number as well as names. Functions outside the domain are filtered
        // out, so a call into another part of the plug-in would not show up here.
        EXPECT_EQ(kw::sceneFunctions(domain), row.calls)
            << row.method << " " << row.args.value(0).toString().toStdString();
    }
}

// Common base of the two services' fixtures. It handles files, faults and the journal; the derived
// fixtures empty their own policy list.
class ServiceWorld : public ::testing::Test
{
protected:
    // Runs once for each derived suite before its first test. The directory is wiped first, so
    // gone-mod.ko is certain to be missing while the other two files exist; the delete-by-file
    // rows depend on that difference.
    static void SetUpTestSuite()
    {
        ASSERT_EQ(kw::run("rm -rf /tmp/velmo-kmod && mkdir -p /tmp/velmo-kmod && : > " + kPresentKo.toStdString() +
                          " && echo text > " + kNotKo.toStdString()),
                  0);
    }
    // Faults go first because the derived SetUp calls the daemon next, and a fault left on the
    // list or remove function would break its clean-up.
    void SetUp() override
    {
        scene_standin::clearFaults();
        scene_standin::stopJournal();
    }
    void TearDown() override
    {
        scene_standin::clearFaults();
        scene_standin::stopJournal();
    }
};

// ---- execban -----------------------------------------------------------------

class ExecbanWorld : public ServiceWorld
{
protected:
    // The daemon outlives a single test, so the list may still hold entries of an earlier one.
    // Each is deleted through the service itself, and a delete that fails stops the test before it
    // starts from a wrong state.
    void SetUp() override
    {
        ServiceWorld::SetUp();
        QStringList files;
        // For execban a good answer is the number of entries, so zero and above pass; the kmod
        // method of the same name answers 0 instead.
        ASSERT_GE(kw::callOut("execban", "getAllPolicy", {}, files), 0);
        for (const QString &f : files)
            ASSERT_EQ(callInt("execban", "delPolicyByFile", {str(f)}), 0);
    }
};

TEST_F(ExecbanWorld, AddDeleteAndCheckAsTheListSays)
{
    // The three call patterns of the service: it reads the list first, and goes on to add or
    // remove just when the list shows that there is something to change.
    const QStringList list{"pblkctl_get_policy"};
    const QStringList add{"pblkctl_get_policy", "pblkctl_add_by_path"};
    const QStringList remove{"pblkctl_get_policy", "pblkctl_remove_by_path"};
    // The state builds up row by row: kBanned is added (0), added again (1, no add call), then
    // deleted (0) and deleted again (2). The upper-case and double-slash spellings count as
    // unlisted, so paths are neither folded nor normalised before the comparison.
    runRows("execban", "pblkctl",
            {
                {"addPolicyByFile", {str("rel/velmo-banned")}, -101, {}},
                {"addPolicyByFile", {str("")}, -101, {}},
                {"delPolicyByFile", {str("velmo-banned")}, -101, {}},
                {"delPolicyByFile", {str(kBanned)}, 2, list},
                {"addPolicyByFile", {str(kBanned)}, 0, add},
                {"addPolicyByFile", {str(kBanned)}, 1, list},
                // Any absolute path, existing or not.
                {"addPolicyByFile", {str(kBanned2)}, 0, add},
                {"checkFileInPolicy", {str(kBanned)}, 1, list},
                {"checkFileInPolicy", {str("/USR/local/bin/velmo-banned")}, 0, list},
                {"checkFileInPolicy", {str("/usr/local//bin/velmo-banned")}, 0, list},
                {"delPolicyByFile", {str("/usr/local//bin/velmo-banned")}, 2, list},
                {"delPolicyByFile", {str(kBanned)}, 0, remove},
                {"delPolicyByFile", {str(kBanned)}, 2, list},
            });
    QStringList files;
    // The count is 1 because kBanned was deleted in the table and kBanned2 was not.
    EXPECT_EQ(kw::callOut("execban", "getAllPolicy", {}, files), 1);
    EXPECT_EQ(files, QStringList{kBanned2});
    ASSERT_EQ(callInt("execban", "delPolicyByFile", {str(kBanned2)}), 0);
    // The list is given an old value first, so finding it empty below proves that the answer
    // replaced it.
    files = QStringList{"stale"};
    EXPECT_EQ(kw::callOut("execban", "getAllPolicy", {}, files), 0);
    EXPECT_TRUE(files.isEmpty());
}

TEST_F(ExecbanWorld, AnUnreadableListFailsOpen)
{
    ASSERT_EQ(callInt("execban", "addPolicyByFile", {str(kBanned)}), 0);
    // Set after the add above, so the ban is really in place while the service can no longer read
    // it.
    scene_standin::setFault("velmo_scene_plugin_pblkctl_get_policy", "outer -5");
    runRows("execban", "pblkctl",
            {
                {"checkFileInPolicy", {str(kBanned)}, 0, {"pblkctl_get_policy"}},
                // The add goes on to the plug-in, which already has the path.
                {"addPolicyByFile", {str(kBanned)}, -1, {"pblkctl_get_policy", "pblkctl_add_by_path"}},
                {"addPolicyByFile", {str(kBanned2)}, 0, {"pblkctl_get_policy", "pblkctl_add_by_path"}},
                // The delete takes the path for unlisted.
                {"delPolicyByFile", {str(kBanned)}, 2, {"pblkctl_get_policy"}},
            });
    QStringList files;
    // Unlike checkFileInPolicy, which answers 0 under the same fault, getAllPolicy reports the
    // failed read to its caller.
    EXPECT_EQ(kw::callOut("execban", "getAllPolicy", {}, files), -4);
    scene_standin::clearFaults();
    // With the list readable again both paths are there: kBanned, because the delete stopped at 2
    // without calling the plug-in, and kBanned2, because its add went through during the fault.
    EXPECT_EQ(kw::callOut("execban", "getAllPolicy", {}, files), 2);
}

TEST_F(ExecbanWorld, PluginFailuresAndPresenceAnswersAreFailures)
{
    ASSERT_EQ(callInt("execban", "addPolicyByFile", {str(kBanned)}), 0);
    // Taken after the set-up call and before the failing ones, so that the lines searched below
    // belong to the latter.
    const kw::LogTail log;
    scene_standin::setFault("velmo_scene_plugin_pblkctl_add_by_path", "inner -5");
    // Added to the first fault, since both must hold for the two calls that follow.
    scene_standin::addFault("velmo_scene_plugin_pblkctl_remove_by_path", "outer -2");
    // The caller gets a fixed code per operation, -1 for add and -2 for delete, while the log
    // keeps the plug-in's detail: inner -5 is logged as -1105 (-1100 - 5) and outer -2 as -1002
    // (-1000 - 2).
    EXPECT_EQ(callInt("execban", "addPolicyByFile", {str(kBanned2)}), -1);
    EXPECT_EQ(callInt("execban", "delPolicyByFile", {str(kBanned)}), -2);
    EXPECT_TRUE(log.has("E 10 [execban] addPolicyByFile: add execban failed, path: " + kBanned2.toStdString() +
                        ", ret: -1105"))
        << log.since();
    EXPECT_TRUE(log.has("E 10 [execban] delPolicyByFile: del execban failed, path: " + kBanned.toStdString() +
                        ", ret: -1002"))
        << log.since();
    // A list without a value hides the ban: the plug-in's "already present"
    // (-1102) then fails the add.
    scene_standin::setFault("velmo_scene_plugin_pblkctl_get_policy", "novalue");
    EXPECT_EQ(callInt("execban", "addPolicyByFile", {str(kBanned)}), -1);
}

TEST_F(ExecbanWorld, MessagesAreErrorLines)
{
    // Done before the log position is taken, so that the second add of this path is the one whose
    // message is looked for.
    ASSERT_EQ(callInt("execban", "addPolicyByFile", {str(kBanned)}), 0);
    const kw::LogTail log;
    EXPECT_EQ(callInt("execban", "addPolicyByFile", {str("rel")}), -101);
    EXPECT_EQ(callInt("execban", "addPolicyByFile", {str(kBanned)}), 1);
    EXPECT_EQ(callInt("execban", "delPolicyByFile", {str(kBanned2)}), 2);
    // The first element is an explicit std::string because the loop deduces the list's type from
    // its elements; a bare literal there would not agree with the concatenated strings.
    for (const std::string &line :
         {std::string("E 10 [execban] addPolicyByFile: 文件[rel]不是绝对路径!"),
          "E 10 [execban] addPolicyByFile: 文件[" + kBanned.toStdString() + "]已存在程序执行列表中, 无需重复添加!",
          "E 10 [execban] delPolicyByFile: 文件[" + kBanned2.toStdString() + "]不在程序执行列表中, 无需删除!"})
        EXPECT_TRUE(log.has(line)) << line << "\n" << log.since();
}

TEST_F(ExecbanWorld, UnprivilegedCallerMayReadButNotChange)
{
    ASSERT_EQ(callInt("execban", "addPolicyByFile", {str(kBanned)}), 0);
    // Started after root's add, whose own plug-in calls would otherwise make the journal
    // non-empty.
    scene_standin::startJournal();
    EXPECT_EQ(kw::callAsNobody("execban", "addPolicyByFile", {"string:" + kBanned2.toStdString()}), -500);
    EXPECT_EQ(kw::callAsNobody("execban", "delPolicyByFile", {"string:" + kBanned.toStdString()}), -500);
    // Must stay ahead of the two reads below, which do call the plug-in. Empty here means that
    // both changes were refused before reaching it.
    EXPECT_TRUE(kw::sceneFunctions("pblkctl").isEmpty());
    EXPECT_EQ(kw::callAsNobody("execban", "checkFileInPolicy", {"string:" + kBanned.toStdString()}), 1);
    // A count of 1 also shows that the refused add and delete left the list as it was.
    EXPECT_EQ(kw::callAsNobody("execban", "getAllPolicy", {}), 1);
}

// ---- kmod --------------------------------------------------------------------

class KmodWorld : public ServiceWorld
{
protected:
    // Clears the module names only. Self-protection exceptions are not touched, so a test that
    // adds them has to remove them itself.
    void SetUp() override
    {
        ServiceWorld::SetUp();
        QStringList names;
        // Here 0 means success whatever the number of names, so the loop goes by the list and not
        // by the result.
        ASSERT_EQ(kw::callOut("kmod", "getAllPolicy", {}, names), 0);
        for (const QString &n : names)
            ASSERT_EQ(callInt("kmod", "delPolicyByName", {str(n)}), 0);
    }
};

TEST_F(KmodWorld, ProtectByFileAndByNameAsTheListSays)
{
    const QStringList list{"kmodctl_get_policy"};
    // The by-file methods first have the plug-in turn the path into a module name and then look
    // that name up in the list.
    const QStringList fileList{"kmodctl_get_module_name_from_ko_path", "kmodctl_get_policy"};
    // Takes the list by value and returns a copy, so the shared prefixes stay unchanged from row
    // to row.
    auto plus = [](QStringList l, const char *f) { return l << f; };
    // The file gone-mod.ko becomes "gone_mod", so adding that name afterwards answers 1, while
    // "Gone_mod" is a separate entry. Add and delete differ for a missing file: the add accepts
    // it, the delete answers -104 without a plug-in call. That is why gone_mod is still listed
    // after the table and has to be deleted by name.
    runRows("kmod", "kmodctl",
            {
                {"addPolicyByFile", {str("tmp/velmo-kmod/gone-mod.ko")}, -101, {}},
                // An absolute path that does not exist still reaches the plug-in.
                {"addPolicyByFile", {str(kMissingKo)}, 0, plus(fileList, "kmodctl_add_by_path")},
                {"addPolicyByFile", {str(kMissingKo)}, 1, fileList},
                {"addPolicyByName", {str("gone_mod")}, 1, list},
                {"addPolicyByName", {str("Gone_mod")}, 0, plus(list, "kmodctl_add_by_name")},
                {"checkNameInPolicy", {str("gone_mod")}, 1, list},
                {"checkNameInPolicy", {str("")}, 0, list},
                {"checkFileInPolicy", {str(kMissingKo)}, 1, fileList},
                {"checkFileInPolicy", {str(kPresentKo)}, 0, fileList},
                {"delPolicyByFile", {str(kMissingKo)}, -104, {}},
                {"delPolicyByFile", {str(kPresentKo)}, 2, fileList},
                {"delPolicyByName", {str("velmo_never")}, 2, list},
                {"delPolicyByName", {str("Gone_mod")}, 0, plus(list, "kmodctl_remove_by_name")},
                {"addPolicyByFile", {str(kPresentKo)}, 0, plus(fileList, "kmodctl_add_by_path")},
                {"delPolicyByFile", {str(kPresentKo)}, 0, plus(fileList, "kmodctl_remove_by_path")},
            });
    QStringList names{"stale"};
    EXPECT_EQ(kw::callOut("kmod", "getAllPolicy", {}, names), 0); // not the count
    EXPECT_EQ(names, QStringList{"gone_mod"});
    ASSERT_EQ(callInt("kmod", "delPolicyByName", {str("gone_mod")}), 0);
    EXPECT_EQ(kw::callOut("kmod", "getAllPolicy", {}, names), 0);
    EXPECT_TRUE(names.isEmpty());
}

// The module file as a path relative to the daemon's working directory.
QString relativeToDaemon(const QString &absolute)
{
    // The number in the file may be followed by a line end; atoi stops there, so the /proc path
    // stays well formed.
    const std::string pid = kw::readFile("/run/velmo-world/daemon.pid");
    char cwd[4096] = {0};
    // readlink writes no terminating zero, so the length it returns is what bounds the string
    // below.
    const ssize_t n = readlink(("/proc/" + std::to_string(std::atoi(pid.c_str())) + "/cwd").c_str(), cwd,
                               sizeof cwd - 1);
    // Without its leading slash the path is relative to the root directory; one "../" per
    // component of the working directory leads there. From "/var/lib" the result is
    // "../../tmp/velmo-kmod/present-mod.ko".
    QString rel = absolute.mid(1);
    // A length of 1 is the root directory itself, which needs no "../".
    if (n > 1) {
        for (const QString &part : QString::fromUtf8(cwd, static_cast<int>(n)).split('/', Qt::SkipEmptyParts)) {
            (void)part;
            rel.prepend("../");
        }
    }
    return rel;
}

TEST_F(KmodWorld, ARelativePathThatExistsIsPassedOn)
{
    ASSERT_EQ(callInt("kmod", "addPolicyByFile", {str(kPresentKo)}), 0);
    const QString rel = relativeToDaemon(kPresentKo);
    // Guards the test's premise: an absolute path would pass the service's check for another
    // reason.
    ASSERT_FALSE(rel.startsWith('/'));
    // The relative path leads to the same module name as the absolute one used for the add, so the
    // delete finds the entry.
    EXPECT_EQ(callInt("kmod", "delPolicyByFile", {str(rel)}), 0) << rel.toStdString();
    EXPECT_EQ(callInt("kmod", "checkNameInPolicy", {str("present_mod")}), 0);
}

TEST_F(KmodWorld, UnknownModuleNamesAndListsLetTheChangeGoOn)
{
    const kw::LogTail log;
    // The plug-in cannot name a file without ".ko": checks answer -4 and the
    // changes go on to the plug-in, which fails them.
    const QStringList name{"kmodctl_get_module_name_from_ko_path"};
    // No row reads the list: without a module name there is nothing to look up, so the add and the
    // delete go straight from the failed naming to their own plug-in call.
    runRows("kmod", "kmodctl",
            {
                {"checkFileInPolicy", {str(kNotKo)}, -4, name},
                {"addPolicyByFile", {str(kNotKo)}, -1, QStringList(name) << "kmodctl_add_by_path"},
                {"delPolicyByFile", {str(kNotKo)}, -2, QStringList(name) << "kmodctl_remove_by_path"},
            });
    EXPECT_TRUE(log.has("E 10 [kmod] checkFileInPolicy: get kmod name by kmod file failed, path: " +
                        kNotKo.toStdString()))
        << log.since();
    EXPECT_TRUE(log.has("E 10 [kmod] addPolicyByFile: add kmod failed, file=" + kNotKo.toStdString() +
                        ", ret=-1104"))
        << log.since();

    ASSERT_EQ(callInt("kmod", "addPolicyByName", {str("velmo_listed")}), 0);
    // Set after the add, so the name is present in the plug-in while the service cannot read the
    // list. The check then answers -4, where execban's check answers 0.
    scene_standin::setFault("velmo_scene_plugin_kmodctl_get_policy", "badtype");
    QStringList names;
    EXPECT_EQ(kw::callOut("kmod", "getAllPolicy", {}, names), -4);
    EXPECT_EQ(callInt("kmod", "checkNameInPolicy", {str("velmo_listed")}), -4);
    // -4 is not 1: the add asks the plug-in, whose "already present" fails it;
    // -4 is not 0: the delete removes.
    EXPECT_EQ(callInt("kmod", "addPolicyByName", {str("velmo_listed")}), -1);
    EXPECT_EQ(callInt("kmod", "delPolicyByName", {str("velmo_listed")}), 0);
    scene_standin::setFault("velmo_scene_plugin_kmodctl_get_policy", "novalue");
    EXPECT_EQ(callInt("kmod", "delPolicyByName", {str("velmo_listed")}), 2);
    scene_standin::clearFaults();
    // Succeeding with 0 and not 1 shows that the delete made under the unreadable list did remove
    // the name.
    ASSERT_EQ(callInt("kmod", "addPolicyByName", {str("velmo_listed")}), 0);
    scene_standin::setFault("velmo_scene_plugin_kmodctl_remove_by_name", "inner -5");
    EXPECT_EQ(callInt("kmod", "delPolicyByName", {str("velmo_listed")}), -2);
    EXPECT_TRUE(log.has("E 10 [kmod] delPolicyByName: del kmod failed, name=velmo_listed, ret=-1105")) << log.since();
}

TEST_F(KmodWorld, SelfProtectionExceptions)
{
    const kw::LogTail log;
    const QStringList add{"kmodctl_self_protect_exception_add"};
    const QStringList remove{"kmodctl_self_protect_exception_remove"};
    // Types 0, 2 and 4 are refused before any plug-in call. Type 1 needs an absolute path, type 3
    // takes any text. No list is read beforehand, so the answers 1 and 2 for a repeated add or
    // delete come from the plug-in call itself. The rows also remove both exceptions they add.
    runRows("kmod", "kmodctl",
            {
                {"addSelfProtectExceptPolicy", {2, str("/usr/lib/modules")}, -801, {}},
                {"addSelfProtectExceptPolicy", {0, str("/usr/bin/x")}, -801, {}},
                {"delSelfProtectExceptPolicy", {4, str("pkg")}, -801, {}},
                {"addSelfProtectExceptPolicy", {1, str("usr/bin/x")}, -101, {}},
                {"addSelfProtectExceptPolicy", {1, str("/usr/bin/velmo-exc")}, 0, add},
                {"addSelfProtectExceptPolicy", {1, str("/usr/bin/velmo-exc")}, 1, add},
                {"addSelfProtectExceptPolicy", {3, str("any text, even / this")}, 0, add},
                {"delSelfProtectExceptPolicy", {3, str("any text, even / this")}, 0, remove},
                {"delSelfProtectExceptPolicy", {3, str("any text, even / this")}, 2, remove},
                {"delSelfProtectExceptPolicy", {1, str("/usr/bin/velmo-exc")}, 0, remove},
            });
    // Refused arguments are logged as errors (E), but a repeated add or delete just as information
    // (I), unlike execban, which logs those as errors too.
    for (const std::string &line :
         {std::string("E 10 [kmod] addSelfProtectExceptPolicy: invalid except resource type, dir are not supported "
                      "for now"),
          std::string("E 10 [kmod] addSelfProtectExceptPolicy: invalid except resource type, type=0"),
          std::string("E 10 [kmod] delSelfProtectExceptPolicy: invalid except resource type, type=4"),
          std::string("E 10 [kmod] addSelfProtectExceptPolicy: file [usr/bin/x] is not absolute path"),
          std::string("I 10 [kmod] addSelfProtectExceptPolicy: except Resource [/usr/bin/velmo-exc] already add "
                      "self protect"),
          std::string("I 10 [kmod] delSelfProtectExceptPolicy: except Resource [any text, even / this] not add "
                      "self protect")})
        EXPECT_TRUE(log.has(line)) << line << "\n" << log.since();

    scene_standin::setFault("velmo_scene_plugin_kmodctl_self_protect_exception_add", "outer -5");
    // Both operations answer -1 when the plug-in fails, whereas a failed delPolicyByName answers
    // -2.
    EXPECT_EQ(callInt("kmod", "addSelfProtectExceptPolicy", {3, str("pkg")}), -1);
    scene_standin::setFault("velmo_scene_plugin_kmodctl_self_protect_exception_remove", "inner -5");
    EXPECT_EQ(callInt("kmod", "delSelfProtectExceptPolicy", {3, str("pkg")}), -1);
}

TEST_F(KmodWorld, UnprivilegedCallerMayReadButNotChange)
{
    ASSERT_EQ(callInt("kmod", "addPolicyByName", {str("velmo_listed")}), 0);
    scene_standin::startJournal();
    // Covers the changing methods, each with well-formed arguments, so that -500 can come from the
    // caller's identity and not from a bad path or type.
    for (const auto &c : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"addPolicyByFile", {"string:" + kMissingKo.toStdString()}},
             {"addPolicyByName", {"string:velmo_other"}},
             {"delPolicyByFile", {"string:" + kPresentKo.toStdString()}},
             {"delPolicyByName", {"string:velmo_listed"}},
             {"addSelfProtectExceptPolicy", {"int32:3", "string:pkg"}},
             {"delSelfProtectExceptPolicy", {"int32:3", "string:pkg"}}})
        EXPECT_EQ(kw::callAsNobody("kmod", c.first, c.second), -500) << c.first;
    EXPECT_TRUE(kw::sceneFunctions("kmodctl").isEmpty()) << kw::sceneFunctions("kmodctl").join(' ').toStdString();
    // Still listed, so the refused delete had no effect; reading stays open to this caller.
    EXPECT_EQ(kw::callAsNobody("kmod", "checkNameInPolicy", {"string:velmo_listed"}), 1);
    EXPECT_EQ(kw::callAsNobody("kmod", "getAllPolicy", {}), 0);
}

} // namespace

int main(int argc, char **argv)
{
    // Qt's D-Bus classes need the application object, so it is created before the tests run and
    // lives until they have ended.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
