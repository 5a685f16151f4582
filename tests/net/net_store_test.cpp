// The net service's policy files in-process, on scratch files: exact bytes,
// loading failures, the one user element rule and the writers' results.

#include "VelmoNetService.h"
#include "net_test_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// The declaration as the creation writes it, and as every rewrite of a
// loaded file serialises it (the parser hands it back in this form).
const char kDecl[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
// The first add to a missing file already leaves this form and not kDecl, which is why wrap() uses
// it for every expected file.
const char kReloadedDecl[] = "<?xml version='1.0' encoding='utf-8'?>\n";

// serverType defaults to 2, the value that the expected entries below contain. In updates the
// tests pass 0 and empty strings for the values that are to stay.
VelmoNetFileDbus fileRec(const QString &path, int type, const QString &ico = QString(),
                         const QString &desktop = QString(), int serverType = 2)
{
    VelmoNetFileDbus r;
    r.path = path;
    r.ico = ico;
    r.desktop = desktop;
    r.server_type = serverType;
    r.type = type;
    return r;
}

VelmoNetPkgDbus pkgRec(const QString &pkg, int type, const QString &ico = QString(),
                       const QString &desktop = QString(), int serverType = 2)
{
    VelmoNetPkgDbus r;
    r.pkg = pkg;
    r.ico = ico;
    r.desktop = desktop;
    r.server_type = serverType;
    r.type = type;
    return r;
}

// A program entry as the adders write it (fresh: empty elements hold an
// empty text node) at the depth of a user element's child.
std::string freshFileNode(const std::string &path, int type)
{
    return "        <velmo_node path=\"" + path + "\">\n"
           "            <hash></hash>\n"
           "            <type>" + std::to_string(type) + "</type>\n"
           "            <name></name>\n"
           "            <ico></ico>\n"
           "            <desktop></desktop>\n"
           "            <server_type>2</server_type>\n"
           "        </velmo_node>\n";
}

// The same entry after a reload: the empty elements have no child left.
std::string reloadedFileNode(const std::string &path, int type)
{
    return "        <velmo_node path=\"" + path + "\">\n"
           "            <hash/>\n"
           "            <type>" + std::to_string(type) + "</type>\n"
           "            <name/>\n"
           "            <ico/>\n"
           "            <desktop/>\n"
           "            <server_type>2</server_type>\n"
           "        </velmo_node>\n";
}

// A package entry has no hash or name element. With an empty ico or desktop the result is the
// fresh form, with start and end tags, and not what a reload would write.
std::string pkgNode(const std::string &pkg, int type, const std::string &ico, const std::string &desktop)
{
    return "        <velmo_node pkg=\"" + pkg + "\">\n"
           "            <type>" + std::to_string(type) + "</type>\n"
           "            <ico>" + ico + "</ico>\n"
           "            <desktop>" + desktop + "</desktop>\n"
           "            <server_type>2</server_type>\n"
           "        </velmo_node>\n";
}

// Adds no line ends or indentation to users, since the results are compared with whole files byte
// for byte.
std::string wrap(const std::string &users)
{
    return std::string(kReloadedDecl) + "<velmo_root user_dist=\"0\">\n" + users + "</velmo_root>\n";
}

std::string user(const std::string &uid, const std::string &nodes)
{
    return "    <velmo_user userID=\"" + uid + "\">\n" + nodes + "    </velmo_user>\n";
}

// googletest makes a new fixture object for each test, so every test has its own directory and
// service and starts with neither policy file present.
class NetStore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_file = m_dir.filePath("netctl.xml");
        m_pkg = m_dir.filePath("netctl_pkg.xml");
        // Must come before the first service call, so that the calls work on the scratch files.
        m_service.setStorePaths(m_file, m_pkg);
    }

    // Lists the stored paths in file order. The reader's code is dropped, so a file that fails to
    // load looks the same as an empty one; tests that care about the difference check a code
    // themselves.
    QStringList paths(uint uid = 0)
    {
        VelmoNetFileDbusVec all;
        m_service.getAllFilePolicy(uid, all);
        QStringList out;
        for (const VelmoNetFileDbus &r : all)
            out << r.path;
        return out;
    }

    QStringList pkgs(uint uid = 0)
    {
        VelmoNetPkgDbusVec all;
        m_service.getAllPkgPolicy(uid, all);
        QStringList out;
        for (const VelmoNetPkgDbus &r : all)
            out << r.pkg;
        return out;
    }

    QTemporaryDir m_dir;
    QString m_file;
    QString m_pkg;
    VelmoNetService m_service;
};

TEST_F(NetStore, CreatedFileAndFirstAddsHaveTheirExactBytes)
{
    EXPECT_EQ(m_service.createNetXmlFile(m_file), 0);
    EXPECT_EQ(readAll(m_file), std::string(kDecl) + "<velmo_root user_dist=\"0\"/>\n");
    // The file has to go again, or the add below would load it instead of creating one.
    ASSERT_TRUE(QFile::remove(m_file));

    // A missing file is created by the first add, with a user element for
    // the call's uid.
    EXPECT_EQ(m_service.addNetFileXmlNode(1000, fileRec("/opt/a", 2)), 0);
    EXPECT_EQ(readAll(m_file), wrap(user("1000", freshFileNode("/opt/a", 2))));

    // The next add reloads the file: the first entry's empty elements are
    // written as empty-element tags, the new entry's as start and end tags.
    EXPECT_EQ(m_service.addNetFileXmlNode(4242, fileRec("/opt/b", 3)), 0);
    // The second entry lands below uid 1000 although the call came with 4242: the uid counts only
    // when a user element has to be created.
    EXPECT_EQ(readAll(m_file), wrap(user("1000", reloadedFileNode("/opt/a", 2) + freshFileNode("/opt/b", 3))));

    EXPECT_EQ(m_service.addNetPkgXmlNode(7, pkgRec("my-pkg", 1, "icon-x", "/usr/share/applications/x.desktop")), 0);
    // The package file is separate from the other one, so its first add makes a user element of
    // its own, with uid 7.
    EXPECT_EQ(readAll(m_pkg), wrap(user("7", pkgNode("my-pkg", 1, "icon-x", "/usr/share/applications/x.desktop"))));
}

// Stores entries the adders would not write: a type that is no number, a repeated element, a tag
// in another case, a node without a path and one path used twice. The readers take them as they
// are and do not reject the file.
TEST_F(NetStore, ReadersReportTheStoredValues)
{
    writeAll(m_file, wrap(user("5", "        <velmo_node path=\"/p\"><type>x</type><ico>a</ico><ico>b</ico>"
                                    "<desktop>d</desktop><Type>9</Type></velmo_node>\n"
                                    "        <velmo_node><type>1</type></velmo_node>\n"
                                    "        <velmo_node path=\"/p\"><type>3</type><server_type>7</server_type></velmo_node>\n")));
    VelmoNetFileDbusVec all;
    // The file holds three nodes, but the one without a path is not counted. Uid 99 has no element
    // of its own and still gets the entries of uid 5.
    ASSERT_EQ(m_service.getAllFilePolicy(99, all), 2);
    EXPECT_EQ(all[0].path, "/p");
    EXPECT_EQ(all[0].ico, "b");          // the last of two ico elements
    EXPECT_EQ(all[0].desktop, "d");
    EXPECT_EQ(all[0].type, 0);           // not a number; "Type" is another tag
    EXPECT_EQ(all[0].server_type, 0);    // missing
    EXPECT_EQ(all[1].type, 3);
    EXPECT_EQ(all[1].server_type, 7);

    VelmoNetFileDbus one;
    EXPECT_EQ(m_service.getPolicyByFile(0, "/p", one), 1);
    // Both entries are named /p, and the ico shows that the first one was returned.
    EXPECT_EQ(one.ico, "b");
    // Paths are compared as plain text, so a slash at the end makes another path.
    EXPECT_EQ(m_service.getPolicyByFile(0, "/p/", one), 0);
    // The record still held /p from the call before, so a miss has to clear it.
    EXPECT_EQ(one.path, "");

    // A file without any user element: 0 and nothing.
    EXPECT_EQ(m_service.createNetXmlFile(m_pkg), 0);
    VelmoNetPkgDbusVec none;
    EXPECT_EQ(m_service.getAllPkgPolicy(0, none), 0);
    VelmoNetPkgDbus p;
    EXPECT_EQ(m_service.getPolicyByPkg(0, "x", p), 0);
}

// Every operation's code for each loading failure; the file stays as it was.
TEST_F(NetStore, LoadingFailuresGiveEachOperationsCode)
{
    // One row for each operation and one code for each way of failing to load. A row cannot be
    // derived from its sibling: for a wrong root, delNetFileXmlNode gives -2 and delNetPkgXmlNode
    // gives -100.
    struct Op {
        const char *name;
        bool pkgFile;
        std::function<int(VelmoNetService &)> call;
        int missing, empty, cut, wrongRoot; // 0 on "missing": the adder creates the file
    };
    // Captured by reference in one of the rows, so it has to outlive the calls made through ops.
    const QStringList one{"/x"};
    const Op ops[] = {
        {"getAllFilePolicy", false, [](VelmoNetService &s) { VelmoNetFileDbusVec v; return s.getAllFilePolicy(0, v); }, -4, -4, -4, -4},
        {"getPolicyByFile", false, [](VelmoNetService &s) { VelmoNetFileDbus r; return s.getPolicyByFile(0, "/x", r); }, -4, -4, -4, -4},
        {"getAllPkgPolicy", true, [](VelmoNetService &s) { VelmoNetPkgDbusVec v; return s.getAllPkgPolicy(0, v); }, -4, -4, -4, -4},
        {"getPolicyByPkg", true, [](VelmoNetService &s) { VelmoNetPkgDbus r; return s.getPolicyByPkg(0, "x", r); }, -4, -4, -4, -4},
        {"addNetFileXmlNode", false, [](VelmoNetService &s) { return s.addNetFileXmlNode(0, fileRec("/x", 2)); }, 0, -100, -100, -100},
        {"addMultiNetFileXmlNode", false, [](VelmoNetService &s) { VelmoNetFileDbusVec a; return s.addMultiNetFileXmlNode(0, {fileRec("/x", 2)}, a); }, 0, -4, -4, -4},
        {"delNetFileXmlNode", false, [](VelmoNetService &s) { return s.delNetFileXmlNode(0, "/x"); }, -100, -100, -100, -2},
        {"delMultiNetFileXmlNode", false, [&one](VelmoNetService &s) { QStringList r; return s.delMultiNetFileXmlNode(0, one, r); }, -4, -4, -4, -4},
        {"updateNetFileXmlNode", false, [](VelmoNetService &s) { return s.updateNetFileXmlNode(0, fileRec("/x", 3)); }, -100, -100, -100, -2},
        {"addNetPkgXmlNode", true, [](VelmoNetService &s) { return s.addNetPkgXmlNode(0, pkgRec("x", 2)); }, 0, -100, -100, -100},
        {"addMultiNetPkgXmlNode", true, [](VelmoNetService &s) { VelmoNetPkgDbusVec a; return s.addMultiNetPkgXmlNode(0, {pkgRec("x", 2)}, a); }, 0, -4, -4, -4},
        {"delNetPkgXmlNode", true, [](VelmoNetService &s) { return s.delNetPkgXmlNode(0, "x"); }, -100, -100, -100, -100},
        {"delMultiNetPkgXmlNode", true, [](VelmoNetService &s) { QStringList r; return s.delMultiNetPkgXmlNode(0, {"x"}, r); }, -4, -4, -4, -4},
        {"updateNetPkgXmlNode", true, [](VelmoNetService &s) { return s.updateNetPkgXmlNode(0, pkgRec("x", 3)); }, -100, -100, -100, -2},
    };
    // Breaks off inside a tag name, like a file whose writing was interrupted.
    const std::string cut = std::string(kDecl) + "<velmo_root user_dist=\"0\">\n    <velmo_user userID=\"0\">\n        <velmo_no";
    // Well-formed XML whose root differs from the right one by a single capital letter, so it also
    // shows that the root's name is compared with its case.
    const std::string wrongRoot = std::string(kDecl) + "<velmo_Root user_dist=\"0\">\n    <velmo_user userID=\"0\"/>\n</velmo_Root>\n";
    for (const Op &op : ops) {
        SCOPED_TRACE(op.name);
        const QString path = op.pkgFile ? m_pkg : m_file;
        QFile::remove(path);
        EXPECT_EQ(op.call(m_service), op.missing) << "missing";
        // The code for the missing file also tells whether one must exist now: 0 stands there only
        // in the rows of the four adders.
        EXPECT_EQ(QFile::exists(path), op.missing == 0) << "a missing file is created by the adders only";
        const std::pair<const char *, std::string> bad[] = {{"empty", ""}, {"cut", cut}, {"wrongRoot", wrongRoot}};
        const int codes[] = {op.empty, op.cut, op.wrongRoot};
        // Each content replaces the one before, and also the file that an adder has just created.
        for (int i = 0; i < 3; ++i) {
            writeAll(path, bad[i].second);
            EXPECT_EQ(op.call(m_service), codes[i]) << bad[i].first;
            EXPECT_EQ(readAll(path), bad[i].second) << bad[i].first;
        }
        QFile::remove(path);
    }
}

// An add to a missing file would create it, so the two checks at the end show that the arguments
// were refused before that point.
TEST_F(NetStore, EmptyArgumentsAreRefusedBeforeTheFileIsOpened)
{
    VelmoNetFileDbusVec addedFiles;
    VelmoNetPkgDbusVec addedPkgs;
    QStringList removed;
    EXPECT_EQ(m_service.addMultiNetFileXmlNode(0, {}, addedFiles), -801);
    EXPECT_EQ(m_service.addMultiNetPkgXmlNode(0, {}, addedPkgs), -801);
    EXPECT_EQ(m_service.addNetPkgXmlNode(0, pkgRec("", 2)), -801);
    EXPECT_EQ(m_service.delNetPkgXmlNode(0, ""), -801);
    EXPECT_EQ(m_service.updateNetPkgXmlNode(0, pkgRec("", 2)), -801);
    EXPECT_EQ(m_service.delMultiNetFileXmlNode(0, {}, removed), -801);
    EXPECT_EQ(m_service.delMultiNetPkgXmlNode(0, {}, removed), -801);
    EXPECT_FALSE(QFile::exists(m_file));
    EXPECT_FALSE(QFile::exists(m_pkg));
}

// Every reader and writer works in the first eligible user element.
TEST_F(NetStore, EveryOperationWorksInTheFirstEligibleUserElement)
{
    // Three of the five user elements are not eligible: their userID is no number, is missing, or
    // is 4294967296, one more than a 32-bit unsigned value can hold. The element of uid 1000 is
    // therefore the first eligible one. The second /first, below uid 0, must be neither seen nor
    // changed.
    const std::string layout = wrap(
        "    <velmo_user userID=\"abc\">\n" + freshFileNode("/in-letters", 2) + "    </velmo_user>\n" +
        "    <velmo_user>\n" + freshFileNode("/in-no-id", 2) + "    </velmo_user>\n" +
        "    <velmo_user userID=\"4294967296\">\n" + freshFileNode("/in-too-big", 2) + "    </velmo_user>\n" +
        user("1000", freshFileNode("/first", 2) + "        <velmo_node><type>1</type></velmo_node>\n") +
        user("0", freshFileNode("/second", 2) + freshFileNode("/first", 1)));
    writeAll(m_file, layout);

    // Neither the node without a path nor the entries of the other elements appear, and the uid of
    // the call selects nothing.
    EXPECT_EQ(paths(4242), QStringList({"/first"}));
    // An entry below a later user element counts as absent and is added to
    // the first eligible one, where the readers see it.
    EXPECT_EQ(m_service.addNetFileXmlNode(4242, fileRec("/second", 3)), 0);
    EXPECT_EQ(paths(), QStringList({"/first", "/second"}));
    // The code 1 means that the entry was there already and nothing was added.
    EXPECT_EQ(m_service.addNetFileXmlNode(0, fileRec("/first", 3)), 1);

    VelmoNetFileDbusVec added{fileRec("/kept", 1)}; // out-lists are appended to
    EXPECT_EQ(m_service.addMultiNetFileXmlNode(9, {fileRec("/first", 2), fileRec("/in-letters", 2)}, added), 0);
    // The caller's own record plus one new one: /first was already stored and is left out. A list
    // with at least one new entry still returns 0.
    ASSERT_EQ(added.size(), 2);
    EXPECT_EQ(added[1].path, "/in-letters");

    EXPECT_EQ(m_service.updateNetFileXmlNode(1, fileRec("/second", 1, "", "", 0)), 0);
    VelmoNetFileDbus rec;
    EXPECT_EQ(m_service.getPolicyByFile(0, "/second", rec), 1);
    EXPECT_EQ(rec.type, 1);

    QStringList removed{"kept"};
    EXPECT_EQ(m_service.delMultiNetFileXmlNode(0, {"/second", "/in-letters", "/absent"}, removed), 0);
    // The absent path neither changes the code nor appears in the list, which names only what was
    // taken out.
    EXPECT_EQ(removed, QStringList({"kept", "/second", "/in-letters"}));
    EXPECT_EQ(m_service.delNetFileXmlNode(0, "/first"), 0);
    EXPECT_EQ(paths(), QStringList());
    // The element of uid 0 still holds a /first, but the deleter does not look there, so the entry
    // counts as absent.
    EXPECT_EQ(m_service.delNetFileXmlNode(0, "/first"), 2);

    // The other user elements, their entries and the node without a key stay.
    const std::string now = readAll(m_file);
    for (const char *kept : {"/in-letters\"", "/in-no-id", "/in-too-big", "<velmo_node>"})
        EXPECT_NE(now.find(kept), std::string::npos) << kept;
    // The entries of uid 0 keep their order and values, the /second of type 2 included, although
    // an entry of that name was added, changed and removed elsewhere. Only their form is that of a
    // reloaded file.
    EXPECT_NE(now.find("<velmo_user userID=\"0\">\n" + reloadedFileNode("/second", 2) + reloadedFileNode("/first", 1)),
              std::string::npos);
}

TEST_F(NetStore, NoEligibleUserElement)
{
    // The value -1 is not an unsigned number, so the only user element is passed over and its /a
    // counts as absent.
    const std::string layout = wrap("    <velmo_user userID=\"-1\">\n" + freshFileNode("/a", 2) + "    </velmo_user>\n");
    writeAll(m_file, layout);
    QStringList removed;
    EXPECT_EQ(m_service.delNetFileXmlNode(0, "/a"), 2);
    EXPECT_EQ(m_service.delMultiNetFileXmlNode(0, {"/a"}, removed), 2);
    EXPECT_EQ(m_service.updateNetFileXmlNode(0, fileRec("/a", 3)), 2);
    // The same bytes mean that the file was not written at all: a rewrite would have turned the
    // fresh entry's empty elements into empty-element tags.
    EXPECT_EQ(readAll(m_file), layout);

    // The adder appends a user element with the call's uid after it.
    EXPECT_EQ(m_service.addNetFileXmlNode(77, fileRec("/a", 2)), 0);
    EXPECT_NE(readAll(m_file).find("</velmo_user>\n    <velmo_user userID=\"77\">\n"), std::string::npos);
    // The file now holds /a twice, but only the one below uid 77 is visible.
    EXPECT_EQ(paths(), QStringList({"/a"}));
}

TEST_F(NetStore, RepeatedEntriesAndListsThatNameAnEntryTwice)
{
    writeAll(m_file, wrap(user("0", freshFileNode("/d", 1) + freshFileNode("/e", 1) + freshFileNode("/d", 3))));
    // The single delete takes out only the first match, while the list delete further down removes
    // them all.
    EXPECT_EQ(m_service.delNetFileXmlNode(0, "/d"), 0);
    VelmoNetFileDbus rec;
    EXPECT_EQ(m_service.getPolicyByFile(0, "/d", rec), 1);
    EXPECT_EQ(rec.type, 3); // the second stays

    // The delete above used up one of the two entries, so the file is laid out anew.
    writeAll(m_file, wrap(user("0", freshFileNode("/d", 1) + freshFileNode("/e", 1) + freshFileNode("/d", 3))));
    QStringList removed;
    EXPECT_EQ(m_service.delMultiNetFileXmlNode(0, {"/d", "/d"}, removed), 0);
    // The list names /d twice and the file holds it twice, and the result is two removals, not
    // four.
    EXPECT_EQ(removed, QStringList({"/d", "/d"}));
    EXPECT_EQ(paths(), QStringList({"/e"}));

    removed.clear();
    const std::string before = readAll(m_file);
    EXPECT_EQ(m_service.delMultiNetFileXmlNode(0, {"/x"}, removed), 2);
    EXPECT_TRUE(removed.isEmpty());
    EXPECT_EQ(readAll(m_file), before);

    VelmoNetFileDbusVec added;
    // New records are compared with the file and not with each other, so both copies are stored.
    // Once they are in the file, the next list add finds them and returns 1.
    EXPECT_EQ(m_service.addMultiNetFileXmlNode(0, {fileRec("/b", 2), fileRec("/b", 2)}, added), 0);
    EXPECT_EQ(added.size(), 2);
    EXPECT_EQ(paths(), QStringList({"/e", "/b", "/b"}));
    added.clear();
    EXPECT_EQ(m_service.addMultiNetFileXmlNode(0, {fileRec("/b", 1), fileRec("/e", 1)}, added), 1);
    EXPECT_TRUE(added.isEmpty());
}

// A package recorded twice and a list add of it with a new one: only the
// new one is added (a set test, not a count of matches).
TEST_F(NetStore, PackageListAddTestsEveryNameOnItsOwn)
{
    writeAll(m_pkg, wrap(user("0", pkgNode("dup", 2, "", "") + pkgNode("dup", 2, "", ""))));
    VelmoNetPkgDbusVec added;
    EXPECT_EQ(m_service.addMultiNetPkgXmlNode(0, {pkgRec("dup", 2), pkgRec("new-one", 2)}, added), 0);
    // ASSERT, because the next line reads element 0.
    ASSERT_EQ(added.size(), 1);
    EXPECT_EQ(added[0].pkg, "new-one");
    EXPECT_EQ(pkgs(), QStringList({"dup", "dup", "new-one"}));

    added.clear();
    const std::string before = readAll(m_pkg);
    EXPECT_EQ(m_service.addMultiNetPkgXmlNode(0, {pkgRec("dup", 1), pkgRec("new-one", 1)}, added), 1);
    EXPECT_TRUE(added.isEmpty());
    EXPECT_EQ(readAll(m_pkg), before);

    QStringList removed;
    EXPECT_EQ(m_service.delMultiNetPkgXmlNode(0, {"dup", "zzz"}, removed), 0);
    // The list names dup once, but it is reported twice, once for each entry removed. The unknown
    // zzz is passed over.
    EXPECT_EQ(removed, QStringList({"dup", "dup"}));
    EXPECT_EQ(m_service.delNetPkgXmlNode(0, "new-one"), 0);
    EXPECT_EQ(m_service.delNetPkgXmlNode(0, "new-one"), 2);
    removed.clear();
    EXPECT_EQ(m_service.delMultiNetPkgXmlNode(0, {"new-one"}, removed), 2);
    // The emptied user element stays, written as an empty-element tag.
    EXPECT_EQ(readAll(m_pkg), wrap("    <velmo_user userID=\"0\"/>\n"));
}

// An update takes an empty string or a 0 as a sign to keep the stored value, so a caller can
// change one field without knowing the others.
TEST_F(NetStore, UpdatesReplaceOnlyTheGivenValues)
{
    EXPECT_EQ(m_service.addNetPkgXmlNode(0, pkgRec("p", 1, "", "")), 0);
    EXPECT_EQ(m_service.addNetPkgXmlNode(0, pkgRec("q", 1, "", "")), 0); // reloads p: <ico/>, <desktop/>
    // Nothing to change still writes the file back.
    EXPECT_EQ(m_service.updateNetPkgXmlNode(0, pkgRec("p", 0, "", "", 0)), 0);
    // An element without text gets one for a non-empty value.
    EXPECT_EQ(m_service.updateNetPkgXmlNode(0, pkgRec("p", 3, "icon", "/d.desktop", 0)), 0);
    VelmoNetPkgDbus rec;
    ASSERT_EQ(m_service.getPolicyByPkg(0, "p", rec), 1);
    EXPECT_EQ(rec.type, 3);
    EXPECT_EQ(rec.ico, "icon");
    EXPECT_EQ(rec.desktop, "/d.desktop");
    // Both updates passed 0, so the 2 from the add is still there.
    EXPECT_EQ(rec.server_type, 2);
    EXPECT_EQ(m_service.updateNetPkgXmlNode(0, pkgRec("absent", 3)), 2);

    EXPECT_EQ(m_service.addNetFileXmlNode(0, fileRec("/f", 2)), 0);
    EXPECT_EQ(m_service.updateNetFileXmlNode(0, fileRec("/f", 3, "", "", 0)), 0);
    // A single add followed by an update already gives the reloaded form, because the update loads
    // the file before it writes it. Only the type has changed, from 2 to 3.
    EXPECT_EQ(readAll(m_file), wrap(user("0", reloadedFileNode("/f", 3))));
    // Case counts in a path, so /F is not found and the code is 2.
    EXPECT_EQ(m_service.updateNetFileXmlNode(0, fileRec("/F", 3)), 2);
}

// A value that XML cannot hold would leave a file that no longer parses:
// it is refused and the file stays readable.
TEST_F(NetStore, CharactersThatXmlCannotKeepAreRefused)
{
    EXPECT_EQ(m_service.addNetFileXmlNode(0, fileRec("/ok", 2)), 0);
    const std::string before = readAll(m_file);
    VelmoNetFileDbusVec added;
    EXPECT_EQ(m_service.addNetFileXmlNode(0, fileRec(QString::fromUtf8("/a\x01b"), 2)), -801);
    // One bad record refuses the whole list: /b would be accepted alone but is not stored either,
    // as the unchanged bytes below show. U+FFFE is not a character that XML 1.0 allows.
    EXPECT_EQ(m_service.addMultiNetFileXmlNode(0, {fileRec("/b", 2), fileRec(QString(QChar(0xFFFE)), 2)}, added), -801);
    // The values are tested as well as the key, and the valid new type in the same record is not
    // applied.
    EXPECT_EQ(m_service.updateNetFileXmlNode(0, fileRec("/ok", 3, QString::fromUtf8("i\x1b"))), -801);
    EXPECT_EQ(m_service.addNetPkgXmlNode(0, pkgRec(QString::fromUtf8("p\x02"), 2)), -801);
    EXPECT_EQ(readAll(m_file), before);
    // An accepted add would have created this file, so the refusal comes before the creation.
    EXPECT_FALSE(QFile::exists(m_pkg));
    // Tabs and line feeds are kept.
    EXPECT_EQ(m_service.addNetFileXmlNode(0, fileRec("/t\tn\nx", 2)), 0);
    // XML parsers normalise plain tabs and line feeds in an attribute to blanks, so an equal path
    // shows that both survive writing and loading.
    EXPECT_EQ(paths(), QStringList({"/ok", "/t\tn\nx"}));
}

// The adders create a missing file but not a missing directory, so they return -100 here where the
// loading test expects 0. The lists stay empty, as nothing was stored.
TEST_F(NetStore, MissingDirectoryFailsTheAddersWithoutAFile)
{
    m_service.setStorePaths(m_dir.filePath("none/netctl.xml"), m_dir.filePath("none/netctl_pkg.xml"));
    VelmoNetFileDbusVec addedFiles;
    VelmoNetPkgDbusVec addedPkgs;
    EXPECT_EQ(m_service.addNetFileXmlNode(0, fileRec("/a", 2)), -100);
    EXPECT_EQ(m_service.addMultiNetFileXmlNode(0, {fileRec("/a", 2)}, addedFiles), -100);
    EXPECT_EQ(m_service.addNetPkgXmlNode(0, pkgRec("a", 2)), -100);
    EXPECT_EQ(m_service.addMultiNetPkgXmlNode(0, {pkgRec("a", 2)}, addedPkgs), -100);
    EXPECT_TRUE(addedFiles.isEmpty());
    EXPECT_FALSE(QDir(m_dir.filePath("none")).exists());
}

} // namespace

int main(int argc, char **argv)
{
    // Created before the tests run and alive until they end, as Qt expects of its application
    // object. It keeps a reference to argc, so it needs the variable of main() and not a
    // temporary.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
