// The exec service against the real daemon on the world's system bus, with
// the scene plug-in manager stand-in behind it.
//
// Fixtures (built once per run under /tmp, which is the world's own tmpfs):
// an ELF program, a library, a script, a text file, links to each, a
// dangling link, a directory tree with links, an empty directory, and an rpm
// package built here and installed into the world's rpm database.

#include "VelmoDbusTypes.h"
#include "WorldBus.h"
#include "exec_scene.h"
#include "BusIntrospect.h"
#include "DeepTree.h"
#include "StallDir.h"
#include "LargeWalk.h"
#include "WorldShell.h"
#include "FixturePackage.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDomDocument>
#include <QSet>
#include <QStringList>
#include <QVariant>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <iterator>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using velmo_test::installFixturePackage;
using velmo_test::asUser;
using velmo_test::run;
using velmo_test::writeFile;

const QString kFix = QStringLiteral("/tmp/velmo-exec");
const QString kProg = kFix + "/prog";
const QString kLib = kFix + "/libfix.so";
const QString kScript = kFix + "/script.sh";
const QString kText = kFix + "/note.txt";
const QString kLinkProg = kFix + "/link-prog";
const QString kLinkLib = kFix + "/link-lib";
const QString kLinkScript = kFix + "/link-script";
const QString kLinkText = kFix + "/link-text";
const QString kDangling = kFix + "/dangling";
const QString kSubdir = kFix + "/subdir";
const QString kMissing = kFix + "/missing";
const QString kEmpty = kFix + "/empty";
const QString kTree = kFix + "/tree";
const QString kTreeProg = kTree + "/a/prog2";
const QString kTreeLib = kTree + "/a/lib2.so";
const QString kTreeScript = kTree + "/b/script2.sh";
const QString kTreeText = kTree + "/b/c/text2.txt";
const QString kTreeLinkOut = kTree + "/b/c/link-out";   // -> kProg, outside the tree
const QString kTreeLinkIn = kTree + "/link-in";         // -> kTreeProg
const QString kTreeLinkText = kTree + "/link-text";     // -> kTreeText
const QString kTreeDangling = kTree + "/dangling";
const QString kPkg = QStringLiteral("velmo-exec-fixture");
const QString kPkgDir = QStringLiteral("/opt/velmo-exec-fixture");
const QString kPkgProg = kPkgDir + "/bin/fixture-prog";
const QString kPkgScript = kPkgDir + "/bin/fixture-script";
const QString kPkgLib = kPkgDir + "/lib/libfixture.so";

void copyFile(const char *from, const QString &to)
{
    ASSERT_EQ(run(std::string("cp ") + from + " " + to.toStdString()), 0) << to.toStdString();
}

void makeLink(const QString &target, const QString &link)
{
    ASSERT_EQ(symlink(target.toUtf8().constData(), link.toUtf8().constData()), 0) << link.toStdString();
}

// ---- the bus -------------------------------------------------------------

const WorldObject kExec("/exec", "com.tarun.velmo.exec");

// The int result of a method; INT_MIN (with a test failure) for a bus error.
int callInt(const char *method, const QVariantList &args = {})
{
    return kExec.callInt(method, args);
}

template <typename T>
int callOut(const char *method, const QVariantList &args, T &out)
{
    return kExec.callOut(method, args, out);
}

QVariant one(const QString &s) { return QVariant(s); }
QVariant many(const QStringList &l) { return QVariant::fromValue(l); }

VelmoExecWhiteListDbusVec allEntries()
{
    VelmoExecWhiteListDbusVec all;
    EXPECT_GE(callOut("getAllWhitelist", {}, all), 0);
    return all;
}

QSet<QString> listedPaths()
{
    QSet<QString> paths;
    for (const VelmoExecWhiteListDbus &e : allEntries())
        paths.insert(e.fpath);
    return paths;
}

VelmoExecWhiteListDbus entryFor(const VelmoExecWhiteListDbusVec &list, const QString &path)
{
    for (const VelmoExecWhiteListDbus &e : list) {
        if (e.fpath == path)
            return e;
    }
    return VelmoExecWhiteListDbus();
}

std::string describe(const VelmoExecWhiteListDbus &e)
{
    return "{" + e.fpath.toStdString() + ", " + e.hash.toStdString() + ", " + e.reserved.toStdString() + ", " +
           std::to_string(e.ftype) + ", " + std::to_string(e.dtype) + ", " + std::to_string(e.status) + "}";
}

// ---- fixtures ------------------------------------------------------------

class ExecWorld : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        registerVelmoDbusTypes();
        ASSERT_EQ(run("rm -rf /tmp/velmo-exec && mkdir -p /tmp/velmo-exec/subdir /tmp/velmo-exec/empty "
                      "/tmp/velmo-exec/tree/a /tmp/velmo-exec/tree/b/c"), 0);
        copyFile(EXEC_FIXTURE_PROG, kProg);
        copyFile(EXEC_FIXTURE_LIB, kLib);
        writeFile(kScript.toStdString(), "#!/bin/sh\nexit 0\n", 0755);
        writeFile(kText.toStdString(), "plain text\n", 0644);
        makeLink(kProg, kLinkProg);
        makeLink(kLib, kLinkLib);
        makeLink(kScript, kLinkScript);
        makeLink(kText, kLinkText);
        makeLink(kMissing, kDangling);
        copyFile(EXEC_FIXTURE_PROG, kTreeProg);
        copyFile(EXEC_FIXTURE_LIB, kTreeLib);
        writeFile(kTreeScript.toStdString(), "#!/bin/bash\necho hi\n", 0755);
        writeFile(kTreeText.toStdString(), "more text\n", 0644);
        makeLink(kProg, kTreeLinkOut);
        makeLink(kTreeProg, kTreeLinkIn);
        makeLink(kTreeText, kTreeLinkText);
        makeLink(kTree + "/nothing", kTreeDangling);
        installPackage();
    }

    // Builds the fixture package and installs it into the world's rpm
    // database (the world's root is an overlay that vanishes with it).
    static void installPackage()
    {
        if (run("rpm -q " + kPkg.toStdString() + " >/dev/null 2>&1") == 0)
            return;
        const std::string top = "/tmp/velmo-exec-rpm";
        const std::string src = top + "/src";
        ASSERT_EQ(run("rm -rf " + top + " && mkdir -p " + src), 0);
        ASSERT_EQ(run(std::string("cp ") + EXEC_FIXTURE_PROG + " " + src + "/prog && cp " + EXEC_FIXTURE_LIB + " " +
                      src + "/libfixture.so && printf '#!/bin/sh\\nexit 0\\n' > " + src +
                      "/script.sh && echo text > " + src + "/readme.txt"),
                  0);
        ASSERT_EQ(installFixturePackage(kPkg.toStdString(), EXEC_FIXTURE_SPEC, top,
                                        "--define 'fixture_src " + src + "'"),
                  "");
    }

    void SetUp() override
    {
        scene::clearFaults();
        scene::setScriptSwitch(scene::SwitchOn);
        clearWhitelist();
        scene::clearJournal();
    }

    // Empties the whitelist through the service itself.
    static void clearWhitelist()
    {
        QStringList paths;
        for (const VelmoExecWhiteListDbus &e : allEntries())
            paths << e.fpath;
        if (!paths.isEmpty())
            EXPECT_GE(callInt("delPolicyByMultiFile", {many(paths)}), 0);
        ASSERT_TRUE(allEntries().isEmpty());
    }
};

// ---- the interface ------------------------------------------------------------

TEST_F(ExecWorld, InterfaceHasTheTwentySevenMethodsWithTheirSignatures)
{
    // method -> in-signature / out-signature, in the order of the interface.
    const QList<QStringList> expected = {
        {"addPolicyByMultiFile", "as", "i"},      {"addPolicyByFile", "s", "i"},
        {"addPolicyByMultiDir", "as", "i"},       {"addPolicyByDir", "s", "i"},
        {"addPolicyByMultiPkg", "as", "i"},       {"addPolicyByPkg", "s", "i"},
        {"delPolicyByMultiFile", "as", "i"},      {"delPolicyByFile", "s", "i"},
        {"delPolicyByMultiDir", "as", "i"},       {"delPolicyByDir", "s", "i"},
        {"delPolicyByMultiPkg", "as", "i"},       {"delPolicyByPkg", "s", "i"},
        {"updatePolicyByMultiFile", "as", "i"},   {"updatePolicyByFile", "s", "i"},
        {"getWhitelistByFile", "s", "i(sssiii)"}, {"getWhitelistByKey", "s", "ia(sssiii)"},
        {"getWhitelistByDir", "s", "ia(sssiii)"}, {"getWhitelistByPkg", "s", "ia(sssiii)"},
        {"getAllWhitelist", "", "ia(sssiii)"},    {"checkFileInPolicy", "s", "i"},
        {"getWhitelistByStatus", "i", "ia(sssiii)"}, {"getWhitelistByFileType", "i", "ia(sssiii)"},
        {"getFileXattr", "s", "is"},              {"setFileXattr", "s", "i"},
        {"removeFileXattr", "s", "i"},            {"setDirXattr", "s", "i"},
        {"removeDirXattr", "s", "i"},
    };
    const QList<QStringList> found = introspectMethods(QStringLiteral("/exec"), QStringLiteral("com.tarun.velmo.exec"));
    EXPECT_EQ(found, expected);
}

// ---- one file ------------------------------------------------------------

TEST_F(ExecWorld, AddLookUpUpdateAndDeleteOneProgram)
{
    EXPECT_EQ(callInt("addPolicyByFile", {one(kProg)}), 1);
    EXPECT_EQ(scene::bulkCalls("wlist_multi_add"), QList<QStringList>{{kProg}});

    VelmoExecWhiteListDbus entry;
    EXPECT_EQ(callOut("getWhitelistByFile", {one(kProg)}, entry), 1);
    EXPECT_EQ(entry.fpath, kProg);
    EXPECT_FALSE(entry.hash.isEmpty());
    EXPECT_TRUE(entry.reserved.isEmpty());
    EXPECT_EQ(entry.ftype, 0);
    const int status = entry.status;
    EXPECT_EQ(callInt("checkFileInPolicy", {one(kProg)}), status + 1);

    EXPECT_EQ(callInt("updatePolicyByFile", {one(kProg)}), 1);
    EXPECT_EQ(callInt("delPolicyByFile", {one(kProg)}), 1);
    EXPECT_EQ(callInt("checkFileInPolicy", {one(kProg)}), 0);

    // Not listed: a made-up record with status 4, types 0.
    EXPECT_EQ(callOut("getWhitelistByFile", {one(kProg)}, entry), 0);
    EXPECT_EQ(describe(entry), describe({kProg, "", "", 0, 0, 4}));
}

TEST_F(ExecWorld, DeleteOrUpdateOfAnUnlistedFileMakesOnlyTheLookup)
{
    EXPECT_EQ(callInt("delPolicyByFile", {one(kLib)}), 2);
    EXPECT_EQ(callInt("updatePolicyByFile", {one(kLib)}), 2);
    EXPECT_EQ(scene::calls(), (QStringList{"velmo_scene_plugin_exectl_wlist_load_by_path",
                                           "velmo_scene_plugin_exectl_wlist_load_by_path"}));
}

TEST_F(ExecWorld, PathErrorsOfFileMethods)
{
    const char *methods[] = {"addPolicyByFile", "delPolicyByFile", "updatePolicyByFile"};
    const struct { QString path; int code; } cases[] = {
        {QStringLiteral("relative/prog"), -101}, {QString(), -101}, {kMissing, -104}, {kSubdir, -102},
    };
    for (const char *method : methods) {
        for (const auto &c : cases)
            EXPECT_EQ(callInt(method, {one(c.path)}), c.code) << method << " " << c.path.toStdString();
    }
    for (const auto &c : cases) {
        VelmoExecWhiteListDbus entry{"x", "x", "x", 9, 9, 9};
        EXPECT_EQ(callOut("getWhitelistByFile", {one(c.path)}, entry), c.code);
        EXPECT_EQ(describe(entry), describe({})) << c.path.toStdString();
        QString label = "x";
        EXPECT_EQ(callOut("getFileXattr", {one(c.path)}, label), c.code);
        EXPECT_TRUE(label.isEmpty());
    }
    // No path error ever reached the plug-in.
    EXPECT_TRUE(scene::calls().isEmpty()) << scene::calls().join(' ').toStdString();
}

TEST_F(ExecWorld, FileTypeGateAndLinksOfSingleFiles)
{
    // The changing methods send a link itself; its target decides the type.
    // Scripts are always controlled here.
    const struct { QString path; int code; } adds[] = {
        {kText, 3}, {kLinkText, 3}, {kDangling, 3}, {kScript, 1}, {kLinkProg, 1}, {kLinkLib, 1}, {kLinkScript, 1},
    };
    scene::setScriptSwitch(scene::SwitchOff);
    for (const auto &c : adds)
        EXPECT_EQ(callInt("addPolicyByFile", {one(c.path)}), c.code) << c.path.toStdString();
    EXPECT_EQ(listedPaths(), (QSet<QString>{kScript, kLinkProg, kLinkLib, kLinkScript}));
    EXPECT_EQ(callInt("updatePolicyByFile", {one(kText)}), 3);
    EXPECT_EQ(callInt("delPolicyByFile", {one(kDangling)}), 3);
    EXPECT_EQ(callInt("delPolicyByFile", {one(kLinkProg)}), 1);
}

TEST_F(ExecWorld, LookupFollowsLinksAndTheScriptSwitch)
{
    ASSERT_EQ(callInt("addPolicyByMultiFile", {many({kProg, kScript})}), 2);
    VelmoExecWhiteListDbus entry;
    // A link is looked up by its target, and named by the asked path.
    EXPECT_EQ(callOut("getWhitelistByFile", {one(kLinkProg)}, entry), 1);
    EXPECT_EQ(entry.fpath, kLinkProg);
    EXPECT_EQ(entry.ftype, 0);
    EXPECT_FALSE(entry.hash.isEmpty());
    // A link is not resolved by checkFileInPolicy.
    EXPECT_EQ(callInt("checkFileInPolicy", {one(kLinkProg)}), 0);
    EXPECT_EQ(callInt("checkFileInPolicy", {one(QStringLiteral("relative/x"))}), 0);

    for (const QString &p : {kText, kLinkText, kDangling}) {
        EXPECT_EQ(callOut("getWhitelistByFile", {one(p)}, entry), 3) << p.toStdString();
        EXPECT_EQ(describe(entry), describe({}));
    }

    const struct { scene::Switch state; int code; } switches[] = {
        {scene::SwitchOn, 1}, {scene::SwitchOff, 3}, {scene::SwitchFailing, 1},
    };
    for (const auto &s : switches) {
        if (!scene::setScriptSwitch(s.state))
            continue;
        EXPECT_EQ(callOut("getWhitelistByFile", {one(kScript)}, entry), s.code) << "switch " << s.state;
        EXPECT_EQ(callOut("getWhitelistByFile", {one(kLinkScript)}, entry), s.code) << "switch " << s.state;
    }
}

// ---- lists of files --------------------------------------------------------

TEST_F(ExecWorld, MultiFileRequests)
{
    EXPECT_EQ(callInt("addPolicyByMultiFile", {many({})}), -801);
    EXPECT_EQ(callInt("delPolicyByMultiFile", {many({})}), -801);
    EXPECT_EQ(callInt("updatePolicyByMultiFile", {many({})}), -801);
    // Two bad items: nothing valid, 0, no plug-in call.
    EXPECT_EQ(callInt("addPolicyByMultiFile", {many({"rel/a", "rel/b"})}), 0);
    EXPECT_TRUE(scene::calls().isEmpty());
    // Bad items are left out, the rest goes in one call, in input order.
    EXPECT_EQ(callInt("addPolicyByMultiFile", {many({"rel/a", kProg, kText, kLinkLib, kMissing})}), 2);
    EXPECT_EQ(scene::bulkCalls("wlist_multi_add"), (QList<QStringList>{{kProg, kLinkLib}}));
    // Delete and update send only the listed files.
    EXPECT_EQ(callInt("updatePolicyByMultiFile", {many({kProg, kLib, kLinkLib})}), 2);
    EXPECT_EQ(scene::bulkCalls("wlist_multi_update"), (QList<QStringList>{{kProg, kLinkLib}}));
    EXPECT_EQ(callInt("delPolicyByMultiFile", {many({kLib, kProg})}), 1);
    EXPECT_EQ(scene::bulkCalls("wlist_multi_delete"), (QList<QStringList>{{kProg}}));
}

// ---- directories -----------------------------------------------------------

TEST_F(ExecWorld, DirectoryChecks)
{
    const char *methods[] = {"addPolicyByDir", "delPolicyByDir"};
    const struct { QString path; int code; } cases[] = {
        {QStringLiteral("tree"), -101}, {kMissing, -104}, {kProg, -103}, {kEmpty, 0},
    };
    for (const char *method : methods) {
        for (const auto &c : cases)
            EXPECT_EQ(callInt(method, {one(c.path)}), c.code) << method << " " << c.path.toStdString();
    }
    VelmoExecWhiteListDbusVec list;
    for (const auto &c : cases)
        EXPECT_EQ(callOut("getWhitelistByDir", {one(c.path)}, list), c.code) << c.path.toStdString();
    EXPECT_EQ(callInt("addPolicyByMultiDir", {many({})}), -801);
    EXPECT_EQ(callInt("delPolicyByMultiDir", {many({})}), -801);
    EXPECT_TRUE(scene::bulkCalls("wlist_multi_add").isEmpty());
}

TEST_F(ExecWorld, DirectoryTreesGoInOneCallWithLinksResolved)
{
    scene::setScriptSwitch(scene::SwitchOff);
    // A missing directory beside a good one: the good one's files, one call.
    EXPECT_EQ(callInt("addPolicyByMultiDir", {many({kMissing, kTree})}), 4);
    const QList<QStringList> adds = scene::bulkCalls("wlist_multi_add");
    ASSERT_EQ(adds.size(), 1);
    // Links are replaced by their targets (the in-tree link gives its
    // target a second time); the text file, the link to it and the dangling
    // link are left out; scripts go in whatever the switch says.
    EXPECT_EQ(QSet<QString>(adds[0].begin(), adds[0].end()),
              (QSet<QString>{kTreeProg, kTreeLib, kTreeScript, kProg}));
    EXPECT_EQ(adds[0].size(), 5);
    EXPECT_EQ(adds[0].count(kTreeProg), 2);
    EXPECT_EQ(listedPaths(), (QSet<QString>{kTreeProg, kTreeLib, kTreeScript, kProg}));

    // Delete looks up every candidate and sends the listed ones.
    ASSERT_EQ(callInt("delPolicyByFile", {one(kTreeLib)}), 1);
    scene::clearJournal();
    EXPECT_EQ(callInt("delPolicyByDir", {one(kTree)}), 3);
    const QList<QStringList> dels = scene::bulkCalls("wlist_multi_delete");
    ASSERT_EQ(dels.size(), 1);
    EXPECT_FALSE(dels[0].contains(kTreeLib));
    EXPECT_EQ(scene::calls().count("velmo_scene_plugin_exectl_wlist_load_by_path"), 5);
    EXPECT_TRUE(allEntries().isEmpty());

    // The list forms: a missing directory beside the tree only logs.
    EXPECT_EQ(callInt("addPolicyByDir", {one(kTree)}), 4);
    EXPECT_EQ(callInt("delPolicyByMultiDir", {many({kMissing, kTree})}), 4);
    EXPECT_TRUE(allEntries().isEmpty());
}

TEST_F(ExecWorld, ViewByDirectoryMakesUpEntriesForUnlistedFiles)
{
    ASSERT_EQ(callInt("addPolicyByMultiFile", {many({kProg, kTreeLib})}), 2);
    const QString hashProg = entryFor(allEntries(), kProg).hash;
    const QString hashLib = entryFor(allEntries(), kTreeLib).hash;

    const struct { scene::Switch state; bool scripts; } switches[] = {
        {scene::SwitchOn, true}, {scene::SwitchOff, false}, {scene::SwitchFailing, true},
    };
    for (const auto &s : switches) {
        if (!scene::setScriptSwitch(s.state))
            continue;
        VelmoExecWhiteListDbusVec list;
        const int n = callOut("getWhitelistByDir", {one(kTree)}, list);
        EXPECT_EQ(n, list.size()) << "switch " << s.state;
        EXPECT_EQ(list.size(), s.scripts ? 5 : 4) << "switch " << s.state;
        // A link to a listed program: the program's entry under the link's path.
        const VelmoExecWhiteListDbus out = entryFor(list, kTreeLinkOut);
        EXPECT_EQ(out.hash, hashProg);
        EXPECT_EQ(out.ftype, 0);
        EXPECT_NE(out.status, 4);
        EXPECT_EQ(entryFor(list, kTreeLib).hash, hashLib);
        // Unlisted: made up, with the file's own type (5 for a link).
        EXPECT_EQ(describe(entryFor(list, kTreeProg)), describe({kTreeProg, "", "", 0, -1, 4}));
        EXPECT_EQ(describe(entryFor(list, kTreeLinkIn)), describe({kTreeLinkIn, "", "", 5, -1, 4}));
        if (s.scripts)
            EXPECT_EQ(describe(entryFor(list, kTreeScript)), describe({kTreeScript, "", "", 2, -1, 4}));
        EXPECT_TRUE(entryFor(list, kTreeText).fpath.isEmpty());
        EXPECT_TRUE(entryFor(list, kTreeDangling).fpath.isEmpty());
    }
}

// ---- packages --------------------------------------------------------------

TEST_F(ExecWorld, PackagesByTheirControlledFiles)
{
    EXPECT_EQ(callInt("addPolicyByPkg", {one("velmo-no-such-package")}), -200);
    EXPECT_EQ(callInt("delPolicyByPkg", {one("velmo-no-such-package")}), -200);
    EXPECT_EQ(callInt("addPolicyByMultiPkg", {many({})}), -801);
    VelmoExecWhiteListDbusVec list;
    EXPECT_EQ(callOut("getWhitelistByPkg", {one("velmo-no-such-package")}, list), -200);
    EXPECT_TRUE(scene::calls().isEmpty());

    // The package's program, library and script; its link and text file are
    // left out. A missing package beside it only logs.
    EXPECT_EQ(callInt("addPolicyByMultiPkg", {many({"velmo-no-such-package", kPkg})}), 3);
    EXPECT_EQ(scene::bulkCalls("wlist_multi_add"), (QList<QStringList>{{kPkgProg, kPkgScript, kPkgLib}}));

    ASSERT_EQ(callInt("delPolicyByFile", {one(kPkgLib)}), 1);
    if (scene::setScriptSwitch(scene::SwitchOff)) {
        EXPECT_EQ(callOut("getWhitelistByPkg", {one(kPkg)}, list), 0);
        ASSERT_EQ(list.size(), 2);
        EXPECT_EQ(list[0].fpath, kPkgProg);
        EXPECT_NE(list[0].status, 4);
        EXPECT_EQ(describe(list[1]), describe({kPkgLib, "", "", 1, -1, 4}));
    }
    // Failing counts as on: the script is reported.
    scene::setScriptSwitch(scene::SwitchFailing);
    EXPECT_EQ(callOut("getWhitelistByPkg", {one(kPkg)}, list), 0);
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[1].fpath, kPkgScript);
    EXPECT_NE(list[1].status, 4);
    EXPECT_EQ(describe(list[2]), describe({kPkgLib, "", "", 1, -1, 4}));

    // A package delete sends every controlled file, listed or not, with no lookups.
    scene::clearJournal();
    EXPECT_EQ(callInt("delPolicyByPkg", {one(kPkg)}), 2);
    EXPECT_EQ(scene::bulkCalls("wlist_multi_delete"), (QList<QStringList>{{kPkgProg, kPkgScript, kPkgLib}}));
    EXPECT_EQ(scene::calls().count("velmo_scene_plugin_exectl_wlist_load_by_path"), 0);

    // The single-package add and the list delete.
    EXPECT_EQ(callInt("addPolicyByPkg", {one(kPkg)}), 3);
    EXPECT_EQ(callInt("delPolicyByMultiPkg", {many({kPkg, "velmo-no-such-package"})}), 3);
    EXPECT_TRUE(allEntries().isEmpty());
}

// ---- whole-list views --------------------------------------------------------

TEST_F(ExecWorld, WholeListViews)
{
    VelmoExecWhiteListDbusVec list;
    EXPECT_EQ(callOut("getAllWhitelist", {}, list), 0);
    EXPECT_TRUE(list.isEmpty());
    EXPECT_EQ(callOut("getWhitelistByStatus", {QVariant(0)}, list), 0);

    ASSERT_EQ(callInt("addPolicyByMultiFile", {many({kProg, kLib, kScript, kLinkProg})}), 4);
    EXPECT_EQ(callOut("getAllWhitelist", {}, list), 4);
    for (const VelmoExecWhiteListDbus &e : list)
        EXPECT_TRUE(e.reserved.isEmpty());
    const int status = list[0].status;
    EXPECT_EQ(callOut("getWhitelistByStatus", {QVariant(status)}, list), 4);
    EXPECT_EQ(callOut("getWhitelistByStatus", {QVariant(7)}, list), 0);
    EXPECT_TRUE(list.isEmpty());
    EXPECT_EQ(callOut("getWhitelistByFileType", {QVariant(1)}, list), 1);
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].fpath, kLib);
    EXPECT_EQ(callOut("getWhitelistByFileType", {QVariant(2)}, list), 1);
    // The key is handed to the plug-in unchanged: here a path, and the
    // fixture directory, under which the stand-in finds all four.
    EXPECT_EQ(callOut("getWhitelistByKey", {one(kLib)}, list), 1);
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].fpath, kLib);
    EXPECT_EQ(callOut("getWhitelistByKey", {one(kFix)}, list), 4);
    EXPECT_EQ(list.size(), 4);
    EXPECT_EQ(callOut("getWhitelistByKey", {one(kMissing)}, list), 0);
    EXPECT_TRUE(list.isEmpty());
}

// ---- labels ------------------------------------------------------------------

TEST_F(ExecWorld, Labels)
{
    // The label writers check only that the path is absolute.
    EXPECT_EQ(callInt("setFileXattr", {one(kMissing)}), 0);
    EXPECT_EQ(callInt("setFileXattr", {one("rel")}), -101);
    EXPECT_EQ(callInt("removeFileXattr", {one("rel")}), -101);
    EXPECT_EQ(callInt("setDirXattr", {one("rel")}), -101);
    EXPECT_EQ(callInt("removeDirXattr", {one("rel")}), -101);
    EXPECT_EQ(callInt("setFileXattr", {one(kProg)}), 0);
    QString label;
    EXPECT_EQ(callOut("getFileXattr", {one(kProg)}, label), 0);
    EXPECT_FALSE(label.isEmpty());
    EXPECT_EQ(callInt("removeFileXattr", {one(kProg)}), 0);
    EXPECT_EQ(callInt("setDirXattr", {one(kTree)}), 0);
    EXPECT_EQ(callInt("removeDirXattr", {one(kTree)}), 0);
}

// ---- callers -------------------------------------------------------------------

// The int result of an exec method with one string argument, called by
// uid 65534 through dbus-send.
int callAsNobody(const std::string &method, const QString &arg)
{
    return kExec.callAsNobody(method, "string:" + arg.toStdString());
}

TEST_F(ExecWorld, UnprivilegedCallerMayReadButNotChange)
{
    ASSERT_EQ(callInt("setFileXattr", {one(kProg)}), 0);
    scene::clearJournal();
    for (const char *method : {"setDirXattr", "removeFileXattr", "addPolicyByFile", "delPolicyByDir"})
        EXPECT_EQ(callAsNobody(method, method == std::string("delPolicyByDir") ? kTree : kProg), -500) << method;
    EXPECT_TRUE(scene::calls().isEmpty()) << scene::calls().join(' ').toStdString();
    EXPECT_EQ(callAsNobody("getFileXattr", kProg), 0);
    EXPECT_EQ(callAsNobody("checkFileInPolicy", kProg), 0);
    EXPECT_EQ(scene::calls(), (QStringList{"velmo_scene_plugin_exectl_xattr_get",
                                           "velmo_scene_plugin_exectl_wlist_load_by_path"}));
}

// The reply of getWhitelistByDir to uid 65534: its code, and the text of the
// whole reply (the paths appear in it).
int viewAsNobody(const QString &dir, std::string &reply)
{
    return kExec.callAsNobody("getWhitelistByDir", "string:" + dir.toStdString(), &reply);
}

// uid 65534's view of `dir` through dbus-send as a shell command, waiting
// up to two minutes for the reply.
std::string nobodySendView(const std::string &dir)
{
    return asUser(65534) + "dbus-send --system --print-reply --reply-timeout=120000 --dest=com.tarun.velmo /exec "
                           "com.tarun.velmo.exec.getWhitelistByDir string:" + dir;
}

bool viewNames(const VelmoExecWhiteListDbusVec &list, const QString &path)
{
    return std::any_of(list.begin(), list.end(), [&](const VelmoExecWhiteListDbus &e) { return e.fpath == path; });
}

// A view by directory lists only what its caller could list: a root-only
// directory and an unreadable subdirectory are skipped for uid 65534 and
// seen by root; pseudo filesystems are not walked for anyone.
TEST_F(ExecWorld, ViewByDirectoryListsOnlyWhatTheCallerCanList)
{
    const QString priv = kFix + "/private";
    const QString mixed = kFix + "/mixed";
    ASSERT_EQ(run("mkdir -p " + priv.toStdString() + " " + mixed.toStdString() + "/open " + mixed.toStdString() +
                  "/closed && chmod 0755 " + kFix.toStdString() + " " + mixed.toStdString() + " " +
                  mixed.toStdString() + "/open && chmod 0700 " + priv.toStdString() + " " + mixed.toStdString() +
                  "/closed"),
              0);
    copyFile(EXEC_FIXTURE_PROG, priv + "/secret-prog");
    copyFile(EXEC_FIXTURE_PROG, mixed + "/open/prog3");
    copyFile(EXEC_FIXTURE_PROG, mixed + "/closed/prog4");

    std::string reply;
    EXPECT_EQ(viewAsNobody(priv, reply), 0) << reply;
    EXPECT_EQ(reply.find("secret-prog"), std::string::npos) << reply;
    EXPECT_EQ(viewAsNobody(mixed, reply), 1) << reply;
    EXPECT_NE(reply.find("open/prog3"), std::string::npos) << reply;
    EXPECT_EQ(reply.find("prog4"), std::string::npos) << reply;
    EXPECT_EQ(viewAsNobody(QStringLiteral("/proc/1/map_files"), reply), 0) << reply;
    EXPECT_EQ(viewAsNobody(QStringLiteral("/root"), reply), 0) << reply;

    // Root sees what it saw before.
    VelmoExecWhiteListDbusVec list;
    EXPECT_EQ(callOut("getWhitelistByDir", {one(priv)}, list), 1);
    EXPECT_TRUE(viewNames(list, priv + "/secret-prog"));
    EXPECT_EQ(callOut("getWhitelistByDir", {one(mixed)}, list), 2);
    EXPECT_TRUE(viewNames(list, mixed + "/closed/prog4"));
    EXPECT_EQ(callOut("getWhitelistByDir", {one(QStringLiteral("/proc/1/map_files"))}, list), 0);
    run("rm -rf " + priv.toStdString() + " " + mixed.toStdString());
}

// Walks and file-type detection read neither a FIFO nor a pseudo
// filesystem: a procfs mount inside the tree is not entered, a walk started
// on one lists nothing, and a procfs file that reads like a script is not
// taken for one.
TEST_F(ExecWorld, WalksReadNoFifoAndNoPseudoFilesystem)
{
    const QString dir = kFix + "/special";
    const QString mnt = dir + "/procmnt";
    ASSERT_EQ(run("mkdir -p " + mnt.toStdString() + " && mkfifo " + dir.toStdString() + "/fifo && ln -s fifo " +
                  dir.toStdString() + "/fifo-link && mount --bind /proc " + mnt.toStdString()),
              0);
    copyFile(EXEC_FIXTURE_PROG, dir + "/prog5");

    VelmoExecWhiteListDbusVec list;
    EXPECT_EQ(callOut("getWhitelistByDir", {one(dir)}, list), 1);
    EXPECT_TRUE(viewNames(list, dir + "/prog5"));
    EXPECT_EQ(callOut("getWhitelistByDir", {one(mnt)}, list), 0);
    scene::clearJournal();
    EXPECT_EQ(callInt("addPolicyByDir", {one(dir)}), 1);
    EXPECT_EQ(scene::bulkCalls(QStringLiteral("wlist_multi_add")), (QList<QStringList>{{dir + "/prog5"}}));
    EXPECT_EQ(callInt("addPolicyByDir", {one(mnt)}), 0);
    EXPECT_EQ(callInt("delPolicyByFile", {one(dir + "/prog5")}), 1);

    // A process whose command line begins with "#!": its cmdline file would
    // read as a script.
    FILE *p = popen("bash -c \"exec -a '#!/fake' sleep 30\" >/dev/null 2>&1 & echo $!", "r");
    ASSERT_NE(p, nullptr);
    char buf[32] = {0};
    ASSERT_NE(fgets(buf, sizeof buf, p), nullptr);
    pclose(p);
    const int pid = atoi(buf);
    const QString cmdline = QStringLiteral("/proc/%1/cmdline").arg(pid);
    for (int i = 0; i < 100; ++i) {
        std::ifstream in(cmdline.toStdString());
        std::string head(2, '\0');
        if (in.read(&head[0], 2) && head == "#!")
            break;
        usleep(20 * 1000);
    }
    VelmoExecWhiteListDbus entry;
    EXPECT_EQ(callOut("getWhitelistByFile", {one(cmdline)}, entry), 3);
    EXPECT_EQ(callInt("addPolicyByFile", {one(cmdline)}), 3);
    kill(pid, SIGKILL);
    run("umount " + mnt.toStdString() + "; rm -rf " + dir.toStdString());
}

// A walk holds no other call. An ordinary user's view of a tree waits inside
// a directory that does not answer yet: meanwhile a status read from another
// client is answered, and so is a second view (root's, in a lane of its
// own). Once the directory answers, both views are the ones that unhindered
// walks give.
TEST_F(ExecWorld, AWalkInProgressHoldsNoOtherCall)
{
    const QString tree = kFix + "/stalled";
    ASSERT_EQ(run("rm -rf " + tree.toStdString() + " && mkdir -p " + tree.toStdString() + "/a && chmod 0755 " +
                  kFix.toStdString() + " " + tree.toStdString() + " " + tree.toStdString() + "/a"),
              0);
    copyFile(EXEC_FIXTURE_PROG, tree + "/a/prog6");
    makeLink(tree + "/a/prog6", tree + "/link6");
    ASSERT_EQ(callInt("addPolicyByFile", {one(tree + "/a/prog6")}), 1);
    VelmoExecWhiteListDbusVec rootView;
    ASSERT_EQ(callOut("getWhitelistByDir", {one(kTree)}, rootView), 5);
    const std::string view = nobodySendView(tree.toStdString());
    {
        StallDir stall((tree + "/stall").toStdString());
        if (!stall.available())
            GTEST_SKIP() << stall.why();
        Background walk(view);
        ASSERT_TRUE(stall.waitHeld(20)) << walk.output();

        QDBusMessage second = QDBusMessage::createMethodCall(
            QStringLiteral("com.tarun.velmo"), QStringLiteral("/exec"), QStringLiteral("com.tarun.velmo.exec"),
            QStringLiteral("getWhitelistByDir"));
        second << kTree;
        const QDBusPendingCall queued = QDBusConnection::systemBus().asyncCall(second, 120000);
        const QDBusMessage status = QDBusConnection::systemBus().call(
            QDBusMessage::createMethodCall(QStringLiteral("com.tarun.velmo"), QStringLiteral("/status"),
                                           QStringLiteral("com.tarun.velmo.status"), QStringLiteral("getVelmoStatus")),
            QDBus::Block, 5000);
        EXPECT_EQ(status.type(), QDBusMessage::ReplyMessage) << status.errorMessage().toStdString();
        QDBusPendingCall(queued).waitForFinished();
        EXPECT_FALSE(walk.done()) << walk.output();

        // The replies without their first line (time, serial, destination).
        const auto body = [](const std::string &out) { return out.substr(std::min(out.find('\n'), out.size())); };
        stall.release();
        ASSERT_TRUE(walk.wait(30));
        const std::string stalled = body(walk.output());
        Background again(view);
        ASSERT_TRUE(again.wait(30));
        EXPECT_EQ(stalled, body(again.output()));
        EXPECT_NE(stalled.find("int32 2\n"), std::string::npos) << stalled;
        EXPECT_NE(stalled.find("\"" + tree.toStdString() + "/a/prog6\""), std::string::npos) << stalled;
        EXPECT_NE(stalled.find("\"" + tree.toStdString() + "/link6\""), std::string::npos) << stalled;

        QDBusPendingCall waited = queued;
        waited.waitForFinished();
        const QDBusMessage reply = waited.reply();
        ASSERT_EQ(reply.arguments().size(), 2) << reply.errorMessage().toStdString();
        EXPECT_EQ(reply.arguments().at(0).toInt(), 5);
        const VelmoExecWhiteListDbusVec queuedView =
            qdbus_cast<VelmoExecWhiteListDbusVec>(reply.arguments().at(1).value<QDBusArgument>());
        ASSERT_EQ(queuedView.size(), rootView.size());
        for (int i = 0; i < rootView.size(); ++i)
            EXPECT_EQ(describe(queuedView.at(i)), describe(rootView.at(i)));
    }
    EXPECT_EQ(callInt("delPolicyByFile", {one(tree + "/a/prog6")}), 1);
    run("rm -rf " + tree.toStdString());
}

// The unique bus name of the connection that process `pid` holds; empty when
// there is none.
QString busNameOfProcess(pid_t pid)
{
    QDBusConnectionInterface *bus = QDBusConnection::systemBus().interface();
    for (const QString &name : bus->registeredServiceNames().value()) {
        if (name.startsWith(QLatin1Char(':')) && bus->servicePid(name).value() == static_cast<uint>(pid))
            return name;
    }
    return QString();
}

// A caller that leaves while its walk is held costs nothing more: no answer
// is made for it (the whitelist is not read for it), and the walk queued
// behind it is answered as usual.
TEST_F(ExecWorld, ACallerThatLeavesMidWalkGetsNoAnswerMade)
{
    const QString tree = kFix + "/left";
    ASSERT_EQ(run("rm -rf " + tree.toStdString() + " && mkdir -p " + tree.toStdString() + " && chmod 0755 " +
                  kFix.toStdString() + " " + tree.toStdString()),
              0);
    copyFile(EXEC_FIXTURE_PROG, tree + "/prog7");
    {
        StallDir stall((tree + "/stall").toStdString());
        if (!stall.available())
            GTEST_SKIP() << stall.why();
        Background walk("exec " + nobodySendView(tree.toStdString()));
        ASSERT_TRUE(stall.waitHeld(20)) << walk.output();
        const QString caller = busNameOfProcess(walk.pid());
        ASSERT_FALSE(caller.isEmpty());
        walk.kill();
        // Once the bus has dropped the caller's name it has told the daemon,
        // ahead of anything sent to it later: a call answered after that has
        // the daemon's main thread past the news.
        QDBusConnectionInterface *bus = QDBusConnection::systemBus().interface();
        for (int i = 0; i < 500 && bus->isServiceRegistered(caller).value(); ++i)
            usleep(10 * 1000);
        ASSERT_FALSE(bus->isServiceRegistered(caller).value());
        EXPECT_GE(callInt("checkFileInPolicy", {one(kProg)}), 0);
        scene::clearJournal();
        const LogTail log;
        stall.release();

        VelmoExecWhiteListDbusVec list;
        EXPECT_EQ(callOut("getWhitelistByDir", {one(kTree)}, list), 5);
        EXPECT_EQ(scene::calls().count(QStringLiteral("velmo_scene_plugin_exectl_wlist_load_all")), 1)
            << scene::calls().join(' ').toStdString();
        EXPECT_EQ(log.since().find("prog7"), std::string::npos) << log.since();
    }
    run("rm -rf " + tree.toStdString());
}

// ---- deep trees ----------------------------------------------------------------

// An ordinary user's chain of 20,000 directories in a directory of its own:
// its view answers with the programs down to where paths reach PATH_MAX (the
// rest is left out with one log line), and the daemon answers afterwards.
TEST_F(ExecWorld, AnOrdinaryUsersDeepChainIsAnswered)
{
    const std::string chain = kFix.toStdString() + "/chain";
    deep_tree::remove(chain);
    ASSERT_TRUE(deep_tree::make(chain, 20000, 65534));
    copyFile(EXEC_FIXTURE_PROG, QString::fromStdString(chain + "/prog8"));
    copyFile(EXEC_FIXTURE_PROG, QString::fromStdString(deep_tree::level(chain, 50) + "/prog9"));
    // The first level whose path text reaches PATH_MAX.
    const long unreachable = (PATH_MAX - static_cast<long>(chain.size()) + 1) / 2;
    const LogTail log;
    std::string reply;
    EXPECT_EQ(viewAsNobody(QString::fromStdString(chain), reply), 2) << reply.substr(0, 1000);
    EXPECT_EQ(log.count("W 10 [AppContext] walk: Not walked below [" + chain +
                        "]: 1 directories whose paths reach PATH_MAX (4096), the first [" +
                        deep_tree::level(chain, unreachable) + "]"),
              1)
        << log.since().substr(0, 1000);
    EXPECT_GE(callInt("checkFileInPolicy", {one(kProg)}), 0);
    EXPECT_TRUE(deep_tree::remove(chain));
}

// The daemon's open descriptors.
int openDescriptors(pid_t pid)
{
    int count = 0;
    DIR *d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!d)
        return -1;
    while (const struct dirent *e = readdir(d))
        count += e->d_name[0] != '.';
    closedir(d);
    return count;
}

// The daemon's soft open-file limit set for a test, and set back.
class SoftFileLimit
{
public:
    SoftFileLimit(pid_t pid, rlim_t soft) : m_pid(pid)
    {
        m_ok = prlimit(m_pid, RLIMIT_NOFILE, nullptr, &m_saved) == 0;
        struct rlimit limit = m_saved;
        limit.rlim_cur = soft;
        m_ok = m_ok && prlimit(m_pid, RLIMIT_NOFILE, &limit, nullptr) == 0;
    }
    ~SoftFileLimit()
    {
        if (m_ok)
            prlimit(m_pid, RLIMIT_NOFILE, &m_saved, nullptr);
    }
    bool ok() const { return m_ok; }

private:
    pid_t m_pid;
    struct rlimit m_saved;
    bool m_ok = false;
};

// A walk holds a few descriptors however deep the tree. An ordinary user's
// view of its own tree of 1,100 levels, with 40 links in each of the 30
// deepest, is held at the bottom while the daemon has the shipped unit's
// soft limit of 1,024 open files: meanwhile the daemon holds at most three
// descriptors more than before and root's writes answer as usual. Once let
// go, the view lists every link.
TEST_F(ExecWorld, AHeldWalkOfADeepTreeHoldsAFewDescriptors)
{
    const std::string tree = kFix.toStdString() + "/deep";
    deep_tree::remove(tree);
    ASSERT_TRUE(deep_tree::make(tree, 1100, 65534, 40, kProg.toStdString(), 30));
    const pid_t pid = static_cast<pid_t>(
        QDBusConnection::systemBus().interface()->servicePid(QStringLiteral("com.tarun.velmo")).value());
    ASSERT_GT(pid, 0);
    const SoftFileLimit unit(pid, 1024);
    ASSERT_TRUE(unit.ok());
    {
        StallDir stall(deep_tree::level(tree, 1100) + "/stall");
        if (!stall.available())
            GTEST_SKIP() << stall.why();
        const int before = openDescriptors(pid);
        Background walk(nobodySendView(tree));
        ASSERT_TRUE(stall.waitHeld(30)) << walk.output().substr(0, 1000);
        EXPECT_LE(openDescriptors(pid), before + 3);
        for (int i = 0; i < 20; ++i) {
            EXPECT_EQ(callInt("addPolicyByFile", {one(kProg)}), 1);
            EXPECT_EQ(callInt("delPolicyByFile", {one(kProg)}), 1);
        }
        EXPECT_FALSE(walk.done());
        stall.release();
        ASSERT_TRUE(walk.wait(60));
        EXPECT_NE(walk.output().find("int32 1200\n"), std::string::npos) << walk.output().substr(0, 1000);
    }
    EXPECT_TRUE(deep_tree::remove(tree));
}

// ---- large walks -------------------------------------------------------------

using velmo_test::countOf;

// uid 65534's view of `dir` as a shell command (gdbus, reply in GVariant text).
std::string nobodyView(const std::string &dir)
{
    return asUser(65534) + "gdbus call --system --dest com.tarun.velmo "
           "--object-path /exec --method com.tarun.velmo.exec.getWhitelistByDir --timeout 600 '" + dir + "'";
}

// The code and the entries (as describe gives them, sorted) of a view's
// reply in GVariant text; INT_MIN when the text is no such reply.
int parseView(const std::string &text, std::vector<std::string> &entries)
{
    GVariant *v = g_variant_parse(G_VARIANT_TYPE("(ia(sssiii))"), text.c_str(), nullptr, nullptr, nullptr);
    if (!v)
        return INT_MIN;
    gint32 code = 0;
    GVariantIter *it = nullptr;
    g_variant_get(v, "(ia(sssiii))", &code, &it);
    const gchar *path, *hash, *reserved;
    gint32 ftype, dtype, status;
    while (g_variant_iter_next(it, "(&s&s&siii)", &path, &hash, &reserved, &ftype, &dtype, &status))
        entries.push_back(describe({path, hash, reserved, ftype, dtype, status}));
    g_variant_iter_free(it);
    g_variant_unref(v);
    std::sort(entries.begin(), entries.end());
    return code;
}

// The answer to a view of a large tree gives way: while uid 65534's view of
// 200,000 files of its own is answered, another client's status reads wait
// no more than 100 ms each, and the view is the one the tree gives (every
// program, listed or made up). Its lines about single files stop at the
// walk's budget.
TEST_F(ExecWorld, TheAnswerToALargeViewGivesWayToOtherCalls)
{
    const std::string fix = kFix.toStdString();
    const std::string large = fix + "/large", text = fix + "/large-text", prog = fix + "/large-prog";
    ASSERT_EQ(run("rm -rf " + large + " && chmod 0755 " + fix + " && cp " EXEC_FIXTURE_PROG " " + prog +
                  " && chmod 0755 " + prog + " && echo text > " + text),
              0);
    constexpr int kEntries = 200000;
    constexpr int kEvery = 1000; // one program in so many files
    ASSERT_TRUE(large_walk::makeTree(large, kEntries, 1000, 65534,
                                     [&](int i) -> const std::string & { return i % kEvery ? text : prog; }));
    const auto pathOf = [&](int i) {
        char name[32];
        snprintf(name, sizeof name, "/d%04d/f%07d", i / 1000, i);
        return QString::fromStdString(large + name);
    };
    ASSERT_EQ(callInt("addPolicyByMultiFile", {many({pathOf(0), pathOf(7 * kEvery)})}), 2);
    const VelmoExecWhiteListDbusVec all = allEntries();
    std::vector<std::string> expected;
    for (int i = 0; i < kEntries; i += kEvery) {
        const VelmoExecWhiteListDbus listed = entryFor(all, pathOf(i));
        expected.push_back(describe(listed.fpath.isEmpty() ? VelmoExecWhiteListDbus{pathOf(i), "", "", 0, -1, 4}
                                                           : listed));
    }
    std::sort(expected.begin(), expected.end());

    const LogTail log;
    large_walk::CallTimer status("/status", "com.tarun.velmo.status", "getVelmoStatus");
    ASSERT_TRUE(status.connected());
    Background view(nobodyView(large));
    ASSERT_TRUE(view.wait(300));
    status.stop();
    EXPECT_LT(status.longestMs(), 100) << status.answered() << " status reads";
    EXPECT_GT(status.answered(), 10);
    EXPECT_EQ(status.failed(), 0);

    std::vector<std::string> entries;
    EXPECT_EQ(parseView(view.output(), entries), kEntries / kEvery) << view.output().substr(0, 400);
    EXPECT_EQ(entries, expected);
    EXPECT_EQ(countOf(log.since(), "]不受管控的文件类型!\n"), 1000u);
    EXPECT_EQ(log.count("I 10 [exec] getWhitelistByDir: 198800 more lines about single files of this walk "
                        "were left out"),
              1);

    EXPECT_EQ(callInt("delPolicyByMultiFile", {many({pathOf(0), pathOf(7 * kEvery)})}), 2);
    run("rm -rf " + large + " " + text + " " + prog);
}

// One walk writes at most 1,000 lines about single files, then one line that
// says how many more were left out: an ordinary user's view and root's bulk
// walks alike, over 5,000 files.
TEST_F(ExecWorld, OneWalkWritesAtMostItsBudgetOfLinesAboutFiles)
{
    const std::string fix = kFix.toStdString();
    const std::string texts = fix + "/texts", progs = fix + "/progs";
    const std::string text = fix + "/budget-text", prog = fix + "/budget-prog";
    ASSERT_EQ(run("rm -rf " + texts + " " + progs + " && chmod 0755 " + fix + " && cp " EXEC_FIXTURE_PROG " " +
                  prog + " && chmod 0755 " + prog + " && echo text > " + text),
              0);
    ASSERT_TRUE(large_walk::makeTree(texts, 5000, 500, 65534, [&](int) -> const std::string & { return text; }));
    ASSERT_TRUE(large_walk::makeTree(progs, 5000, 500, 0, [&](int) -> const std::string & { return prog; }));

    const std::string leftOut = ": 4000 more lines about single files of this walk were left out";
    const struct {
        const char *what;
        std::function<void()> call;
        const char *perFile; // the end of each line about one file
        std::string closing;
    } cases[] = {
        {"view of files that are not programs",
         [&] {
             std::string reply;
             EXPECT_EQ(viewAsNobody(QString::fromStdString(texts), reply), 0) << reply;
         },
         "]不受管控的文件类型!\n", "I 10 [exec] getWhitelistByDir" + leftOut},
        {"add of files that are not programs",
         [&] { EXPECT_EQ(callInt("addPolicyByDir", {one(QString::fromStdString(texts))}), 0); },
         "]无需管控的文件类型, 无需添加或删除执行管控!\n", "I 10 [exec] doPolicyByMultiDir" + leftOut},
        {"delete of programs that are not listed",
         [&] { EXPECT_EQ(callInt("delPolicyByDir", {one(QString::fromStdString(progs))}), 0); },
         "]不在白名单列表中, 无需删除或者更新, opeType[1]!\n", "I 10 [exec] doPolicyByMultiDir" + leftOut},
    };
    for (const auto &c : cases) {
        const LogTail log;
        c.call();
        EXPECT_EQ(countOf(log.since(), c.perFile), 1000u) << c.what;
        EXPECT_EQ(log.count(c.closing), 1) << c.what;
    }
    run("rm -rf " + texts + " " + progs + " " + text + " " + prog);
}

// ---- plug-in failures ----------------------------------------------------------

TEST_F(ExecWorld, PluginFailuresBecomeTheServiceCodes)
{
    ASSERT_EQ(callInt("addPolicyByFile", {one(kProg)}), 1);
    QString label;
    VelmoExecWhiteListDbus entry;
    VelmoExecWhiteListDbusVec list;
    const struct { const char *function; int inner; std::function<int()> call; int code; } cases[] = {
        {"wlist_multi_add", -2, [] { return callInt("addPolicyByFile", {one(kLib)}); }, -1},
        {"wlist_multi_add", -5, [] { return callInt("addPolicyByDir", {one(kTree)}); }, -1},
        {"wlist_multi_add", -5, [] { return callInt("addPolicyByPkg", {one(kPkg)}); }, -1},
        {"wlist_multi_delete", -3, [] { return callInt("delPolicyByFile", {one(kProg)}); }, -2},
        {"wlist_multi_update", -5, [] { return callInt("updatePolicyByFile", {one(kProg)}); }, -3},
        {"wlist_load_by_path", -5, [&] { return callOut("getWhitelistByFile", {one(kProg)}, entry); }, -4},
        {"wlist_load_by_path", -5, [] { return callInt("checkFileInPolicy", {one(kProg)}); }, -4},
        {"wlist_load_by_path", -5, [] { return callInt("delPolicyByFile", {one(kProg)}); }, 2},
        {"wlist_load_all", -5, [&] { return callOut("getAllWhitelist", {}, list); }, -4},
        {"wlist_load_all", -5, [&] { return callOut("getWhitelistByDir", {one(kTree)}, list); }, -4},
        {"wlist_load_all", -5, [&] { return callOut("getWhitelistByPkg", {one(kPkg)}, list); }, -4},
        {"wlist_load_all", -5, [&] { return callOut("getWhitelistByStatus", {QVariant(0)}, list); }, -4},
        {"wlist_load", -5, [&] { return callOut("getWhitelistByKey", {one(kProg)}, list); }, -4},
        {"xattr_get", -5, [&] { return callOut("getFileXattr", {one(kProg)}, label); }, -4},
        {"xattr_set", -5, [] { return callInt("setFileXattr", {one(kProg)}); }, -1},
        {"xattr_clear", -5, [] { return callInt("removeFileXattr", {one(kProg)}); }, -2},
        {"xattr_set_for_dir", -5, [] { return callInt("setDirXattr", {one(kTree)}); }, -1},
        {"xattr_clear_for_dir", -5, [] { return callInt("removeDirXattr", {one(kTree)}); }, -1},
    };
    for (const auto &c : cases) {
        scene::setFault(QStringLiteral("velmo_scene_plugin_exectl_") + c.function, c.inner);
        EXPECT_EQ(c.call(), c.code) << c.function << " inner " << c.inner;
        scene::clearFaults();
    }
    // A failing manager (outer code) is mapped the same way.
    scene::setOuterFault(QStringLiteral("velmo_scene_plugin_exectl_wlist_multi_add"), -3);
    EXPECT_EQ(callInt("addPolicyByFile", {one(kLib)}), -1);
}

// ---- messages ------------------------------------------------------------------

// A path holding a line break and an escape byte stays inside its one line.
TEST_F(ExecWorld, CallerTextInTheLogStaysOnOneLine)
{
    const LogTail log;
    VelmoExecWhiteListDbus entry;
    const QString path = kFix + "/no\nE 10 [AppContext] checkInterfacePermission: FORGED LINE\x1b[0m";
    EXPECT_EQ(callOut("getWhitelistByFile", {one(path)}, entry), -104);
    const std::string text = log.since();
    EXPECT_NE(text.find("E 10 [exec] getWhitelistByFile: 文件路径[/tmp/velmo-exec/no\\nE 10 [AppContext] "
                        "checkInterfacePermission: FORGED LINE\\x1b[0m]不存在!\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("\nE 10 [AppContext] checkInterfacePermission: FORGED"), std::string::npos) << text;
}

TEST_F(ExecWorld, MessagesNameThePathAndTheMethod)
{
    const std::string rel = "E 10 [exec] doPolicyByMultiFile: ";
    const struct { std::function<int()> call; std::vector<std::string> lines; } cases[] = {
        {[] { return callInt("addPolicyByFile", {one("rel/x")}); },
         {rel + "文件路径[rel/x]不是绝对路径!", rel + "only one file, cause error, return"}},
        {[] { return callInt("addPolicyByFile", {one(kMissing)}); }, {rel + "文件路径[" + kMissing.toStdString() + "]不存在!"}},
        {[] { return callInt("addPolicyByFile", {one(kSubdir)}); }, {rel + "[" + kSubdir.toStdString() + "]非文件路径"}},
        {[] { return callInt("addPolicyByFile", {one(kText)}); },
         {"I 10 [exec] doPolicyByMultiFile: origin[" + kText.toStdString() + "]无需管控的文件类型, 无需添加或删除执行管控!"}},
        {[] { return callInt("addPolicyByFile", {one(kLinkText)}); },
         {"I 10 [exec] doPolicyByMultiFile: realPath[" + kText.toStdString() + "]无需管控的文件类型, 无需添加或删除执行管控!"}},
        {[] { return callInt("addPolicyByFile", {one(kDangling)}); },
         {"I 10 [exec] doPolicyByMultiFile: 获取链接文件[" + kDangling.toStdString() + "]指向的文件失败"}},
        {[] { return callInt("delPolicyByFile", {one(kProg)}); },
         {"I 10 [exec] doPolicyByMultiFile: 文件[" + kProg.toStdString() + "]不在白名单列表中, 无需删除或者更新, opeType[1]!"}},
        {[] { return callInt("addPolicyByMultiFile", {many({"a", "b"})}); },
         {"I 10 [exec] doPolicyByMultiFile: 有效的文件列表为空"}},
        {[] { return callInt("addPolicyByMultiDir", {many({})}); }, {"E 10 [exec] doPolicyByMultiDir: 传入的目录列表为空"}},
        {[] { return callInt("addPolicyByDir", {one(kProg)}); },
         {"E 10 [exec] doPolicyByMultiDir: [" + kProg.toStdString() + "]非目录路径!",
          "E 10 [exec] doPolicyByMultiDir: only one dir, cause error, return"}},
        {[] { return callInt("addPolicyByPkg", {one("velmo-none")}); },
         {"E 10 [exec] doPolicyByMultiPkg: 不支持未安装的软件包[velmo-none]设置"}},
        {[] {
             VelmoExecWhiteListDbusVec list;
             return callOut("getWhitelistByPkg", {one("velmo-none")}, list);
         },
         {"E 10 [exec] getWhitelistByPkg: 未安装的软件包[velmo-none]无发查询执行控制白名单"}},
        {[] {
             VelmoExecWhiteListDbus entry;
             return callOut("getWhitelistByFile", {one(kText)}, entry);
         },
         {"I 10 [exec] getWhitelistByFile: [" + kText.toStdString() + "]不受管控的文件类型!"}},
        {[] {
             VelmoExecWhiteListDbus entry;
             return callOut("getWhitelistByFile", {one(kDangling)}, entry);
         },
         {"I 10 [exec] getWhitelistByFile: Failed to get real path of the linked file[" + kDangling.toStdString() + "]"}},
        {[] { return callInt("setDirXattr", {one("rel")}); }, {"E 10 [exec] setDirXattr: 目录路径[rel]不是绝对路径!"}},
        // The model's mapped code reaches the log, never the caller.
        {[] {
             scene::setFault(scene::kExecPrefix + "wlist_multi_add", -2);
             const int ret = callInt("addPolicyByFile", {one(kLib)});
             scene::clearFaults();
             return ret;
         },
         {"E 10 [exec] doPolicyByMultiFile: add exectl whlist failed, ret: -1102"}},
        {[] {
             scene::setOuterFault(scene::kExecPrefix + "wlist_multi_add", -3);
             const int ret = callInt("addPolicyByMultiDir", {many({kTree})});
             scene::clearFaults();
             return ret;
         },
         {"E 10 [exec] doPolicyByMultiDir: add exectl whlist failed, ret: -1003"}},
        {[] {
             scene::setFault(scene::kExecPrefix + "xattr_clear", -5);
             const int ret = callInt("removeFileXattr", {one(kProg)});
             scene::clearFaults();
             return ret;
         },
         {"E 10 [exec] removeFileXattr: remove file xattr failed, ret=-1105"}},
        {[] { return callAsNobody("addPolicyByFile", kProg); },
         {"E 10 [exec] addPolicyByFile: There is no permission to call this interface, permission=-500"}},
    };
    for (const auto &c : cases) {
        const LogTail log;
        c.call();
        const std::string text = log.since();
        for (const std::string &line : c.lines)
            EXPECT_NE(text.find(line + "\n"), std::string::npos) << line << "\n--- log:\n" << text;
    }
}

// A plug-in reply that succeeds without a value reads as "nothing there":
// an empty list, a file that is not listed, an empty label.
TEST_F(ExecWorld, RepliesWithoutAValue)
{
    ASSERT_EQ(callInt("addPolicyByFile", {one(kProg)}), 1);
    const auto noValue = [](const char *function) {
        scene::clearFaults();
        scene::faults().append({scene::kExecPrefix + function, QStringLiteral("novalue")});
        scene::writeFaults();
    };
    VelmoExecWhiteListDbusVec list;
    VelmoExecWhiteListDbus entry;
    QString label = "x";

    noValue("wlist_load_all");
    LogTail all;
    EXPECT_EQ(callOut("getAllWhitelist", {}, list), 0);
    EXPECT_TRUE(list.isEmpty());
    EXPECT_EQ(callOut("getWhitelistByStatus", {QVariant(0)}, list), 0);
    for (const std::string line : {"I 10 [exec_model] loadAll: velmo_scene_plugin_exectl_wlist_load_all get NULL",
                                   "I 10 [exec] getAllWhitelist: exectl all white list is empty",
                                   "E 10 [exec] getWhitelistByStatus: exectl all white list is empty"})
        EXPECT_NE(all.since().find(line + "\n"), std::string::npos) << line << "\n--- log:\n" << all.since();

    noValue("wlist_load");
    LogTail key;
    EXPECT_EQ(callOut("getWhitelistByKey", {one(kProg)}, list), 0);
    EXPECT_NE(key.since().find("I 10 [exec] getWhitelistByKey: exectl all white list is empty\n"), std::string::npos)
        << key.since();

    noValue("wlist_load_by_path");
    LogTail byPath;
    EXPECT_EQ(callOut("getWhitelistByFile", {one(kProg)}, entry), 0);
    EXPECT_EQ(describe(entry), describe({kProg, "", "", 0, 0, 4}));
    EXPECT_EQ(callInt("checkFileInPolicy", {one(kProg)}), 0);
    EXPECT_NE(byPath.since().find("D 10 [exec_model] loadByPath: velmo_scene_plugin_exectl_wlist_load_by_path result["),
              std::string::npos)
        << byPath.since();

    noValue("xattr_get");
    EXPECT_EQ(callOut("getFileXattr", {one(kProg)}, label), 0);
    EXPECT_TRUE(label.isEmpty());

    // No reply at all is a failure of the read.
    scene::clearFaults();
    scene::faults().append({scene::kExecPrefix + "wlist_load_all", QStringLiteral("noreply")});
    scene::writeFaults();
    LogTail none;
    EXPECT_EQ(callOut("getAllWhitelist", {}, list), -4);
    EXPECT_NE(none.since().find("E 10 [exec] getAllWhitelist: get exectl all white list failed, ret: -1001\n"),
              std::string::npos)
        << none.since();
    scene::clearFaults();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
