// The file protection service against the real daemon on the world's system
// bus, with the scene plug-in manager stand-in behind it: its journal shows
// the plug-in calls, its faults file scripts the plug-in's answers.
//
// Fixtures (under /tmp, the world's own tmpfs): files, directories, a missing
// path, a dangling link, and an rpm package built here and installed into the
// world's rpm database.

#include "BusIntrospect.h"
#include "SceneStandin.h"
#include "VelmoDbusTypes.h"
#include "WorldBus.h"
#include "WorldShell.h"
#include "FixturePackage.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using velmo_test::installFixturePackage;
using velmo_test::run;

// Every bus call of the tests goes through this object, which pairs the object path with its
// interface name.
const WorldObject kFile("/file", "com.tarun.velmo.file");

// The names below are shared by all tests. kMissing is never created, kDangling is a link to it,
// kDirSlash is a second spelling of kDir, and kGoneDir is an ordinary directory that one test
// removes and makes again.
const QString kFix = QStringLiteral("/tmp/velmo-file");
const QString kA = kFix + "/a";
const QString kB = kFix + "/b";
const QString kC = kFix + "/c";
const QString kDir = kFix + "/dir";
const QString kDirSlash = kDir + "/";
const QString kGoneDir = kFix + "/gone";
const QString kMissing = kFix + "/missing";
const QString kDangling = kFix + "/dangling";
const QString kPkg = QStringLiteral("velmo-file-fixture");
const QString kNoPkg = QStringLiteral("velmo-file-not-installed");
const QString kExe = QStringLiteral("/usr/bin/velmo-except");
const QString kExe2 = QStringLiteral("/usr/bin/velmo-except2");

const std::string P = "velmo_scene_plugin_filectl_";

// The wrappers fix the D-Bus type of an argument: a QString travels as "s", a QStringList as "as"
// and an int as "i". A wrong wrapper would call the method with a signature it does not have.
QVariant one(const QString &s) { return QVariant(s); }
QVariant many(const QStringList &l) { return QVariant::fromValue(l); }
QVariant num(int i) { return QVariant(i); }
std::string u(const QString &s) { return s.toStdString(); }

int callInt(const char *method, const QVariantList &args = {})
{
    return kFile.callInt(method, args);
}

// The return value of the list methods is a count or a negative code, so anything below 0 fails
// the test. EXPECT is used because googletest's ASSERT macros cannot stand in a function that
// returns a value.
QStringList listOf(const char *method)
{
    QStringList out;
    EXPECT_GE(kFile.callOut(method, {}, out), 0) << method;
    return out;
}

// For comparisons where the order in which the service lists its entries does not matter.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// Unlike listOf, this does not check the return code itself; a test that cares passes a pointer
// and gets the number of entries or the negative code.
VelmoExceptDataDbusVec excepts(int *ret = nullptr)
{
    VelmoExceptDataDbusVec out;
    const int r = kFile.callOut("getAllExceptPolicy", {}, out);
    if (ret)
        *ret = r;
    return out;
}

// Turns the list into one string, so that a single comparison covers resources, their exceptions
// and the order. A resource /f with exceptions /x and /y reads "{/f: /x /y}", and an empty list
// gives an empty string.
std::string describe(const VelmoExceptDataDbusVec &list)
{
    std::string text;
    for (const VelmoExceptDataDbus &e : list) {
        text += "{" + u(e.protectedResource) + ":";
        for (const QString &r : e.exceptResources)
            text += " " + u(r);
        text += "}";
    }
    return text;
}

// ---- the stand-in ----------------------------------------------------------

struct Call
{
    // One journal line cut into its three columns; params and addon keep the printed form of the
    // variants, so tests compare text.
    std::string function; // without the "velmo_scene_plugin_filectl_" prefix
    std::string params;
    std::string addon;
};

// The file-control calls of the journal, in order.
std::vector<Call> calls()
{
    std::vector<Call> out;
    for (const std::string &line : scene_standin::journal()) {
        // Lines of other plug-in functions are passed over, so they cannot disturb the counts and
        // orders the tests expect.
        if (line.compare(0, P.size(), P) != 0)
            continue;
        // A line is the function, a tab, the parameters, a tab and the addon, and both tabs must
        // be there. With the prefix removed, a get_policy line gives "get_policy", "none" and the
        // addon text with the scene.
        const size_t t1 = line.find('\t');
        const size_t t2 = line.find('\t', t1 + 1);
        out.push_back({line.substr(P.size(), t1 - P.size()), line.substr(t1 + 1, t2 - t1 - 1), line.substr(t2 + 1)});
    }
    return out;
}

// The order of the function names shows which checks ran before a change and whether the plug-in
// was reached at all.
std::vector<std::string> names()
{
    std::vector<std::string> out;
    for (const Call &c : calls())
        out.push_back(c.function);
    return out;
}

std::string joined(const std::vector<std::string> &v)
{
    std::string s;
    for (const std::string &x : v)
        s += x + " ";
    return s;
}

// The spec chooses where the reply goes wrong. As the expected log lines show, "inner -5" reaches
// the service as -1105, "outer -7" as -1007, "noreply" as -1001 and "badtype" as -1011; "data 42"
// puts a value into the reply and "novalue" leaves it out.
void fault(const std::string &function, const std::string &spec)
{
    scene_standin::addFault(P + function, spec);
}

// Matches how the journal prints a string. Nothing is escaped, so it fits only names without
// quotes or backslashes.
std::string quoted(const QString &s)
{
    return "'" + u(s) + "'";
}

// ---- fixture -----------------------------------------------------------------

class FileWorld : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The exception list is a custom D-Bus type, which Qt can only marshal after it has been
        // registered, so this comes before any call.
        registerVelmoDbusTypes();
        // The directory is built from nothing, so files left by an earlier run cannot change the
        // existence checks. The link points at the name "missing", which is not created.
        ASSERT_EQ(run("rm -rf /tmp/velmo-file && mkdir -p /tmp/velmo-file/dir /tmp/velmo-file/gone && "
                      "cd /tmp/velmo-file && echo a > a && echo b > b && echo c > c && ln -s missing dangling"),
                  0);
        // The package is installed once for the suite; the test that erases it has to install it
        // again.
        installPackage();
    }

    static void installPackage()
    {
        // The helper answers with an empty string on success, and any other text shows up in the
        // failure message.
        ASSERT_EQ(installFixturePackage(u(kPkg), FILE_FIXTURE_SPEC, "/tmp/velmo-file-rpm"), "");
    }

    void SetUp() override
    {
        // Faults go first, since a leftover one would make the clearing below fail. The journal is
        // off while the lists are emptied and starts afterwards, so a test finds only its own
        // calls in it.
        scene_standin::clearFaults();
        scene_standin::stopJournal();
        clearEverything();
        scene_standin::startJournal();
    }

    // A test may end with faults still set, or leave early through a failed ASSERT; neither may
    // reach the next test.
    void TearDown() override { scene_standin::clearFaults(); }

    // Empties the lists through the service itself (directories that are
    // gone from the disk included).
    static void clearEverything()
    {
        // Exceptions left behind by a failed clearing: the resource is put
        // on the list again and taken off, which clears them.
        for (const VelmoExceptDataDbus &e : excepts()) {
            // The listing does not say whether a resource is a file or a package, so both are
            // tried. Accepting codes from 0 up includes 1, already listed, in which case the
            // delete is needed just as much.
            if (callInt("addPolicyByFile", {one(e.protectedResource)}) >= 0)
                callInt("delPolicyByFile", {one(e.protectedResource)});
            if (callInt("addPolicyByPkg", {one(e.protectedResource)}) >= 0)
                callInt("delPolicyByPkg", {one(e.protectedResource)});
        }
        // The single deletes are used on purpose: the batch delete leaves out a listed file that
        // is gone from the disk, while the single one removes it.
        for (const QString &f : listOf("getAllFilePolicy"))
            callInt("delPolicyByFile", {one(f)});
        for (const QString &d : listOf("getAllDirPolicy"))
            callInt("delPolicyByDir", {one(d)});
        for (const QString &p : listOf("getAllPkgPolicy"))
            callInt("delPolicyByPkg", {one(p)});
        // A fatal failure here makes googletest skip the test body, so no test runs on lists that
        // still hold entries of another.
        ASSERT_TRUE(listOf("getAllFilePolicy").isEmpty());
        ASSERT_TRUE(listOf("getAllDirPolicy").isEmpty());
        ASSERT_TRUE(listOf("getAllPkgPolicy").isEmpty());
        ASSERT_EQ(describe(excepts()), "");
    }
};

// ---- the interface -----------------------------------------------------------

TEST_F(FileWorld, InterfaceHasTheTwentyEightMethodsInOrder)
{
    // Each row is the method name, its input signature and its output signature. The output begins
    // with the "i" of the return value, so "ias" is a return code followed by a string list. The
    // lists are compared in order, so moving a method fails the test as well.
    const QList<QStringList> expected = {
        {"addPolicyByMultiFile", "as", "i"},   {"addPolicyByFile", "s", "i"},
        {"addPolicyByMultiDir", "as", "i"},    {"addPolicyByDir", "s", "i"},
        {"addPolicyByMultiPkg", "as", "i"},    {"addPolicyByPkg", "s", "i"},
        {"delPolicyByMultiFile", "as", "i"},   {"delPolicyByFile", "s", "i"},
        {"delPolicyByMultiDir", "as", "i"},    {"delPolicyByDir", "s", "i"},
        {"delPolicyByMultiPkg", "as", "i"},    {"delPolicyByPkg", "s", "i"},
        {"addExceptPolicyMulti", "isias", "i"}, {"addExceptPolicy", "isis", "i"},
        {"delExceptPolicyMulti", "isias", "i"}, {"delExceptPolicy", "isis", "i"},
        {"addSelfProtectExceptPolicy", "is", "i"}, {"delSelfProtectExceptPolicy", "is", "i"},
        {"getAllFilePolicy", "", "ias"},       {"getAllDirPolicy", "", "ias"},
        {"getAllPkgPolicy", "", "ias"},        {"checkFileInPolicy", "s", "i"},
        {"checkDirInPolicy", "s", "i"},        {"checkPkgInPolicy", "s", "i"},
        {"getAllExceptPolicy", "", "ia(sas)VelmoExceptDataDbusVec"}, {"checkExceptInExceptPolicy", "ss", "i"},
        {"addContainerPolicyByFile", "si", "i"}, {"delContainerPolicyByFile", "s", "i"},
    };
    EXPECT_EQ(introspectMethods("/file", "com.tarun.velmo.file", true), expected);
    // The arguments carry their names.
    const QString xml = WorldObject("/file", "org.freedesktop.DBus.Introspectable").call("Introspect", {})
                            .arguments().value(0).toString();
    // Cuts the text of this one method out of the XML, so that argument names of its neighbours
    // are not picked up.
    const int from = xml.indexOf(QLatin1String("<method name=\"addExceptPolicyMulti\">"));
    const QString method = xml.mid(from, xml.indexOf(QLatin1String("</method>"), from) - from);
    QStringList names;
    // The pattern stays inside one tag and captures only arguments that have a name attribute, in
    // the order they are declared.
    QRegularExpressionMatchIterator it = QRegularExpression(QStringLiteral("<arg [^>]*name=\"(\\w+)\"")).globalMatch(method);
    while (it.hasNext())
        names << it.next().captured(1);
    EXPECT_EQ(names, (QStringList{"protectedType", "protectResource", "exceptType", "exceptResources"})) << xml.toStdString();
}

// ---- single files, directories and packages ------------------------------------

TEST_F(FileWorld, SingleAddsCheckTheirArgumentsAndTheList)
{
    // The rows build on each other: the second kA answers 1 because the first put it on the list,
    // and kDirSlash answers 1 because kDir did. The codes are -101 for a path that is not
    // absolute, the empty one included, -104 for a missing path and -200 for a package that is not
    // installed. Rows with these codes expect no plug-in call, so the argument checks come before
    // the list is read.
    const struct { const char *method; QString arg; int code; std::vector<std::string> calls; } rows[] = {
        {"addPolicyByFile", "rel/a", -101, {}},
        {"addPolicyByFile", "", -101, {}},
        {"addPolicyByFile", kMissing, -104, {}},
        {"addPolicyByFile", kA, 0, {"get_policy", "add_by_path"}},
        {"addPolicyByFile", kA, 1, {"get_policy"}},
        {"addPolicyByFile", kDangling, 0, {"get_policy", "add_by_path"}}, // a dangling link exists
        {"addPolicyByDir", "dir", -101, {}},
        {"addPolicyByDir", kMissing, -104, {}},
        {"addPolicyByDir", kDir, 0, {"get_policy", "add_by_path"}},
        {"addPolicyByDir", kDirSlash, 1, {"get_policy"}},
        {"addPolicyByPkg", kNoPkg, -200, {}},
        {"addPolicyByPkg", kPkg, 0, {"get_pkg_policy", "add_by_pkg"}},
        {"addPolicyByPkg", kPkg, 1, {"get_pkg_policy"}},
    };
    for (const auto &r : rows) {
        // The journal begins again for every row, so the names below belong to this one call.
        scene_standin::startJournal();
        EXPECT_EQ(callInt(r.method, {one(r.arg)}), r.code) << r.method << " " << u(r.arg);
        EXPECT_EQ(names(), r.calls) << r.method << " " << u(r.arg);
    }
    EXPECT_EQ(sorted(listOf("getAllFilePolicy")), (QStringList{kA, kDangling}));
    // The directory was added once, without the slash, and the second spelling did not make a
    // second entry.
    EXPECT_EQ(listOf("getAllDirPolicy"), QStringList{kDir});
    EXPECT_EQ(listOf("getAllPkgPolicy"), QStringList{kPkg});
}

TEST_F(FileWorld, SingleDeletesRemoveAndClearTheExceptions)
{
    // The batch answers with the number of files added, the single calls below with 0.
    ASSERT_EQ(callInt("addPolicyByMultiFile", {many({kA, kB})}), 2);
    ASSERT_EQ(callInt("addPolicyByDir", {one(kDirSlash)}), 0);
    ASSERT_EQ(callInt("addPolicyByPkg", {one(kPkg)}), 0);
    ASSERT_EQ(callInt("addExceptPolicy", {num(1), one(kA), num(1), one(kExe)}), 0);
    // A listed file that is gone from the disk is still removed.
    const QString gone = kFix + "/short-lived";
    // The file has to exist while it is added, because the add refuses a missing path; only then
    // is it removed from the disk.
    ASSERT_EQ(run("echo x > " + u(gone)), 0);
    ASSERT_EQ(callInt("addPolicyByFile", {one(gone)}), 0);
    ASSERT_EQ(unlink(gone.toUtf8().constData()), 0);

    // The last column is the parameter text of the clearing call, or empty where none may happen.
    // Its first parameter is the kind of resource: 1 for a file, 2 for a directory, 3 for a
    // package. A delete that answers 2, not listed, must not clear anything. The second kA row
    // depends on the first having removed it.
    const struct { const char *method; QString arg; int code; std::string clear; } rows[] = {
        {"delPolicyByFile", "rel/a", -101, ""},
        {"delPolicyByDir", "rel", -101, ""},
        {"delPolicyByFile", kC, 2, ""},
        {"delPolicyByPkg", kNoPkg, 2, ""},
        {"delPolicyByFile", kA, 0, "{'param1': <1>, 'param2': <'" + u(kA) + "'>}"},
        {"delPolicyByFile", kA, 2, ""},
        {"delPolicyByFile", gone, 0, "{'param1': <1>, 'param2': <'" + u(gone) + "'>}"},
        {"delPolicyByDir", kDirSlash, 0, "{'param1': <2>, 'param2': <'" + u(kDirSlash) + "'>}"},
        {"delPolicyByPkg", kPkg, 0, "{'param1': <3>, 'param2': <'" + u(kPkg) + "'>}"},
    };
    for (const auto &r : rows) {
        scene_standin::startJournal();
        EXPECT_EQ(callInt(r.method, {one(r.arg)}), r.code) << r.method << " " << u(r.arg);
        std::string cleared;
        // The parameters of all clearing calls are strung together, so a second, unwanted call
        // would also break the comparison.
        for (const Call &c : calls())
            if (c.function == "exception_clear_resource_policy")
                cleared += c.params;
        EXPECT_EQ(cleared, r.clear) << r.method << " " << u(r.arg);
    }
    EXPECT_EQ(listOf("getAllFilePolicy"), QStringList{kB});
    // The exception of kA went with its file, though no row deleted it directly.
    EXPECT_EQ(describe(excepts()), "");
}

TEST_F(FileWorld, PluginAnswersOfSingleMethods)
{
    // These three are the targets of the delete rows; the add rows use kB and kGoneDir, which are
    // not listed, so that they get past the list check and reach the plug-in.
    ASSERT_EQ(callInt("addPolicyByFile", {one(kA)}), 0);
    ASSERT_EQ(callInt("addPolicyByDir", {one(kDir)}), 0);
    ASSERT_EQ(callInt("addPolicyByPkg", {one(kPkg)}), 0);
    // The order matters. Rows with a failed removal leave the resource listed, so kA, kDir and
    // kPkg can be used again, while the clearing rows at the end use them up. kB is added with 0
    // twice in a row, which holds only if a scripted reply takes the place of the real change.
    const struct { std::string function; std::string fault; const char *method; QString arg; int code; } rows[] = {
        // Adds: "already present" is 1, any other failure -1.
        {"add_by_path", "inner -2", "addPolicyByFile", kB, 1},
        {"add_by_path", "inner -5", "addPolicyByFile", kB, -1},
        {"add_by_path", "outer -3", "addPolicyByDir", kGoneDir, -1},
        {"add_by_path", "noreply", "addPolicyByFile", kB, -1},
        {"add_by_path", "data 7", "addPolicyByFile", kB, 0},
        {"add_by_path", "badtype", "addPolicyByFile", kB, 0},
        // Deletes: "not present" is 2; a failed removal -2 for a file, -1
        // for a directory or package.
        {"remove_by_path", "inner -3", "delPolicyByFile", kA, 2},
        {"remove_by_path", "inner -5", "delPolicyByFile", kA, -2},
        {"remove_by_path", "inner -5", "delPolicyByDir", kDir, -1},
        {"remove_by_pkg", "noreply", "delPolicyByPkg", kPkg, -1},
        // Clearing: nothing to clear is fine, any other failure -2.
        {"exception_clear_resource_policy", "inner -5", "delPolicyByPkg", kPkg, -2},
        {"exception_clear_resource_policy", "noreply", "delPolicyByDir", kDir, -2},
        {"exception_clear_resource_policy", "outer -1", "delPolicyByFile", kA, -2},
    };
    for (const auto &r : rows) {
        fault(r.function, r.fault);
        EXPECT_EQ(callInt(r.method, {one(r.arg)}), r.code) << r.function << " " << r.fault;
        // Without this the fault of one row would still be set when the next row runs.
        scene_standin::clearFaults();
    }
    // The failed clearings still removed their resources.
    EXPECT_TRUE(listOf("getAllFilePolicy").isEmpty());
    EXPECT_TRUE(listOf("getAllDirPolicy").isEmpty());
    EXPECT_TRUE(listOf("getAllPkgPolicy").isEmpty());
}

TEST_F(FileWorld, UnreadableListsLetChangesReachThePlugin)
{
    ASSERT_EQ(callInt("addPolicyByFile", {one(kA)}), 0);
    ASSERT_EQ(callInt("addPolicyByPkg", {one(kPkg)}), 0);
    // Every kind of failed read becomes -4 for the caller, whatever the model's own code was. A
    // reply without a value is no failure: it counts as an empty list, so the checks answer 0 and
    // the listings report 0 entries.
    const struct { const char *fault; int code; } reads[] = {
        {"outer -7", -4}, {"inner -5", -4}, {"badtype", -4}, {"noreply", -4}, {"novalue", 0},
    };
    for (const auto &r : reads) {
        // Packages have their own read function, so both have to fail for all six calls.
        fault("get_policy", r.fault);
        fault("get_pkg_policy", r.fault);
        EXPECT_EQ(callInt("checkFileInPolicy", {one(kA)}), r.code) << r.fault;
        EXPECT_EQ(callInt("checkDirInPolicy", {one(kDir)}), r.code) << r.fault;
        EXPECT_EQ(callInt("checkPkgInPolicy", {one(kPkg)}), r.code) << r.fault;
        // The entry put in beforehand shows that the output is replaced by the service's empty
        // list and does not keep what the caller had.
        QStringList out{"kept"};
        EXPECT_EQ(kFile.callOut("getAllFilePolicy", {}, out), r.code) << r.fault;
        EXPECT_EQ(kFile.callOut("getAllDirPolicy", {}, out), r.code) << r.fault;
        EXPECT_EQ(kFile.callOut("getAllPkgPolicy", {}, out), r.code) << r.fault;
        EXPECT_TRUE(out.isEmpty());
        scene_standin::clearFaults();
    }
    // The plug-in decides: a listed file comes back as already present, a
    // listed package is removed.
    fault("get_policy", "outer -7");
    fault("get_pkg_policy", "outer -7");
    scene_standin::startJournal();
    // The log is looked at only from this point on, so lines written by the loop above cannot
    // satisfy the checks below.
    LogTail log;
    EXPECT_EQ(callInt("addPolicyByFile", {one(kA)}), 1);
    EXPECT_EQ(callInt("delPolicyByPkg", {one(kPkg)}), 0);
    // Each change still tries to read its list first and goes on after the failure; the delete
    // ends with the clearing of the exceptions.
    EXPECT_EQ(names(), (std::vector<std::string>{"get_policy", "add_by_path", "get_pkg_policy", "remove_by_pkg",
                                                 "exception_clear_resource_policy"}));
    // The line names checkFileInPolicy although the bus call was addPolicyByFile, so the add runs
    // that check and writes its error under the check's name.
    EXPECT_TRUE(log.has("E 10 [file] checkFileInPolicy: get all path policy error, ret=-1007")) << log.since();
    EXPECT_TRUE(log.has("E 10 [file] checkPkgInPolicy: get all pkg policy error, ret=-1007")) << log.since();
    EXPECT_TRUE(log.has("I 10 [file] addPolicyByFile: file [" + u(kA) + "] has been added policy")) << log.since();
}

TEST_F(FileWorld, DirectoryFormInChecksAndListings)
{
    ASSERT_EQ(callInt("addPolicyByFile", {one(kA)}), 0);
    ASSERT_EQ(callInt("addPolicyByDir", {one(kDir)}), 0);
    EXPECT_EQ(callInt("checkDirInPolicy", {one(kDir)}), 1);
    EXPECT_EQ(callInt("checkDirInPolicy", {one(kDirSlash)}), 1);
    EXPECT_EQ(callInt("checkFileInPolicy", {one(kDir)}), 0);
    EXPECT_EQ(callInt("checkDirInPolicy", {one(kA)}), 0);
    EXPECT_EQ(callInt("checkDirInPolicy", {one("")}), 0);
    EXPECT_EQ(listOf("getAllFilePolicy"), QStringList{kA});
    EXPECT_EQ(listOf("getAllDirPolicy"), QStringList{kDir});

    // The root directory: listed as "/*", named "/".
    ASSERT_EQ(callInt("addPolicyByDir", {one("/")}), 0);
    EXPECT_EQ(callInt("checkDirInPolicy", {one("/")}), 1);
    EXPECT_EQ(sorted(listOf("getAllDirPolicy")), (QStringList{"/", kDir}));
    EXPECT_EQ(callInt("delPolicyByDir", {one("/")}), 0);

    // Every entry ending in '*' is a directory; an entry equal to a bare
    // directory path does not count for it.
    scene_standin::addDataReply(P + "get_policy", "['/x/y', '" + u(kDir) + "', '/d/*', '/e*', '*']");
    EXPECT_EQ(listOf("getAllFilePolicy"), (QStringList{"/x/y", kDir}));
    EXPECT_EQ(listOf("getAllDirPolicy"), (QStringList{"/d", "/", ""}));
    EXPECT_EQ(callInt("checkDirInPolicy", {one(kDir)}), 0);
    EXPECT_EQ(callInt("checkDirInPolicy", {one("/d")}), 1);
    EXPECT_EQ(callInt("checkDirInPolicy", {one("/d/")}), 1);
    // The check wants the exact directory form, so '/e*' does not stand for "/e", although the
    // listing above counts it as a directory.
    EXPECT_EQ(callInt("checkDirInPolicy", {one("/e")}), 0);
}

// ---- batches ---------------------------------------------------------------------

TEST_F(FileWorld, BatchAddsTestEachItemAgainstOneReadOfTheList)
{
    // kA is listed beforehand so that the batch below holds one item to be left out for that
    // reason.
    ASSERT_EQ(callInt("addPolicyByFile", {one(kA)}), 0);
    scene_standin::startJournal();
    LogTail log;
    // Bad and listed items are left out; a new file given twice goes twice;
    // the answer is the plug-in's count.
    EXPECT_EQ(callInt("addPolicyByMultiFile", {many({"rel/x", kMissing, kA, kB, kDir, kB})}), 2);
    EXPECT_EQ(names(), (std::vector<std::string>{"get_policy", "multi_add_by_path"}));
    // The accepted items keep the order in which they were given. kDir passes as a file because
    // the file batch asks only whether the path exists.
    EXPECT_EQ(calls().back().params, "{'param1': <['" + u(kB) + "', '" + u(kDir) + "', '" + u(kB) + "']>}");
    for (const std::string &line : {std::string("E 10 [file] addPolicyByMultiFile: file [rel/x] is not absolute path"),
                                    "E 10 [file] addPolicyByMultiFile: file [" + u(kMissing) + "] is not exist",
                                    "I 10 [file] addPolicyByMultiFile: file [" + u(kA) + "] has been added policy"})
        EXPECT_TRUE(log.has(line)) << line << "\n" << log.since();

    // At this point kA, kB and kDir are listed, while kC and kPkg are not, so no row has an item
    // left to send. That is answered with 0 and an information line, not with an error code.
    const struct { const char *method; QStringList items; int code; std::string line; } rows[] = {
        {"addPolicyByMultiFile", {}, 0, "I 10 [file] addPolicyByMultiFile: There are no valid files to add policy"},
        {"addPolicyByMultiFile", {kA, kB}, 0, "I 10 [file] addPolicyByMultiFile: There are no valid files to add policy"},
        {"addPolicyByMultiDir", {"rel", kMissing}, 0, "I 10 [file] addPolicyByMultiDir: There are no valid dirs to add policy"},
        {"addPolicyByMultiPkg", {kNoPkg}, 0, "I 10 [file] addPolicyByMultiPkg: There are no valid pkgs to add policy"},
        {"delPolicyByMultiFile", {kC}, 0, "I 10 [file] delPolicyByMultiFile: There are no valid files to del policy"},
        {"delPolicyByMultiDir", {}, 0, "I 10 [file] delPolicyByMultiDir: There are no valid dirs to del policy"},
        {"delPolicyByMultiPkg", {kPkg}, 0, "I 10 [file] delPolicyByMultiPkg: There are no valid pkgs to del policy"},
    };
    for (const auto &r : rows) {
        scene_standin::startJournal();
        // A fresh tail per row, because the first two rows expect the same line and one could
        // otherwise pass on the line of the other.
        const LogTail rowLog;
        EXPECT_EQ(callInt(r.method, {many(r.items)}), r.code) << r.method;
        for (const std::string &n : names())
            EXPECT_TRUE(n == "get_policy" || n == "get_pkg_policy") << r.method << ": " << n;
        // At most one read is allowed, however many items there are; a batch without items may do
        // without it.
        EXPECT_LE(names().size(), 1u) << r.method << ": " << joined(names());
        EXPECT_TRUE(rowLog.has(r.line)) << r.line << "\n" << rowLog.since();
    }

    // The directory that went in as a "file" above is listed in its
    // directory form, with and without the trailing '/'.
    EXPECT_EQ(callInt("addPolicyByMultiDir", {many({kDir, kDirSlash, kGoneDir})}), 1);
    EXPECT_EQ(sorted(listOf("getAllDirPolicy")), (QStringList{kDir, kGoneDir}));
    EXPECT_EQ(callInt("addPolicyByMultiPkg", {many({kNoPkg, kPkg})}), 1);
    EXPECT_EQ(listOf("getAllPkgPolicy"), QStringList{kPkg});
}

TEST_F(FileWorld, BatchDeletesClearEveryAcceptedItem)
{
    ASSERT_EQ(callInt("addPolicyByMultiFile", {many({kA, kB, kC})}), 3);
    // kB and kC get an exception each, so that the end of the test can tell a failed clearing from
    // one that worked.
    ASSERT_EQ(callInt("addExceptPolicy", {num(1), one(kB), num(1), one(kExe)}), 0);
    ASSERT_EQ(callInt("addExceptPolicy", {num(1), one(kC), num(1), one(kExe)}), 0);
    scene_standin::startJournal();
    LogTail log;
    // Clearing fails for the second file only; the third is still cleared
    // and the answer is the plug-in's count.
    scene_standin::addFaultWhen(P + "exception_clear_resource_policy", u(kB), "inner -5");
    EXPECT_EQ(callInt("delPolicyByMultiFile", {many({kA, kB, kC, kMissing, "rel"})}), 3);
    // One read, one removal for the whole batch, then one clearing for each of the three accepted
    // items. kMissing and "rel" appear nowhere.
    EXPECT_EQ(names(), (std::vector<std::string>{"get_policy", "multi_remove_by_path",
                                                 "exception_clear_resource_policy", "exception_clear_resource_policy",
                                                 "exception_clear_resource_policy"}));
    // Counting to exactly 1 makes sure that the other two clearings did not log a failure.
    EXPECT_EQ(log.count("E 10 [file] delPolicyByMultiFile: del file ctl file [" + u(kB) +
                        "] to all except failed, ret=-1105"),
              1)
        << log.since();
    EXPECT_TRUE(log.has("E 10 [file] delPolicyByMultiFile: file [rel] is not absolute path")) << log.since();
    // What remains is an exception whose resource is no longer listed, which is the case
    // clearEverything handles by adding the resource again and deleting it.
    EXPECT_EQ(describe(excepts()), "{" + u(kB) + ": " + u(kExe) + "}");
}

TEST_F(FileWorld, BatchDeletesOfGoneResources)
{
    // A listed file gone from the disk is left out; a listed directory or a
    // listed package that is no longer installed is removed.
    const QString file = kFix + "/short-lived";
    const QString dir = kFix + "/short-lived-dir";
    ASSERT_EQ(run("echo x > " + u(file) + " && mkdir -p " + u(dir)), 0);
    ASSERT_EQ(callInt("addPolicyByMultiFile", {many({file})}), 1);
    ASSERT_EQ(callInt("addPolicyByMultiDir", {many({dir})}), 1);
    ASSERT_EQ(callInt("addPolicyByMultiPkg", {many({kPkg})}), 1);
    // All three were added while they existed and disappear from the disk or the rpm database only
    // now, with their entries still on the lists.
    ASSERT_EQ(run("rm -rf " + u(file) + " " + u(dir) + " && rpm -e --nodeps " + u(kPkg) + " >/dev/null 2>&1"), 0);
    LogTail log;
    EXPECT_EQ(callInt("delPolicyByMultiFile", {many({file})}), 0);
    EXPECT_TRUE(log.has("E 10 [file] delPolicyByMultiFile: file [" + u(file) + "] is not exist")) << log.since();
    EXPECT_EQ(callInt("delPolicyByMultiDir", {many({dir})}), 1);
    EXPECT_EQ(callInt("delPolicyByMultiPkg", {many({kPkg})}), 1);
    EXPECT_TRUE(listOf("getAllDirPolicy").isEmpty());
    EXPECT_TRUE(listOf("getAllPkgPolicy").isEmpty());
    // The file the batch left out is still listed; the single delete does not ask whether the path
    // exists and takes it off.
    EXPECT_EQ(listOf("getAllFilePolicy"), QStringList{file});
    EXPECT_EQ(callInt("delPolicyByFile", {one(file)}), 0);
    // Other tests rely on kPkg being installed, so it has to go back into the rpm database before
    // this test ends.
    installPackage();
}

TEST_F(FileWorld, FailedBatchCallsAnswerMinusOneAndClearNothing)
{
    // The delete rows need listed items and the add rows unlisted ones, or the batches would
    // answer 0 without reaching the function that is to fail.
    ASSERT_EQ(callInt("addPolicyByFile", {one(kA)}), 0);
    ASSERT_EQ(callInt("addPolicyByDir", {one(kDir)}), 0);
    // The inner codes -2 and -3, which the single methods turn into 1 and 2, have no such meaning
    // for a batch: here they are failures like the others.
    const struct { std::string function; std::string fault; const char *method; QString item; } rows[] = {
        {"multi_add_by_path", "inner -2", "addPolicyByMultiFile", kB},
        {"multi_add_by_path", "inner -3", "addPolicyByMultiDir", kGoneDir},
        {"multi_add_by_pkg", "noreply", "addPolicyByMultiPkg", kPkg},
        {"multi_remove_by_path", "inner -3", "delPolicyByMultiFile", kA},
        {"multi_remove_by_path", "outer -2", "delPolicyByMultiDir", kDir},
    };
    for (const auto &r : rows) {
        fault(r.function, r.fault);
        scene_standin::startJournal();
        LogTail log;
        EXPECT_EQ(callInt(r.method, {many({r.item})}), -1) << r.method << " " << r.fault;
        for (const std::string &n : names())
            EXPECT_NE(n, "exception_clear_resource_policy") << r.method;
        // The pattern fits each row because the model's codes all begin with -1: -1102, -1103,
        // -1001 and -1002 are the ones that occur.
        EXPECT_NE(log.since().find("error, ret=-1"), std::string::npos) << log.since();
        scene_standin::clearFaults();
    }
    // A value the plug-in sends back is the batch's answer.
    fault("multi_add_by_path", "data 42");
    EXPECT_EQ(callInt("addPolicyByMultiFile", {many({kB})}), 42);
    fault("multi_remove_by_path", "novalue");
    EXPECT_EQ(callInt("delPolicyByMultiFile", {many({kA})}), 0);
}

// ---- exceptions --------------------------------------------------------------------

TEST_F(FileWorld, ExceptionArgumentsAreValidatedInOrder)
{
    ASSERT_EQ(callInt("addPolicyByFile", {one(kA)}), 0);
    ASSERT_EQ(callInt("addPolicyByDir", {one(kDir)}), 0);
    const std::string a = u(kA);
    struct Row { int pType; QString protect; int eType; QString except; int code; std::string line; };
    // Each row is wrong in one place, and together they follow the order of the checks: the kind
    // of the protected resource, its path, whether it is listed, then the kind of the exception
    // and its path. The codes are -801 for a kind that is not accepted, -101 for a relative path
    // and -5 for a resource without a main policy. The wording of the messages differs slightly
    // from case to case and is compared as it is.
    const Row adds[] = {
        {4, kA, 1, kExe, -801, "E 10 [file] addExceptPolicy: invalid protect resource type, type=4"},
        {1, "rel", 1, kExe, -101, "E 10 [file] addExceptPolicy: file [rel] is not absolute path"},
        {1, kB, 1, kExe, -5, "I 10 [file] addExceptPolicy: file [" + u(kB) + "] not added main policy, exception policy cannot be add"},
        {2, "rel", 1, kExe, -101, "E 10 [file] addExceptPolicy: dir [rel] is not absolute path"},
        {2, kGoneDir, 1, kExe, -5, "I 10 [file] addExceptPolicy: dir [" + u(kGoneDir) + "] not added main policy, exception policy cannot be add"},
        {3, kPkg, 1, kExe, -5, "I 10 [file] addExceptPolicy: pkg [" + u(kPkg) + "] not added main policy, exception policy cannot be added"},
        {1, kA, 2, kDir, -801, "E 10 [file] addExceptPolicy: invalid except resource type, dir are not supported for now"},
        {1, kA, 1, "rel", -101, "E 10 [file] addExceptPolicy: file [rel] is not absolute path"},
        {1, kA, 0, kExe, -801, "E 10 [file] addExceptPolicy: invalid except resource type, type=0"},
    };
    for (const Row &r : adds) {
        scene_standin::startJournal();
        LogTail log;
        EXPECT_EQ(callInt("addExceptPolicy", {num(r.pType), one(r.protect), num(r.eType), one(r.except)}), r.code)
            << r.line;
        EXPECT_TRUE(log.has(r.line)) << r.line << "\n" << log.since();
        // A refused call may have read the lists, but must not have sent a change.
        for (const std::string &n : names())
            EXPECT_TRUE(n == "get_policy" || n == "get_pkg_policy") << n;
    }
    // Row i belongs to methods[i] below, so both arrays and the loop bound have to be changed
    // together.
    const Row others[] = {
        {1, kB, 1, kExe, -5, "I 10 [file] delExceptPolicy: file [" + u(kB) + "] not added main policy, exception policy cannot be del"},
        {3, kPkg, 3, "x", -5, "I 10 [file] delExceptPolicyMulti: pkg [" + u(kPkg) + "] not added main policy, exception policy cannot be del"},
        {3, kPkg, 3, "x", -5, "I 10 [file] addExceptPolicyMulti: pkg [" + u(kPkg) + "] not added main policy, exception policy cannot be add"},
        {0, kA, 1, kExe, -801, "E 10 [file] delExceptPolicyMulti: invalid protect resource type, type=0"},
    };
    const char *methods[] = {"delExceptPolicy", "delExceptPolicyMulti", "addExceptPolicyMulti", "delExceptPolicyMulti"};
    for (size_t i = 0; i < 4; ++i) {
        const Row &r = others[i];
        LogTail log;
        // The Multi methods take the exceptions as a list, the single ones as one string; the name
        // decides which form is sent.
        const QVariant except = std::string(methods[i]).find("Multi") != std::string::npos ? many({r.except}) : one(r.except);
        EXPECT_EQ(callInt(methods[i], {num(r.pType), one(r.protect), num(r.eType), except}), r.code) << r.line;
        EXPECT_TRUE(log.has(r.line)) << r.line << "\n" << log.since();
    }
    // An exception resource of type 3 is not tested: an empty name reaches
    // the plug-in, with every parameter as given.
    scene_standin::startJournal();
    EXPECT_EQ(callInt("addExceptPolicy", {num(1), one(kA), num(3), one("")}), 0);
    EXPECT_EQ(calls().back().function, "exception_add");
    EXPECT_EQ(calls().back().params, "{'param1': <1>, 'param2': <'" + a + "'>, 'param3': <3>, 'param4': <''>}");
}

TEST_F(FileWorld, SingleExceptionsAddCheckAndDelete)
{
    // The file and the package must have their main policy first, or the exceptions below would be
    // refused with -5.
    ASSERT_EQ(callInt("addPolicyByFile", {one(kA)}), 0);
    ASSERT_EQ(callInt("addPolicyByPkg", {one(kPkg)}), 0);
    EXPECT_EQ(callInt("addExceptPolicy", {num(1), one(kA), num(1), one(kExe)}), 0);
    EXPECT_EQ(callInt("addExceptPolicy", {num(3), one(kPkg), num(3), one("bash")}), 0);
    EXPECT_EQ(callInt("checkExceptInExceptPolicy", {one(kA), one(kExe)}), 1);
    EXPECT_EQ(callInt("checkExceptInExceptPolicy", {one(kA), one(kExe2)}), 0);
    EXPECT_EQ(callInt("checkExceptInExceptPolicy", {one(kPkg), one("bash")}), 1);

    // The fault column holds a function and a spec in one string. The rows share one list: kExe
    // stays on it until the last row deletes it, and kExe2 never gets on it because all its adds
    // are scripted, so its delete answers 2. In the row with the unreadable list the 1 comes from
    // the plug-in itself, which still holds the pair.
    const struct { const char *method; QString except; std::string fault; int code; std::vector<std::string> calls; } rows[] = {
        // Listed pair: no plug-in change.
        {"addExceptPolicy", kExe, "", 1, {"get_policy", "exception_get_policy"}},
        // Not shown by the list, reported present by the plug-in.
        {"addExceptPolicy", kExe2, "exception_add inner -2", 1, {"get_policy", "exception_get_policy", "exception_add"}},
        {"addExceptPolicy", kExe2, "exception_add inner -5", -1, {"get_policy", "exception_get_policy", "exception_add"}},
        // A value in the reply of a status-form call is not looked at.
        {"addExceptPolicy", kExe2, "exception_add data 5", 0, {"get_policy", "exception_get_policy", "exception_add"}},
        {"delExceptPolicy", kExe2, "", 2, {"get_policy", "exception_get_policy"}},
        {"delExceptPolicy", kExe, "exception_remove inner -3", 2, {"get_policy", "exception_get_policy", "exception_remove"}},
        {"delExceptPolicy", kExe, "exception_remove noreply", -2, {"get_policy", "exception_get_policy", "exception_remove"}},
        // An unreadable exception list: the add reaches the plug-in.
        {"addExceptPolicy", kExe, "exception_get_policy outer -1", 1, {"get_policy", "exception_get_policy", "exception_add"}},
        {"delExceptPolicy", kExe, "", 0, {"get_policy", "exception_get_policy", "exception_remove"}},
    };
    for (const auto &r : rows) {
        // Splits at the first space: "exception_add inner -2" becomes the function "exception_add"
        // and the spec "inner -2", whose own space stays.
        if (!r.fault.empty())
            scene_standin::addFault(P + r.fault.substr(0, r.fault.find(' ')), r.fault.substr(r.fault.find(' ') + 1));
        scene_standin::startJournal();
        EXPECT_EQ(callInt(r.method, {num(1), one(kA), num(1), one(r.except)}), r.code) << r.method << " " << r.fault;
        EXPECT_EQ(names(), r.calls) << r.method << " " << r.fault;
        scene_standin::clearFaults();
    }
    // The exception of the package is untouched by all the changes made for kA.
    EXPECT_EQ(describe(excepts()), "{" + u(kPkg) + ": bash}");
}

TEST_F(FileWorld, ExceptionsOfADirectoryUseItsDirectoryForm)
{
    // kGoneDir still exists here, which the add requires.
    ASSERT_EQ(callInt("addPolicyByDir", {one(kGoneDir)}), 0);
    ASSERT_EQ(callInt("addExceptPolicy", {num(2), one(kGoneDir), num(1), one(kExe)}), 0);
    int ret = 0;
    EXPECT_EQ(describe(excepts(&ret)), "{" + u(kGoneDir) + ": " + u(kExe) + "}");
    // The return value counts the protected resources in the list, not the single exceptions.
    EXPECT_EQ(ret, 1);
    // While the directory exists, both spellings are brought to the listed form before the
    // comparison.
    EXPECT_EQ(callInt("checkExceptInExceptPolicy", {one(kGoneDir), one(kExe)}), 1);
    EXPECT_EQ(callInt("checkExceptInExceptPolicy", {one(kGoneDir + "/"), one(kExe)}), 1);
    // Once the directory is gone its name is compared as it is.
    ASSERT_EQ(rmdir(kGoneDir.toUtf8().constData()), 0);
    EXPECT_EQ(callInt("checkExceptInExceptPolicy", {one(kGoneDir), one(kExe)}), 0);
    // The delete still finds the entry without the directory, and clears its exceptions too.
    EXPECT_EQ(callInt("delPolicyByDir", {one(kGoneDir)}), 0);
    // Other tests add kGoneDir and need it on the disk, so it is made again.
    ASSERT_EQ(mkdir(kGoneDir.toUtf8().constData(), 0755), 0);
    EXPECT_EQ(describe(excepts()), "");

    // The root directory is listed as "/".
    ASSERT_EQ(callInt("addPolicyByDir", {one("/")}), 0);
    ASSERT_EQ(callInt("addExceptPolicy", {num(2), one("/"), num(3), one("bash")}), 0);
    EXPECT_EQ(describe(excepts()), "{/: bash}");
    EXPECT_EQ(callInt("checkExceptInExceptPolicy", {one("/"), one("bash")}), 1);
    // The root policy is taken off again, together with its exception.
    EXPECT_EQ(callInt("delPolicyByDir", {one("/")}), 0);
}

TEST_F(FileWorld, ExceptionListAsTheServiceReadsIt)
{
    // Two entries for one resource: the first decides. Malformed entries
    // are skipped with their line; exception resources keep their "/*".
    scene_standin::addDataReply(
        P + "exception_get_policy",
        "[{'p_resource': <'/f'>, 'e_resource': <['/x']>}, {'p_resource': <'/f'>, 'e_resource': <['/y']>},"
        " {'p_resource': <'/g/*'>}, {'e_resource': <['/z']>}, {'p_resource': <7>, 'e_resource': <['/z']>},"
        " {'p_resource': <'/h/*'>, 'e_resource': <['/i/*']>}]");
    LogTail log;
    int ret = 0;
    EXPECT_EQ(describe(excepts(&ret)), "{/f: /x}{/f: /y}{/h: /i/*}");
    EXPECT_EQ(ret, 3);
    // An entry with a 'p_resource' of the wrong type is logged like one without it, which is why
    // the second count is 2.
    EXPECT_EQ(log.count("E 10 [file_model] getAllExceptPolicy: Missing or invalid 'e_resource'"), 1) << log.since();
    EXPECT_EQ(log.count("E 10 [file_model] getAllExceptPolicy: Missing or invalid 'p_resource'"), 2) << log.since();
    EXPECT_EQ(callInt("checkExceptInExceptPolicy", {one("/f"), one("/x")}), 1);
    EXPECT_EQ(callInt("checkExceptInExceptPolicy", {one("/f"), one("/y")}), 0);
    EXPECT_EQ(callInt("checkExceptInExceptPolicy", {one("/h/*"), one("/i/*")}), 1);

    // The first three are failed reads and give -4. The last two, no value and a typed empty
    // array, both mean that there are no exceptions, so the listing and the check answer 0.
    const struct { const char *fault; int code; } reads[] = {
        {"badtype", -4}, {"inner -5", -4}, {"noreply", -4}, {"novalue", 0}, {"data @aa{sv} []", 0},
    };
    for (const auto &r : reads) {
        // Removes the scripted list from above in the first round and the fault of the previous
        // row in the later ones.
        scene_standin::clearFaults();
        fault("exception_get_policy", r.fault);
        EXPECT_EQ(excepts(&ret).size(), 0) << r.fault;
        EXPECT_EQ(ret, r.code) << r.fault;
        EXPECT_EQ(callInt("checkExceptInExceptPolicy", {one("/f"), one("/x")}), r.code) << r.fault;
    }
}

TEST_F(FileWorld, ExceptionBatches)
{
    ASSERT_EQ(callInt("addPolicyByFile", {one(kA)}), 0);
    ASSERT_EQ(callInt("addExceptPolicy", {num(1), one(kA), num(1), one(kExe)}), 0);
    // The protected resource is the same listed file throughout, so the rows differ only in the
    // method, the kind of exception and the items.
    const auto batch = [](const char *method, int type, const QStringList &items) {
        return callInt(method, {num(1), one(kA), num(type), many(items)});
    };
    const std::string head = "{'param1': <1>, 'param2': <'" + u(kA) + "'>, ";

    // Directory resources are refused one by one; nothing is left.
    scene_standin::startJournal();
    LogTail log;
    EXPECT_EQ(batch("addExceptPolicyMulti", 2, {kDir, kB, kC}), 0);
    // One line per item, so 3 for three directories. The single method answers -801 to this,
    // whereas the batch drops the items and answers 0; the unknown type 7 below is treated the
    // same way.
    EXPECT_EQ(log.count("E 10 [file] addExceptPolicyMulti: invalid except resource type, dir are not supported for now"), 3);
    EXPECT_TRUE(log.has("I 10 [file] addExceptPolicyMulti: There are no valid except resource to add except policy"));
    EXPECT_EQ(batch("addExceptPolicyMulti", 3, {}), 0);
    EXPECT_EQ(batch("addExceptPolicyMulti", 7, {"x"}), 0);
    EXPECT_TRUE(log.has("E 10 [file] addExceptPolicyMulti: invalid except resource type, type=7"));
    for (const std::string &n : names())
        EXPECT_TRUE(n == "get_policy" || n == "exception_get_policy") << n;

    // A relative path and a present pair are left out; a new path given
    // twice goes twice; the exception list is read once.
    scene_standin::startJournal();
    // Success is 0 and not a number of items: these batches pass on the status, unlike the policy
    // batches, which answer with a count.
    EXPECT_EQ(batch("addExceptPolicyMulti", 1, {"rel", kExe, kExe2, kExe2}), 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"get_policy", "exception_get_policy", "exception_multi_add"}));
    EXPECT_EQ(calls().back().params, head + "'param3': <1>, 'param4': <['" + u(kExe2) + "', '" + u(kExe2) + "']>}");
    // The two spaces after the colon belong to the message, and the comparison needs them.
    EXPECT_TRUE(log.has("I 10 [file] addExceptPolicyMulti:  protect resource [" + u(kA) + "] and except resource [" +
                        u(kExe) + "] has been added except policy"))
        << log.since();

    // The delete leaves out pairs that are not there.
    scene_standin::startJournal();
    // kExe2 went in through the batch above, so it is the one pair left to delete.
    EXPECT_EQ(batch("delExceptPolicyMulti", 1, {"/usr/bin/none", kExe2}), 0);
    EXPECT_EQ(calls().back().params, head + "'param3': <1>, 'param4': <['" + u(kExe2) + "']>}");
    EXPECT_TRUE(log.has("I 10 [file] delExceptPolicyMulti:  protect resource [" + u(kA) +
                        "] and except resource [/usr/bin/none] not added except policy"))
        << log.since();
    // Although kExe2 was sent twice, one delete was enough to remove it, and kExe was not touched.
    EXPECT_EQ(describe(excepts()), "{" + u(kA) + ": " + u(kExe) + "}");

    // Plug-in answers: -1103 on the add is -5, every other failure -1.
    const struct { const char *method; const char *fault; int code; } rows[] = {
        {"addExceptPolicyMulti", "inner -3", -5}, {"addExceptPolicyMulti", "inner -2", -1},
        {"delExceptPolicyMulti", "inner -3", -1}, {"delExceptPolicyMulti", "noreply", -1},
    };
    for (const auto &r : rows) {
        fault(std::string(r.method) == "addExceptPolicyMulti" ? "exception_multi_add" : "exception_multi_remove", r.fault);
        // The add uses the pair that is missing and the delete the one that is present; the other
        // way round the service would leave the item out and never reach the scripted answer.
        EXPECT_EQ(batch(r.method, 1, {std::string(r.method) == "addExceptPolicyMulti" ? kExe2 : kExe}), r.code)
            << r.method << " " << r.fault;
        scene_standin::clearFaults();
    }
    EXPECT_TRUE(log.has("E 10 [file] addExceptPolicyMulti: file[" + u(kA) +
                        "] not exist in protected file list, please add file policy first"));
}

TEST_F(FileWorld, SelfProtectionExceptions)
{
    struct Row { const char *method; int type; QString resource; int code; };
    // The rows run in order: the first add answers 0 and its repeat 1, the first delete 0 and its
    // repeat 2. Directories and unknown kinds are refused with -801, and a name of type 3 may be
    // empty, as with the other exceptions.
    const Row rows[] = {
        {"addSelfProtectExceptPolicy", 1, kExe, 0},  {"addSelfProtectExceptPolicy", 1, kExe, 1},
        {"addSelfProtectExceptPolicy", 1, "rel", -101}, {"addSelfProtectExceptPolicy", 2, kDir, -801},
        {"addSelfProtectExceptPolicy", 5, kExe, -801}, {"addSelfProtectExceptPolicy", 3, "", 0},
        {"delSelfProtectExceptPolicy", 3, "", 0},    {"delSelfProtectExceptPolicy", 1, kExe, 0},
        {"delSelfProtectExceptPolicy", 1, kExe, 2},  {"delSelfProtectExceptPolicy", 2, kDir, -801},
    };
    for (const Row &r : rows)
        EXPECT_EQ(callInt(r.method, {num(r.type), one(r.resource)}), r.code) << r.method << " " << u(r.resource);
    // Two faults on different functions can be set together, one for the add and one for the
    // delete.
    fault("self_protect_exception_add", "outer -4");
    fault("self_protect_exception_remove", "inner -5");
    LogTail log;
    EXPECT_EQ(callInt("addSelfProtectExceptPolicy", {num(1), one(kExe)}), -1);
    EXPECT_EQ(callInt("delSelfProtectExceptPolicy", {num(1), one(kExe)}), -1);
    // The caller sees -1 in both cases; only the log tells -1004 from -1105.
    EXPECT_TRUE(log.has("E 10 [file] addSelfProtectExceptPolicy: add self protect Except policy error, except resource [" +
                        u(kExe) + "], ret=-1004"))
        << log.since();
    EXPECT_TRUE(log.has("E 10 [file] delSelfProtectExceptPolicy: del self protect Except policy error, except resource [" +
                        u(kExe) + "], ret=-1105"))
        << log.since();
}

// ---- containers, scene tags and callers ----------------------------------------------

TEST_F(FileWorld, ContainerPoliciesUseTheirOwnSceneTag)
{
    // The kinds 3 and -1 lie just outside the accepted range; 0 and 2 are used below and reach the
    // plug-in.
    const struct { const char *method; QVariantList args; int code; } rows[] = {
        {"addContainerPolicyByFile", {one(kA), num(3)}, -801},
        {"addContainerPolicyByFile", {one(kA), num(-1)}, -801},
        {"addContainerPolicyByFile", {one("rel"), num(1)}, -101},
        {"delContainerPolicyByFile", {one("rel")}, -101},
    };
    for (const auto &r : rows)
        EXPECT_EQ(callInt(r.method, r.args), r.code) << r.method;
    // Both checks come before any contact with the plug-in, so a refused call leaves no trace in
    // the journal.
    EXPECT_TRUE(calls().empty());

    // The path does not exist and is accepted all the same: container policies are not tested
    // against the disk.
    EXPECT_EQ(callInt("addContainerPolicyByFile", {one(kMissing), num(2)}), 0);
    // Puts an ordinary read between the container calls, so that the journal shows both scene tags
    // side by side.
    EXPECT_EQ(callInt("checkFileInPolicy", {one(kA)}), 0);
    EXPECT_EQ(callInt("delContainerPolicyByFile", {one(kMissing)}), 0);
    EXPECT_EQ(callInt("delContainerPolicyByFile", {one(kMissing)}), -2); // not present is a failure here
    const std::vector<Call> all = calls();
    // Fatal, because the lines below index into the vector.
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].function, "add_container_policy_by_path");
    EXPECT_EQ(all[0].params, "{'param1': <'" + u(kMissing) + "'>, 'param2': <2>}");
    EXPECT_EQ(all[0].addon, "{'scene': <'velmo_container'>, 'value': <0>}");
    EXPECT_EQ(all[1].function, "get_policy");
    EXPECT_EQ(all[1].params, "none");
    EXPECT_EQ(all[1].addon, "{'scene': <'ty'>, 'value': <0>}");
    EXPECT_EQ(all[2].addon, "{'scene': <'velmo_container'>, 'value': <0>}");

    // For an ordinary add this code means "already present" and gives 1; a container add treats it
    // as a failure and answers -1.
    fault("add_container_policy_by_path", "inner -2");
    LogTail log;
    EXPECT_EQ(callInt("addContainerPolicyByFile", {one(kA), num(0)}), -1);
    EXPECT_TRUE(log.has("E 10 [file] addContainerPolicyByFile: add container policy by file [" + u(kA) +
                        "] and protetcType [0] failed, ret=-1102"))
        << log.since();
}

TEST_F(FileWorld, PluginCallsCarryTheirParameters)
{
    ASSERT_EQ(callInt("addPolicyByFile", {one(kA)}), 0);
    scene_standin::startJournal();
    // The answers of these calls are ignored, since what counts is the journal they leave behind.
    callInt("checkPkgInPolicy", {one(kPkg)});
    callInt("addPolicyByPkg", {one(kPkg)});
    callInt("addPolicyByMultiDir", {many({})});
    callInt("addExceptPolicyMulti", {num(1), one(kA), num(3), many({"bash", "zsh"})});
    callInt("delExceptPolicy", {num(1), one(kA), num(3), one("zsh")});
    callInt("delPolicyByPkg", {one(kPkg)});
    callInt("addSelfProtectExceptPolicy", {num(3), one("bash")});
    const std::string a = quoted(kA);
    // The empty directory batch leaves no line at all: the one get_policy after add_by_pkg belongs
    // to addExceptPolicyMulti, which checks the main policy. The self-protection add comes without
    // a read before it, so whether such an exception is present is decided by the plug-in.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"get_pkg_policy", "none"},
        {"get_pkg_policy", "none"},
        {"add_by_pkg", "{'param1': <'" + u(kPkg) + "'>}"},
        {"get_policy", "none"},
        {"exception_get_policy", "none"},
        {"exception_multi_add", "{'param1': <1>, 'param2': <" + a + ">, 'param3': <3>, 'param4': <['bash', 'zsh']>}"},
        {"get_policy", "none"},
        {"exception_get_policy", "none"},
        {"exception_remove", "{'param1': <1>, 'param2': <" + a + ">, 'param3': <3>, 'param4': <'zsh'>}"},
        {"get_pkg_policy", "none"},
        {"remove_by_pkg", "{'param1': <'" + u(kPkg) + "'>}"},
        {"exception_clear_resource_policy", "{'param1': <3>, 'param2': <'" + u(kPkg) + "'>}"},
        {"self_protect_exception_add", "{'param1': <3>, 'param2': <'bash'>}"},
    };
    std::vector<std::pair<std::string, std::string>> found;
    for (const Call &c : calls()) {
        found.emplace_back(c.function, c.params);
        // None of the methods called here may use the container's scene tag.
        EXPECT_EQ(c.addon, "{'scene': <'ty'>, 'value': <0>}") << c.function;
    }
    EXPECT_EQ(found, expected);
    // The clearing in SetUp does not cover self-protection exceptions, so the test takes its own
    // one off.
    EXPECT_EQ(callInt("delSelfProtectExceptPolicy", {num(3), one("bash")}), 0);
}

TEST_F(FileWorld, RefusedCallersChangeNothingButMayRead)
{
    ASSERT_EQ(callInt("addPolicyByFile", {one(kA)}), 0);
    scene_standin::startJournal();
    LogTail log;
    // callAsNobody takes its arguments as text with the type in front, such as "string:" or
    // "int32:", and not as variants.
    const std::string a = "string:" + u(kA);
    EXPECT_EQ(kFile.callAsNobody("delPolicyByFile", a), -500);
    EXPECT_EQ(kFile.callAsNobody("addExceptPolicy", "int32:1 " + a + " int32:1 string:/usr/bin/x"), -500);
    EXPECT_EQ(kFile.callAsNobody("delContainerPolicyByFile", a), -500);
    // Not even a read happened, so the permission is tested before the arguments are compared with
    // the lists.
    EXPECT_EQ(names(), std::vector<std::string>{});
    EXPECT_TRUE(log.has("E 10 [file] delPolicyByFile: There is no permission to call this interface, permission=-500"))
        << log.since();
    // The answer 1 shows two things: reading is open to this caller, and the refused delete left
    // kA on the list.
    EXPECT_EQ(kFile.callAsNobody("checkFileInPolicy", a), 1);
    EXPECT_EQ(kFile.callAsNobody("checkExceptInExceptPolicy", a + " string:/usr/bin/x"), 0);
}

TEST_F(FileWorld, MessagesOfSingleMethods)
{
    ASSERT_EQ(callInt("addPolicyByFile", {one(kA)}), 0);
    const std::string a = u(kA);
    // The calls are lambdas so that a fault is set right before the call it is meant for. The
    // order counts: the first scripted delete of kA fails and leaves it listed, the next one
    // removes it and fails only in the clearing, and the last row therefore expects a debug line
    // with an empty list.
    const struct { std::function<int()> call; std::string line; } rows[] = {
        {[] { return callInt("addPolicyByFile", {one("rel")}); }, "E 10 [file] addPolicyByFile: file [rel] is not absolute path"},
        {[] { return callInt("addPolicyByDir", {one(kMissing)}); }, "E 10 [file] addPolicyByDir: dir [" + u(kMissing) + "] is not exist"},
        {[] { return callInt("addPolicyByPkg", {one(kNoPkg)}); }, "E 10 [file] addPolicyByPkg: pkg [" + u(kNoPkg) + "] is not install"},
        {[] { return callInt("delPolicyByFile", {one("rel")}); }, "E 10 [file] delPolicyByFile: file [rel] is not absolute path!"},
        {[] { return callInt("delPolicyByDir", {one(kDir)}); }, "I 10 [file] delPolicyByDir: dir [" + u(kDir) + "] not added policy"},
        {[] { return callInt("delPolicyByPkg", {one(kPkg)}); }, "I 10 [file] delPolicyByPkg: pkg [" + u(kPkg) + "] not added policy"},
        {[] {
             fault("add_by_path", "inner -5");
             return callInt("addPolicyByDir", {one(kDir)});
         },
         "E 10 [file] addPolicyByDir: add file policy by dir [" + u(kDir) + "] error, ret=-1105"},
        {[] {
             fault("remove_by_path", "outer -9");
             return callInt("delPolicyByFile", {one(kA)});
         },
         "E 10 [file] delPolicyByFile: del file policy by file [" + a + "] error, ret=-1009"},
        {[] {
             fault("exception_clear_resource_policy", "inner -5");
             return callInt("delPolicyByFile", {one(kA)});
         },
         "E 10 [file] delPolicyByFile: del file ctl file [" + a + "] to all except failed, ret=-1105"},
        {[] { return callInt("addContainerPolicyByFile", {one("rel"), num(0)}); },
         "E 10 [file] addContainerPolicyByFile: 文件路径[rel]不是绝对路径!"},
        {[] { return callInt("addContainerPolicyByFile", {one(kA), num(9)}); },
         "E 10 [file] addContainerPolicyByFile: Invalid parameter: protectType"},
        {[] {
             fault("get_policy", "badtype");
             return callInt("checkFileInPolicy", {one(kA)});
         },
         "E 10 [file] checkFileInPolicy: get all path policy error, ret=-1011"},
        {[] {
             fault("exception_get_policy", "noreply");
             return callInt("checkExceptInExceptPolicy", {one(kA), one(kExe)});
         },
         "E 10 [file] checkExceptInExceptPolicy: get all except policy error, ret=-1001"},
        {[] { return callInt("checkFileInPolicy", {one(kA)}); },
         "D 10 [file_model] getAllPathPolicy: velmo_scene_plugin_filectl_get_policy result[{'code': <0>, 'data': <{'code': <0>, "
         "'data': <@as []>}>}]---"},
    };
    for (const auto &r : rows) {
        LogTail log;
        r.call();
        // The fault goes away before the next row, and before the log is checked.
        scene_standin::clearFaults();
        EXPECT_TRUE(log.has(r.line)) << r.line << "\n--- log:\n" << log.since();
    }
    // The clearing's reply is written at debug level.
    ASSERT_EQ(callInt("addPolicyByFile", {one(kB)}), 0);
    LogTail log;
    // No exception was ever set for kB, so the clearing comes back with the inner code -3, nothing
    // to clear, and the delete still answers 0.
    EXPECT_EQ(callInt("delPolicyByFile", {one(kB)}), 0);
    EXPECT_TRUE(log.has("D 10 [file_model] clearExceptPolicy: velmo_scene_plugin_filectl_exception_clear_resource_policy "
                        "result[{'code': <0>, 'data': <{'code': <-3>}>}]---"))
        << log.since();
}

} // namespace

int main(int argc, char **argv)
{
    // Qt expects an application object before its D-Bus classes are used, so it is created first
    // and lives until all tests are done.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
