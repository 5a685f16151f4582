// The net service against the real daemon on the world's system bus: the
// policy files at their paths, the world's rpm database with a package built
// here, and the scene plug-in manager stand-in (its journal and faults).

#include "BusIntrospect.h"
#include "SceneStandin.h"
#include "net_test_files.h"
#include "VelmoDbusTypes.h"
#include "WorldShell.h"
#include "FixturePackage.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDir>
#include <QElapsedTimer>
#include <QDomDocument>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QVariant>

#include <gtest/gtest.h>

#include <glib.h>

#include <climits>
#include <ostream>
#include <cstdlib>
#include <random>
#include <string>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

// Readable failure output for Qt strings.
void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

using velmo_test::installFixturePackage;
using velmo_test::asUser;
using velmo_test::run;

// One store holds programs by path, the other packages by name. The tests replace these files
// while the daemon runs and expect its next call to work on the new content.
const QString kFileStore = QStringLiteral("/etc/velmo/netctl/netctl.xml");
const QString kPkgStore = QStringLiteral("/etc/velmo/netctl/netctl_pkg.xml");
const QString kPkg = QStringLiteral("velmo-net-fixture");
// Both programs belong to the one fixture package, so a call with either path has to end at the
// same package entry.
const QString kProgOne = QStringLiteral("/opt/velmo-net-fixture/bin/net-one");
const QString kProgTwo = QStringLiteral("/opt/velmo-net-fixture/bin/net-two");
const QString kDesktop = QStringLiteral("/usr/share/applications/velmo-net-fixture.desktop");
const QString kIcon = QStringLiteral("velmo-net-icon");
// calls() strips this prefix from the journal's function names, and the tests put it back when
// they name a function for setFault().
const QString kPrefix = QStringLiteral("velmo_scene_plugin_netctl_");

// ---- the bus -------------------------------------------------------------------

QDBusMessage callNet(const QString &method, const QVariantList &args)
{
    QDBusMessage msg = QDBusMessage::createMethodCall(QStringLiteral("com.tarun.velmo"), QStringLiteral("/net"),
                                                      QStringLiteral("com.tarun.velmo.net"), method);
    msg.setArguments(args);
    // Block waits without running an event loop. The limit is 300,000 ms, five minutes, in place
    // of the shorter default, so a slow answer is not taken for a failure.
    return QDBusConnection::systemBus().call(msg, QDBus::Block, 300000);
}

// Returns the daemon's result code. When no usable reply comes it records a failure with the
// method's name and returns INT_MIN, which no test expects, so the caller's comparison fails as
// well.
int callInt(const QString &method, const QVariantList &args)
{
    const QDBusMessage reply = callNet(method, args);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        ADD_FAILURE() << method.toStdString() << ": " << reply.errorMessage().toStdString();
        return INT_MIN;
    }
    return reply.arguments().at(0).toInt();
}

// For the getters, which answer two values: the result code is returned and the struct or array
// goes to `out`. On a bad reply `out` stays as the caller made it.
template <typename T>
int callOut(const QString &method, const QVariantList &args, T &out)
{
    const QDBusMessage reply = callNet(method, args);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) {
        ADD_FAILURE() << method.toStdString() << ": " << reply.errorMessage().toStdString();
        return INT_MIN;
    }
    // The second value arrives still marshalled. Casting it needs T to be known to QtDBus, which
    // is why SetUpTestSuite() registers the types before any test runs.
    out = qdbus_cast<T>(reply.arguments().at(1).value<QDBusArgument>());
    return reply.arguments().at(0).toInt();
}

// These wrappers fix the wire types: uint travels as "u", QString as "s" and QStringList as "as",
// even when empty. A status is passed as a bare int and travels as "i".
QVariant u(uint v) { return QVariant::fromValue(v); }
QVariant s(const QString &v) { return QVariant(v); }
QVariant many(const QStringList &l) { return QVariant::fromValue(l); }

// "path:type" of every program policy, "pkg:type:ico:desktop" of every
// package policy, as the getters report them.
QStringList files()
{
    VelmoNetFileDbusVec all;
    // The getter's code is dropped, so a missing store and one without entries both give an empty
    // list here. Tests that care about the difference look at the file or at a result code.
    callOut("getAllFilePolicy", {u(0)}, all);
    QStringList out;
    for (const VelmoNetFileDbus &r : all)
        out << QStringLiteral("%1:%2").arg(r.path).arg(r.type);
    return out;
}

// Empty icon and desktop fields leave their colons standing: package "other" with status 2 reads
// "other:2::".
QStringList packages()
{
    VelmoNetPkgDbusVec all;
    callOut("getAllPkgPolicy", {u(0)}, all);
    QStringList out;
    for (const VelmoNetPkgDbus &r : all)
        out << QStringLiteral("%1:%2:%3:%4").arg(r.pkg).arg(r.type).arg(r.ico, r.desktop);
    return out;
}

QString pkgEntry(int type)
{
    // The entry expected once the daemon itself has added the installed package, with icon and
    // desktop file filled in. An entry seeded by pkgStoreWith() reads kPkg + ":2::" instead, so
    // the two can be told apart.
    return QStringLiteral("%1:%2:%3:%4").arg(kPkg).arg(type).arg(kIcon, kDesktop);
}

// The netctl calls of the journal: "<function without prefix> <param1>",
// a list written "[a,b]".
QStringList calls()
{
    QStringList out;
    for (const std::string &line : scene_standin::journal()) {
        // A journal line is split at tabs: the function name, then its parameters as GVariant
        // text, then the add-on. Functions with "get_" in their name are skipped, so the lists
        // compared hold no such queries.
        const QStringList fields = QString::fromStdString(line).split('\t');
        if (fields.size() < 2 || !fields[0].startsWith(kPrefix) || fields[0].contains("get_"))
            continue;
        QString param;
        const QByteArray text = fields[1].toUtf8();
        // Text that does not parse gives a null pointer, and the call is then listed with an empty
        // parameter instead of being dropped.
        GVariant *params = g_variant_parse(G_VARIANT_TYPE_VARDICT, text.constData(), nullptr, nullptr, nullptr);
        if (params) {
            gchar **strv = nullptr;
            const gchar *str = nullptr;
            // The lookup fails when the type differs, so a list is tried first and a single string
            // second. "^as" hands out a copy that must be freed; "&s" only borrows from `params`
            // and has to be converted before the unref below.
            if (g_variant_lookup(params, "param1", "^as", &strv)) {
                QStringList items;
                for (gchar **p = strv; *p; ++p)
                    items << QString::fromUtf8(*p);
                g_strfreev(strv);
                param = "[" + items.join(',') + "]";
            } else if (g_variant_lookup(params, "param1", "&s", &str)) {
                param = QString::fromUtf8(str);
            }
            g_variant_unref(params);
        }
        // For example, the prefix plus "add_by_path" with param1 '/tmp/x' becomes "add_by_path
        // /tmp/x", and a list of x and y under "multi_add_by_package" becomes
        // "multi_add_by_package [x,y]".
        out << fields[0].mid(kPrefix.size()) + " " + param;
    }
    return out;
}

// Takes everything from the third tab field on. Unlike calls() it does not filter, so it must be
// read right after the call of interest; an empty journal gives an empty string.
QString addOnOfLastCall()
{
    const auto lines = scene_standin::journal();
    return lines.empty() ? QString() : QString::fromStdString(lines.back()).section('\t', 2);
}

// A well-formed store without entries. The daemon treats it differently from a missing file:
// deleting an unlisted package answers 2 here and -2 without a file.
const char kCreated[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<velmo_root user_dist=\"0\"/>\n";

// A program policy file holding these program entries below one user element.
std::string fileStoreWith(const QStringList &paths, int type = 2)
{
    // Paths go into the XML unescaped, so they must not contain quotes, ampersands or angle
    // brackets. Entries keep the order of the list, which the ordered comparisons in the tests
    // rely on.
    std::string nodes;
    for (const QString &p : paths)
        nodes += "<velmo_node path=\"" + p.toStdString() + "\"><hash/><type>" + std::to_string(type) +
                 "</type><name/><ico/><desktop/><server_type>2</server_type></velmo_node>";
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<velmo_root user_dist=\"0\"><velmo_user userID=\"0\">" +
           nodes + "</velmo_user></velmo_root>\n";
}

std::string pkgStoreWith(const QStringList &pkgs, int type = 2)
{
    // Icon and desktop stay empty, so an entry seeded here shows as "name:type::" for as long as
    // the daemon has not rewritten those fields.
    std::string nodes;
    for (const QString &p : pkgs)
        nodes += "<velmo_node pkg=\"" + p.toStdString() + "\"><type>" + std::to_string(type) +
                 "</type><ico/><desktop/><server_type>2</server_type></velmo_node>";
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<velmo_root user_dist=\"0\"><velmo_user userID=\"0\">" +
           nodes + "</velmo_user></velmo_root>\n";
}

// Both policy files as given ("" for a missing file), and a new journal.
void seedStores(const std::string &fileStore, const std::string &pkgStore)
{
    // Both files go first, since an empty argument writes nothing and would otherwise leave the
    // previous row's store in place.
    QFile::remove(kFileStore);
    QFile::remove(kPkgStore);
    if (!fileStore.empty())
        writeAll(kFileStore, fileStore);
    if (!pkgStore.empty())
        writeAll(kPkgStore, pkgStore);
    // Started last, so the journal holds only what follows the seeding.
    scene_standin::startJournal();
}

// The plug-in calls since the journal began and both stores afterwards.
void expectState(const QStringList &wantCalls, const QStringList &wantFiles, const QStringList &wantPackages)
{
    // The journal is read before the getters run, so nothing they cause can get into the compared
    // list. All three checks run even if one fails, which shows plug-in and store side by side.
    EXPECT_EQ(calls(), wantCalls);
    EXPECT_EQ(files(), wantFiles);
    EXPECT_EQ(packages(), wantPackages);
}

class NetWorld : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        registerVelmoDbusTypes();
        // The installer answers an empty string on success. The rpm query after it exits with 0
        // only if some package owns the program, which the package tests need: otherwise the
        // daemon would take it for a plain program.
        ASSERT_EQ(installFixturePackage(kPkg.toStdString(), NET_FIXTURE_SPEC, "/tmp/velmo-net-rpm"), "");
        ASSERT_EQ(run("rpm -qf " + kProgTwo.toStdString() + " >/dev/null"), 0);
    }

    void SetUp() override
    {
        // Must come first: a fault left by the test before would make the plug-in removal below
        // fail and change its result.
        scene_standin::clearFaults();
        // The stand-in keeps its sets across tests: the fixture package and
        // this test's paths start absent there (removals of absent entries
        // count as done).
        writeAll(kPkgStore, kCreated);
        EXPECT_EQ(callInt("delPolicyByPkg", {u(0), s(kPkg)}), 2);
        QFile::remove(kFileStore);
        QFile::remove(kPkgStore);
        // Drops the removal just made from the journal, so a test sees only its own calls.
        scene_standin::startJournal();
    }

    // Paths of programs outside any package, new in every test (the
    // stand-in's sets outlive a test).
    static QString plain(const char *name)
    {
        // The number goes up when the running test's name changes. Within one test plain("a")
        // therefore gives the same path each time, for example /tmp/velmo-net/1/a, and the next
        // test that asks gets /tmp/velmo-net/2/a.
        static int round = 0;
        static std::string test;
        const std::string now = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        if (now != test) {
            test = now;
            ++round;
        }
        return QStringLiteral("/tmp/velmo-net/%1/%2").arg(round).arg(QLatin1String(name));
    }
};

TEST_F(NetWorld, InterfaceHasTheSixteenMethodsWithTheirSignatures)
{
    // Each row is name, input signature and output signature. The getters answer a code and then a
    // struct or array, with the name of its type written after it. The lists are compared in
    // order, so moving a method fails the test too.
    const QList<QStringList> expected = {
        {"addPolicyByMultiFile", "uasi", "i"}, {"addPolicyByFile", "usi", "i"},
        {"addPolicyByMultiPkg", "uasi", "i"},  {"addPolicyByPkg", "usi", "i"},
        {"delPolicyByMultiFile", "uas", "i"},  {"delPolicyByFile", "us", "i"},
        {"delPolicyByMultiPkg", "uas", "i"},   {"delPolicyByPkg", "us", "i"},
        {"updatePolicyByFile", "usi", "i"},    {"updatePolicyByPkg", "usi", "i"},
        {"getPolicyByFile", "us", "i(sssii)VelmoNetFileDbus"},
        {"getPolicyByPkg", "us", "i(sssii)VelmoNetPkgDbus"},
        {"getAllFilePolicy", "u", "ia(sssii)VelmoNetFileDbusVec"},
        {"getAllPkgPolicy", "u", "ia(sssii)VelmoNetPkgDbusVec"},
        {"addContainerPolicyByFile", "s", "i"}, {"delContainerPolicyByFile", "s", "i"},
    };
    const QList<QStringList> found =
        introspectMethods(QStringLiteral("/net"), QStringLiteral("com.tarun.velmo.net"), true);
    EXPECT_EQ(found, expected);
}

// ---- single methods: kind of program x status x stored state ------------------------

TEST_F(NetWorld, AddPolicyByFile)
{
    const QString a = plain("a");
    struct Row {
        const char *what;
        QString file;
        int status;
        std::string fileStore, pkgStore; // "" missing
        int result;
        QStringList files, packages, calls;
    };
    // The rows fix these answers: 0 added, 1 already listed, -101 not an absolute path, -801 a
    // status outside 1 to 3. The path is checked before the status. Only status 2 reaches the
    // plug-in, and it does so even when the entry is already listed with another status.
    const Row rows[] = {
        {"plain, status 2", a, 2, "", "", 0, {a + ":2"}, {}, {"add_by_path " + a}},
        {"plain, status 1", a, 1, "", "", 0, {a + ":1"}, {}, {}},
        {"plain, status 3", a, 3, "", "", 0, {a + ":3"}, {}, {}},
        {"plain listed: stays as stored, plug-in add all the same", a, 2, fileStoreWith({a}, 1), "", 1, {a + ":1"}, {},
         {"add_by_path " + a}},
        {"relative path", "bin/tool", 2, "", "", -101, {}, {}, {}},
        {"relative path before a bad status", "bin/tool", 0, "", "", -101, {}, {}, {}},
        {"status 0", a, 0, "", "", -801, {}, {}, {}},
        {"status 4", a, 4, "", "", -801, {}, {}, {}},
        {"package program", kProgOne, 2, "", "", 0, {}, {pkgEntry(2)}, {"add_by_package " + kPkg}},
        {"package program, status 3", kProgOne, 3, "", "", 0, {}, {pkgEntry(3)}, {}},
        {"package program whose own policy gives way", kProgOne, 2, fileStoreWith({kProgOne, a}), "", 0, {a + ":2"},
         {pkgEntry(2)}, {"remove_by_path " + kProgOne, "add_by_package " + kPkg}},
        {"package listed", kProgTwo, 2, "", pkgStoreWith({kPkg}, 1), 1, {}, {kPkg + ":1::"},
         {"add_by_package " + kPkg}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        seedStores(row.fileStore, row.pkgStore);
        // The seeded entries belong to user 0 while this call names user 1000. The listed rows
        // still answer 1, and files() finds new entries when asking for user 0, so the user number
        // does not separate policies.
        EXPECT_EQ(callInt("addPolicyByFile", {u(1000), s(row.file), row.status}), row.result);
        expectState(row.calls, row.files, row.packages);
    }
}

TEST_F(NetWorld, AddPolicyByPkg)
{
    EXPECT_EQ(callInt("addPolicyByPkg", {u(0), s(""), 2}), -801);
    EXPECT_EQ(callInt("addPolicyByPkg", {u(0), s("x"), 5}), -801);
    // From here the calls build on each other: this one stores status 2, so the next, with status
    // 1, answers 1 and leaves the 2 in place.
    EXPECT_EQ(callInt("addPolicyByPkg", {u(0), s(kPkg), 2}), 0);
    EXPECT_EQ(callInt("addPolicyByPkg", {u(0), s(kPkg), 1}), 1);
    // A package that is not installed is stored all the same, with empty icon and desktop. Its
    // status 1 makes no plug-in call, so the journal holds just the one add of the fixture
    // package.
    EXPECT_EQ(callInt("addPolicyByPkg", {u(0), s("not-installed"), 1}), 0);
    EXPECT_EQ(packages(), QStringList({pkgEntry(2), "not-installed:1::"}));
    EXPECT_EQ(calls(), QStringList({"add_by_package " + kPkg}));
}

TEST_F(NetWorld, DeletePolicies)
{
    const QString a = plain("a"), b = plain("b");
    struct Row {
        const char *what;
        const char *method;
        QString arg;
        std::string fileStore, pkgStore;
        int result;
        QStringList files, packages, calls;
    };
    // A delete answers 0 when an entry went, 2 when the store had none and -2 when there is no
    // store. With 2 the plug-in is still asked to remove, so an entry only it knows goes too. For
    // a program of a package, only the package entry is touched and the program's own policy
    // stays.
    const Row rows[] = {
        {"plain listed", "delPolicyByFile", a, fileStoreWith({a, b}), "", 0, {b + ":2"}, {}, {"remove_by_path " + a}},
        {"plain not listed: the plug-in remove is made", "delPolicyByFile", a, fileStoreWith({b}), "", 2, {b + ":2"}, {},
         {"remove_by_path " + a}},
        {"no program file: no plug-in call", "delPolicyByFile", a, "", "", -2, {}, {}, {}},
        {"relative", "delPolicyByFile", "x/y", fileStoreWith({a}), "", -101, {a + ":2"}, {}, {}},
        {"package program removes its package, not its own policy", "delPolicyByFile", kProgOne,
         fileStoreWith({kProgOne}), pkgStoreWith({kPkg, "other"}), 0, {kProgOne + ":2"}, {"other:2::"},
         {"remove_by_package " + kPkg}},
        {"package program, package not listed", "delPolicyByFile", kProgTwo, "", pkgStoreWith({"other"}), 2, {},
         {"other:2::"}, {"remove_by_package " + kPkg}},
        {"package by name", "delPolicyByPkg", "other", "", pkgStoreWith({kPkg, "other"}), 0, {}, {kPkg + ":2::"},
         {"remove_by_package other"}},
        {"package by name, not listed", "delPolicyByPkg", "zzz", "", pkgStoreWith({"other"}), 2, {}, {"other:2::"},
         {"remove_by_package zzz"}},
        {"package by name, no package file", "delPolicyByPkg", "zzz", "", "", -2, {}, {}, {}},
        {"empty name", "delPolicyByPkg", "", "", pkgStoreWith({"other"}), -801, {}, {"other:2::"}, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        seedStores(row.fileStore, row.pkgStore);
        // User 5 owns none of the seeded entries, which stand under user 0, yet they are deleted.
        EXPECT_EQ(callInt(row.method, {u(5), s(row.arg)}), row.result);
        expectState(row.calls, row.files, row.packages);
    }
}

TEST_F(NetWorld, UpdatePolicies)
{
    const QString a = plain("a");
    struct Row {
        const char *what;
        const char *method;
        QString arg;
        int status;
        std::string fileStore, pkgStore;
        int result;
        QStringList files, packages, calls;
    };
    // Icon "i" and desktop "d" differ from what the daemon would look up for this package. If an
    // update rebuilt the entry instead of changing its status, pkgEntry() values would show up in
    // place of ":i:d".
    const std::string fullPkg = "<?xml version=\"1.0\"?><velmo_root user_dist=\"0\"><velmo_user userID=\"0\">"
                                "<velmo_node pkg=\"velmo-net-fixture\"><type>1</type><ico>i</ico><desktop>d</desktop>"
                                "<server_type>7</server_type></velmo_node></velmo_user></velmo_root>";
    // Status 2 adds in the plug-in, status 1 removes and status 3 makes no call. The stored status
    // does not matter: setting 1 on the package that already has 1 still removes. Unlike a delete,
    // an update of an unlisted entry answers 2 without a call. A missing program store gives -100,
    // a missing package store -4.
    const Row rows[] = {
        {"plain to 3", "updatePolicyByFile", a, 3, fileStoreWith({a}), "", 0, {a + ":3"}, {}, {}},
        {"plain to 1", "updatePolicyByFile", a, 1, fileStoreWith({a}), "", 0, {a + ":1"}, {}, {"remove_by_path " + a}},
        {"plain to 2", "updatePolicyByFile", a, 2, fileStoreWith({a}, 1), "", 0, {a + ":2"}, {}, {"add_by_path " + a}},
        {"plain not listed", "updatePolicyByFile", a, 2, fileStoreWith({}), "", 2, {}, {}, {}},
        {"plain, no program file", "updatePolicyByFile", a, 2, "", "", -100, {}, {}, {}},
        {"bad status", "updatePolicyByFile", a, 9, fileStoreWith({a}), "", -801, {a + ":2"}, {}, {}},
        {"package program, nothing listed", "updatePolicyByFile", kProgOne, 2, fileStoreWith({}), pkgStoreWith({}), 2,
         {}, {}, {}},
        {"package program whose own policy becomes the package's", "updatePolicyByFile", kProgOne, 2,
         fileStoreWith({kProgOne}), pkgStoreWith({}), 0, {}, {pkgEntry(2)},
         {"remove_by_path " + kProgOne, "add_by_package " + kPkg}},
        {"package program, package listed: only its status changes", "updatePolicyByFile", kProgTwo, 1, "", fullPkg, 0,
         {}, {kPkg + ":1:i:d"}, {"remove_by_package " + kPkg}},
        {"package program, no package file", "updatePolicyByFile", kProgTwo, 1, fileStoreWith({}), "", -4, {}, {}, {}},
        {"package by name to 3", "updatePolicyByPkg", kPkg, 3, "", fullPkg, 0, {}, {kPkg + ":3:i:d"}, {}},
        {"package by name to 2", "updatePolicyByPkg", kPkg, 2, "", fullPkg, 0, {}, {kPkg + ":2:i:d"},
         {"add_by_package " + kPkg}},
        {"package by name, not listed", "updatePolicyByPkg", "zzz", 2, "", fullPkg, 2, {}, {kPkg + ":1:i:d"}, {}},
        {"package by name, no package file", "updatePolicyByPkg", "zzz", 2, "", "", -4, {}, {}, {}},
        {"empty name", "updatePolicyByPkg", "", 2, "", fullPkg, -801, {}, {kPkg + ":1:i:d"}, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        seedStores(row.fileStore, row.pkgStore);
        EXPECT_EQ(callInt(row.method, {u(0), s(row.arg), row.status}), row.result);
        expectState(row.calls, row.files, row.packages);
    }
}

// ---- plug-in failures and missing replies ----------------------------------------------

TEST_F(NetWorld, PlugInFailuresKeepTheStoreChange)
{
    const QString a = plain("a");
    scene_standin::setFault((kPrefix + "add_by_path").toStdString(), "inner -1");
    // The entry kept here is what the update below works on; had the failed add been rolled back,
    // that update would answer 2 for an unlisted program.
    EXPECT_EQ(callInt("addPolicyByFile", {u(0), s(a), 2}), -1);
    EXPECT_EQ(files(), QStringList({a + ":2"})); // nothing rolled back

    scene_standin::setFault((kPrefix + "remove_by_path").toStdString(), "outer -2");
    EXPECT_EQ(callInt("updatePolicyByFile", {u(0), s(a), 1}), -1002); // a plain program: the plug-in's own code
    // -2 is also the answer for a missing store. The empty list checked next shows that the entry
    // was deleted and only the plug-in step failed.
    EXPECT_EQ(callInt("delPolicyByFile", {u(0), s(a)}), -2);
    EXPECT_EQ(files(), QStringList());

    // With no reply at all, each kind of call has its own code: -1 for add, -3 for update, -2 for
    // delete. The store is changed every time, so the package is listed after the add and gone
    // after the delete.
    scene_standin::setFault("*", "noreply");
    EXPECT_EQ(callInt("addPolicyByPkg", {u(0), s(kPkg), 2}), -1);
    EXPECT_EQ(callInt("updatePolicyByPkg", {u(0), s(kPkg), 1}), -3);
    EXPECT_EQ(callInt("delPolicyByPkg", {u(0), s(kPkg)}), -2);
    EXPECT_EQ(packages(), QStringList());

    scene_standin::setFault((kPrefix + "add_by_package").toStdString(), "inner -3");
    EXPECT_EQ(callInt("addPolicyByFile", {u(0), s(kProgOne), 2}), -1);
    // For a program of a package a plug-in failure becomes -3, unlike the plain program above,
    // which passed on -1002. The add before it kept its entry, so this call updates that one and
    // the list still has a single package.
    EXPECT_EQ(callInt("updatePolicyByFile", {u(0), s(kProgOne), 2}), -3);
    EXPECT_EQ(packages(), QStringList({pkgEntry(2)}));

    // "already present" and "not present" are done for the single calls.
    scene_standin::setFault((kPrefix + "add_by_package").toStdString(), "inner -2");
    EXPECT_EQ(callInt("updatePolicyByPkg", {u(0), s(kPkg), 2}), 0);
    // What a code means depends on the function: -3 from an add was a failure above, while -3 from
    // a remove says the entry was not there and counts as done.
    scene_standin::setFault((kPrefix + "remove_by_package").toStdString(), "inner -3");
    EXPECT_EQ(callInt("delPolicyByPkg", {u(0), s(kPkg)}), 0);
}

TEST_F(NetWorld, ContainerPolicies)
{
    // An empty path and a relative one are refused alike, before any plug-in call.
    EXPECT_EQ(callInt("addContainerPolicyByFile", {s("")}), -101);
    EXPECT_EQ(callInt("delContainerPolicyByFile", {s("rel/x")}), -101);
    EXPECT_EQ(calls(), QStringList());

    const QString missing = plain("no-such-file");
    // The file need not exist; the path alone goes to the plug-in.
    EXPECT_EQ(callInt("addContainerPolicyByFile", {s(missing)}), 0);
    EXPECT_TRUE(addOnOfLastCall().contains("'velmo_container'")) << addOnOfLastCall().toStdString();
    EXPECT_EQ(callInt("addContainerPolicyByFile", {s(missing)}), -1); // -1102 is a failure here
    EXPECT_EQ(callInt("delContainerPolicyByFile", {s(missing)}), 0);
    EXPECT_EQ(callInt("delContainerPolicyByFile", {s(missing)}), -2);
    EXPECT_EQ(calls(), QStringList({"add_container_policy_by_path " + missing,
                                    "add_container_policy_by_path " + missing,
                                    "remove_container_policy_by_path " + missing,
                                    "remove_container_policy_by_path " + missing}));
    // The next permission step sets the scene tag again.
    EXPECT_EQ(callInt("addPolicyByPkg", {u(0), s("p"), 2}), 0);
    EXPECT_FALSE(addOnOfLastCall().contains("velmo_container"));
    // Container policies live in the plug-in alone and are not written to the program store.
    EXPECT_FALSE(QFile::exists(kFileStore));
}

// ---- the files ------------------------------------------------------------------

TEST_F(NetWorld, FirstAddWritesTheFileAndAFailedWriteKeepsTheOldOne)
{
    const QString a = plain("a");
    EXPECT_EQ(callInt("addPolicyByFile", {u(1000), s(a), 2}), 0);
    // Compared byte for byte: four spaces per level, empty elements written as an opening and a
    // closing tag, and the user number of the caller, 1000, on the user element.
    EXPECT_EQ(readAll(kFileStore),
              "<?xml version='1.0' encoding='utf-8'?>\n<velmo_root user_dist=\"0\">\n"
              "    <velmo_user userID=\"1000\">\n        <velmo_node path=\"" + a.toStdString() + "\">\n"
              "            <hash></hash>\n            <type>2</type>\n            <name></name>\n"
              "            <ico></ico>\n            <desktop></desktop>\n            <server_type>2</server_type>\n"
              "        </velmo_node>\n    </velmo_user>\n</velmo_root>\n");

    // A full file system under the directory: every writer answers its
    // failure, the old file stays byte for byte and no plug-in call follows.
    writeAll(kPkgStore, pkgStoreWith({kPkg}));
    // The mount hides the real directory, so both stores are copied aside first and copied onto
    // the small file system afterwards. The daemon then finds them at the usual paths.
    ASSERT_EQ(run("rm -rf /tmp/velmo-net-keep && mkdir -p /tmp/velmo-net-keep && "
                  "cp -a /etc/velmo/netctl/. /tmp/velmo-net-keep/ && "
                  "mount -t tmpfs -o size=64k velmo-net-full /etc/velmo/netctl"),
              0);
    // The destructor also runs when an assertion below leaves the test early, so the full file
    // system does not stay over the stores for later tests. It is declared after the mount has
    // succeeded.
    struct Unmount {
        ~Unmount() { run("umount /etc/velmo/netctl"); }
    } unmount;
    ASSERT_EQ(run("cp -a /tmp/velmo-net-keep/. /etc/velmo/netctl/"), 0);
    // dd writes until the 64 KB are used up and then fails, as intended, so its exit status is not
    // checked.
    run("dd if=/dev/zero of=/etc/velmo/netctl/filler bs=4k 2>/dev/null");
    const std::string before = readAll(kFileStore);
    const std::string pkgBefore = readAll(kPkgStore);
    scene_standin::startJournal();
    // The path differs from the stored one, so the daemon really has to write. The failure codes
    // of the calls below depend on the kind: -1 for adds, -2 for deletes and -100 for updates.
    EXPECT_EQ(callInt("addPolicyByFile", {u(0), s(plain("b")), 2}), -1);
    EXPECT_EQ(callInt("delPolicyByFile", {u(0), s(a)}), -2);
    EXPECT_EQ(callInt("updatePolicyByFile", {u(0), s(a), 3}), -100);
    EXPECT_EQ(callInt("addPolicyByMultiFile", {u(0), many({plain("c")}), 2}), -1);
    EXPECT_EQ(callInt("updatePolicyByPkg", {u(0), s(kPkg), 3}), -100);
    EXPECT_EQ(callInt("delPolicyByMultiPkg", {u(0), many({kPkg})}), -2);
    // The plug-in comes after the store write, so a failed write ends the call before enforcement
    // changes and the two stay in step.
    EXPECT_EQ(calls(), QStringList());
    EXPECT_EQ(readAll(kFileStore), before);
    EXPECT_EQ(readAll(kPkgStore), pkgBefore);
    // grep exits with 1 when no line is left, which here means nothing but the two stores and the
    // filler. ls needs -A because the temporary names begin with a dot.
    EXPECT_EQ(run("ls -A /etc/velmo/netctl | grep -v -x -e netctl.xml -e netctl_pkg.xml -e filler"), 1)
        << "no temporary file is left";
}

// The writer's temporary names of the program policy file:
// ".netctl.xml.velmo-tmp." and twelve letters or digits.
const QRegularExpression kFileStoreTemporary(QStringLiteral("^\\.netctl\\.xml\\.velmo-tmp\\.[A-Za-z0-9]{12}$"));

// Whatever lies beside the program policy file under a name that starts
// like its temporary files; each must be of the writer's own form.
QStringList temporariesOfTheFileStore()
{
    // The name filter is wider than the pattern checked below, so a leftover of another form is
    // reported instead of overlooked. Hidden is needed for the leading dot.
    const QStringList found = QDir(QStringLiteral("/etc/velmo/netctl"))
                                  .entryList({QStringLiteral(".netctl.xml.*")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : found)
        EXPECT_TRUE(kFileStoreTemporary.match(name).hasMatch()) << "not a temporary name: " << name.toStdString();
    return found;
}

// Entries of the program policy file; -1 when it is not whole XML.
int storedPrograms(const std::string &text, const QString &wanted, bool *hasWanted)
{
    // A file cut off in the middle fails to parse and gives -1. `hasWanted` is not written then,
    // so callers set it beforehand.
    QDomDocument doc;
    if (!doc.setContent(QByteArray::fromStdString(text)))
        return -1;
    const QDomNodeList nodes = doc.elementsByTagName(QStringLiteral("velmo_node"));
    *hasWanted = false;
    for (int i = 0; i < nodes.size(); ++i)
        *hasWanted = *hasWanted || nodes.at(i).toElement().attribute(QStringLiteral("path")) == wanted;
    return nodes.size();
}

long daemonPid()
{
    QFile f(QStringLiteral("/run/velmo-world/daemon.pid"));
    // Gives -1 without a pid file and 0 when its text is no number. Callers must reject both
    // before using the value with kill(), where 0 and -1 stand for whole groups of processes.
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toLong() : -1;
}

// Whether process `pid` holds a temporary file of the program policy file
// open: a nameless one ("#<inode> (deleted)" in the store's directory) or a
// named one.
bool holdsATemporary(long pid)
{
    const QString dir = QStringLiteral("/proc/%1/fd").arg(pid);
    // System is needed to list links whose target does not exist, as with the "(deleted)" name of
    // a nameless file. A descriptor closed after the listing gives an empty target and matches
    // nothing.
    for (const QString &fd : QDir(dir).entryList(QDir::Files | QDir::System)) {
        const QString target = QFile::symLinkTarget(dir + "/" + fd);
        // "/etc/velmo/netctl/" has 18 characters, so mid(18) below leaves the bare file name for
        // the pattern.
        if (target.startsWith(QLatin1String("/etc/velmo/netctl/#")) ||
            (target.startsWith(QLatin1String("/etc/velmo/netctl/")) &&
             kFileStoreTemporary.match(target.mid(18)).hasMatch()))
            return true;
    }
    return false;
}

// The daemon killed during rewrites of a 10,000-entry program policy file,
// every other time while it holds the new file's temporary file open, else
// at a random point of the call: the file is always the old one or the new
// one, whole, and a kill leaves no temporary file beside it (at most one,
// only when it lands between the two system calls that put a complete file
// in place, and the next rewrite removes it).
TEST_F(NetWorld, KillsDuringRewritesLeaveTheOldOrNewFileAndNoTemporary)
{
    QStringList paths;
    for (int i = 0; i < 10000; ++i)
        paths << QStringLiteral("/tmp/velmo-net/kill/program-%1").arg(i);
    writeAll(kFileStore, fileStoreWith(paths));
    // One rewrite run to its end: how long a call takes.
    QElapsedTimer timer;
    timer.start();
    // Besides giving the time, this raises the store to 10,001 entries, which is why each round
    // can require more than 10,000.
    ASSERT_EQ(callInt("addPolicyByFile", {u(0), s(plain("timed")), 2}), 0);
    const qint64 callUs = timer.nsecsElapsed() / 1000;

    // A fixed seed gives the same sequence of draws in each run, though the delays also depend on
    // the measured call time.
    std::mt19937 random(4242);
    // The range reaches half a call past its end: for a call of 200 ms the kill comes 0 to 300 ms
    // after sending, so it can land before, during or after the write.
    std::uniform_int_distribution<qint64> delay(0, callUs * 3 / 2);
    const int rounds = 30;
    int duringWrite = 0;
    int leftBehind = 0;
    for (int round = 0; round < rounds; ++round) {
        const std::string before = readAll(kFileStore);
        bool unused = false;
        const int count = storedPrograms(before, QString(), &unused);
        ASSERT_GT(count, 10000);
        // The path must be new in each round, or the daemon would find it listed and the count
        // could not grow.
        const QString added = plain("round") + QString::number(round);
        QDBusMessage msg = QDBusMessage::createMethodCall(QStringLiteral("com.tarun.velmo"), QStringLiteral("/net"),
                                                          QStringLiteral("com.tarun.velmo.net"),
                                                          QStringLiteral("addPolicyByFile"));
        msg.setArguments({u(0), s(added), 2});
        const long pid = daemonPid();
        ASSERT_GT(pid, 0);
        // Sent without waiting, so that the kill can land while the daemon is at work.
        QDBusPendingCall pending = QDBusConnection::systemBus().asyncCall(msg, 300000);
        if (round % 2 == 0) {
            QElapsedTimer waited;
            waited.start();
            bool seen = false;
            // Polls without a pause, since the temporary file may be open only briefly. After
            // three call times it gives up; the daemon is killed all the same, but the round does
            // not count as a hit.
            while (!seen && waited.nsecsElapsed() / 1000 < callUs * 3)
                seen = holdsATemporary(pid);
            duringWrite += seen ? 1 : 0;
        } else {
            usleep(static_cast<useconds_t>(delay(random)));
        }
        // SIGKILL cannot be caught, so the daemon has no chance to clean up or finish the write.
        kill(static_cast<pid_t>(pid), SIGKILL);
        // The call may end in a reply or in an error, depending on when the kill landed; both are
        // fine, so the outcome is not checked.
        pending.waitForFinished();
        // The files are read only once the process is gone, so nothing can still change them.
        ASSERT_EQ(run("velmo-world-daemon wait-gone"), 0);

        const std::string after = readAll(kFileStore);
        bool hasAdded = false;
        const int now = storedPrograms(after, added, &hasAdded);
        // Two outcomes pass: the very same bytes, or exactly one entry more with the new path
        // among them. A damaged file counts as -1 entries and fails.
        EXPECT_TRUE(after == before || (now == count + 1 && hasAdded))
            << "round " << round << ": " << now << " entries, " << after.size() << " bytes";
        const QStringList temporaries = temporariesOfTheFileStore();
        EXPECT_LE(temporaries.size(), 1) << "round " << round << ": " << temporaries.join(' ').toStdString();
        leftBehind += temporaries.isEmpty() ? 0 : 1;
        // The next round needs a running daemon, and it reads the pid again because this is a new
        // process.
        ASSERT_EQ(run("velmo-world-daemon start"), 0);
    }
    // A rewrite run to its end removes anything a killed one left.
    EXPECT_EQ(callInt("addPolicyByFile", {u(0), s(plain("last")), 2}), 0);
    EXPECT_EQ(temporariesOfTheFileStore(), QStringList());
    // Of 30 rounds, the 15 even ones watch for the temporary file, and 30 / 4 = 7 of them must
    // have seen it. Otherwise the test could pass without having hit a write.
    EXPECT_GE(duringWrite, rounds / 4) << "too few kills came while the new file was written";
    EXPECT_LE(leftBehind, 2) << leftBehind << " of " << rounds << " kills left a temporary file";
    RecordProperty("call_us", static_cast<int>(callUs));
    RecordProperty("kills_while_writing", duringWrite);
    RecordProperty("kills_leaving_a_temporary", leftBehind);
}

// ---- lists ----------------------------------------------------------------------------

TEST_F(NetWorld, AddPolicyByMultiFile)
{
    const QString a = plain("a"), b = plain("b");
    // a is listed; net-one has a program policy of its own (which the
    // stand-in never saw: its removal answers success without a value).
    writeAll(kFileStore, fileStoreWith({a, kProgOne}, 1));
    scene_standin::setFault((kPrefix + "multi_remove_by_path").toStdString(), "novalue");
    // Three of the five count: b is new, and net-one and net-two each count for their package. a
    // is already listed and "rel/x" is skipped without failing the call. The own policy of net-one
    // gives way, as with a single add.
    EXPECT_EQ(callInt("addPolicyByMultiFile", {u(0), many({a, b, "rel/x", kProgOne, kProgTwo}), 2}), 3);
    EXPECT_EQ(calls(), QStringList({"multi_add_by_path [" + b + "]", "multi_remove_by_path [" + kProgOne + "]",
                                    "multi_add_by_package [" + kPkg + "," + kPkg + "]"}));
    EXPECT_EQ(files(), QStringList({a + ":1", b + ":2"}));
    EXPECT_EQ(packages(), QStringList({pkgEntry(2), pkgEntry(2)})); // a package named twice is written twice

    // Status first; an empty list; all listed already: no plug-in call.
    scene_standin::startJournal();
    // The relative path would merely be skipped, so -801 shows that the status is checked before
    // the list.
    EXPECT_EQ(callInt("addPolicyByMultiFile", {u(0), many({"rel"}), 0}), -801);
    EXPECT_EQ(callInt("addPolicyByMultiFile", {u(0), many({}), 2}), 0);
    // net-one counts as listed through its package, which the first call added.
    EXPECT_EQ(callInt("addPolicyByMultiFile", {u(0), many({a, b, kProgOne}), 2}), 0);
    EXPECT_EQ(calls(), QStringList());

    // Status 1 stores and counts without a plug-in call.
    EXPECT_EQ(callInt("addPolicyByMultiFile", {u(0), many({plain("c"), plain("d")}), 1}), 2);
    EXPECT_EQ(calls(), QStringList());

    // Package programs only, without a program policy file: -1, nothing added.
    scene_standin::clearFaults();
    QFile::remove(kFileStore);
    QFile::remove(kPkgStore);
    // The single addPolicyByFile succeeds in the same state and creates the package store, so the
    // two methods must not be assumed to behave alike here.
    EXPECT_EQ(callInt("addPolicyByMultiFile", {u(0), many({kProgOne}), 2}), -1);
    EXPECT_FALSE(QFile::exists(kPkgStore));

    // A list answer of "already present" is a failure.
    scene_standin::setFault((kPrefix + "multi_add_by_path").toStdString(), "inner -2");
    EXPECT_EQ(callInt("addPolicyByMultiFile", {u(0), many({plain("e")}), 2}), -1);
    // A plain program does create the missing program store, and the entry stays although the
    // plug-in failed.
    EXPECT_EQ(files(), QStringList({plain("e") + ":2"}));
}

TEST_F(NetWorld, AddPolicyByMultiPkg)
{
    writeAll(kPkgStore, pkgStoreWith({"x"}));
    // The empty name is dropped and x is already listed, so y and the fixture package make 2. Just
    // these two go to the plug-in, in one call.
    EXPECT_EQ(callInt("addPolicyByMultiPkg", {u(0), many({"", "x", "y", kPkg}), 2}), 2);
    EXPECT_EQ(calls(), QStringList({"multi_add_by_package [y," + kPkg + "]"}));
    EXPECT_EQ(packages(), QStringList({"x:2::", "y:2::", pkgEntry(2)}));

    scene_standin::startJournal();
    EXPECT_EQ(callInt("addPolicyByMultiPkg", {u(0), many({"x", "y"}), 2}), 0);
    // An empty list fails with -1, where addPolicyByMultiFile answers 0. A list of nothing but
    // empty names is treated the same way.
    EXPECT_EQ(callInt("addPolicyByMultiPkg", {u(0), many({}), 2}), -1);
    EXPECT_EQ(callInt("addPolicyByMultiPkg", {u(0), many({"", ""}), 2}), -1);
    EXPECT_EQ(callInt("addPolicyByMultiPkg", {u(0), many({"z"}), 0}), -801);
    // Status 3 is stored and counted without a plug-in call, so the journal stays empty.
    EXPECT_EQ(callInt("addPolicyByMultiPkg", {u(0), many({"z"}), 3}), 1);
    EXPECT_EQ(calls(), QStringList());
}

TEST_F(NetWorld, DeletePolicyLists)
{
    const QString a = plain("a"), b = plain("b"), c = plain("c");
    // The entries are enforced (so that their list removals find them), and
    // net-one keeps a program policy of its own.
    EXPECT_EQ(callInt("addPolicyByMultiFile", {u(0), many({a, b}), 2}), 2);
    EXPECT_EQ(callInt("addPolicyByMultiPkg", {u(0), many({kPkg, "other"}), 2}), 2);
    writeAll(kFileStore, fileStoreWith({a, b, kProgOne}));
    writeAll(kPkgStore, pkgStoreWith({kPkg, "other"}));
    scene_standin::startJournal();
    // The result is 2: a counts once and the fixture package once. c is not listed, "rel" is
    // skipped, and net-two names the package that net-one has already removed. Unlisted entries
    // are not sent to the plug-in, unlike in the single deletes.
    EXPECT_EQ(callInt("delPolicyByMultiFile", {u(0), many({a, c, "rel", kProgOne, kProgTwo})}), 2);
    EXPECT_EQ(calls(), QStringList({"multi_remove_by_path [" + a + "]",
                                    "multi_remove_by_package [" + kPkg + "]"}));
    EXPECT_EQ(files(), QStringList({b + ":2", kProgOne + ":2"}));
    EXPECT_EQ(packages(), QStringList({"other:2::"}));

    scene_standin::startJournal();
    // Nothing to delete answers 0, as does a list of unlisted names; a package list with only
    // empty names answers -2. None of these four calls reaches the plug-in.
    EXPECT_EQ(callInt("delPolicyByMultiFile", {u(0), many({})}), 0);
    EXPECT_EQ(callInt("delPolicyByMultiFile", {u(0), many({c})}), 0);
    EXPECT_EQ(callInt("delPolicyByMultiPkg", {u(0), many({"", "zz"})}), 0);
    EXPECT_EQ(callInt("delPolicyByMultiPkg", {u(0), many({""})}), -2);
    EXPECT_EQ(calls(), QStringList());
    EXPECT_EQ(callInt("delPolicyByMultiPkg", {u(0), many({"other", "zz"})}), 1);
    EXPECT_EQ(calls(), QStringList({"multi_remove_by_package [other]"}));

    // A list answer of "not present" is a failure; the store change stays.
    scene_standin::setFault((kPrefix + "multi_remove_by_path").toStdString(), "inner -3");
    EXPECT_EQ(callInt("delPolicyByMultiFile", {u(0), many({b})}), -2);
    EXPECT_EQ(files(), QStringList({kProgOne + ":2"}));
}

// An unprivileged caller is refused by every changing method and changes
// nothing.
TEST_F(NetWorld, RefusedCallerChangesNothing)
{
    writeAll(kFileStore, fileStoreWith({plain("a")}));
    const std::string before = readAll(kFileStore);
    // The test's own bus connection keeps the identity of the test process, so the calls go
    // through dbus-send in a process running as user 65534.
    const std::string call = asUser(65534) + "dbus-send --system --print-reply --dest=com.tarun.velmo /net "
                                             "com.tarun.velmo.net.";
    // The arguments are well formed, so a refusal cannot come from the path or status checks. The
    // list delete names the stored path and would change the file if it were let through.
    const std::string methods[] = {
        "addPolicyByFile uint32:0 string:/x int32:2", "delPolicyByFile uint32:0 string:/x",
        "updatePolicyByFile uint32:0 string:/x int32:1", "addPolicyByMultiPkg uint32:0 array:string:p int32:2",
        "delPolicyByMultiFile uint32:0 array:string:" + std::string(plain("a").toUtf8().constData()),
        "addContainerPolicyByFile string:/x",
    };
    for (const std::string &m : methods)
        EXPECT_EQ(run(call + m + " | grep -q 'int32 -500'"), 0) << m;
    EXPECT_EQ(readAll(kFileStore), before);
    // The package store is missing from the start, and an accepted addPolicyByMultiPkg would have
    // created it.
    EXPECT_FALSE(QFile::exists(kPkgStore));
    EXPECT_EQ(calls(), QStringList());
    // The getters answer any caller.
    EXPECT_EQ(run(call + "getAllFilePolicy uint32:0 | grep -q 'int32 1'"), 0);
}

} // namespace

int main(int argc, char **argv)
{
    // QtDBus needs the application object, so it has to exist before the first test uses the
    // system bus and must outlive the test run.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
