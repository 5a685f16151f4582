// The kmodbl service against the real daemon on the world's system bus: the
// order of its steps (status, paths, listing test, store, kernel side), the
// batch counts, one kernel request per call, the tolerated kernel answers,
// failures that leave the store changed, failed writes that leave it whole,
// and callers that may not change it.

#include "VelmoDbusTypes.h"
#include "kmod_world.h"

#include <QCoreApplication>
#include <QDBusMetaType>

#include <gtest/gtest.h>

using kw::callInt;
using kw::str;
using kw::strs;

namespace {

// The daemon's policy directory. One test mounts a small filesystem over it to make every write
// fail.
const std::string kDir = "/etc/velmo/kmodbl";
// The list on disk. Each test starts without it, so the first successful add has to create it.
const std::string kStore = kDir + "/kmodbl.xml";
const QString kFix = QStringLiteral("/tmp/velmo-kmodbl");
// Copies of a module without a "name=" entry: each is named after its file.
const QString kAlpha = kFix + "/alpha.ko";
const QString kBeta = kFix + "/beta.ko";
const QString kGamma = kFix + "/gamma.ko";
// A module whose ".modinfo" names it "velmo_real_name", in two places.
const QString kRenamed = kFix + "/renamed-file.ko";
const QString kRenamedAgain = kFix + "/again/renamed-file.ko";
// Exists and has an absolute path, so it passes both path steps and fails where the module name is
// read.
const QString kNotModule = kFix + "/notes.txt";
// The & and < are markup in XML and syntax in the shell, so this name exercises escaping in the
// store and needs quotes in shell commands.
const QString kMarkup = kFix + "/a&b<c.ko";
// The octal escape ends after three digits, so the name holds the character U+0001 followed by
// "x". XML 1.0 has no way to write that character.
const QString kControl = kFix + QStringLiteral("/ctl\001x.ko");
// These two names serve twice: as the function names expected in the journal, and as the tail of
// the fault names that make those requests fail.
const QString kAdd = QStringLiteral("kmodblk_multi_add_by_name");
const QString kRemove = QStringLiteral("kmodblk_multi_remove_by_name");

// The kernel requests since the journal was started: (function, names).
QList<QPair<QString, QStringList>> kernelRequests()
{
    // Order and repeats are kept, so comparing the result with a Requests value checks how many
    // requests were made, in which order, and the order of the names inside each.
    QList<QPair<QString, QStringList>> out;
    for (const kw::SceneCallRecord &c : kw::sceneCalls("kmodblk"))
        out.append({c.function, kw::param1(c.params)});
    return out;
}

using Requests = QList<QPair<QString, QStringList>>;

// The check on the return code is not fatal: a negative code marks the test as failed, but the
// list is still handed back for comparison.
VelmoKmodblPolicyDbusVec all()
{
    VelmoKmodblPolicyDbusVec list;
    EXPECT_GE(kw::callOut("kmodbl", "getAllPolicy", {}, list), 0);
    return list;
}

// Writes each entry as "name=path:status" plus a space, in list order, for example
// "alpha=/tmp/velmo-kmodbl/alpha.ko:1 ". The last entry has the trailing space too, so expected
// texts must end with one.
std::string describe(const VelmoKmodblPolicyDbusVec &list)
{
    std::string out;
    for (const VelmoKmodblPolicyDbus &e : list)
        out += e.name.toStdString() + "=" + e.path.toStdString() + ":" + std::to_string(e.status) + " ";
    return out;
}

// The module files are made once for the suite and the tests leave them alone; store, faults and
// journal are reset around each test, so the tests do not depend on each other's order.
class KmodblWorld : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Must come before the first reply carrying a policy entry or list, since QtDBus can only
        // unpack custom types that are registered.
        registerVelmoDbusTypes();
        const std::string fix = kFix.toStdString();
        const std::string plain = KMOD_FIXTURE_PLAIN;
        // One chain of commands, so any failing step fails the suite's setup. The file
        // again/gamma.ko gives module "gamma" a second file, and delta.ko is a valid module that
        // no test adds.
        ASSERT_EQ(kw::run("rm -rf " + fix + " && mkdir -p " + fix + "/again && for m in alpha beta gamma delta again/gamma; do cp " +
                          plain + " " + fix + "/$m.ko; done && cp " + KMOD_FIXTURE_RENAMED + " " +
                          kRenamed.toStdString() + " && cp " + KMOD_FIXTURE_RENAMED + " " +
                          kRenamedAgain.toStdString() + " && echo text > " + kNotModule.toStdString() + " && cp " +
                          plain + " '" + kMarkup.toStdString() + "'"),
                  0);
        // Written directly rather than through the shell, which keeps the control character out of
        // a command line.
        kw::writeFile(kControl.toStdString(), kw::readFile(plain));
    }
    void SetUp() override
    {
        scene_standin::clearFaults();
        scene_standin::stopJournal();
        // No store means an empty policy; -f lets the removal succeed when the file is not there.
        ASSERT_EQ(kw::run("rm -f " + kStore), 0);
    }
    void TearDown() override
    {
        // Repeated here because TearDown also runs when an ASSERT has ended the test early, so a
        // fault set in the body does not outlast it.
        scene_standin::clearFaults();
        scene_standin::stopJournal();
    }
};

TEST_F(KmodblWorld, TheStatusIsRefusedBeforeAnyPath)
{
    const kw::LogTail log;
    scene_standin::startJournal();
    // The values lie on both sides of the accepted 1 and 2.
    for (int status : {0, 3, -1}) {
        // Every call has something else wrong or unlisted as well: a relative path alone would
        // give -101 and an unknown name 2. Getting -801 therefore shows that the status is looked
        // at first.
        EXPECT_EQ(callInt("kmodbl", "addPolicyByFile", {str("relative"), status}), -801);
        EXPECT_EQ(callInt("kmodbl", "addPolicyByMultiFile", {strs({"relative", kAlpha}), status}), -801);
        EXPECT_EQ(callInt("kmodbl", "updatePolicyByName", {str("nothing"), status}), -801);
    }
    EXPECT_TRUE(log.has("E 10 [kmodbl] addPolicyByFile: Invalid parameter: status")) << log.since();
    // The permission step comes first.
    EXPECT_EQ(kw::callAsNobody("kmodbl", "addPolicyByFile", {"string:relative", "int32:0"}), -500);
    EXPECT_TRUE(kernelRequests().isEmpty());
    EXPECT_FALSE(kw::exists(kStore));
}

TEST_F(KmodblWorld, AddOneFile)
{
    const kw::LogTail log;
    scene_standin::startJournal();
    // The three refusals follow the order of the steps: not absolute is -101, absolute but absent
    // is -104, and present but without a readable module name is -1.
    EXPECT_EQ(callInt("kmodbl", "addPolicyByFile", {str("tmp/alpha.ko"), 2}), -101);
    EXPECT_EQ(callInt("kmodbl", "addPolicyByFile", {str(kFix + "/missing.ko"), 2}), -104);
    EXPECT_EQ(callInt("kmodbl", "addPolicyByFile", {str(kNotModule), 2}), -1);
    // The first element is wrapped in std::string because a braced list in a range-for needs one
    // common type; the others already become strings through the concatenation.
    for (const std::string &line :
         {std::string("E 10 [kmodbl] addPolicyByFile: file [tmp/alpha.ko] is not absolute path"),
          "E 10 [kmodbl] addPolicyByFile: file [" + kFix.toStdString() + "/missing.ko] is not exist",
          "E 10 [kmodbl] addPolicyByFile: failed to get ko name by file [" + kNotModule.toStdString() + "]"})
        EXPECT_TRUE(log.has(line)) << line << "\n" << log.since();
    EXPECT_FALSE(kw::exists(kStore));

    // Status 1: listed only, nothing asked of the kernel side.
    EXPECT_EQ(callInt("kmodbl", "addPolicyByFile", {str(kAlpha), 1}), 0);
    EXPECT_TRUE(kernelRequests().isEmpty());
    // Already listed: 1 whatever the statuses, nothing changes.
    const std::string before = kw::readFile(kStore);
    EXPECT_EQ(callInt("kmodbl", "addPolicyByFile", {str(kAlpha), 2}), 1);
    EXPECT_TRUE(log.has("I 10 [kmodbl] addPolicyByFile: file [" + kAlpha.toStdString() + "] has been added policy"));
    // Alpha is stored with status 1 and was asked for with 2, so a rewrite would show up as a
    // changed file.
    EXPECT_EQ(kw::readFile(kStore), before);
    EXPECT_TRUE(kernelRequests().isEmpty());
    // Status 2 blocks; "already blocked" counts as done.
    EXPECT_EQ(callInt("kmodbl", "addPolicyByFile", {str(kBeta), 2}), 0);
    // The journal has been running since the start of the test, so this single entry also covers
    // the refused calls and the status 1 add before it.
    EXPECT_EQ(kernelRequests(), (Requests{{kAdd, {"beta"}}}));
    // The fault stands in for the kernel's "already blocked" answer. The call must still return 0,
    // and gamma must be listed with status 2 below.
    scene_standin::setFault("velmo_scene_plugin_" + kAdd.toStdString(), "inner -2");
    EXPECT_EQ(callInt("kmodbl", "addPolicyByFile", {str(kGamma), 2}), 0);

    // The file's own module name (".modinfo"), where the kmod service asks
    // the plug-in, which names it after the file.
    EXPECT_EQ(callInt("kmodbl", "addPolicyByFile", {str(kRenamed), 1}), 0);
    EXPECT_EQ(describe(all()), "alpha=" + kAlpha.toStdString() + ":1 beta=" + kBeta.toStdString() +
                                   ":2 gamma=" + kGamma.toStdString() + ":2 velmo_real_name=" +
                                   kRenamed.toStdString() + ":1 ");
    // The fault is lifted before turning to the kmod service, which has to get undisturbed
    // answers.
    scene_standin::clearFaults();
    ASSERT_EQ(callInt("kmod", "addPolicyByFile", {str(kRenamed)}), 0);
    QStringList protectedNames;
    ASSERT_EQ(kw::callOut("kmod", "getAllPolicy", {}, protectedNames), 0);
    // The name comes from renamed-file.ko with the dash turned into an underscore, while kmodbl
    // listed the same file as velmo_real_name.
    EXPECT_TRUE(protectedNames.contains("renamed_file")) << protectedNames.join(' ').toStdString();
    // SetUp removes the kmodbl store only, so the entry made in the kmod service has to be taken
    // out here.
    EXPECT_EQ(callInt("kmod", "delPolicyByName", {str("renamed_file")}), 0);
}

TEST_F(KmodblWorld, BatchAdd)
{
    scene_standin::startJournal();
    EXPECT_EQ(callInt("kmodbl", "addPolicyByMultiFile", {strs({}), 2}), 0);
    // Relative, not a module, and missing: a batch skips files it cannot use instead of failing,
    // and with none left it returns 0 and creates no store.
    EXPECT_EQ(callInt("kmodbl", "addPolicyByMultiFile", {strs({"rel.ko", kNotModule, kFix + "/none.ko"}), 2}), 0);
    EXPECT_TRUE(kernelRequests().isEmpty());
    EXPECT_FALSE(kw::exists(kStore));

    // Three new modules: one store rewrite in name order, one request in
    // input order.
    EXPECT_EQ(callInt("kmodbl", "addPolicyByMultiFile", {strs({kGamma, kAlpha, kNotModule, kMarkup}), 2}), 3);
    // The text file is dropped from the four inputs, leaving three names in one request. The
    // markup name travels unescaped.
    EXPECT_EQ(kernelRequests(), (Requests{{kAdd, {"gamma", "alpha", "a&b<c"}}}));
    // In name order "a&b<c" precedes "alpha", because & sorts before the letter l.
    EXPECT_EQ(describe(all()), "a&b<c=" + kMarkup.toStdString() + ":2 alpha=" + kAlpha.toStdString() +
                                   ":2 gamma=" + kGamma.toStdString() + ":2 ");
    // Escaping exists only in the file; the kernel request and the list returned above carry the
    // plain name.
    EXPECT_NE(kw::readFile(kStore).find("<velmo_node name=\"a&amp;b&lt;c\">"), std::string::npos);

    // Listed ones are left out; only listed ones: 0 without a request.
    scene_standin::startJournal();
    // Alpha is listed from the batch above, so only beta counts. Its status 1 means there is
    // nothing to block.
    EXPECT_EQ(callInt("kmodbl", "addPolicyByMultiFile", {strs({kAlpha, kBeta}), 1}), 1);
    EXPECT_TRUE(kernelRequests().isEmpty());
    // Beta is listed with 1 and asked for with 2 here. Adding does not change a listed entry's
    // status, so no block is requested either.
    EXPECT_EQ(callInt("kmodbl", "addPolicyByMultiFile", {strs({kAlpha, kBeta}), 2}), 0);
    EXPECT_TRUE(kernelRequests().isEmpty());

    // The same module twice: one entry, the later file.
    EXPECT_EQ(callInt("kmodbl", "addPolicyByMultiFile", {strs({kRenamed, kRenamedAgain}), 2}), 1);
    VelmoKmodblPolicyDbus entry;
    ASSERT_EQ(kw::callOut("kmodbl", "getPolicyByName", {str("velmo_real_name")}, entry), 1);
    EXPECT_EQ(entry.path, kRenamedAgain);
    EXPECT_EQ(entry.status, 2);
    // The journal was restarted before the calls on alpha and beta, which sent nothing, so this
    // one request belongs to the duplicate pair.
    EXPECT_EQ(kernelRequests().size(), 1);
    // Any file of the module is in the policy.
    EXPECT_EQ(callInt("kmodbl", "checkFileInPolicy", {str(kRenamed)}), 1);
    // Beta is listed with status 1, and being listed is enough.
    EXPECT_EQ(callInt("kmodbl", "checkFileInPolicy", {str(kBeta)}), 1);
    EXPECT_EQ(callInt("kmodbl", "checkFileInPolicy", {str(kFix + "/again/gamma.ko")}), 1);
    // A file without a readable module name gives an error, kept apart from the 0 for a valid
    // module that is not listed.
    EXPECT_EQ(callInt("kmodbl", "checkFileInPolicy", {str(kNotModule)}), -4);
    EXPECT_EQ(callInt("kmodbl", "checkFileInPolicy", {str(kFix + "/delta.ko")}), 0);
}

TEST_F(KmodblWorld, DeleteAndUpdate)
{
    // All three start as listed but not blocked, which the deletes and updates below rely on.
    ASSERT_EQ(callInt("kmodbl", "addPolicyByMultiFile", {strs({kAlpha, kBeta, kGamma}), 1}), 3);
    scene_standin::startJournal();
    // For an unknown name the single calls answer 2, while the batch delete returns how many it
    // removed, here 0.
    EXPECT_EQ(callInt("kmodbl", "delPolicyByName", {str("delta")}), 2);
    EXPECT_EQ(callInt("kmodbl", "updatePolicyByName", {str("delta"), 2}), 2);
    EXPECT_EQ(callInt("kmodbl", "delPolicyByMultiName", {strs({"delta", "epsilon"})}), 0);
    EXPECT_TRUE(kernelRequests().isEmpty());
    // Status 1 was never blocked: the unblock answers "not blocked", done.
    EXPECT_EQ(callInt("kmodbl", "delPolicyByName", {str("alpha")}), 0);
    EXPECT_EQ(kernelRequests(), (Requests{{kRemove, {"alpha"}}}));

    scene_standin::startJournal();
    EXPECT_EQ(callInt("kmodbl", "updatePolicyByName", {str("beta"), 2}), 0);
    EXPECT_EQ(callInt("kmodbl", "updatePolicyByName", {str("beta"), 2}), 0); // repeated
    EXPECT_EQ(callInt("kmodbl", "updatePolicyByName", {str("beta"), 1}), 0);
    EXPECT_EQ(callInt("kmodbl", "updatePolicyByName", {str("beta"), 1}), 0);
    // Four updates give four requests: a repeated update is passed to the kernel side again, not
    // dropped because the stored status already matches.
    EXPECT_EQ(kernelRequests(),
              (Requests{{kAdd, {"beta"}}, {kAdd, {"beta"}}, {kRemove, {"beta"}}, {kRemove, {"beta"}}}));

    scene_standin::startJournal();
    // The unknown name is left out of both the count and the request, and the remaining names keep
    // their input order.
    EXPECT_EQ(callInt("kmodbl", "delPolicyByMultiName", {strs({"gamma", "nope", "beta"})}), 2);
    EXPECT_EQ(kernelRequests(), (Requests{{kRemove, {"gamma", "beta"}}}));
    EXPECT_TRUE(all().isEmpty());
}

TEST_F(KmodblWorld, AKernelFailureLeavesTheStoreChanged)
{
    const kw::LogTail log;
    // Both faults are in force together. In the log lines below, "inner -5" on the add shows up as
    // ret=-1105 and "outer -4" on the remove as ret=-1004.
    scene_standin::setFault("velmo_scene_plugin_" + kAdd.toStdString(), "inner -5");
    scene_standin::addFault("velmo_scene_plugin_" + kRemove.toStdString(), "outer -4");
    EXPECT_EQ(callInt("kmodbl", "addPolicyByFile", {str(kAlpha), 2}), -1);
    EXPECT_EQ(callInt("kmodbl", "addPolicyByMultiFile", {strs({kBeta, kGamma}), 2}), -1);
    // Every add returned -1, yet all three entries are stored with status 2: the store is written
    // before the kernel is asked and is not rolled back.
    EXPECT_EQ(describe(all()), "alpha=" + kAlpha.toStdString() + ":2 beta=" + kBeta.toStdString() + ":2 gamma=" +
                                   kGamma.toStdString() + ":2 ");
    EXPECT_EQ(callInt("kmodbl", "updatePolicyByName", {str("alpha"), 1}), -3);
    EXPECT_EQ(callInt("kmodbl", "delPolicyByName", {str("beta")}), -2);
    EXPECT_EQ(callInt("kmodbl", "delPolicyByMultiName", {strs({"gamma"})}), -2);
    // The same holds for the other direction. Alpha has its new status 1, and beta and gamma are
    // gone, although the calls returned -3 and -2.
    EXPECT_EQ(describe(all()), "alpha=" + kAlpha.toStdString() + ":1 ");
    // The return codes tell only which operation failed; the kernel side's own code is found in
    // these lines.
    for (const std::string &line :
         {std::string("I 10 [kmodbl] addPolicyByFile: failed to add kmodbl policy by name [alpha], ret=-1105"),
          std::string("I 10 [kmodbl] addPolicyByMultiFile: failed to add kmodbl multi policy by name, ret=-1105"),
          std::string("I 10 [kmodbl] updatePolicyByName: failed to update del kmodbl policy by name [alpha], "
                      "ret=-1004"),
          std::string("I 10 [kmodbl] delPolicyByName: failed to del kmodbl policy by name [beta], ret=-1004"),
          std::string("I 10 [kmodbl] delPolicyByMultiName: failed to del kmodbl multi policy by name, ret=-1004")})
        EXPECT_TRUE(log.has(line)) << line << "\n" << log.since();
}

TEST_F(KmodblWorld, AStoreThatCannotBeReadOrWrittenKeepsItsEntries)
{
    ASSERT_EQ(callInt("kmodbl", "addPolicyByMultiFile", {strs({kAlpha, kBeta}), 2}), 2);
    // The exact bytes that every refused or failed change below is compared with.
    const std::string before = kw::readFile(kStore);
    ASSERT_FALSE(before.empty());
    // A control character cannot be stored: refused before anything is written.
    scene_standin::startJournal();
    EXPECT_EQ(callInt("kmodbl", "addPolicyByFile", {str(kControl), 2}), -1);
    // Unlike a file that is not a module, a name that cannot be stored fails the whole batch, so
    // gamma is not added either.
    EXPECT_EQ(callInt("kmodbl", "addPolicyByMultiFile", {strs({kControl, kGamma}), 2}), -1);
    EXPECT_EQ(kw::readFile(kStore), before);
    EXPECT_TRUE(kernelRequests().isEmpty());

    // A full filesystem: every write fails and leaves the store whole.
    ASSERT_EQ(kw::run("cp " + kStore + " /tmp/velmo-kmodbl-saved.xml && mount -t tmpfs -o size=64k velmo-full " +
                      kDir + " && cp /tmp/velmo-kmodbl-saved.xml " + kStore + " && (dd if=/dev/zero of=" + kDir +
                      "/filler bs=4k 2>/dev/null; true)"),
              0);
    const kw::LogTail log;
    EXPECT_EQ(callInt("kmodbl", "addPolicyByFile", {str(kGamma), 2}), -1);
    EXPECT_EQ(callInt("kmodbl", "addPolicyByMultiFile", {strs({kGamma, kRenamed}), 2}), -1);
    EXPECT_EQ(callInt("kmodbl", "updatePolicyByName", {str("alpha"), 1}), -3);
    EXPECT_EQ(callInt("kmodbl", "delPolicyByName", {str("alpha")}), -2);
    EXPECT_EQ(callInt("kmodbl", "delPolicyByMultiName", {strs({"alpha", "beta"})}), -2);
    EXPECT_EQ(kw::readFile(kStore), before);
    // A failed store write ends the call before the kernel side, so store and kernel do not drift
    // apart here.
    EXPECT_TRUE(kernelRequests().isEmpty());
    EXPECT_TRUE(log.has("E 10 [kmodbl] addXmlNodeByFile: Cannot write back to file: " + kStore)) << log.since();
    EXPECT_TRUE(log.has("E 10 [kmodbl] delXmlNodeByName: Cannot write back to file: [" + kStore + "]"))
        << log.since();
    // Frees the space and removes the store. Any other file still in the directory is printed to
    // stderr, without failing the step.
    ASSERT_EQ(kw::run("rm -f " + kDir + "/filler " + kStore + " && (ls -A " + kDir +
                      " | grep -q . && echo leftover: $(ls -A " + kDir + ") >&2; true)"),
              0);
    // Nor is a fresh store created on a full filesystem.
    ASSERT_EQ(kw::run("dd if=/dev/zero of=" + kDir + "/filler bs=4k 2>/dev/null; true"), 0);
    EXPECT_EQ(callInt("kmodbl", "addPolicyByFile", {str(kGamma), 2}), -1);
    EXPECT_TRUE(log.has("E 10 [kmodbl] addXmlNodeByFile: Cannot create new XML file: " + kStore)) << log.since();
    // The failed creation must not leave an empty or partial file behind.
    EXPECT_FALSE(kw::exists(kStore));
    // Unmounting uncovers the original store again, with alpha and beta in it.
    ASSERT_EQ(kw::run("umount " + kDir), 0);

    // A malformed store: the listing tests fail, nothing is changed.
    kw::writeFile(kStore, before + "junk");
    EXPECT_EQ(callInt("kmodbl", "addPolicyByFile", {str(kGamma), 2}), -1);
    EXPECT_EQ(callInt("kmodbl", "addPolicyByFile", {str(kAlpha), 2}), 1); // met before the fault
    EXPECT_EQ(callInt("kmodbl", "delPolicyByName", {str("gamma")}), -2);
    // With this store the batch calls answer 0, where the single calls above return their error
    // codes.
    EXPECT_EQ(callInt("kmodbl", "addPolicyByMultiFile", {strs({kGamma}), 2}), 0);
    EXPECT_EQ(callInt("kmodbl", "delPolicyByMultiName", {strs({"gamma"})}), 0);
    EXPECT_EQ(kw::readFile(kStore), before + "junk");
    VelmoKmodblPolicyDbusVec list;
    EXPECT_EQ(kw::callOut("kmodbl", "getAllPolicy", {}, list), -800);
    // The entries read before the error are still delivered along with the -800.
    EXPECT_EQ(list.size(), 2);
}

TEST_F(KmodblWorld, ChangesFindNamesAsTheReadersDo)
{
    // A root with a namespace prefix: the readers know its entries.
    kw::writeFile(kStore, "<x:velmo_root xmlns:x=\"urn:x\"><velmo_node name=\"alpha\"><path>/m/a.ko</path>"
                          "<status>1</status></velmo_node></x:velmo_root>");
    // The stored path /m/a.ko differs from the file asked about; the name alpha is what matches.
    EXPECT_EQ(callInt("kmodbl", "checkFileInPolicy", {str(kAlpha)}), 1);
    EXPECT_EQ(callInt("kmodbl", "updatePolicyByName", {str("alpha"), 2}), 0);
    EXPECT_EQ(callInt("kmodbl", "delPolicyByName", {str("alpha")}), 0);
    // Deleting the last entry keeps the root element with its prefix and namespace declaration, so
    // the result is still a store the readers accept.
    EXPECT_EQ(kw::readFile(kStore), "<x:velmo_root xmlns:x=\"urn:x\"/>\n");
    // An undeclared prefix is an error to the readers: nothing is changed.
    const std::string undeclared = "<x:velmo_root><velmo_node name=\"alpha\"><path>/m/a.ko</path>"
                                   "<status>1</status></velmo_node></x:velmo_root>";
    kw::writeFile(kStore, undeclared);
    EXPECT_EQ(callInt("kmodbl", "delPolicyByName", {str("alpha")}), -2);
    EXPECT_EQ(callInt("kmodbl", "addPolicyByFile", {str(kBeta), 1}), -1);
    EXPECT_EQ(kw::readFile(kStore), undeclared);
    // A root below another element and a second root: both are read.
    kw::writeFile(kStore, "<wrap><velmo_root><velmo_node name=\"alpha\"><path>/m/a.ko</path><status>1</status>"
                          "</velmo_node></velmo_root><velmo_root><velmo_node name=\"beta\"><path>/m/b.ko</path>"
                          "<status>1</status></velmo_node></velmo_root></wrap>");
    // Beta sits under the second root, so the reader goes on past the end of the first one.
    EXPECT_EQ(callInt("kmodbl", "addPolicyByFile", {str(kBeta), 1}), 1);
    EXPECT_EQ(callInt("kmodbl", "addPolicyByFile", {str(kAlpha), 1}), 1);
    // The writers work on the document element's own children only.
    EXPECT_EQ(callInt("kmodbl", "updatePolicyByName", {str("beta"), 2}), -3);
    EXPECT_EQ(callInt("kmodbl", "addPolicyByFile", {str(kGamma), 1}), -1);
}

TEST_F(KmodblWorld, UnprivilegedCallerMayReadButNotChange)
{
    ASSERT_EQ(callInt("kmodbl", "addPolicyByFile", {str(kAlpha), 2}), 0);
    const std::string before = kw::readFile(kStore);
    scene_standin::startJournal();
    const std::string beta = "string:" + kBeta.toStdString();
    // Each of these calls has valid arguments and would change something for a permitted caller,
    // so the -500 can only come from the permission step.
    for (const auto &c : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"addPolicyByFile", {beta, "int32:2"}},
             {"addPolicyByMultiFile", {"array:string:" + kBeta.toStdString(), "int32:2"}},
             {"delPolicyByName", {"string:alpha"}},
             {"delPolicyByMultiName", {"array:string:alpha"}},
             {"updatePolicyByName", {"string:alpha", "int32:1"}}})
        EXPECT_EQ(kw::callAsNobody("kmodbl", c.first, c.second), -500) << c.first;
    EXPECT_EQ(kw::readFile(kStore), before);
    EXPECT_TRUE(kernelRequests().isEmpty());
    // The readers answer normally: one entry in the list, then the entry found by name, then the
    // file's module listed.
    EXPECT_EQ(kw::callAsNobody("kmodbl", "getAllPolicy", {}), 1);
    EXPECT_EQ(kw::callAsNobody("kmodbl", "getPolicyByName", {"string:alpha"}), 1);
    EXPECT_EQ(kw::callAsNobody("kmodbl", "checkFileInPolicy", {"string:" + kAlpha.toStdString()}), 1);
}

TEST_F(KmodblWorld, TheInterfaceAsIntrospected)
{
    const QDBusMessage reply = QDBusConnection::systemBus().call(QDBusMessage::createMethodCall(
        "com.tarun.velmo", "/kmodbl", "org.freedesktop.DBus.Introspectable", "Introspect"));
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage);
    const QString xml = reply.arguments().value(0).toString();
    // QtDBus numbers output arguments from 0, so Out1 is the list or entry that follows the
    // integer result. Without the annotation, generated proxies would not know which Qt type to
    // use.
    EXPECT_TRUE(xml.contains("<annotation name=\"org.qtproject.QtDBus.QtTypeName.Out1\" "
                             "value=\"VelmoKmodblPolicyDbusVec\"/>"));
    EXPECT_TRUE(xml.contains("<annotation name=\"org.qtproject.QtDBus.QtTypeName.Out1\" "
                             "value=\"VelmoKmodblPolicyDbus\"/>"));
    EXPECT_TRUE(xml.contains("<method name=\"addPolicyByMultiFile\">"));
    EXPECT_FALSE(xml.contains("checkNameInPolicy"));
    // Method order of the interface.
    int at = -1;
    // Each position must be greater than the previous one. A missing method gives -1 from indexOf,
    // which can never be greater, so absence fails the check as well.
    for (const char *m : {"addPolicyByMultiFile", "addPolicyByFile", "delPolicyByMultiName", "delPolicyByName",
                          "updatePolicyByName", "getAllPolicy", "getPolicyByName", "checkFileInPolicy"}) {
        const int next = xml.indexOf(QString("<method name=\"%1\">").arg(m));
        EXPECT_GT(next, at) << m;
        at = next;
    }
}

} // namespace

int main(int argc, char **argv)
{
    // QtDBus needs the application object before the bus is used, hence a main of its own here
    // instead of the one GoogleTest supplies.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
