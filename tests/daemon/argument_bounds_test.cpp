// The bounds of the in-arguments of every bus method (ArgumentBounds),
// in-process against the twelve services as the daemon makes them:
// - every text, list and structure in-argument of every method of every
//   interface file (daemon/*/com.tarun.velmo.*.xml) is bounded: far over
//   any bound it is refused with the method's one negative code, while
//   neutral arguments pass; a new method cannot slip by;
// - each kind holds exactly to its bound, texts counted in UTF-8 bytes;
// - a refusal writes one log line that names the method, the caller's uid,
//   the argument and its size, never its content.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QMetaMethod>
#include <QStringList>
#include <QVector>

#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "ArgumentBounds.h"
#include "BaseService.h"
#include "ServiceManager.h"
#include "ServiceType.h"
#include "VelmoDbusTypes.h"
#include "WorldFiles.h"

namespace {

// More elements than any list may hold.
constexpr int kListBound = 1000000;
// The bounds of lists by the kind of their elements.
constexpr int kPathList = 100000;
// These limits are written out here instead of being taken from the code under test, so a bound
// changed on one side only makes the cases below fail until both agree.
constexpr int kPackageList = 4096;
constexpr int kProgramList = 4096;
constexpr int kExceptionList = 4096;
constexpr int kNameList = 16384;
constexpr int kPidList = 32768;
constexpr int kSubModuleList = 256;
constexpr int kTypePolicyList = 1024;
constexpr int kPvidList = 2048;
// Serves two kinds of list in the cases below: network cards and connection records.
constexpr int kDeviceRecordList = 4096;
// PATH_MAX counts the terminating NUL byte, so the longest path text is one byte shorter: 4095
// where PATH_MAX is 4096.
constexpr int kPathBytes = PATH_MAX - 1;
// NAME_MAX does not count the terminating NUL, so unlike the path bound nothing is taken off.
constexpr int kNameBytes = NAME_MAX;
constexpr int kPackageBytes = 4096;
constexpr int kTextBytes = 4096;

// Far over every bound of a text.
QString hugeText()
{
    // 65536 ASCII letters are also 65536 bytes in UTF-8, sixteen times the largest text bound
    // here. The string is built once; the copies handed out share its buffer, which keeps the many
    // records made from it cheap.
    static const QString text(1 << 16, QLatin1Char('a'));
    return text;
}

// serviceAt() searches only these types. A service left out here is reported as "no service at
// ..." by the interface test, even if ServiceManager has loaded it.
const int kServiceTypes[] = {SERVICE_TYPE_BOX,    SERVICE_TYPE_DEV,       SERVICE_TYPE_EXEC,  SERVICE_TYPE_EXECBAN,
                             SERVICE_TYPE_FILE,   SERVICE_TYPE_KMOD,      SERVICE_TYPE_NET,   SERVICE_TYPE_PROC,
                             SERVICE_TYPE_STATUS, SERVICE_TYPE_USERID,    SERVICE_TYPE_WALLPAPER, SERVICE_TYPE_KMODBL};

// Finds a service by asking each known type for its object path, so it works only after main() has
// called loadServices(). Returns null when no loaded service has that path; the interface and
// bound tests assert on this before they use the pointer.
BaseService *serviceAt(const QString &objectPath)
{
    for (int type : kServiceTypes) {
        BaseService *service = ServiceManager::instance()->getService(type);
        if (service && service->objectPath() == objectPath)
            return service;
    }
    return nullptr;
}

// The adaptor slot of `method`: the in-arguments' C++ types, in order.
std::vector<int> inTypesOf(BaseService *service, const char *method)
{
    // The result stays empty when the service does not have exactly one adaptor or the adaptor has
    // no such slot. That looks the same as a method without in-arguments, so the interface test
    // compares the count with the XML file.
    std::vector<int> types;
    const auto adaptors = service->findChildren<QDBusAbstractAdaptor *>(QString(), Qt::FindDirectChildrenOnly);
    if (adaptors.size() != 1)
        return types;
    const QMetaObject *meta = adaptors.first()->metaObject();
    // Starting at methodOffset() skips the methods inherited from the adaptor's base classes, so a
    // name is looked up only among those the adaptor itself declares.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod slot = meta->method(i);
        if (slot.name() != method)
            continue;
        for (int p = 0; p < slot.parameterCount(); ++p) {
            // An out-argument is a non-const reference, and its type name keeps the '&'. Qt's
            // normalized signatures drop "const ... &", so an in-argument passed by const
            // reference still counts as a plain type.
            if (!slot.parameterTypes().at(p).endsWith('&'))
                types.push_back(slot.parameterType(p));
        }
        // Only the first slot with this name is used; a second overload would not be looked at.
        break;
    }
    return types;
}

// Default values of the in-arguments of `method`, with `value` at `index`
// (none when `index` is -1), refused or passed.
int refusedWith(BaseService *service, const char *method, int index = -1, const QVariant &value = QVariant())
{
    QVariantList in;
    const std::vector<int> types = inTypesOf(service, method);
    for (size_t i = 0; i < types.size(); ++i)
        in << (int(i) == index ? value : QVariant(types[i], nullptr));
    // The result is 0 when the arguments pass and the method's negative code when they are
    // refused. Only the check runs; the method itself is not called.
    return ArgumentBounds::refused(*service, method, in);
}

// ---- values over every bound, by type --------------------------------------

template <typename Tuple, typename F, size_t... I>
void forEachField(Tuple &&fields, F f, std::index_sequence<I...>)
{
    (f(std::get<I>(fields), I), ...);
}

// Each record of type R whose one text field (of each in turn) is far over
// its bound.
template <typename R>
std::vector<R> recordsWithOneHugeField()
{
    std::vector<R> out;
    // tie() gives a tuple of references to the record's fields. Its size is taken from the type
    // alone, so a field added to tie() is covered without a change here.
    constexpr size_t n = std::tuple_size<decltype(std::declval<R &>().tie())>::value;
    // One pass for each field position. A record with the fields (text, number, text) gives two
    // results: pass 0 fills the first text, pass 1 finds a number and is dropped, pass 2 fills the
    // second text.
    for (size_t k = 0; k < n; ++k) {
        R record;
        bool text = false;
        forEachField(
            record.tie(),
            [&](auto &field, size_t index) {
                // The test has to be made at compile time: the lambda is instantiated for each
                // field type, and assigning a text to a number field would not compile.
                if constexpr (std::is_same<std::decay_t<decltype(field)>, QString>::value) {
                    if (index == k) {
                        field = hugeText();
                        text = true;
                    }
                }
            },
            std::make_index_sequence<n>());
        // A pass that landed on a field without text leaves the record neutral. Keeping it would
        // put a value that must pass among those that must be refused.
        if (text)
            out.push_back(record);
    }
    return out;
}

using Overs = std::vector<std::pair<std::string, QVariant>>;

// Fills two entries of the map: the record as an argument of its own and a list of such records.
// Holding both references at once is sound because inserting into a std::map does not move its
// existing elements.
template <typename R>
void addRecordOver(std::map<int, Overs> &byType)
{
    Overs &one = byType[qMetaTypeId<R>()];
    Overs &list = byType[qMetaTypeId<QVector<R>>()];
    int field = 0;
    for (const R &record : recordsWithOneHugeField<R>()) {
        one.emplace_back("text field #" + std::to_string(field), QVariant::fromValue(record));
        // The oversized record comes second, behind a neutral one, so a check that looked only at
        // the first element of a list would be caught.
        list.emplace_back("text field #" + std::to_string(field) + " of element 1",
                          QVariant::fromValue(QVector<R>{R(), record}));
        // Counts text fields only, so the number in the failure message can be lower than the
        // field's position in tie(): in (text, number, text) the last field is reported as #1.
        ++field;
    }
    // The elements are default records, so nothing but their number can cause the refusal.
    list.emplace_back("list of " + std::to_string(kListBound + 1) + " elements",
                      QVariant::fromValue(QVector<R>(kListBound + 1)));
}

template <typename... Records>
void addRecordOvers(std::map<int, Overs> &byType)
{
    (addRecordOver<Records>(byType), ...);
}

// The values over some bound for each type of in-argument that has one.
const std::map<int, Overs> &oversByType()
{
    // Built on the first call and kept for the rest of the run, because the lists of 1,000,001
    // elements are costly to make again for each method.
    static const std::map<int, Overs> byType = [] {
        std::map<int, Overs> m;
        m[QMetaType::QString] = {{"text of 65536 bytes", hugeText()}};
        m[QMetaType::QStringList] = {
            {"text of 65536 bytes as element 1", QStringList{QString(), hugeText()}},
            {"list of " + std::to_string(kListBound + 1) + " elements", QStringList(QVector<QString>(kListBound + 1).toList())}};
        // Lists of numbers are entered under both container types, since the lookup goes by the
        // exact type id of the slot's parameter. The cases below pass pids as a QVector and
        // sub-modules as a QList.
        m[qMetaTypeId<QVector<int>>()] = {{"list of " + std::to_string(kListBound + 1) + " numbers",
                                           QVariant::fromValue(QVector<int>(kListBound + 1))}};
        m[qMetaTypeId<QList<int>>()] = {{"list of " + std::to_string(kListBound + 1) + " numbers",
                                         QVariant::fromValue(QVector<int>(kListBound + 1).toList())}};
        // A record type that a new interface method takes must be added here; otherwise the
        // interface test stops with "no value over a bound made for" and the type's name.
        addRecordOvers<VelmoExecWhiteListDbus, VelmoNetFileDbus, VelmoNetPkgDbus, VelmoExceptDataDbus,
                       VelmoProcDataDbus, VelmoDevPlugMsgDbus, VelmoDevTypePolicyDbus, VelmoDevPvidPolicyDbus,
                       VelmoDevNetcardPolicyDbus, VelmoDevSysDevInfoDbus, VelmoDevRecordInfoDbus, VelmoUseridDataDbus,
                       VelmoKmodblPolicyDbus>(m);
        return m;
    }();
    return byType;
}

// A D-Bus in-argument type that carries text or a list: "s", "as", "a...",
// "(...)".
bool bounded(const QString &signature)
{
    // The three tests overlap on purpose: "as" meets the first two, "ai" only the second, and a
    // structure of numbers such as "(ii)" only the third. A plain "i" or "b" meets none and is
    // left out.
    return signature.contains(QLatin1Char('s')) || signature.startsWith(QLatin1Char('a')) ||
           signature.startsWith(QLatin1Char('('));
}

TEST(ArgumentBounds, EveryTextListAndStructureInArgumentOfEveryInterfaceIsBounded)
{
    // The name of each subdirectory gives three things at once: the file name of the interface,
    // its last word and the object path of the service. For "exec" these are
    // exec/com.tarun.velmo.exec.xml and /exec.
    const QDir daemon(QStringLiteral(VELMO_DAEMON_DIR));
    const QStringList words = daemon.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    int interfaces = 0;
    for (const QString &word : words) {
        QFile xml(daemon.filePath(word + QStringLiteral("/com.tarun.velmo.") + word + QStringLiteral(".xml")));
        // Subdirectories without an interface file are passed over. The count of interfaces at the
        // end keeps this from hiding a file that was moved or renamed.
        if (!xml.open(QIODevice::ReadOnly))
            continue;
        ++interfaces;
        QDomDocument doc;
        ASSERT_TRUE(doc.setContent(&xml)) << xml.fileName().toStdString();
        BaseService *service = serviceAt(QLatin1Char('/') + word);
        ASSERT_NE(service, nullptr) << "no service at /" << word.toStdString();

        const QDomNodeList methods = doc.elementsByTagName(QStringLiteral("method"));
        for (int m = 0; m < methods.size(); ++m) {
            const QDomElement method = methods.at(m).toElement();
            const QByteArray name = method.attribute(QStringLiteral("name")).toLatin1();
            const std::string where = word.toStdString() + "." + name.toStdString();
            QStringList signatures;
            const QDomNodeList args = method.elementsByTagName(QStringLiteral("arg"));
            for (int a = 0; a < args.size(); ++a) {
                const QDomElement arg = args.at(a).toElement();
                // The D-Bus introspection format lets a method's argument omit its direction,
                // which then means "in".
                if (arg.attribute(QStringLiteral("direction"), QStringLiteral("in")) == QLatin1String("in"))
                    signatures << arg.attribute(QStringLiteral("type"));
            }
            const std::vector<int> types = inTypesOf(service, name.constData());
            // Arguments are matched by position from here on, so the slot and the XML must agree
            // in number before types[a] can be read for signatures[a].
            ASSERT_EQ(types.size(), size_t(signatures.size())) << where << ": adaptor slot and interface differ";

            // The neutral call has to pass first. Otherwise a refusal further down could come from
            // one of the default values and not from the oversized one.
            EXPECT_EQ(refusedWith(service, name.constData()), 0) << where << " refuses neutral arguments";
            // Holds the first refusal code seen for this method and is compared across all its
            // arguments, so a method that answered -101 for one argument and -801 for another
            // would fail.
            int code = 0;
            for (int a = 0; a < signatures.size(); ++a) {
                if (!bounded(signatures.at(a)))
                    continue;
                const auto overs = oversByType().find(types[size_t(a)]);
                ASSERT_NE(overs, oversByType().end())
                    << where << " argument " << a << ": no value over a bound made for "
                    << QMetaType::typeName(types[size_t(a)]);
                for (const auto &over : overs->second) {
                    const int refused = refusedWith(service, name.constData(), a, over.second);
                    EXPECT_LT(refused, 0) << where << " argument " << a << " (" << signatures.at(a).toStdString()
                                          << ") passes a " << over.first;
                    if (code == 0)
                        code = refused;
                    EXPECT_EQ(refused, code) << where << " answers two codes for its arguments";
                }
            }
        }
    }
    // Without this count a wrong VELMO_DAEMON_DIR would find no files and the test would pass
    // without checking anything. A new interface needs this number raised and its type added to
    // kServiceTypes.
    EXPECT_EQ(interfaces, 12);
}

// ---- each kind at its bound ---------------------------------------------

QString bytes(int n, char c = 'a')
{
    // For an ASCII letter the number of UTF-16 units equals the number of UTF-8 bytes, so n is the
    // size in bytes.
    return QString(n, QLatin1Char(c));
}

// The tail fills up to an odd size: 2047 two-byte letters and one "a" make 2 * 2047 + 1 = 4095
// bytes, and 1023 four-byte letters and "aaa" make 4 * 1023 + 3 = 4095.
QString repeated(const QString &unit, int n, const QString &tail = QString())
{
    return unit.repeated(n) + tail;
}

// One argument of one method at or over its bound. The arguments other than `index` get neutral
// defaults from refusedWith().
struct BoundCase {
    const char *what;
    const char *path; // the service's object path
    const char *method;
    int index;
    QVariant value;
    int code; // 0: passes
};

// GoogleTest finds this function by the type of its argument, so it has to stay in the same
// namespace as BoundCase. Without it a failed case would be printed as raw bytes.
void PrintTo(const BoundCase &c, std::ostream *os)
{
    *os << c.path << " " << c.method << " argument " << c.index << ": " << c.what;
}

class KindsAtTheirBounds : public ::testing::TestWithParam<BoundCase>
{
};

TEST_P(KindsAtTheirBounds, PassUpToTheBoundAndAreRefusedOneOver)
{
    // Each case is a single call; passing at the bound and being refused one over it are separate
    // entries in the table.
    const BoundCase &c = GetParam();
    BaseService *service = serviceAt(QString::fromLatin1(c.path));
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(refusedWith(service, c.method, c.index, c.value), c.code) << c.what;
}

// Makes n copies of `element`, with `odd` in place of the one at index `at`. The default of -1
// matches no index, so the list is uniform. With list(3, "m", 2, x) the elements are m, m, x.
QVariant list(int n, const QString &element = QString(), int at = -1, const QString &odd = QString())
{
    QStringList l;
    l.reserve(n);
    for (int i = 0; i < n; ++i)
        l << (i == at ? odd : element);
    return l;
}

template <typename R>
QVariant records(const R &record)
{
    // The record under test is element 1, which is also the position the log test expects to see
    // named.
    return QVariant::fromValue(QVector<R>{R(), record});
}

VelmoDevPvidPolicyDbus pvidNamed(const QString &name)
{
    // Only the name varies between the cases. The log test expects it to be reported as field 5.
    VelmoDevPvidPolicyDbus p;
    p.serial = QStringLiteral("SN1");
    p.name = name;
    return p;
}

VelmoDevRecordInfoDbus recordDated(const QString &date)
{
    // Used with a method that takes one record and not a list, so the bounds of a bare structure
    // are covered too.
    VelmoDevRecordInfoDbus r;
    r.access_date = date;
    return r;
}

// These letters tell a count of bytes from a count of UTF-16 units: 2048 of the two-byte letter
// are only 2048 units but 4096 bytes, one over the path bound.
const QString kE = QString::fromUtf8("\xc3\xa9");         // two bytes
const QString kSmile = QString::fromUtf8("\xf0\x9f\x98\x80"); // four bytes, two units
// An unpaired surrogate has no valid UTF-8 form, yet is expected to count as three bytes: 1365 of
// them make 4095 and pass, 1366 make 4098 and are refused.
const QString kLone = QString(QChar(0xD800));              // three bytes as written

// The code belongs to the method, not to the kind of argument: a package name of 4097 bytes gives
// -200 at /exec but -202 at /userid. The bound belongs to the single argument: in
// checkInExceptPolicy a text of 4096 bytes is refused as the program, whose bound is 4095, and
// passes as the exception, whose bound is 4096. Lists made without an element text hold empty
// texts, so only their length counts.
INSTANTIATE_TEST_SUITE_P(
    Cases, KindsAtTheirBounds,
    ::testing::Values(
        BoundCase{"path of PATH_MAX-1 bytes", "/exec", "addPolicyByFile", 0, bytes(kPathBytes), 0},
        BoundCase{"path of PATH_MAX bytes", "/exec", "addPolicyByFile", 0, bytes(kPathBytes + 1), -101},
        BoundCase{"2-byte letters, 4095 bytes", "/exec", "addPolicyByFile", 0, repeated(kE, 2047, "a"), 0},
        BoundCase{"2-byte letters, 4096 bytes in 2048 units", "/exec", "addPolicyByFile", 0, repeated(kE, 2048),
                  -101},
        BoundCase{"4-byte letters, 4095 bytes", "/exec", "addPolicyByFile", 0, repeated(kSmile, 1023, "aaa"), 0},
        BoundCase{"4-byte letters, 4096 bytes", "/exec", "addPolicyByFile", 0, repeated(kSmile, 1024), -101},
        BoundCase{"lone surrogates, 4095 bytes", "/exec", "addPolicyByFile", 0, repeated(kLone, 1365), 0},
        BoundCase{"lone surrogates, 4098 bytes", "/exec", "addPolicyByFile", 0, repeated(kLone, 1366), -101},
        BoundCase{"uid before the path", "/net", "addPolicyByFile", 1, bytes(kPathBytes + 1), -101},
        BoundCase{"path with only its existence tested", "/kmod", "delPolicyByFile", 0, bytes(kPathBytes + 1), -104},
        BoundCase{"module name of NAME_MAX bytes", "/kmod", "addPolicyByName", 0, bytes(kNameBytes), 0},
        BoundCase{"module name of NAME_MAX+1 bytes", "/kmod", "addPolicyByName", 0, bytes(kNameBytes + 1), -1},
        BoundCase{"names with one over NAME_MAX", "/kmodbl", "delPolicyByMultiName", 0,
                  list(3, QStringLiteral("m"), 2, bytes(kNameBytes + 1)), -2},
        BoundCase{"package name of 4096 bytes", "/exec", "getWhitelistByPkg", 0, bytes(kPackageBytes), 0},
        BoundCase{"package name of 4097 bytes", "/exec", "getWhitelistByPkg", 0, bytes(kPackageBytes + 1), -200},
        BoundCase{"package name of 4097 bytes (userid)", "/userid", "getUserFromPolicyByPkg", 0,
                  bytes(kPackageBytes + 1), -202},
        BoundCase{"box name of 4096 bytes", "/box", "removeBox", 1, bytes(kTextBytes), 0},
        BoundCase{"box name of 4097 bytes", "/box", "removeBox", 1, bytes(kTextBytes + 1), -2},
        BoundCase{"exception of 4096 bytes", "/file", "addExceptPolicy", 3, bytes(kPackageBytes), 0},
        BoundCase{"exception of 4097 bytes", "/file", "addExceptPolicy", 3, bytes(kPackageBytes + 1), -801},
        BoundCase{"protected program of PATH_MAX bytes", "/proc", "checkInExceptPolicy", 0,
                  bytes(kPathBytes + 1), -4},
        BoundCase{"exception of PATH_MAX bytes", "/proc", "checkInExceptPolicy", 1, bytes(kPathBytes + 1), 0},
        BoundCase{"image path of PATH_MAX bytes", "/wallpaper", "globalSet", 0, bytes(kPathBytes + 1), -105},
        BoundCase{"100,000 files", "/exec", "addPolicyByMultiFile", 0, list(kPathList, QStringLiteral("/f")), 0},
        BoundCase{"100,001 files", "/exec", "addPolicyByMultiFile", 0, list(kPathList + 1), -801},
        BoundCase{"4,096 exceptions", "/file", "addExceptPolicyMulti", 3, list(kExceptionList), 0},
        BoundCase{"4,097 exceptions", "/file", "addExceptPolicyMulti", 3, list(kExceptionList + 1), -801},
        BoundCase{"4,097 exceptions of a pid", "/proc", "delMultiExceptPolicyByPid", 2, list(kExceptionList + 1),
                  -801},
        BoundCase{"4,096 programs", "/proc", "addPolicyByMultiFileAndType", 0, list(kProgramList), 0},
        BoundCase{"4,097 programs", "/proc", "addPolicyByMultiFileAndType", 0, list(kProgramList + 1), -101},
        BoundCase{"4,097 programs (net)", "/net", "addPolicyByMultiFile", 1, list(kProgramList + 1), -801},
        BoundCase{"16,385 module files", "/kmodbl", "addPolicyByMultiFile", 0, list(kNameList + 1), -101},
        BoundCase{"4,096 packages", "/net", "delPolicyByMultiPkg", 1, list(kPackageList), 0},
        BoundCase{"4,097 packages", "/net", "delPolicyByMultiPkg", 1, list(kPackageList + 1), -2},
        BoundCase{"16,384 module names", "/kmodbl", "delPolicyByMultiName", 0, list(kNameList), 0},
        BoundCase{"16,385 module names", "/kmodbl", "delPolicyByMultiName", 0, list(kNameList + 1), -2},
        BoundCase{"file #2 of PATH_MAX bytes", "/exec", "addPolicyByMultiFile", 0,
                  list(3, QStringLiteral("/f"), 2, bytes(kPathBytes + 1)), -801},
        BoundCase{"32,768 pids", "/proc", "delPolicyByMultiPid", 0, QVariant::fromValue(QVector<int>(kPidList)), 0},
        BoundCase{"32,769 pids", "/proc", "delPolicyByMultiPid", 0, QVariant::fromValue(QVector<int>(kPidList + 1)),
                  -2},
        BoundCase{"256 sub-modules", "/status", "sceneSwitch", 0,
                  QVariant::fromValue(QVector<int>(kSubModuleList).toList()), 0},
        BoundCase{"257 sub-modules", "/status", "sceneSwitch", 0,
                  QVariant::fromValue(QVector<int>(kSubModuleList + 1).toList()), -801},
        BoundCase{"1,024 type policies", "/dev", "addPolicyMultiByDevType", 0,
                  QVariant::fromValue(VelmoDevTypePolicyDbusVec(kTypePolicyList)), 0},
        BoundCase{"1,025 type policies", "/dev", "addPolicyMultiByDevType", 0,
                  QVariant::fromValue(VelmoDevTypePolicyDbusVec(kTypePolicyList + 1)), -801},
        BoundCase{"2,048 pvid policies", "/dev", "delPolicyMultiByPvid", 0,
                  QVariant::fromValue(VelmoDevPvidPolicyDbusVec(kPvidList)), 0},
        BoundCase{"2,049 pvid policies", "/dev", "delPolicyMultiByPvid", 0,
                  QVariant::fromValue(VelmoDevPvidPolicyDbusVec(kPvidList + 1)), -801},
        BoundCase{"4,097 network cards", "/dev", "addPolicyMultiByNetcard", 0,
                  QVariant::fromValue(VelmoDevNetcardPolicyDbusVec(kDeviceRecordList + 1)), -801},
        BoundCase{"4,096 connection records", "/dev", "addDevRecords", 0,
                  QVariant::fromValue(VelmoDevRecordInfoDbusVec(kDeviceRecordList)), 0},
        BoundCase{"4,097 connection records", "/dev", "updateMultiConnectRecord", 0,
                  QVariant::fromValue(VelmoDevRecordInfoDbusVec(kDeviceRecordList + 1)), -1001},
        BoundCase{"device name of 4096 bytes", "/dev", "addPolicyMultiByPvid", 0, records(pvidNamed(bytes(kTextBytes))),
                  0},
        BoundCase{"device name of 4097 bytes", "/dev", "addPolicyMultiByPvid", 0,
                  records(pvidNamed(bytes(kTextBytes + 1))), -801},
        BoundCase{"record date of 4097 bytes", "/dev", "updateConnectRecord", 0,
                  QVariant::fromValue(recordDated(bytes(kTextBytes + 1))), -801}),
    [](const ::testing::TestParamInfo<BoundCase> &info) {
        // GoogleTest accepts only letters, digits and underscores in a case name and requires the
        // names to be unique. "100,000 files" becomes 100_000_files, so two descriptions that
        // differ only in punctuation would clash.
        std::string name;
        // The cast is needed because std::isalnum is undefined for negative values, which a plain
        // char can have.
        for (const char *c = info.param.what; *c; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

// ---- the log line ------------------------------------------------------

class RefusalLog : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each test gets a directory and a log file of its own, so the exact comparisons below see
        // only the lines of that test. This relies on the variable taking effect although the
        // services were loaded earlier, in main().
        m_dir = std::make_unique<velmo_test::TempDir>();
        m_log = m_dir->path() + "/daemon.log";
        setenv("VELMO_LOG_FILE", m_log.c_str(), 1);
    }
    // Unset again so that later tests do not write to a path in a directory that belonged to this
    // one.
    void TearDown() override { unsetenv("VELMO_LOG_FILE"); }

    std::string logged() const { return velmo_test::readFile(m_log); }
    // The checks run inside this process with no bus caller, so the uid expected in the log is the
    // test's own.
    std::string uid() const { return std::to_string(getuid()); }

    std::unique_ptr<velmo_test::TempDir> m_dir;
    std::string m_log;
};

TEST_F(RefusalLog, OneLineNamesMethodUidArgumentAndSizeButNotTheContent)
{
    // The prefix is 14 characters long, so the text is exactly 8 * 1024 * 1024 = 8388608 bytes,
    // the size the log line must give.
    const QString secret = QStringLiteral("/velmo-secret-") + bytes(8 * 1024 * 1024 - 14, 'x');
    EXPECT_EQ(refusedWith(serviceAt(QStringLiteral("/exec")), "getWhitelistByPkg", 0, secret), -200);
    // Comparing the whole file, and not searching it for a part, also proves that there is no
    // second line and that nothing of the text was written.
    EXPECT_EQ(logged(), "E 10 [dbus_mgr] getWhitelistByPkg: /exec argument 0 of 8388608 bytes for uid [" + uid() +
                            "] refused: over its bound of 4096 bytes (package name)\n");
}

TEST_F(RefusalLog, NamesTheElementAndFieldOfAStructureAndTheCountOfAList)
{
    EXPECT_EQ(refusedWith(serviceAt(QStringLiteral("/dev")), "addPolicyMultiByPvid", 0,
                          records(pvidNamed(bytes(kTextBytes + 1)))),
              -801);
    EXPECT_EQ(refusedWith(serviceAt(QStringLiteral("/file")), "delPolicyByMultiFile", 0, list(kPathList + 1)), -101);
    // The two lines stand in the order of the calls. A text over its bound is located by element
    // and field and measured in bytes; a list that is too long is measured in elements, and no
    // element is named.
    EXPECT_EQ(logged(),
              "E 10 [dbus_mgr] addPolicyMultiByPvid: /dev argument 0, element 1, field 5 of 4097 bytes for uid [" +
                  uid() + "] refused: over its bound of 4096 bytes (text)\n"
                  "E 10 [dbus_mgr] delPolicyByMultiFile: /file argument 0 of 100001 elements for uid [" + uid() +
                  "] refused: over its bound of 100000 elements (list)\n");
}

TEST_F(RefusalLog, ArgumentsWithinTheirBoundsLogNothing)
{
    EXPECT_EQ(refusedWith(serviceAt(QStringLiteral("/exec")), "getWhitelistByPkg", 0, bytes(kPackageBytes)), 0);
    // The 1000 paths of 13 bytes add up to 13000 bytes, more than one path may have. They pass
    // because the bound on text holds for each element and not for the sum.
    EXPECT_EQ(refusedWith(serviceAt(QStringLiteral("/exec")), "addPolicyByMultiFile", 0,
                          list(1000, QStringLiteral("/usr/bin/true"))),
              0);
    EXPECT_EQ(logged(), "");
}

} // namespace

// The test has its own main() because the services must exist before the first test looks one up.
int main(int argc, char **argv)
{
    // The order matters: the application object comes before the Qt objects that depend on it, and
    // the D-Bus types are registered before the services load, so that inTypesOf() can resolve the
    // record types of the slots to type ids.
    QCoreApplication app(argc, argv);
    registerVelmoDbusTypes();
    ServiceManager::instance()->loadServices();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
