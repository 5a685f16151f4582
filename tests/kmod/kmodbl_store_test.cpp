// The module block-list store at its production path, in the test world
// (no daemon): each reader and writer of VelmoKmodblService over a table of
// store files, the writers' results checked byte for byte against golden
// files.

#include "VelmoKmodblService.h"
#include "kmod_world.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <functional>

namespace {

// The tests run on the real location and delete the whole directory again and again, so they
// belong in the test world and need root.
const std::string kDir = "/etc/velmo/kmodbl";
const std::string kStore = kDir + "/kmodbl.xml";
// main points the service's log here, and the writers' table reads its messages back from the same
// file.
const char kLog[] = "/tmp/velmo-kmodbl-store.log";

// Special states of the store besides a file with some content.
const std::string kAbsent = "<absent>";
// These markers serve both as input to setStore and as output of storeState, so a table can
// compare a state before and after like ordinary content. They must differ from any content a test
// writes.
const std::string kNoDir = "<no directory>";
const std::string kDirInPlace = "<directory in place>";

// KMODBL_GOLDEN_DIR has to be defined by the build as a string.
std::string golden(const std::string &name)
{
    return kw::readFile(std::string(KMODBL_GOLDEN_DIR) + "/" + name);
}

// Read during static initialisation, before main. The order of these constants matters, since
// kTrailing below is built from this one.
const std::string kThree = golden("three.xml");
// Holds alpha, beta and a second alpha, so readers and writers can be told apart by which of the
// two they pick.
const std::string kDup = golden("dup.xml");
const std::string kTrailing = kThree + "trailing text\n";
const std::string kNoName = "<velmo_root user_dist=\"0\"><velmo_node><path>/m/x.ko</path><status>1</status>"
                            "</velmo_node><velmo_node name=\"alpha\"><path>/m/alpha.ko</path><status>2</status>"
                            "</velmo_node></velmo_root>\n";
// The sound entry comes first, which shows that getAllPolicy hands out what it read before the
// malformed one.
const std::string kElementInPath = "<velmo_root><velmo_node name=\"alpha\"><path>/m/alpha.ko</path></velmo_node>"
                                   "<velmo_node name=\"bad\"><path>/m/<b/>x.ko</path><status>1</status>"
                                   "</velmo_node></velmo_root>";
const std::string kElementInStatus = "<velmo_root><velmo_node name=\"bad\"><path>/m/x.ko</path>"
                                     "<status><i>1</i></status></velmo_node></velmo_root>";
const std::string kOtherRoot = "<other_root user_dist=\"0\"><velmo_node name=\"alpha\"><path>/m/alpha.ko</path>"
                               "<status>2</status></velmo_node><velmo_node name=\"beta\"><path>/m/beta.ko</path>"
                               "<status>1</status></velmo_node></other_root>";
// The root element is not the document's outermost one; the readers still find the entry in it.
const std::string kDeepRoot = "<wrap><velmo_root><velmo_node name=\"deep\"><path>/m/deep.ko</path>"
                              "<status>2</status></velmo_node></velmo_root></wrap>";
const std::string kNoStatus = "<velmo_root user_dist=\"0\"><velmo_node name=\"alpha\"><path>/m/alpha.ko</path>"
                              "</velmo_node></velmo_root>\n";
// The three entries without any layout.
const std::string kCompact = "<velmo_root user_dist=\"0\"><velmo_node name=\"alpha\"><path>/m/alpha.ko</path>"
                             "<status>2</status></velmo_node>\n\n<velmo_node name=\"beta\">\t<path>/m/beta.ko</path>"
                             "<status>1</status></velmo_node><velmo_node name=\"gamma\"><status>2</status>"
                             "<path>/m/gamma.ko</path></velmo_node></velmo_root>";

// Builds the store from nothing each time, so no file of an earlier row survives, including others
// in the directory. An ASSERT in here leaves just this helper, not the calling test.
void setStore(const std::string &content)
{
    // The semicolon after umount lets it fail when nothing is mounted; the result checked is that
    // of the removal and the mkdir.
    ASSERT_EQ(kw::run("umount " + kDir + " 2>/dev/null; rm -rf " + kDir + " && mkdir -m 0755 " + kDir), 0);
    if (content == kNoDir)
        ASSERT_EQ(kw::run("rmdir " + kDir), 0);
    else if (content == kDirInPlace)
        ASSERT_EQ(kw::run("mkdir " + kStore), 0);
    else if (content != kAbsent)
        kw::writeFile(kStore, content);
}

// The store afterwards: its content, or one of the special states.
std::string storeState()
{
    // The outer directory is tested first, since without it the store would be missing as well and
    // be taken for kAbsent.
    if (!kw::exists(kDir))
        return kNoDir;
    if (!kw::exists(kStore))
        return kAbsent;
    // Has to come before the read, because a directory also counts as existing but has no content
    // to return.
    if (kw::run("test -d " + kStore) == 0)
        return kDirInPlace;
    return kw::readFile(kStore);
}

// Keeps order, duplicates and empty names, so a table can state exactly what a reader delivered.
std::vector<std::string> names(const VelmoKmodblPolicyDbusVec &list)
{
    std::vector<std::string> out;
    for (const VelmoKmodblPolicyDbus &e : list)
        out.push_back(e.name.toStdString());
    return out;
}

class KmodblStore : public ::testing::Test
{
protected:
    // New for each test, but shared by all rows of a table. What the service remembers of one
    // row's store is therefore still there when setStore puts the next one in place.
    VelmoKmodblService service;
};

// ---- readers -------------------------------------------------------------------

TEST_F(KmodblStore, ReadersOverStoreFiles)
{
    struct Row {
        const char *what;
        std::string store;
        // Number of entries, or a negative code. The names are checked in both cases, since a
        // failing read may still deliver entries.
        int all;
        std::vector<std::string> allNames;
        const char *byName;
        int byNameResult;
        int listed;   // checkNameInPolicy of byName
        int unlisted; // checkNameInPolicy("zzz")
    };
    // checkNameInPolicy stops at its match: with text after the root, "alpha" is found (1) before
    // the malformed end, while "zzz" reads on into it (-800). getPolicyByName goes on to the end
    // even after a match, as a later entry may win, so it answers -800 for "alpha". Elements
    // inside path or status do not disturb the name check, but they fail the two readers that need
    // those fields.
    const Row rows[] = {
        {"absent", kAbsent, 0, {}, "alpha", 0, 0, 0},
        {"directory missing", kNoDir, 0, {}, "alpha", 0, 0, 0},
        {"directory in the store's place", kDirInPlace, -4, {}, "alpha", -4, -100, -100},
        {"empty", "", -800, {}, "alpha", -800, -800, -800},
        {"three entries", kThree, 3, {"alpha", "beta", "gamma"}, "gamma", 1, 1, 0},
        {"text after the root", kTrailing, -800, {"alpha", "beta", "gamma"}, "alpha", -800, 1, -800},
        {"duplicate names", kDup, 3, {"alpha", "beta", "alpha"}, "alpha", 1, 1, 0},
        {"entry without a name", kNoName, 2, {"", "alpha"}, "alpha", 1, 1, 0},
        {"element inside path", kElementInPath, -800, {"alpha"}, "bad", -800, 1, 0},
        {"element inside status", kElementInStatus, -800, {}, "bad", -800, 1, 0},
        {"another root element", kOtherRoot, 0, {}, "alpha", 0, 0, 0},
        {"root below another element", kDeepRoot, 1, {"deep"}, "deep", 1, 1, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        setStore(row.store);
        VelmoKmodblPolicyDbusVec all;
        EXPECT_EQ(service.getAllPolicy(all), row.all);
        EXPECT_EQ(names(all), row.allNames);
        VelmoKmodblPolicyDbus one;
        // A marker to show that a name that is not found leaves the caller's structure as it was.
        one.path = "untouched";
        EXPECT_EQ(service.getPolicyByName(row.byName, one), row.byNameResult);
        if (row.byNameResult == 0)
            EXPECT_EQ(one.path, "untouched");
        EXPECT_EQ(service.checkNameInPolicy(row.byName), row.listed);
        EXPECT_EQ(service.checkNameInPolicy("zzz"), row.unlisted);
        // Reading must neither create a missing store nor change the layout of an existing one.
        EXPECT_EQ(storeState(), row.store);
    }
}

TEST_F(KmodblStore, ReadersGiveTheFieldsOfTheRightEntry)
{
    setStore(kThree);
    VelmoKmodblPolicyDbusVec all;
    ASSERT_EQ(service.getAllPolicy(all), 3);
    EXPECT_EQ(all[1].path, "/m/beta.ko");
    EXPECT_EQ(all[1].status, 1);
    EXPECT_EQ(all[2].path, "/m/gamma.ko"); // status before path
    EXPECT_EQ(all[2].status, 2);
    // Looking up each name must give the same fields as the full list; this works because kThree
    // has no duplicate names.
    for (const VelmoKmodblPolicyDbus &e : all) {
        VelmoKmodblPolicyDbus one;
        EXPECT_EQ(service.getPolicyByName(e.name, one), 1);
        EXPECT_EQ(one.name, e.name);
        EXPECT_EQ(one.path, e.path);
        EXPECT_EQ(one.status, e.status);
    }
    // The later of two entries of a name wins.
    setStore(kDup);
    VelmoKmodblPolicyDbus dup;
    ASSERT_EQ(service.getPolicyByName("alpha", dup), 1);
    EXPECT_EQ(dup.path, "/m/a2.ko");
    EXPECT_EQ(dup.status, 2);
    // An entry without a name matches no other name.
    setStore(kNoName);
    EXPECT_EQ(service.checkNameInPolicy("x"), 0);
    // Malformed after all entries: what was read goes out with -800.
    setStore(kTrailing);
    // The list already held three entries from the first call, so a size of 3 also shows that the
    // answer replaces them and does not append.
    ASSERT_EQ(service.getAllPolicy(all), -800);
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all[2].path, "/m/gamma.ko");
}

// ---- writers -------------------------------------------------------------------

using Op = std::function<int(VelmoKmodblService &)>;

// This and the helpers below capture by value, because a table keeps the operation long after the
// arguments it was built from are gone.
Op add(const QString &path, const QString &name, int status)
{
    return [=](VelmoKmodblService &s) { return s.addXmlNodeByFile(path, name, status); };
}
// A QMap is walked in key order, so entries given as b, a are appended as a, b.
Op addMulti(const QMap<QString, QString> &entries, int status)
{
    return [=](VelmoKmodblService &s) { return s.addMultiXmlNodeByFile(entries, status); };
}
// A single delete answers 0 whether or not the name was there, and takes the first entry of that
// name.
Op del(const QString &name)
{
    return [=](VelmoKmodblService &s) { return s.delXmlNodeByName(name); };
}
// Answers the number of entries removed, not of names given: "alpha" and "zzz" on kDup give 2, for
// the two alphas.
Op delMulti(const QStringList &names)
{
    return [=](VelmoKmodblService &s) { return s.delMultiXmlNodeByName(names); };
}
// Changes an existing status element; an entry without one counts as not found (-3).
Op update(const QString &name, int status)
{
    return [=](VelmoKmodblService &s) { return s.updateXmlNodeByName(name, status); };
}

TEST_F(KmodblStore, WritersOverStoreFiles)
{
    struct Row {
        const char *what;
        std::string store;
        Op op;
        int result;
        // A row for a store that should end up different must name its content here, since an
        // empty string falls back to the row's starting state.
        std::string after; // store afterwards; empty: unchanged
        // A null pointer leaves the log of that row unchecked.
        const char *message;
    };
    // An empty file is not treated as a missing store: adding to it fails with -100, while adding
    // without a file creates one. A delete that finds nothing still rewrites the store, which
    // turns kCompact into the layout of kThree. Under another root element the delete works, but
    // the add is refused with -800. Characters that are refused, such as a carriage return or a
    // control character, leave the file unchanged, or absent if it was.
    const Row rows[] = {
        {"first add creates the store", kAbsent, add("/m/alpha.ko", "alpha", 2), 0, golden("fresh_add.xml"), nullptr},
        {"delete without a store", kAbsent, del("alpha"), -100, "", "Cannot open XML for reading: [/etc/velmo/kmodbl/kmodbl.xml]"},
        {"batch delete without a store", kAbsent, delMulti({"alpha"}), -100, "", nullptr},
        {"update without a store", kAbsent, update("alpha", 1), -100, "", nullptr},
        {"add without the directory", kNoDir, add("/m/alpha.ko", "alpha", 2), -100, "",
         "Cannot create new XML file: /etc/velmo/kmodbl/kmodbl.xml"},
        {"add to an empty file", "", add("/m/alpha.ko", "alpha", 2), -100, "",
         "Failed to parse XML: /etc/velmo/kmodbl/kmodbl.xml"},
        {"delete in an empty file", "", del("alpha"), -100, "", "Failed to parse XML: /etc/velmo/kmodbl/kmodbl.xml"},
        {"batch add to an empty file", "", addMulti({{"a", "/m/a.ko"}}, 1), -100, "", nullptr},
        {"batch delete in an empty file", "", delMulti({"alpha"}), -100, "", nullptr},
        {"update in an empty file", "", update("alpha", 1), -100, "", nullptr},
        {"add to a store with text after the root", kTrailing, add("/m/d.ko", "d", 1), -100, "", nullptr},
        {"update in a store with text after the root", kTrailing, update("alpha", 1), -100, "", nullptr},
        {"add with a directory in the store's place", kDirInPlace, add("/m/d.ko", "d", 1), -100, "",
         "Cannot open XML for reading: /etc/velmo/kmodbl/kmodbl.xml"},
        {"delete with a directory in the store's place", kDirInPlace, del("alpha"), -100, "", nullptr},
        {"batch add appends in name order", kThree, addMulti({{"b", "/m/first.ko"}, {"a", "/m/second.ko"}}, 1), 2,
         golden("three_batch.xml"), nullptr},
        {"delete removes the first of two", kDup, del("alpha"), 0, golden("dup_del.xml"), nullptr},
        {"batch delete removes both", kDup, delMulti({"alpha", "zzz"}), 2, golden("dup_delmulti.xml"), nullptr},
        {"update changes the first of two", kDup, update("alpha", 2), 0, golden("dup_update.xml"), nullptr},
        {"update of a missing name", kThree, update("zzz", 1), -3, "", "not found name [zzz] node, not update"},
        {"update of an entry without status", kNoStatus, update("alpha", 1), -3, "",
         "not found name [alpha] node, not update"},
        {"delete of a missing name renews the layout", kCompact, del("zzz"), 0, kThree, nullptr},
        {"batch delete of no name renews the layout", kCompact, delMulti({}), 0, kThree, nullptr},
        {"add under another root", kOtherRoot, add("/m/d.ko", "d", 1), -800, "", "Invalid root element"},
        {"delete under another root", kOtherRoot, del("alpha"), 0, golden("other_root_del.xml"), nullptr},
        {"path and name with markup characters", kAbsent, add("/m/a&b<c>d\".ko", "a&b<c>d\"", 2), 0,
         golden("escaped.xml"), nullptr},
        {"a control character in a path", kThree, add("/m/c\001.ko", "c", 2), -100, "", nullptr},
        {"a carriage return in a name", kThree, add("/m/c.ko", "c\rd", 2), -100, "", nullptr},
        {"a control character in a batch", kThree, addMulti({{"c", "/m/c.ko"}, {"d\033", "/m/d.ko"}}, 2), -100, "",
         nullptr},
        {"a control character when there is no store", kAbsent, add("/m/c\002.ko", "c", 2), -100, "", nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        setStore(row.store);
        // Opened per row, so a message left by an earlier row cannot satisfy this one.
        const kw::LogTail log(kLog);
        EXPECT_EQ(row.op(service), row.result);
        // Also checked for failed operations, which must leave the file byte for byte as it was.
        EXPECT_EQ(storeState(), row.after.empty() ? row.store : row.after);
        if (row.message)
            EXPECT_NE(log.since().find(row.message), std::string::npos) << log.since();
    }
}

TEST_F(KmodblStore, StoredTextReadsBackUnchanged)
{
    // Tab, line feed, markup characters, "]]>" and a non-ASCII letter must survive storing, in
    // contrast to the characters the table above expects to be refused.
    const QString path = QStringLiteral("/m/a&b<c>d\"e'f\tg\nh ]]> é.ko");
    const QString name = QStringLiteral("n&<>\"'\t\nm é");
    setStore(kAbsent);
    ASSERT_EQ(service.addXmlNodeByFile(path, name, 1), 0);
    // This second add has to carry the first entry along, so the difficult text is read and
    // written once more before it is compared.
    ASSERT_EQ(service.addXmlNodeByFile("/m/plain.ko", "plain", 2), 0);
    VelmoKmodblPolicyDbusVec all;
    ASSERT_EQ(service.getAllPolicy(all), 2);
    EXPECT_EQ(all[0].path, path);
    EXPECT_EQ(all[0].name, name);
    EXPECT_EQ(service.checkNameInPolicy(name), 1);
    // Another rewrite, this time finding the entry by the difficult name; the path is compared
    // again to show that only the status changed.
    ASSERT_EQ(service.updateXmlNodeByName(name, 2), 0);
    ASSERT_EQ(service.getAllPolicy(all), 2);
    EXPECT_EQ(all[0].path, path);
    EXPECT_EQ(all[0].status, 2);
    ASSERT_EQ(service.delXmlNodeByName(name), 0);
    EXPECT_EQ(service.checkNameInPolicy(name), 0);
    // The neighbouring entry has to outlive the delete.
    EXPECT_EQ(service.checkNameInPolicy("plain"), 1);
}

// ---- the parsed store kept between changes ---------------------------------------

// A store as an administrator might write it: declaration, comments, an
// instruction, a foreign element with mixed content, CDATA and characters
// beyond the BMP, all carried along by every rewrite.
const std::string kHandWritten = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- notes -->\n"
                                 "<velmo_root user_dist=\"1\" extra=\"x &amp; y\">\n"
                                 "<note>kept <b>as</b> it is</note>\n"
                                 "<velmo_node name=\"alpha\"><path><![CDATA[/m/a<b>.ko]]></path>"
                                 "<status>2</status><!-- c --></velmo_node>\n"
                                 "<velmo_node name=\"emoji\xF0\x9F\x98\x80\"><path>/m/\xF0\x9F\x98\x80.ko</path>"
                                 "<status>1</status></velmo_node>\n<?pi data?>\n</velmo_root>\n";

TEST_F(KmodblStore, AKeptStoreWritesWhatAFreshReadingWrites)
{
    // The same changes made by one service that keeps the parsed store and,
    // on a copy, by a new service per change that reads it from the file:
    // the same answers and the same bytes after every change.
    const std::string copy = kDir + "/fresh.xml";
    // Four bytes in UTF-8 but two code units in a QString, which makes a conversion by single
    // units show.
    const QString emoji = QString::fromUtf8("n\xF0\x9F\x98\x80");
    // Refused changes are mixed in on purpose: the update of "zzz" writes nothing, and the path
    // with a control character is rejected. If the kept store held on to parts of such a change,
    // the next successful write would differ from the fresh one.
    const Op ops[] = {
        add("/m/" + emoji + ".ko", emoji, 2),
        update("alpha", 1),
        addMulti({{"x", "/m/x.ko"}, {"y", "/m/y&<.ko"}}, 2),
        del("x"),
        update("zzz", 1),
        add("/m/c\001.ko", "c", 2),
        delMulti({"y", QString::fromUtf8("emoji\xF0\x9F\x98\x80"), "gamma"}),
        update(emoji, 1),
        del("alpha"),
    };
    for (const std::string &start : {kThree, kCompact, kDup, kHandWritten, kNoStatus, kOtherRoot, kAbsent}) {
        SCOPED_TRACE(start);
        // The copy lies in the same directory, so this also removes the one left by the previous
        // start. For kAbsent both sides then begin without a file.
        setStore(start);
        if (start != kAbsent)
            kw::writeFile(copy, start);
        int step = 0;
        for (const Op &op : ops) {
            SCOPED_TRACE(step++);
            // Built inside the loop so that it holds nothing from the step before and has to read
            // the copy.
            VelmoKmodblService fresh;
            fresh.setStorePath(QString::fromStdString(copy));
            // The two calls may be evaluated in either order, which does no harm as each works on
            // its own file.
            EXPECT_EQ(op(service), op(fresh));
            EXPECT_EQ(storeState(), kw::exists(copy) ? kw::readFile(copy) : kAbsent);
        }
    }
}

TEST_F(KmodblStore, AStoreChangedBetweenTwoChangesIsReadAfresh)
{
    // Each edit is made after the service has written the store (so it holds
    // the parsed store) and before its next change; the next change must see
    // the edit. `edited` is what the store holds once "beta" is deleted.
    const std::string three = golden("three.xml");
    // Offset of the "a" behind the opening quote, counted from zero. With a block size of one
    // byte, dd can use it directly as its seek value.
    const std::string at = std::to_string(three.find("\"alpha\"") + 1);
    std::string renamed = three; // alpha -> alphb, the same size
    renamed.replace(std::stoul(at), 5, "alphb");
    std::string afterEdit = renamed;
    // Cuts from the indentation of beta's element up to that of gamma's, so whole lines go and the
    // rest keeps its layout.
    const size_t beta = afterEdit.find("  <velmo_node name=\"beta\">");
    afterEdit.erase(beta, afterEdit.find("  <velmo_node name=\"gamma\">") - beta);
    // Overwrites five bytes and nothing else: printf adds no line end, and conv=notrunc keeps dd
    // from cutting the file off behind them.
    const std::string inPlace = "printf alphb | dd of=" + kStore + " bs=1 seek=" + at + " conv=notrunc status=none";
    struct Row {
        const char *what;
        std::string edit; // shell command run on the store
    };
    const Row rows[] = {
        // In place, the same size, within the same second (and usually the
        // same tick of the file times).
        {"same size, in place", inPlace},
        {"same size, in place, times put back",
         "touch -r " + kStore + " /tmp/kmodbl-ref && " + inPlace + " && touch -r /tmp/kmodbl-ref " + kStore},
        {"replaced by another file", "cp " + kStore + " /tmp/kmodbl-new && sed -i 's/\"alpha\"/\"alphb\"/' /tmp/kmodbl-new && "
                                     "mv /tmp/kmodbl-new " + kStore},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Starts from a layout that differs from the golden one, so the delete below has to write
        // the file and leaves the service holding what it wrote.
        setStore(kCompact);
        ASSERT_EQ(service.delXmlNodeByName("zzz"), 0); // writes `three`, keeps it
        ASSERT_EQ(storeState(), three);
        ASSERT_EQ(kw::run(row.edit), 0);
        // Confirms that the edit took effect; without it a failed edit would look like a service
        // that missed it.
        ASSERT_EQ(storeState(), renamed);
        EXPECT_EQ(service.delXmlNodeByName("beta"), 0);
        // A service working from its kept store would write "alpha" back here, undoing the edit.
        EXPECT_EQ(storeState(), afterEdit);
    }

    // Read long after its last change, the store's times alone tell: an edit
    // in place that keeps size and modification time still changes the
    // change time.
    setStore(three);
    // Setting the modification time back makes the change time current, so the pause is what lets
    // both times lie in the past when the service reads.
    ASSERT_EQ(kw::run("touch -d '2020-01-01 00:00:00' " + kStore + " && sleep 3"), 0);
    ASSERT_EQ(service.updateXmlNodeByName("zzz", 1), -3); // reads and keeps, writes nothing
    // The second touch restores the modification time, and the size is unchanged as well, so
    // neither of them can reveal this edit.
    ASSERT_EQ(kw::run("touch -r " + kStore + " /tmp/kmodbl-ref && " + inPlace + " && touch -r /tmp/kmodbl-ref " +
                      kStore),
              0);
    ASSERT_EQ(storeState(), renamed);
    EXPECT_EQ(service.delXmlNodeByName("beta"), 0);
    EXPECT_EQ(storeState(), afterEdit);
}

TEST_F(KmodblStore, AFreshStoreIsTheBareRootOnOneLine)
{
    // A batch of no entries creates the store and appends nothing.
    setStore(kAbsent);
    // The result is the number of entries appended, so 0 is success here.
    EXPECT_EQ(service.addMultiXmlNodeByFile({}, 1), 0);
    // The new file has no XML declaration, and ends with a line feed.
    EXPECT_EQ(storeState(), "<velmo_root user_dist=\"0\"/>\n");
}

} // namespace

int main(int argc, char **argv)
{
    // Set before the tests use the service, so that its messages go to the file the tests read;
    // the last argument replaces a value inherited from the environment.
    setenv("VELMO_LOG_FILE", kLog, 1);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
