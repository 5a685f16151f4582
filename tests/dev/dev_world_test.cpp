// The dev service against the real daemon on the world's system bus, with the
// scene plug-in manager stand-in behind it, the connection records in the
// real SQLite file "/etc/velmo/db/velmo.db" and the module-authorisation
// settings file. Root calls pass the permission step unless a test turns the
// three-administrator mode on; other callers go through the bus client
// PERM_CLIENT (tests/permission/perm_client.c).

#include "SceneStandin.h"
#include "SceneStandinCall.h"
#include "BusClient.h"
#include "VelmoDbusTypes.h"
#include "WorldBus.h"
#include "WorldFiles.h"
#include "WorldShell.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <endian.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const char kDb[] = "/etc/velmo/db/velmo.db";
const char kAuthorizeConf[] = "/etc/velmo-platform/authorize.conf";
const char kSyncTool[] = "/usr/sbin/velmo_sync";
const QString kPrefix = QStringLiteral("velmo_scene_plugin_devctl_");

// ---- files and commands ----------------------------------------------------

using velmo_test::As;
using velmo_test::asUser;
using velmo_test::codeOf;
using velmo_test::inWorld;
using velmo_test::quote;
using velmo_test::readFile;
using velmo_test::LogTail;
using velmo_test::sh;
using velmo_test::writeFile;

void daemon(const char *what)
{
    const velmo_test::ShellResult r = sh(std::string("velmo-world-daemon ") + what);
    ASSERT_EQ(r.status, 0) << r.out;
}

// Scene state that only the stand-in itself can set (daemon stopped meanwhile).
void setStandin(const std::vector<std::pair<std::string, std::vector<int>>> &calls)
{
    daemon("stop");
    std::string error;
    EXPECT_TRUE(scene_standin::callWithInts(calls, &error)) << error;
    daemon("start");
}

void setDevctlStatus(int status)
{
    setStandin({{"velmo_scene_plugin_devctl_set_status", {status}}});
}

void setAuthorize(const std::string &content)
{
    writeFile(kAuthorizeConf, content, 0600);
    if (chown(kAuthorizeConf, 0, 0) != 0)
        ADD_FAILURE() << "chown " << kAuthorizeConf;
}

// ---- the bus ---------------------------------------------------------------

const WorldObject kDevObject("/dev", "com.tarun.velmo.dev");

QDBusMessage callDev(const char *method, const QVariantList &args)
{
    return kDevObject.call(method, args);
}

int callInt(const char *method, const QVariantList &args = {})
{
    return kDevObject.callInt(method, args);
}

template <typename T>
int callOut(const char *method, const QVariantList &args, T &out)
{
    return kDevObject.callOut(method, args, out);
}

template <typename T>
QVariant arg(const T &value)
{
    return QVariant::fromValue(value);
}

// A call of the dev object through the bus client: as another user, another
// program, or with more environment. The reply text, e.g. "(-500,)".
std::string devCall(const As &as, const std::string &method, const std::string &sig = "",
                    const std::string &args = "")
{
    return velmo_test::clientCall(as, "/dev", "com.tarun.velmo.dev", method, sig, args);
}

// ---- the record database ---------------------------------------------------

struct Row {
    int id;
    int usbType;
    QString pid, vid, serial, accessDate, duration, displayName;
    int perm;
};

// A connection of the test's own to the daemon's database file.
class Db
{
public:
    Db()
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("devtest"));
        db.setDatabaseName(QString::fromLatin1(kDb));
    }
    ~Db() { QSqlDatabase::removeDatabase(QStringLiteral("devtest")); }

    static bool exec(const QString &sql, const QVariantList &values = {})
    {
        QSqlDatabase db = QSqlDatabase::database(QStringLiteral("devtest"));
        bool ok = false;
        {
            QSqlQuery q(db);
            q.prepare(sql);
            for (const QVariant &v : values)
                q.addBindValue(v);
            ok = q.exec();
            EXPECT_TRUE(ok) << sql.toStdString() << ": " << q.lastError().text().toStdString();
        }
        db.close();
        return ok;
    }

    static std::vector<Row> rows(const QString &where = QString())
    {
        std::vector<Row> out;
        QSqlDatabase db = QSqlDatabase::database(QStringLiteral("devtest"));
        {
            QSqlQuery q(db);
            EXPECT_TRUE(q.exec(QStringLiteral("SELECT id, usb_type, pid, vid, serial, access_date, duration_time, "
                                              "display_name, perm FROM device_record ") +
                               where + QStringLiteral(" ORDER BY id")))
                << q.lastError().text().toStdString();
            while (q.next())
                out.push_back({q.value(0).toInt(), q.value(1).toInt(), q.value(2).toString(),
                               q.value(3).toString(), q.value(4).toString(), q.value(5).toString(),
                               q.value(6).toString(), q.value(7).toString(), q.value(8).toInt()});
        }
        db.close();
        return out;
    }

    static std::vector<Row> rowsOf(const QString &serial)
    {
        return rows(QStringLiteral("WHERE serial = '") + serial + QStringLiteral("'"));
    }

    // An open or closed row as a program or an older daemon left it.
    static void seed(int usbType, uint pid, uint vid, const QString &serial, const QString &accessDate,
                     const QString &duration, int perm = 1)
    {
        exec(QStringLiteral("INSERT INTO device_record (usb_type, pid, vid, serial, access_date, duration_time, "
                            "display_name, perm) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
             {usbType, pid, vid, serial, accessDate, duration, QStringLiteral("seeded"), perm});
    }
};

QString localTime(qint64 offsetSeconds = 0)
{
    return QDateTime::currentDateTime().addSecs(offsetSeconds).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

VelmoDevRecordInfoDbus record(int usbType, uint pid, uint vid, const QString &serial, const QString &date,
                              const QString &duration, const QString &name = QStringLiteral("Disk"), int perm = 1)
{
    VelmoDevRecordInfoDbus r;
    r.usb_type = usbType;
    r.pid = pid;
    r.vid = vid;
    r.perm = perm;
    r.serial = serial;
    r.access_date = date;
    r.duration_time = duration;
    r.display_name = name;
    return r;
}

VelmoDevPlugMsgDbus plugMsg(int plug, uint pid, uint vid, const QString &serial)
{
    VelmoDevPlugMsgDbus m;
    m.plug = plug;
    m.pid = pid;
    m.vid = vid;
    m.perm = 0;
    m.serial = serial;
    m.productName = QStringLiteral("Prod");
    m.manufacturer = QStringLiteral("Maker");
    return m;
}

} // namespace

class DevWorld : public ::testing::Test
{
public:
    static void SetUpTestSuite()
    {
        if (!inWorld())
            return;
        registerVelmoDbusTypes();
    }

protected:
    void SetUp() override
    {
        if (!inWorld())
            GTEST_SKIP() << "runs only inside the test world";
        scene_standin::clearFaults();
        scene_standin::startJournal();
        scene_standin::setSysDevices({});
    }
    void TearDown() override
    {
        scene_standin::clearFaults();
        scene_standin::stopJournal();
    }
};

namespace {

VelmoDevTypePolicyDbusVec typeList(std::initializer_list<VelmoDevTypePolicyDbus> l) { return l; }

VelmoDevPvidPolicyDbus pvid(int usbType, uint pid, uint vid, int perm, const QString &serial,
                            const QString &name = QString())
{
    VelmoDevPvidPolicyDbus p;
    p.usb_type = usbType;
    p.pid = pid;
    p.vid = vid;
    p.perm = perm;
    p.serial = serial;
    p.name = name;
    return p;
}

VelmoDevNetcardPolicyDbus netcard(int type, const QString &name)
{
    VelmoDevNetcardPolicyDbus n;
    n.netcard_type = type;
    n.name = name;
    return n;
}

std::string joined(const std::vector<std::string> &lines)
{
    std::string all;
    for (const std::string &l : lines)
        all += l + "\n";
    return all;
}

} // namespace

// Policy lists travel as one call per list, "param2" the count, keys in
// order, pid and vid as "u" and an empty text as "(null)"; the readers give
// them back.
TEST_F(DevWorld, PolicyRecordsAsSentAndReadBack)
{
    const VelmoDevPvidPolicyDbusVec pvids{pvid(8, 0x1234, 0xabcd, 6, QString(), QString()),
                                          pvid(2, 1, 2, 1, QStringLiteral("S1"), QStringLiteral("Acme_Mic")),
                                          pvid(13, 3, 4, 2, QStringLiteral("S2"), QStringLiteral("Cam"))};
    const VelmoDevTypePolicyDbusVec types{{3, 8, 2}, {2, 12, 5}};
    const VelmoDevNetcardPolicyDbusVec cards{netcard(1, QString()), netcard(2, QStringLiteral("eth1"))};
    struct Case {
        const char *method;
        QVariant list;
        int count;
        std::string function;
        std::vector<std::string> texts;
    } cases[] = {
        {"addPolicyMultiByPvid", arg(pvids), 3, "add_by_pvid",
         {"{'usb_type': <8>, 'pid': <uint32 4660>, 'vid': <uint32 43981>, 'serial': <'(null)'>, 'perm': <6>, "
          "'name': <'(null)'>}",
          "{'usb_type': <2>, 'pid': <uint32 1>, 'vid': <uint32 2>, 'serial': <'S1'>, 'perm': <1>, "
          "'name': <'Acme_Mic'>}",
          "'param2': <3>"}},
        {"addPolicyMultiByDevType", arg(types), 2, "add_by_type",
         {"{'devctl_type': <3>, 'sub_type': <8>, 'perm': <2>}, {'devctl_type': <2>, 'sub_type': <12>, 'perm': <5>}",
          "'param2': <2>"}},
        {"addPolicyMultiByNetcard", arg(cards), 2, "add_by_netcard_name",
         {"{'netcard_type': <1>, 'name': <'(null)'>}", "{'netcard_type': <2>, 'name': <'eth1'>}", "'param2': <2>"}},
    };
    for (const Case &c : cases) {
        scene_standin::startJournal();
        EXPECT_EQ(callInt(c.method, {c.list}), c.count) << c.method;
        const auto lines = scene_standin::journalOf((kPrefix + QString::fromStdString(c.function)).toStdString());
        ASSERT_EQ(lines.size(), 1u) << c.method << "\n" << joined(scene_standin::journal());
        for (const std::string &text : c.texts)
            EXPECT_NE(lines[0].find(text), std::string::npos) << c.method << ": " << text << "\n" << lines[0];
    }

    VelmoDevPvidPolicyDbusVec readPvids;
    EXPECT_GE(callOut("getAllPvidPolicy", {}, readPvids), 3);
    bool nullSerial = false;
    for (const VelmoDevPvidPolicyDbus &p : readPvids)
        nullSerial |= p.pid == 0x1234 && p.serial == QLatin1String("(null)") && p.name == QLatin1String("(null)");
    EXPECT_TRUE(nullSerial);
    VelmoDevTypePolicyDbusVec byKind;
    const int n = callOut("getTypePolicyByType", {3}, byKind);
    EXPECT_GE(n, 1);
    for (const VelmoDevTypePolicyDbus &t : byKind)
        EXPECT_EQ(t.devctl_type, 3);
    VelmoDevNetcardPolicyDbusVec readCards;
    EXPECT_GE(callOut("getAllNetcardPolicy", {}, readCards), 2);

    // Clean up for the other tests.
    EXPECT_EQ(callInt("delPolicyMultiByPvid", {arg(pvids)}), 3);
    EXPECT_EQ(callInt("delPolicyMultiByDevType", {arg(types)}), 2);
    EXPECT_EQ(callInt("delPolicyMultiByNetcard", {arg(cards)}), 2);
}

// What each changing method answers for the plug-in's answers.
TEST_F(DevWorld, ResultCodesOfPolicyChanges)
{
    const QVariant types = arg(VelmoDevTypePolicyDbusVec{{3, 7, 2}, {2, 18, 5}});
    const QVariant pvids = arg(VelmoDevPvidPolicyDbusVec{pvid(8, 0x99, 0x98, 2, QStringLiteral("RC"))});
    const QVariant cards = arg(VelmoDevNetcardPolicyDbusVec{netcard(1, QStringLiteral("rc0"))});
    struct Case {
        const char *method;
        QVariant args;
        const char *function; // faulted plug-in function (null: none)
        const char *fault;
        int expected;
    } cases[] = {
        // the stand-in itself: new, already present, absent
        {"addPolicyMultiByDevType", types, nullptr, nullptr, 2},
        {"addPolicyMultiByDevType", types, nullptr, nullptr, 0},
        {"updatePolicyMultiByDevType", types, nullptr, nullptr, 2},
        {"delPolicyMultiByDevType", types, nullptr, nullptr, 2},
        {"delPolicyMultiByDevType", types, nullptr, nullptr, 0},
        // scripted answers
        {"addPolicyMultiByDevType", types, "add_by_type", "inner -2", 0},
        {"addPolicyMultiByPvid", pvids, "add_by_pvid", "inner -2", 0},
        {"addPolicyMultiByNetcard", cards, "add_by_netcard_name", "inner -2", 0},
        {"updatePolicyMultiByDevType", types, "add_by_type", "inner -2", 2},
        {"updatePolicyMultiByPvid", pvids, "add_by_pvid", "inner -2", 1},
        {"delPolicyMultiByDevType", types, "remove_by_type", "inner -3", 0},
        {"delPolicyMultiByPvid", pvids, "remove_by_pvid", "inner -3", 0},
        {"delPolicyMultiByNetcard", cards, "remove_by_netcard_name", "inner -3", 0},
        {"addPolicyMultiByDevType", types, "add_by_type", "inner -5", -1},
        {"addPolicyMultiByPvid", pvids, "add_by_pvid", "outer -5", -1},
        {"addPolicyMultiByNetcard", cards, "add_by_netcard_name", "noreply", -1},
        {"delPolicyMultiByDevType", types, "remove_by_type", "noreply", -2},
        {"delPolicyMultiByPvid", pvids, "remove_by_pvid", "inner -5", -2},
        {"delPolicyMultiByNetcard", cards, "remove_by_netcard_name", "outer -1", -2},
        {"updatePolicyMultiByDevType", types, "add_by_type", "inner -5", -3},
        {"updatePolicyMultiByPvid", pvids, "add_by_pvid", "noreply", -3},
        {"setUsbGroupPerm", 1, "set_usb_group_perm", "inner -1", -3},
        {"setUsbGroupPerm", 1, "set_usb_group_perm", "noreply", -3},
        {"setUsbGroupPerm", 2, nullptr, nullptr, 0},
        {"getUsbGroupPerm", QVariant(), nullptr, nullptr, 2},
        {"setUsbGroupPerm", 1, nullptr, nullptr, 0},
        {"getUsbGroupPerm", QVariant(), "get_usb_group_perm", "outer -5", -1005},
        {"getBiosUsbStatus", QVariant(), nullptr, nullptr, 0},
    };
    for (const Case &c : cases) {
        scene_standin::clearFaults();
        if (c.function)
            scene_standin::setFault((kPrefix + QLatin1String(c.function)).toStdString(), c.fault);
        QVariantList args;
        if (c.args.isValid())
            args << c.args;
        EXPECT_EQ(callInt(c.method, args), c.expected)
            << c.method << " with " << (c.function ? c.function : "-") << " " << (c.fault ? c.fault : "");
    }
    scene_standin::clearFaults();

    // An empty list: -801 without a plug-in call.
    scene_standin::startJournal();
    const LogTail log;
    for (const char *m : {"addPolicyMultiByDevType", "delPolicyMultiByDevType", "updatePolicyMultiByDevType"})
        EXPECT_EQ(callInt(m, {arg(VelmoDevTypePolicyDbusVec{})}), -801) << m;
    for (const char *m : {"addPolicyMultiByPvid", "delPolicyMultiByPvid", "updatePolicyMultiByPvid"})
        EXPECT_EQ(callInt(m, {arg(VelmoDevPvidPolicyDbusVec{})}), -801) << m;
    for (const char *m : {"addPolicyMultiByNetcard", "delPolicyMultiByNetcard"})
        EXPECT_EQ(callInt(m, {arg(VelmoDevNetcardPolicyDbusVec{})}), -801) << m;
    for (const std::string &line : scene_standin::journal())
        EXPECT_EQ(line.find("devctl"), std::string::npos) << line;
    EXPECT_TRUE(log.contains("policies is empty"));
}

// A failed reader answers -4 and an empty list.
TEST_F(DevWorld, FailedReadersAnswerEmptyLists)
{
    ASSERT_EQ(callInt("addPolicyMultiByDevType", {arg(VelmoDevTypePolicyDbusVec{{3, 20, 2}})}), 1);
    scene_standin::setSysDevices({{8, 1, 2, 1, "R1", "P", "M", "sdb", "Disk"}});
    for (const char *fault : {"inner -5", "outer -2", "badtype", "noreply"}) {
        scene_standin::setFault("*", fault);
        VelmoDevTypePolicyDbusVec types{{9, 9, 9}};
        EXPECT_EQ(callOut("getAllTypePolicy", {}, types), -4) << fault;
        EXPECT_TRUE(types.isEmpty()) << fault;
        types = {{9, 9, 9}};
        EXPECT_EQ(callOut("getTypePolicyByType", {3}, types), -4) << fault;
        EXPECT_TRUE(types.isEmpty()) << fault;
        VelmoDevPvidPolicyDbusVec pvids{pvid(1, 1, 1, 1, QString())};
        EXPECT_EQ(callOut("getAllPvidPolicy", {}, pvids), -4) << fault;
        EXPECT_TRUE(pvids.isEmpty());
        VelmoDevNetcardPolicyDbusVec cards{netcard(1, QStringLiteral("x"))};
        EXPECT_EQ(callOut("getAllNetcardPolicy", {}, cards), -4) << fault;
        EXPECT_TRUE(cards.isEmpty());
        VelmoDevSysDevInfoDbusVec devices;
        EXPECT_EQ(callOut("getSysConnectDevInfo", {}, devices), -4) << fault;
        EXPECT_TRUE(devices.isEmpty());
    }
    // A reply without a value: no elements, no failure.
    scene_standin::setFault("*", "novalue");
    VelmoDevTypePolicyDbusVec types;
    EXPECT_EQ(callOut("getAllTypePolicy", {}, types), 0);
    scene_standin::clearFaults();
    VelmoDevSysDevInfoDbusVec devices;
    ASSERT_EQ(callOut("getSysConnectDevInfo", {}, devices), 1);
    EXPECT_EQ(devices[0].display_name, QStringLiteral("Disk"));
    EXPECT_EQ(callInt("delPolicyMultiByDevType", {arg(VelmoDevTypePolicyDbusVec{{3, 20, 2}})}), 1);
}

// Readers and the two unchecked methods answer any caller; a changing
// method refuses first, even an empty list.
TEST_F(DevWorld, RefusedCallersStillRead)
{
    ASSERT_EQ(callInt("addPolicyMultiByDevType", {arg(VelmoDevTypePolicyDbusVec{{3, 14, 2}})}), 1);
    const As nobody{65534};
    const std::string types = devCall(nobody, "getAllTypePolicy");
    EXPECT_GE(codeOf(types), 1) << types;
    EXPECT_NE(types.find("(3, 14, 2)"), std::string::npos) << types;
    EXPECT_GE(codeOf(devCall(nobody, "getTypePolicyByType", "i", "(3,)")), 1);
    EXPECT_EQ(codeOf(devCall(nobody, "getBiosUsbStatus")), 0);
    EXPECT_GE(codeOf(devCall(nobody, "get60DayRecords")), 0);
    EXPECT_GE(codeOf(devCall(nobody, "getUsbGroupPerm")), 0);
    EXPECT_EQ(codeOf(devCall(nobody, "addPolicyMultiByDevType", "a(iii)", "([],)")), -500);
    EXPECT_EQ(callInt("delPolicyMultiByDevType", {arg(VelmoDevTypePolicyDbusVec{{3, 14, 2}})}), 1);
}

// ---- connection records ------------------------------------------------------

namespace {

// The duration texts a close may write for a connection of `seconds` seconds
// (a second may tick between seeding and closing).
std::vector<QString> durationsNear(qint64 seconds)
{
    std::vector<QString> out;
    for (qint64 s = seconds; s <= seconds + 2; ++s)
        out.push_back(QStringLiteral("%1:%2:%3")
                          .arg(s / 3600, 2, 10, QLatin1Char('0'))
                          .arg((s % 3600) / 60, 2, 10, QLatin1Char('0'))
                          .arg(s % 60, 2, 10, QLatin1Char('0')));
    return out;
}

bool oneOf(const QString &text, const std::vector<QString> &texts)
{
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

int unplug(uint pid, uint vid, const QString &serial)
{
    return callInt("dealDevPlugMsg", {arg(plugMsg(0, pid, vid, serial))});
}

} // namespace

// A world without the database gets the directory, the file, the table with
// its nine columns in order and the identity index; a table that is there is
// used as it is.
TEST_F(DevWorld, RecordSchemaCreatedWhenMissingAndKeptWhenPresent)
{
    std::error_code ec;
    fs::remove_all("/etc/velmo/db", ec);
    VelmoDevRecordInfoDbusVec records;
    EXPECT_EQ(callOut("get60DayRecords", {}, records), 0);
    ASSERT_TRUE(fs::exists(kDb));
    Db db;
    {
        QSqlDatabase h = QSqlDatabase::database(QStringLiteral("devtest"));
        QSqlQuery q(h);
        ASSERT_TRUE(q.exec(QStringLiteral("PRAGMA table_info(device_record)")));
        QStringList columns;
        while (q.next())
            columns << q.value(1).toString() + QLatin1Char(' ') + q.value(2).toString();
        EXPECT_EQ(columns.join(QLatin1Char(',')).toStdString(),
                  "id INTEGER,usb_type INTEGER,pid INTEGER,vid INTEGER,serial TEXT,access_date TEXT,"
                  "duration_time TEXT,display_name TEXT,perm INTEGER");
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type='index' AND "
                                          "tbl_name='device_record' AND sql LIKE '%vid, pid, serial%'")));
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(0).toInt(), 1);
        h.close();
    }

    // A table of another make stays as it is, rows included.
    Db::exec(QStringLiteral("DROP TABLE device_record"));
    Db::exec(QStringLiteral("CREATE TABLE device_record (id INTEGER PRIMARY KEY, usb_type INT, pid INT, vid INT, "
                            "serial TEXT, access_date TEXT, duration_time TEXT, display_name TEXT, perm INT)"));
    Db::seed(8, 1, 2, QStringLiteral("KEPT"), localTime(-10), QStringLiteral("00:00:00"));
    ASSERT_EQ(callOut("get60DayRecords", {}, records), 1);
    EXPECT_EQ(records[0].serial, QStringLiteral("KEPT"));
    EXPECT_EQ(records[0].pid, 1u);
    EXPECT_EQ(records[0].vid, 2u);
    {
        QSqlDatabase h = QSqlDatabase::database(QStringLiteral("devtest"));
        QSqlQuery q(h);
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type='index'")));
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(0).toInt(), 0);
        h.close();
    }
}

namespace {

const char kDbDir[] = "/etc/velmo/db";
const char kAccessAcl[] = "system.posix_acl_access";

mode_t modeOf(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

bool openableBy(unsigned uid, const std::string &path)
{
    return sh(asUser(uid) + "head -c 1 " + quote(path) + " >/dev/null").status == 0;
}

// An access ACL as (tag, perm, id) entries in the kernel's stored form.
using AclEntries = std::vector<std::array<uint32_t, 3>>;

bool setAcl(const std::string &path, const AclEntries &entries)
{
    std::string raw(sizeof(posix_acl_xattr_header), '\0');
    const uint32_t version = htole32(POSIX_ACL_XATTR_VERSION);
    memcpy(&raw[0], &version, sizeof version);
    for (const auto &e : entries) {
        posix_acl_xattr_entry x;
        x.e_tag = htole16(static_cast<uint16_t>(e[0]));
        x.e_perm = htole16(static_cast<uint16_t>(e[1]));
        x.e_id = htole32(e[2]);
        raw.append(reinterpret_cast<const char *>(&x), sizeof x);
    }
    return setxattr(path.c_str(), kAccessAcl, raw.data(), raw.size(), 0) == 0;
}

AclEntries aclOf(const std::string &path)
{
    AclEntries out;
    char raw[256];
    const ssize_t n = getxattr(path.c_str(), kAccessAcl, raw, sizeof raw);
    for (ssize_t off = sizeof(posix_acl_xattr_header); n > 0 && off + 8 <= n; off += 8) {
        posix_acl_xattr_entry x;
        memcpy(&x, raw + off, sizeof x);
        const uint16_t tag = le16toh(x.e_tag);
        const bool named = tag == ACL_USER || tag == ACL_GROUP;
        out.push_back({tag, le16toh(x.e_perm), named ? le32toh(x.e_id) : 0});
    }
    return out;
}

size_t countOf(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

} // namespace

// The record database is root's alone: the first record creates the
// directory 0700 and the file 0600, which another user cannot open. A
// directory, database or side file left more open (by an older install) is
// tightened at the next open with one log line each, its rows kept; named
// ACL entries (secadm's grant) stay with their mask, only the owning group's
// entry and other lose their access.
TEST_F(DevWorld, RecordDatabaseIsRootsAlone)
{
    std::error_code ec;
    fs::remove_all(kDbDir, ec);
    EXPECT_EQ(callInt("updateConnectRecord",
                      {arg(record(8, 0x71, 0x72, QStringLiteral("PRIV1"), localTime(-5), QStringLiteral("00:00:00")))}),
              0);
    EXPECT_EQ(modeOf(kDbDir), 0700u);
    EXPECT_EQ(modeOf(kDb), 0600u);
    EXPECT_FALSE(openableBy(65534, kDb));
    EXPECT_TRUE(openableBy(0, kDb));

    // The layout of an older install: everyone could read and lock it.
    const std::string wal = std::string(kDb) + "-wal";
    std::ofstream(wal).close();
    ASSERT_EQ(chmod(kDbDir, 0755), 0);
    ASSERT_EQ(chmod(kDb, 0644), 0);
    ASSERT_EQ(chmod(wal.c_str(), 0666), 0);
    ASSERT_TRUE(openableBy(65534, kDb));
    {
        const LogTail log;
        VelmoDevRecordInfoDbusVec records;
        ASSERT_EQ(callOut("get60DayRecords", {}, records), 1);
        EXPECT_EQ(records[0].serial, QStringLiteral("PRIV1"));
        const std::string text = log.since();
        EXPECT_EQ(countOf(text, "tightened"), 3u) << text;
        EXPECT_EQ(countOf(text, "access to [/etc/velmo/db] tightened from 0755 to 0700"), 1u) << text;
        EXPECT_EQ(countOf(text, "access to [/etc/velmo/db/velmo.db] tightened from 0644 to 0600"), 1u) << text;
        EXPECT_EQ(countOf(text, "access to [/etc/velmo/db/velmo.db-wal] tightened from 0666 to 0600"), 1u) << text;
    }
    EXPECT_EQ(modeOf(kDbDir), 0700u);
    EXPECT_EQ(modeOf(kDb), 0600u);
    EXPECT_EQ(modeOf(wal), 0600u);
    EXPECT_FALSE(openableBy(65534, kDb));
    fs::remove(wal, ec);
    {
        // Private already: nothing to say.
        const LogTail log;
        EXPECT_EQ(callInt("updateConnectRecord", {arg(record(8, 0x71, 0x72, QStringLiteral("PRIV1"), localTime(-5),
                                                              QStringLiteral("00:00:07")))}),
                  0);
        EXPECT_FALSE(log.contains("tightened")) << log.since();
    }

    // secadm's grant: a named entry on the file and search on the directory,
    // with the owning group and other given access too.
    const AclEntries fileAcl{{ACL_USER_OBJ, 6, 0}, {ACL_USER, 6, 600}, {ACL_GROUP_OBJ, 4, 0},
                             {ACL_MASK, 6, 0},     {ACL_OTHER, 4, 0}};
    const AclEntries dirAcl{{ACL_USER_OBJ, 7, 0}, {ACL_USER, 1, 600}, {ACL_GROUP_OBJ, 5, 0},
                            {ACL_MASK, 5, 0},     {ACL_OTHER, 5, 0}};
    if (!setAcl(kDb, fileAcl) || !setAcl(kDbDir, dirAcl)) {
        const int err = errno;
        chmod(kDbDir, 0700);
        chmod(kDb, 0600);
        if (err == ENOTSUP)
            GTEST_SKIP() << "no access ACLs on this file system";
        FAIL() << "setxattr: " << strerror(err);
    }
    ASSERT_TRUE(openableBy(65534, kDb));
    {
        const LogTail log;
        VelmoDevRecordInfoDbusVec records;
        ASSERT_EQ(callOut("get60DayRecords", {}, records), 1);
        const std::string text = log.since();
        EXPECT_EQ(countOf(text, "access to [/etc/velmo/db] tightened from 0755 to 0700, named ACL entries kept"), 1u)
            << text;
        EXPECT_EQ(countOf(text, "access to [/etc/velmo/db/velmo.db] tightened from 0644 to 0600, named ACL entries "
                                "kept"),
                  1u)
            << text;
    }
    EXPECT_EQ(aclOf(kDb), (AclEntries{{ACL_USER_OBJ, 6, 0}, {ACL_USER, 6, 600}, {ACL_GROUP_OBJ, 0, 0},
                                      {ACL_MASK, 6, 0}, {ACL_OTHER, 0, 0}}));
    EXPECT_EQ(aclOf(kDbDir), (AclEntries{{ACL_USER_OBJ, 7, 0}, {ACL_USER, 1, 600}, {ACL_GROUP_OBJ, 0, 0},
                                         {ACL_MASK, 5, 0}, {ACL_OTHER, 0, 0}}));
    EXPECT_FALSE(openableBy(65534, kDb));
    EXPECT_TRUE(openableBy(600, kDb));
    {
        // The mask stands in the group bits of the mode; that is no cause to
        // tighten again.
        const LogTail log;
        EXPECT_EQ(callInt("updateConnectRecord", {arg(record(8, 0x71, 0x72, QStringLiteral("PRIV1"), localTime(-5),
                                                              QStringLiteral("00:00:09")))}),
                  0);
        EXPECT_FALSE(log.contains("tightened")) << log.since();
    }
    // The next tests start from a fresh database.
    fs::remove_all(kDbDir, ec);
    VelmoDevRecordInfoDbusVec records;
    EXPECT_EQ(callOut("get60DayRecords", {}, records), 0);
}

namespace {

uid_t ownerOf(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

bool isLink(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A directory of `owner`'s with `mode`, emptied first.
void freshDir(const std::string &dir, uid_t owner, mode_t mode)
{
    std::error_code ec;
    fs::remove_all(dir, ec);
    ASSERT_TRUE(fs::create_directories(dir));
    ASSERT_EQ(chown(dir.c_str(), owner, owner), 0);
    ASSERT_EQ(chmod(dir.c_str(), mode), 0);
}

// Names and modes of what a directory holds, for "nothing changed there".
std::string listing(const std::string &dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const fs::directory_entry &e : fs::directory_iterator(dir, ec)) {
        char mode[8];
        snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(modeOf(e.path().string())));
        names.push_back(e.path().filename().string() + ":" + mode + ":" + std::to_string(ownerOf(e.path().string())));
    }
    std::sort(names.begin(), names.end());
    return joined(names) + "dir " + std::to_string(modeOf(dir)) + ":" + std::to_string(ownerOf(dir));
}

} // namespace

// A database moved behind a link is as private as one at its own path: a
// link to root's file, or root's directory, is followed to a path only root
// can change, the file found or created there is 0600 (and a linked database
// directory 0700), and records work on. Another user's file or directory, or
// one others may write in, is refused with the database error and one log
// line, and nothing is created or changed there.
TEST_F(DevWorld, RecordDatabaseBehindALinkIsRootsAloneOrRefused)
{
    std::error_code ec;
    const std::string movedDir = "/var/lib/velmo-moved";
    const std::string moved = movedDir + "/velmo.db";
    fs::remove_all(kDbDir, ec);
    ASSERT_EQ(callInt("updateConnectRecord",
                      {arg(record(8, 0x81, 0x82, QStringLiteral("LINK1"), localTime(-5), QStringLiteral("00:00:00")))}),
              0);

    // The file moved into a directory of root's and left open to all.
    freshDir(movedDir, 0, 0755);
    fs::rename(kDb, moved);
    ASSERT_EQ(chmod(moved.c_str(), 0644), 0);
    ASSERT_EQ(symlink(moved.c_str(), kDb), 0);
    ASSERT_TRUE(openableBy(65534, moved));
    {
        const LogTail log;
        VelmoDevRecordInfoDbusVec records;
        ASSERT_EQ(callOut("get60DayRecords", {}, records), 1);
        EXPECT_EQ(records[0].serial, QStringLiteral("LINK1"));
        EXPECT_EQ(callInt("updateConnectRecord", {arg(record(8, 0x81, 0x82, QStringLiteral("LINK2"), localTime(-4),
                                                              QStringLiteral("00:00:00")))}),
                  0);
        const std::string text = log.since();
        EXPECT_EQ(countOf(text, "access to [" + moved + "] tightened from 0644 to 0600"), 1u) << text;
        EXPECT_EQ(countOf(text, "cannot make"), 0u) << text;
        EXPECT_EQ(countOf(text, "open database error"), 0u) << text;
    }
    EXPECT_TRUE(isLink(kDb));
    EXPECT_EQ(modeOf(moved), 0600u);
    EXPECT_FALSE(openableBy(65534, moved));
    EXPECT_EQ(modeOf(movedDir), 0755u) << "a directory that only holds a linked file is not the database's own";
    EXPECT_EQ(listing(movedDir).find("velmo.db-journal"), std::string::npos) << listing(movedDir);

    // A dangling link: the file is created 0600 and root's, not open to all.
    fs::remove(moved);
    {
        VelmoDevRecordInfoDbusVec records;
        EXPECT_EQ(callOut("get60DayRecords", {}, records), 0);
    }
    EXPECT_EQ(modeOf(moved), 0600u);
    EXPECT_EQ(ownerOf(moved), 0u);
    EXPECT_FALSE(openableBy(65534, moved));
    EXPECT_EQ(callInt("updateConnectRecord",
                      {arg(record(8, 0x81, 0x82, QStringLiteral("LINK3"), localTime(-3), QStringLiteral("00:00:00")))}),
              0);

    // The directory moved and linked: made 0700 like the one it stands for.
    fs::remove(kDb);
    fs::rename(moved, std::string(kDb));
    const std::string movedDbDir = "/var/lib/velmo-dbdir";
    fs::remove_all(movedDbDir, ec);
    fs::rename(kDbDir, movedDbDir);
    ASSERT_EQ(chmod(movedDbDir.c_str(), 0755), 0);
    ASSERT_EQ(chmod((movedDbDir + "/velmo.db").c_str(), 0644), 0);
    ASSERT_EQ(symlink(movedDbDir.c_str(), kDbDir), 0);
    {
        const LogTail log;
        VelmoDevRecordInfoDbusVec records;
        ASSERT_EQ(callOut("get60DayRecords", {}, records), 1);
        EXPECT_EQ(records[0].serial, QStringLiteral("LINK3"));
        const std::string text = log.since();
        EXPECT_EQ(countOf(text, "access to [" + movedDbDir + "] tightened from 0755 to 0700"), 1u) << text;
        EXPECT_EQ(countOf(text, "access to [" + movedDbDir + "/velmo.db] tightened from 0644 to 0600"), 1u) << text;
        EXPECT_EQ(countOf(text, "cannot make"), 0u) << text;
    }
    EXPECT_TRUE(isLink(kDbDir));
    EXPECT_EQ(modeOf(movedDbDir), 0700u);
    EXPECT_EQ(modeOf(movedDbDir + "/velmo.db"), 0600u);
    EXPECT_FALSE(openableBy(65534, movedDbDir + "/velmo.db"));

    // Links that lead where someone else could change or read the database.
    fs::remove(kDbDir);
    fs::remove_all(movedDbDir, ec);
    ASSERT_EQ(mkdir(kDbDir, 0700), 0);
    const std::string elsewhere = "/var/lib/velmo-elsewhere";
    struct Case {
        const char *what;
        uid_t dirOwner;
        mode_t dirMode;
        int fileOwner; // -1: no file
        bool dirLink;  // the database directory is the link, not the file
        const char *why;
    };
    const Case cases[] = {
        {"another user's file in their directory", 65534, 0755, 65534, false,
         "[/var/lib/velmo-elsewhere] is owned by uid 65534, not root"},
        {"another user's file in root's directory", 0, 0755, 65534, false, "it is owned by uid 65534, not root"},
        {"root's file in another user's directory", 65534, 0755, 0, false,
         "[/var/lib/velmo-elsewhere] is owned by uid 65534, not root"},
        {"a missing file in another user's directory", 65534, 0755, -1, false,
         "[/var/lib/velmo-elsewhere] is owned by uid 65534, not root"},
        {"root's file in a directory all may write in", 0, 01777, 0, false,
         "[/var/lib/velmo-elsewhere] is writable by others"},
        {"another user's directory", 65534, 0700, 0, true,
         "[/var/lib/velmo-elsewhere] is owned by uid 65534, not root"},
        {"root's directory that others may write in", 0, 0775, 0, true,
         "[/var/lib/velmo-elsewhere] is writable by others"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        freshDir(elsewhere, c.dirOwner, c.dirMode);
        const std::string target = elsewhere + "/velmo.db";
        if (c.fileOwner >= 0) {
            std::ofstream(target).close();
            ASSERT_EQ(chown(target.c_str(), static_cast<uid_t>(c.fileOwner), static_cast<gid_t>(c.fileOwner)), 0);
            ASSERT_EQ(chmod(target.c_str(), 0644), 0);
        }
        if (c.dirLink) {
            fs::remove_all(kDbDir, ec);
            ASSERT_EQ(symlink(elsewhere.c_str(), kDbDir), 0);
        } else {
            ASSERT_EQ(symlink(target.c_str(), kDb), 0);
        }
        const std::string before = listing(elsewhere);
        {
            const LogTail log;
            EXPECT_EQ(callInt("updateConnectRecord", {arg(record(8, 0x81, 0x82, QStringLiteral("LINK4"), localTime(-2),
                                                                  QStringLiteral("00:00:00")))}),
                      -301);
            const std::string text = log.since();
            EXPECT_EQ(countOf(text, "open database error"), 1u) << text;
            EXPECT_EQ(countOf(text, "open database error: [/etc/velmo/db/velmo.db] leads to [" + target + "], but " +
                                        c.why + "\n"),
                      1u) << text;
            EXPECT_EQ(countOf(text, "cannot make"), 0u) << text;
        }
        EXPECT_EQ(listing(elsewhere), before) << "something was created or changed where the link leads";
        if (c.dirLink) {
            fs::remove(kDbDir);
            ASSERT_EQ(mkdir(kDbDir, 0700), 0);
        } else {
            fs::remove(kDb);
        }
    }
    fs::remove_all(elsewhere, ec);

    // The next tests start from a fresh database.
    fs::remove_all(movedDir, ec);
    fs::remove_all(kDbDir, ec);
    VelmoDevRecordInfoDbusVec records;
    EXPECT_EQ(callOut("get60DayRecords", {}, records), 0);
}

// The database at its own path is opened only where no one but root can
// change it, as behind a link: its directory handed to another user (by
// chown, or by a mount of a folder of theirs) with a file of theirs in it,
// another user's file or side file in root's directory, a directory others
// may write in, something other than a file in the file's place, or a
// missing directory under another user's folder. Each is refused with the
// database error and one log line, and nothing is created, changed or
// written there: no record of root's reaches the other user's file. The
// ordinary layout works on.
TEST_F(DevWorld, RecordDatabaseAtItsOwnPathIsRootsAloneOrRefused)
{
    std::error_code ec;
    const std::string nobodyFolder = "/var/lib/velmo-nobody-db";
    const std::string kVelmoDir = "/etc/velmo";
    struct stat velmoDir;
    ASSERT_EQ(lstat(kVelmoDir.c_str(), &velmoDir), 0);
    // The database file replaced by an empty one of uid 65534's.
    auto nobodysFile = [](const std::string &path) {
        fs::remove(path);
        std::ofstream(path).close();
        ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    };
    struct Case {
        const char *what;
        std::function<void()> set;
        std::function<void()> undo;
        std::string why;
        std::string watched; // the folder in which nothing may change
    };
    const Case cases[] = {
        {"the directory handed to uid 65534, with a file of its own",
         [&] {
             ASSERT_EQ(chown(kDbDir, 65534, 65534), 0);
             nobodysFile(kDb);
         },
         [] {}, "[/etc/velmo/db] is owned by uid 65534, not root", kDbDir},
        {"a folder of uid 65534's, with a file of its own, mounted on the directory",
         [&] {
             freshDir(nobodyFolder, 65534, 0755);
             nobodysFile(nobodyFolder + "/velmo.db");
             ASSERT_EQ(mount(nobodyFolder.c_str(), kDbDir, nullptr, MS_BIND, nullptr), 0) << strerror(errno);
         },
         [] { ASSERT_EQ(umount(kDbDir), 0) << strerror(errno); }, "[/etc/velmo/db] is owned by uid 65534, not root",
         kDbDir},
        {"a file of uid 65534's in root's directory", [&] { nobodysFile(kDb); }, [] {},
         "[/etc/velmo/db/velmo.db] is owned by uid 65534, not root", kDbDir},
        {"a side file of uid 65534's in root's directory",
         [&] { nobodysFile(std::string(kDb) + "-journal"); }, [] {},
         "[/etc/velmo/db/velmo.db-journal] is owned by uid 65534, not root", kDbDir},
        {"root's directory that others may write in", [] { ASSERT_EQ(chmod(kDbDir, 0775), 0); }, [] {},
         "[/etc/velmo/db] is writable by others", kDbDir},
        {"a FIFO in the file's place",
         [] {
             fs::remove(kDb);
             ASSERT_EQ(mkfifo(kDb, 0600), 0);
         },
         [] {}, "[/etc/velmo/db/velmo.db] is not a regular file", kDbDir},
        {"the missing directory in a folder of uid 65534's",
         [&] {
             fs::remove_all(kDbDir);
             ASSERT_EQ(chown(kVelmoDir.c_str(), 65534, 65534), 0);
         },
         [&] { ASSERT_EQ(chown(kVelmoDir.c_str(), velmoDir.st_uid, velmoDir.st_gid), 0); },
         "[/etc/velmo/db] is not made, [/etc/velmo] is owned by uid 65534, not root", kVelmoDir},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(kDbDir, ec);
        ASSERT_EQ(callInt("updateConnectRecord", {arg(record(8, 0x91, 0x92, QStringLiteral("OWN1"), localTime(-5),
                                                              QStringLiteral("00:00:00")))}),
                  0);
        c.set();
        const std::string before = listing(c.watched);
        {
            const LogTail log;
            EXPECT_EQ(callInt("updateConnectRecord", {arg(record(8, 0x91, 0x92, QStringLiteral("OWN2"), localTime(-4),
                                                                  QStringLiteral("00:00:00")))}),
                      -301);
            VelmoDevRecordInfoDbusVec records;
            EXPECT_EQ(callOut("get60DayRecords", {}, records), -301);
            const std::string text = log.since();
            EXPECT_EQ(countOf(text, "open database error"), 2u) << text;
            EXPECT_EQ(countOf(text, "open database error: " + c.why + "\n"), 2u) << text;
            EXPECT_EQ(countOf(text, "tightened"), 0u) << text;
            EXPECT_EQ(countOf(text, "cannot make"), 0u) << text;
        }
        EXPECT_EQ(listing(c.watched), before) << "something was created or changed there";
        c.undo();
    }
    fs::remove_all(nobodyFolder, ec);
    EXPECT_EQ(ownerOf(kVelmoDir), velmoDir.st_uid);

    // The ordinary layout: made afresh, private and root's, and used.
    fs::remove_all(kDbDir, ec);
    VelmoDevRecordInfoDbusVec records;
    EXPECT_EQ(callOut("get60DayRecords", {}, records), 0);
    EXPECT_EQ(callInt("updateConnectRecord",
                      {arg(record(8, 0x91, 0x92, QStringLiteral("OWN3"), localTime(-3), QStringLiteral("00:00:00")))}),
              0);
    ASSERT_EQ(callOut("get60DayRecords", {}, records), 1);
    EXPECT_EQ(records[0].serial, QStringLiteral("OWN3"));
    EXPECT_EQ(modeOf(kDbDir), 0700u);
    EXPECT_EQ(modeOf(kDb), 0600u);
    EXPECT_EQ(ownerOf(kDbDir), 0u);
    EXPECT_EQ(ownerOf(kDb), 0u);
}

// updateConnectRecord writes over the device's newest open row, and adds a
// row for a device without one; closed rows are history.
TEST_F(DevWorld, UpdateConnectRecordTakesTheNewestOpenRow)
{
    Db db;
    const QString s = QStringLiteral("UC1");
    Db::seed(8, 10, 20, s, QStringLiteral("2026-01-01 10:00:00"), QStringLiteral("00:05:00"));
    Db::seed(8, 10, 20, s, QStringLiteral("2026-01-02 10:00:00"), QStringLiteral("00:00:00"));
    Db::seed(8, 10, 20, s, QStringLiteral("2026-01-03 10:00:00"), QStringLiteral("00:00:00"));
    EXPECT_EQ(callInt("updateConnectRecord",
                      {arg(record(13, 10, 20, s, QStringLiteral("2026-01-03 11:00:00"), QStringLiteral("01:00:00"),
                                  QStringLiteral("Cam"), 2))}),
              0);
    auto rows = Db::rowsOf(s);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].duration, QStringLiteral("00:05:00"));
    EXPECT_EQ(rows[1].duration, QStringLiteral("00:00:00"));
    EXPECT_EQ(rows[2].duration, QStringLiteral("01:00:00"));
    EXPECT_EQ(rows[2].usbType, 13);
    EXPECT_EQ(rows[2].displayName, QStringLiteral("Cam"));
    EXPECT_EQ(rows[2].perm, 2);
    EXPECT_EQ(rows[2].accessDate, QStringLiteral("2026-01-03 11:00:00"));

    // Rows all closed: a new row; pid and vid stored as numbers.
    const QString t = QStringLiteral("UC2");
    Db::seed(8, 11, 21, t, QStringLiteral("2026-01-01 10:00:00"), QStringLiteral("00:05:00"));
    EXPECT_EQ(callInt("updateConnectRecord",
                      {arg(record(8, 11, 21, t, QStringLiteral("2026-02-01 10:00:00"), QStringLiteral("00:00:00")))}),
              0);
    rows = Db::rowsOf(t);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].duration, QStringLiteral("00:05:00"));
    EXPECT_EQ(rows[1].duration, QStringLiteral("00:00:00"));
    EXPECT_EQ(Db::rows(QStringLiteral("WHERE serial = 'UC2' AND pid = 11 AND vid = 21 AND typeof(pid) = 'integer'"))
                  .size(),
              2u);
}

// The list forms work in one transaction: all or nothing.
TEST_F(DevWorld, RecordListsAreAllOrNothing)
{
    Db db;
    EXPECT_EQ(callInt("updateMultiConnectRecord", {arg(VelmoDevRecordInfoDbusVec{})}), -1001);

    const QString date = QStringLiteral("2026-03-01 08:00:00");
    Db::seed(8, 30, 40, QStringLiteral("UM1"), date, QStringLiteral("00:00:00"));
    const VelmoDevRecordInfoDbusVec good{record(8, 30, 40, QStringLiteral("UM1"), date, QStringLiteral("00:00:09")),
                                         record(8, 31, 40, QStringLiteral("UM2"), date, QStringLiteral("00:00:00"))};
    EXPECT_EQ(callInt("updateMultiConnectRecord", {arg(good)}), 2);
    EXPECT_EQ(Db::rowsOf(QStringLiteral("UM1")).at(0).duration, QStringLiteral("00:00:09"));
    EXPECT_EQ(Db::rowsOf(QStringLiteral("UM2")).size(), 1u);

    // A statement that fails part-way: no record of the list stays.
    Db::exec(QStringLiteral("CREATE TRIGGER boom_insert BEFORE INSERT ON device_record WHEN NEW.serial = 'BOOM' "
                            "BEGIN SELECT RAISE(ABORT, 'boom'); END"));
    Db::exec(QStringLiteral("CREATE TRIGGER boom_update BEFORE UPDATE ON device_record WHEN NEW.display_name = "
                            "'BOOM' BEGIN SELECT RAISE(ABORT, 'boom'); END"));
    const VelmoDevRecordInfoDbusVec failingInsert{
        record(8, 32, 40, QStringLiteral("UM3"), date, QStringLiteral("00:00:00")),
        record(8, 30, 40, QStringLiteral("UM1"), date, QStringLiteral("00:00:00"), QStringLiteral("Changed")),
        record(8, 33, 40, QStringLiteral("BOOM"), date, QStringLiteral("00:00:00"))};
    EXPECT_EQ(callInt("updateMultiConnectRecord", {arg(failingInsert)}), -303);
    const VelmoDevRecordInfoDbusVec failingUpdate{
        record(8, 32, 40, QStringLiteral("UM3"), date, QStringLiteral("00:00:00")),
        record(8, 31, 40, QStringLiteral("UM2"), date, QStringLiteral("00:00:00"), QStringLiteral("BOOM"))};
    EXPECT_EQ(callInt("updateMultiConnectRecord", {arg(failingUpdate)}), -304);
    EXPECT_EQ(callInt("addDevRecords", {arg(failingInsert)}), -303);
    EXPECT_TRUE(Db::rowsOf(QStringLiteral("UM3")).empty());
    EXPECT_TRUE(Db::rowsOf(QStringLiteral("BOOM")).empty());
    ASSERT_EQ(Db::rowsOf(QStringLiteral("UM1")).size(), 1u);
    EXPECT_EQ(Db::rowsOf(QStringLiteral("UM1")).at(0).duration, QStringLiteral("00:00:09"));
    EXPECT_EQ(Db::rowsOf(QStringLiteral("UM2")).at(0).displayName, QStringLiteral("Disk"));
    Db::exec(QStringLiteral("DROP TRIGGER boom_insert"));
    Db::exec(QStringLiteral("DROP TRIGGER boom_update"));
}

// addDevRecords opens a row for each device (usb_type, pid, vid, serial)
// that has no open row, once per list.
TEST_F(DevWorld, AddDevRecordsSkipsOpenRowsAndRepeats)
{
    Db db;
    EXPECT_EQ(callInt("addDevRecords", {arg(VelmoDevRecordInfoDbusVec{})}), 0);
    const QString date = QStringLiteral("2026-04-01 08:00:00");
    const QString open = QStringLiteral("00:00:00");
    Db::seed(8, 50, 60, QStringLiteral("AD1"), date, open);
    Db::seed(8, 51, 60, QStringLiteral("AD3"), date, QStringLiteral("00:01:00"));
    const VelmoDevRecordInfoDbusVec list{
        record(8, 50, 60, QStringLiteral("AD1"), date, open),  // open row: skipped
        record(13, 50, 60, QStringLiteral("AD1"), date, open), // another USB type: added
        record(8, 52, 60, QStringLiteral("AD2"), date, open),  // added once
        record(8, 52, 60, QStringLiteral("AD2"), date, open),
        record(8, 51, 60, QStringLiteral("AD3"), date, open),  // rows all closed: added
    };
    const LogTail log;
    EXPECT_EQ(callInt("addDevRecords", {arg(list)}), 0);
    EXPECT_EQ(Db::rowsOf(QStringLiteral("AD1")).size(), 2u);
    EXPECT_EQ(Db::rowsOf(QStringLiteral("AD2")).size(), 1u);
    EXPECT_EQ(Db::rowsOf(QStringLiteral("AD3")).size(), 2u);
    EXPECT_TRUE(log.contains("record[AD2] exists, skipping."));
}

// An unplug closes the device's newest open row with the time since its
// access date; under a second the row stays open.
TEST_F(DevWorld, UnplugClosesTheNewestOpenRow)
{
    Db db;
    struct Case {
        const char *serial;
        qint64 age;
    } cases[] = {{"DU59", 59}, {"DU3725", 3725}, {"DU100H", 100 * 3600}};
    for (const Case &c : cases)
        Db::seed(8, 70, 80, QString::fromLatin1(c.serial), localTime(-c.age), QStringLiteral("00:00:00"));
    for (const Case &c : cases) {
        EXPECT_EQ(unplug(70, 80, QString::fromLatin1(c.serial)), 0);
        const auto rows = Db::rowsOf(QString::fromLatin1(c.serial));
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_TRUE(oneOf(rows[0].duration, durationsNear(c.age))) << c.serial << " " << rows[0].duration.toStdString();
    }

    // Two open rows: each close takes the newer one.
    const QString s = QStringLiteral("DU2");
    Db::seed(8, 71, 80, s, localTime(-120), QStringLiteral("00:00:00"));
    Db::seed(8, 71, 80, s, localTime(-60), QStringLiteral("00:00:00"));
    EXPECT_EQ(unplug(71, 80, s), 0);
    auto rows = Db::rowsOf(s);
    EXPECT_EQ(rows[0].duration, QStringLiteral("00:00:00"));
    EXPECT_TRUE(oneOf(rows[1].duration, durationsNear(60)));
    EXPECT_EQ(unplug(70, 80, QStringLiteral("DU59")), 0); // another message between: no repeat
    EXPECT_EQ(unplug(71, 80, s), 0);
    rows = Db::rowsOf(s);
    EXPECT_TRUE(oneOf(rows[0].duration, durationsNear(120)));

    // Opened "later" than now (a clock gone back): stays open. No row: 0.
    const QString f = QStringLiteral("DUF");
    Db::seed(8, 72, 80, f, localTime(30), QStringLiteral("00:00:00"));
    const LogTail log;
    EXPECT_EQ(unplug(72, 80, f), 0);
    EXPECT_EQ(Db::rowsOf(f).at(0).duration, QStringLiteral("00:00:00"));
    EXPECT_TRUE(log.contains("Invalid time diff:"));
    EXPECT_EQ(unplug(73, 80, QStringLiteral("DUNONE")), 0);
    EXPECT_TRUE(Db::rowsOf(QStringLiteral("DUNONE")).empty());
}

// Before a reboot every connected device's newest open row is closed.
TEST_F(DevWorld, UpdateRecordBeforeRebootClosesConnectedDevices)
{
    Db db;
    EXPECT_EQ(callInt("updateRecordBeforeReboot"), 0); // nothing connected
    Db::seed(8, 90, 91, QStringLiteral("RB1"), localTime(-3725), QStringLiteral("00:00:00"));
    Db::seed(8, 90, 91, QStringLiteral("RB2"), localTime(-59), QStringLiteral("00:00:00"));
    Db::seed(8, 90, 91, QStringLiteral("RB4"), localTime(-59), QStringLiteral("00:00:00")); // not connected
    scene_standin::setSysDevices({{8, 90, 91, 1, "RB1", "P", "M", "sdb", "Disk"},
                                  {8, 90, 91, 1, "RB2", "P", "M", "sdc", "Disk"},
                                  {8, 90, 91, 1, "RB3", "P", "M", "sdd", "Disk"}});
    EXPECT_EQ(callInt("updateRecordBeforeReboot"), 0);
    EXPECT_TRUE(oneOf(Db::rowsOf(QStringLiteral("RB1")).at(0).duration, durationsNear(3725)));
    EXPECT_TRUE(oneOf(Db::rowsOf(QStringLiteral("RB2")).at(0).duration, durationsNear(59)));
    EXPECT_EQ(Db::rowsOf(QStringLiteral("RB4")).at(0).duration, QStringLiteral("00:00:00"));
    EXPECT_TRUE(Db::rowsOf(QStringLiteral("RB3")).empty());
    scene_standin::setFault((kPrefix + QLatin1String("read_sys_device_info")).toStdString(), "inner -5");
    EXPECT_EQ(callInt("updateRecordBeforeReboot"), -4);
}

// ---- plug messages and the boot pass -----------------------------------------

namespace {

int plug(uint pid, uint vid, const QString &serial)
{
    return callInt("dealDevPlugMsg", {arg(plugMsg(1, pid, vid, serial))});
}

std::vector<std::string> pvidAdds()
{
    return scene_standin::journalOf((kPrefix + QLatin1String("add_by_pvid")).toStdString());
}

} // namespace

// Device control is on for these tests (it is off in a new stand-in).
class DevPlugWorld : public DevWorld
{
public:
    static void SetUpTestSuite()
    {
        DevWorld::SetUpTestSuite();
        if (inWorld())
            setDevctlStatus(1);
    }
};

// The default permission of a plugged device, as the record and the pvid
// policy added for it show.
TEST_F(DevPlugWorld, DefaultPermissionTable)
{
    Db db;
    struct Case {
        const char *name;
        int usbType;
        VelmoDevPvidPolicyDbusVec pvids; // present before the plug
        VelmoDevTypePolicyDbusVec types;
        int groupPerm;
        int expected;
        bool added; // a pvid policy is added for the device
    } cases[] = {
        {"pvid policy decides", 8, {pvid(8, 0x101, 0x1, 5, QStringLiteral("T1"))}, {{3, 8, 6}}, 1, 5, false},
        {"pvid policy of any serial", 8, {pvid(8, 0x102, 0x1, 7, QString())}, {}, 2, 7, false},
        {"pvid policy of another type", 13, {pvid(8, 0x103, 0x1, 7, QStringLiteral("T3"))}, {}, 1, 1, true},
        {"pvid policy with perm 0", 8, {pvid(8, 0x104, 0x1, 0, QStringLiteral("T4"))}, {{3, 8, 6}}, 1, 6, true},
        {"USB group disabled", 8, {}, {{3, 8, 6}}, 2, 2, true},
        {"USB type policy", 8, {}, {{3, 8, 6}}, 1, 6, true},
        {"USB type policy perm 0, device type", 13, {}, {{3, 13, 0}, {2, 8, 7}}, 1, 7, true},
        {"printer by device type", 7, {}, {{2, 12, 5}}, 1, 5, true},
        {"printer, device type perm 0", 7, {}, {{1, 12, 0}}, 1, 1, true},
        {"mass storage without policy", 8, {}, {}, 1, 1, true},
    };
    unsigned pid = 0x101;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString serial = QStringLiteral("T%1").arg(pid - 0x100);
        if (!c.pvids.isEmpty())
            ASSERT_EQ(callInt("addPolicyMultiByPvid", {arg(c.pvids)}), c.pvids.size());
        if (!c.types.isEmpty())
            ASSERT_EQ(callInt("addPolicyMultiByDevType", {arg(c.types)}), c.types.size());
        ASSERT_EQ(callInt("setUsbGroupPerm", {c.groupPerm}), 0);
        scene_standin::setSysDevices({{c.usbType, pid, 0x1, 0, serial.toStdString(), "Prod", "Maker", "sdx", "Disk"}});
        scene_standin::startJournal();
        EXPECT_EQ(plug(pid, 0x1, serial), 0);
        const auto rows = Db::rowsOf(serial);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].perm, c.expected);
        EXPECT_EQ(rows[0].usbType, c.usbType);
        EXPECT_EQ(rows[0].duration, QStringLiteral("00:00:00"));
        EXPECT_EQ(rows[0].displayName, QStringLiteral("Disk"));
        const auto adds = pvidAdds();
        ASSERT_EQ(adds.size(), c.added ? 1u : 0u);
        if (c.added) {
            const std::string sent = QStringLiteral("{'usb_type': <%1>, 'pid': <uint32 %2>, 'vid': <uint32 1>, "
                                                    "'serial': <'%3'>, 'perm': <%4>, 'name': <'Maker_Prod'>}")
                                         .arg(c.usbType).arg(pid).arg(serial).arg(c.expected).toStdString();
            EXPECT_NE(adds[0].find(sent), std::string::npos) << adds[0];
        }
        if (!c.types.isEmpty())
            EXPECT_EQ(callInt("delPolicyMultiByDevType", {arg(c.types)}), c.types.size());
        ++pid;
    }
    EXPECT_EQ(callInt("setUsbGroupPerm", {1}), 0);
    // HID devices and hubs get neither a policy nor a record.
    for (int type : {4, 9}) {
        const QString serial = QStringLiteral("H%1").arg(type);
        scene_standin::setSysDevices({{type, 0x200u + type, 0x1, 0, serial.toStdString(), "Prod", "Maker", "hid",
                                       "Keyboard"}});
        scene_standin::startJournal();
        EXPECT_EQ(plug(0x200 + type, 0x1, serial), 0);
        EXPECT_TRUE(pvidAdds().empty());
        EXPECT_TRUE(Db::rowsOf(serial).empty());
    }
}

// Repeats, unplugs, devices that are not connected, empty display names and
// failing pvid adds.
TEST_F(DevPlugWorld, PlugMessages)
{
    Db db;
    const QString s = QStringLiteral("PM1");
    scene_standin::setSysDevices({{8, 0x300, 0x2, 0, "PM1", "Prod", "Maker", "sdb", "Disk"},
                                  {8, 0x301, 0x2, 0, "PM2", "Prod", "Maker", "sdc", ""},
                                  {8, 0x302, 0x2, 0, "PM3", "Prod", "Maker", "sdd", "Stick"}});
    LogTail log;
    EXPECT_EQ(plug(0x300, 0x2, s), 0);
    EXPECT_EQ(plug(0x300, 0x2, s), 0);
    EXPECT_TRUE(log.contains("devctl: repeated message!"));
    EXPECT_EQ(Db::rowsOf(s).size(), 1u);
    EXPECT_EQ(unplug(0x300, 0x2, s), 0);
    EXPECT_EQ(plug(0x300, 0x2, s), 0); // after an unplug: not a repeat
    auto rows = Db::rowsOf(s);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].duration, QStringLiteral("00:00:00"));

    // Not connected: nothing.
    scene_standin::startJournal();
    EXPECT_EQ(plug(0x3ff, 0x2, QStringLiteral("PMX")), 0);
    EXPECT_TRUE(pvidAdds().empty());
    EXPECT_TRUE(Db::rowsOf(QStringLiteral("PMX")).empty());

    // Without a display name: a policy, no record.
    EXPECT_EQ(plug(0x301, 0x2, QStringLiteral("PM2")), 0);
    EXPECT_EQ(pvidAdds().size(), 1u);
    EXPECT_TRUE(Db::rowsOf(QStringLiteral("PM2")).empty());

    // The pvid add fails: the record is opened all the same.
    scene_standin::setFault((kPrefix + QLatin1String("add_by_pvid")).toStdString(), "inner -5");
    log = LogTail();
    EXPECT_EQ(plug(0x302, 0x2, QStringLiteral("PM3")), 0);
    EXPECT_TRUE(log.contains("failed to add devctl pvid policy: ret=-1105"));
    rows = Db::rowsOf(QStringLiteral("PM3"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].perm, 1);
    scene_standin::clearFaults();

    // The connected devices cannot be read: -1.
    scene_standin::setFault((kPrefix + QLatin1String("read_sys_device_info")).toStdString(), "noreply");
    EXPECT_EQ(plug(0x300, 0x2, QStringLiteral("PM4")), -1);
    scene_standin::clearFaults();

    // Taken over by another product: -1 to everybody, before the caller check.
    setAuthorize("third_party=0:/usr/bin/other-product\n");
    EXPECT_EQ(plug(0x300, 0x2, QStringLiteral("PM5")), -1);
    EXPECT_EQ(codeOf(devCall(As{65534}, "dealDevPlugMsg", "(iuuisss)", "((1, 1, 1, 0, 'x', 'y', 'z'),)")), -1);
    setAuthorize("");
    EXPECT_EQ(codeOf(devCall(As{65534}, "dealDevPlugMsg", "(iuuisss)", "((1, 1, 1, 0, 'x', 'y', 'z'),)")), -500);
}

// The boot pass: default permissions and one batch of records for the
// connected devices, hubs and HID devices left out.
TEST_F(DevPlugWorld, BootPass)
{
    Db db;
    scene_standin::setSysDevices({{8, 0x400, 0x3, 0, "BP1", "Prod", "Maker", "sdb", "Disk"},
                                  {4, 0x401, 0x3, 0, "BP2", "Prod", "Maker", "hid", "Keyboard"},
                                  {9, 0x402, 0x3, 0, "BP3", "Prod", "Maker", "hub", "Hub"},
                                  {13, 0x403, 0x3, 0, "BP4", "Prod", "Maker", "video0", "Camera"}});
    ASSERT_EQ(callInt("addPolicyMultiByDevType", {arg(VelmoDevTypePolicyDbusVec{{3, 13, 2}})}), 1);
    scene_standin::startJournal();
    EXPECT_EQ(callInt("addPolicyOnAutoStart"), 0);
    EXPECT_EQ(pvidAdds().size(), 2u);
    auto rows = Db::rowsOf(QStringLiteral("BP1"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].perm, 1);
    rows = Db::rowsOf(QStringLiteral("BP4"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].perm, 2);
    EXPECT_EQ(rows[0].displayName, QStringLiteral("Camera"));
    EXPECT_TRUE(Db::rowsOf(QStringLiteral("BP2")).empty());
    EXPECT_TRUE(Db::rowsOf(QStringLiteral("BP3")).empty());
    // Again: the policies answer, the open rows stay single.
    EXPECT_EQ(callInt("addPolicyOnAutoStart"), 0);
    EXPECT_EQ(Db::rowsOf(QStringLiteral("BP1")).size(), 1u);
    EXPECT_EQ(callInt("delPolicyMultiByDevType", {arg(VelmoDevTypePolicyDbusVec{{3, 13, 2}})}), 1);

    // Only hubs and HID devices: the records step still runs, with an empty
    // list (it creates the database).
    std::error_code ec;
    fs::remove_all("/etc/velmo/db", ec);
    scene_standin::setSysDevices({{4, 0x401, 0x3, 0, "BP2", "Prod", "Maker", "hid", "Keyboard"}});
    EXPECT_EQ(callInt("addPolicyOnAutoStart"), 0);
    EXPECT_TRUE(fs::exists(kDb));
    // Nothing connected: 0 without the records step.
    fs::remove_all("/etc/velmo/db", ec);
    scene_standin::setSysDevices({});
    EXPECT_EQ(callInt("addPolicyOnAutoStart"), 0);
    EXPECT_FALSE(fs::exists(kDb));
}

// The boot-time tool is served when only the user check refused root (as in
// three-administrator mode); any other refused caller gets -503.
TEST_F(DevPlugWorld, SyncToolRule)
{
    fs::copy_file(PERM_CLIENT, kSyncTool, fs::copy_options::overwrite_existing);
    chmod(kSyncTool, 0755);
    scene_standin::setSysDevices({{8, 0x500, 0x4, 0, "ST1", "Prod", "Maker", "sdb", "Disk"}});
    setStandin({{"velmo_scene_plugin_admctl_set_status", {1}}});
    Db db;
    const As tool{0, kSyncTool};
    EXPECT_EQ(codeOf(devCall(tool, "addPolicyOnAutoStart")), 0);
    EXPECT_EQ(Db::rowsOf(QStringLiteral("ST1")).size(), 1u);
    EXPECT_EQ(codeOf(devCall(tool, "addDevRecords", "a(iuuissss)",
                              "([(8, 1281, 4, 1, 'ST2', '2026-05-01 10:00:00', '00:00:00', 'Disk')],)")),
              0);
    EXPECT_EQ(Db::rowsOf(QStringLiteral("ST2")).size(), 1u);
    // No exemption for the pass before a reboot.
    EXPECT_EQ(codeOf(devCall(tool, "updateRecordBeforeReboot")), -500);

    const LogTail log;
    for (const As &as : {As{65534, kSyncTool}, As{0, kSyncTool, "LD_AUDIT="}, As{0}}) {
        SCOPED_TRACE(as.program + " uid " + std::to_string(as.uid) + " " + as.env);
        EXPECT_EQ(codeOf(devCall(as, "addPolicyOnAutoStart")), -503);
        EXPECT_EQ(codeOf(devCall(as, "addDevRecords", "a(iuuissss)",
                                  "([(8, 1281, 4, 1, 'ST3', '2026-05-01 10:00:00', '00:00:00', 'Disk')],)")),
                  -503);
    }
    EXPECT_TRUE(log.contains("current program[/usr/sbin/velmo_sync] is no permission to call this interface!"));
    EXPECT_TRUE(log.contains(std::string("current program[") + PERM_CLIENT + "] is no permission to call this interface!"));
    EXPECT_TRUE(Db::rowsOf(QStringLiteral("ST3")).empty());
    setStandin({{"velmo_scene_plugin_admctl_set_status", {0}}});
}

// Device control off: the boot pass adds nothing.
TEST_F(DevPlugWorld, BootPassWithDeviceControlOff)
{
    Db db;
    setDevctlStatus(0);
    scene_standin::setSysDevices({{8, 0x600, 0x5, 0, "OFF1", "Prod", "Maker", "sdb", "Disk"}});
    scene_standin::startJournal();
    EXPECT_EQ(callInt("addPolicyOnAutoStart"), 0);
    EXPECT_EQ(plug(0x600, 0x5, QStringLiteral("OFF1")), 0);
    EXPECT_TRUE(pvidAdds().empty());
    EXPECT_TRUE(Db::rowsOf(QStringLiteral("OFF1")).empty());
    setDevctlStatus(1);
}

// ---- the 60-day window ---------------------------------------------------------

namespace {

// One value of an SQL expression, worked out by SQLite in this process.
QString sqlText(const QString &expression)
{
    QSqlDatabase db = QSqlDatabase::database(QStringLiteral("devtest"));
    QString value;
    {
        QSqlQuery q(db);
        EXPECT_TRUE(q.exec(QStringLiteral("SELECT ") + expression));
        if (q.next())
            value = q.value(0).toString();
    }
    db.close();
    return value;
}

void setZone(const std::string &zone)
{
    std::error_code ec;
    fs::remove("/etc/localtime", ec);
    fs::create_symlink("/usr/share/zoneinfo/" + zone, "/etc/localtime");
    setenv("TZ", (":/usr/share/zoneinfo/" + zone).c_str(), 1);
    tzset();
    daemon("restart");
}

} // namespace

class DevZoneWorld : public DevWorld
{
};

// Both bounds are local time and inclusive, far east and far west of UTC;
// rows come newest first, and a date SQLite cannot read never comes.
TEST_F(DevZoneWorld, SixtyDayWindowInLocalTime)
{
    Db db;
    for (const char *zone : {"Etc/GMT-14", "Etc/GMT+12"}) {
        SCOPED_TRACE(zone);
        setZone(zone);
        Db::exec(QStringLiteral("DELETE FROM device_record"));
        const QString low = sqlText(QStringLiteral("datetime('now', 'localtime', 'start of day', '-60 days')"));
        const QString now = sqlText(QStringLiteral("datetime('now', 'localtime')"));
        const QString open = QStringLiteral("00:00:00");
        Db::seed(8, 1, 1, QStringLiteral("OUT_LOW"), sqlText("datetime('" + low + "', '-1 seconds')"), open);
        Db::seed(8, 1, 1, QStringLiteral("IN_LOW"), low, open);
        Db::seed(8, 1, 1, QStringLiteral("IN_HIGH"), sqlText("datetime('" + now + "', '-5 seconds')"), open);
        Db::seed(8, 1, 1, QStringLiteral("OUT_HIGH"), sqlText("datetime('" + now + "', '+120 seconds')"), open);
        Db::seed(8, 1, 1, QStringLiteral("BAD"), QStringLiteral("not a date"), open);
        Db::seed(8, 1, 1, QStringLiteral("MIDDLE"), sqlText("datetime('" + now + "', '-30 days')"), open);
        VelmoDevRecordInfoDbusVec records{record(1, 1, 1, QStringLiteral("stale"), now, open)};
        ASSERT_EQ(callOut("get60DayRecords", {}, records), 3);
        EXPECT_EQ(records[0].serial, QStringLiteral("IN_HIGH"));
        EXPECT_EQ(records[1].serial, QStringLiteral("MIDDLE"));
        EXPECT_EQ(records[2].serial, QStringLiteral("IN_LOW"));
        EXPECT_EQ(records[2].access_date, low);
    }
    setZone("Etc/UTC");
    unsetenv("TZ");
    tzset();
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
