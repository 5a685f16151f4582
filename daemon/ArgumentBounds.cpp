#include "ArgumentBounds.h"

#include "BaseService.h"
#include "ReplySize.h"
#include "SceneCall.h"
#include "ServiceType.h"
#include "VelmoDbusTypes.h"
#include "velmo_unit_log.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

#include <algorithm>
#include <array>
#include <climits>
#include <map>
#include <string_view>
#include <tuple>
#include <utility>

static const velmo_log_unit log_unit = { VELMO_LOG_SRC_DAEMON, "dbus_mgr", "ArgumentBounds" };

namespace {

// What an in-argument is, and with it its bounds. A list (as, ai, a(...))
// has the kind of its elements and holds at most listBoundOf(kind) of them;
// a structure (or a list of them) is held by its text fields to kTextBytes.
enum Kind : unsigned char {
    Number,   // a number: nothing to bound
    Path,     // a path: PATH_MAX with its terminating NUL
    Name,     // a file or module name: NAME_MAX
    Package,  // a package name (or name-version-release label)
    Resource, // a path or a package name, as the method's type argument says
    Text,     // any other text
    Program,    // a program's path: a path, in lists of programs
    ModuleFile, // a kernel module file's path: a path, in lists of modules
    Exception,  // an exception resource: a path or a package name, in lists of exceptions
    Pid,      // a process id
    SubModule,      // a sub-module number of the status service
    DevTypePolicy,  // a device type policy record
    PvidPolicy,     // a USB device (vendor, product, serial) policy record
    NetcardPolicy,  // a network card policy record
    ConnectRecord,  // a device connection record
};

// Every text is measured in UTF-8 bytes, as it crosses the bus and as the
// system's calls take it.
constexpr qint64 kPathBytes = PATH_MAX - 1;
constexpr qint64 kNameBytes = NAME_MAX;
// The package database takes labels of any length, but copies them onto the
// stack of the thread that asks; no installed package comes near this.
constexpr qint64 kPackageBytes = 4096;
// The larger of a path and a package name.
constexpr qint64 kResourceBytes = kPackageBytes;
// User names (32 bytes for useradd, LOGIN_NAME_MAX 256), box names, container
// ids (64 hex digits), SELinux policy names (a directory name), scene labels
// and the texts of device records (a USB string descriptor holds at most 126
// UTF-16 units, 378 UTF-8 bytes; dates and durations about 20): no real use
// comes within a tenth of this.
constexpr qint64 kTextBytes = 4096;

// The elements a list may hold, by their kind: what a host holds, or the
// largest batch in real use, with room to spare. A call at its bound is read,
// checked and answered within a few tens of milliseconds of the main thread.
qint64 listBoundOf(Kind kind)
{
    switch (kind) {
    case Path:
    case Resource:
        // The largest batch in real use: 100,000 files protected in one call.
        return 100000;
    case Program:
        // The programs a host ships or runs: a few thousand executables.
        return 4096;
    case Exception:
        // The exceptions of one protected program or file: tens in real use.
        return 4096;
    case Package:
        // An installed system holds a few thousand packages.
        return 4096;
    case Name:
    case ModuleFile:
        // A kernel ships some 6,000 modules.
        return 16384;
    case Pid:
        // The kernel's default pid_max: no host runs more processes unless
        // raised for it.
        return 32768;
    case SubModule:
        // The status service has a dozen sub-modules.
        return 256;
    case DevTypePolicy:
        // Three kinds of type, each with a few dozen types.
        return 1024;
    case PvidPolicy:
        // The USB devices one host is told of by vendor, product and serial:
        // a few hundred; each costs the plug-in manager tens of microseconds.
        return 2048;
    case NetcardPolicy:
    case ConnectRecord:
        // The network cards and device connections a host sees: a few
        // hundred, a few thousand with containers' virtual cards.
        return 4096;
    case Number:
    case Text:
        break;
    }
    return 4096;
}

qint64 bytesOf(Kind kind)
{
    switch (kind) {
    case Path:
    case Program:
    case ModuleFile:
        return kPathBytes;
    case Name:
        return kNameBytes;
    case Package:
        return kPackageBytes;
    case Resource:
    case Exception:
        return kResourceBytes;
    default:
        break;
    }
    return kTextBytes;
}

const char *wordOf(Kind kind)
{
    switch (kind) {
    case Path:
    case Program:
    case ModuleFile:
        return "path";
    case Name:
        return "name";
    case Package:
        return "package name";
    case Resource:
    case Exception:
        return "path or package name";
    default:
        break;
    }
    return "text";
}

constexpr int kMaxArgs = 4;

// A method's in-arguments in their order, and the code it answers for one
// over its bound. Arguments after the last one named are numbers.
struct MethodBounds {
    int service; // ServiceType
    const char *method;
    int code;
    std::array<Kind, kMaxArgs> args;
};

// Every method with a text, list or structure in-argument. Its code is the
// one the method already gives for a bad argument of the kind of its first
// bounded argument: a path the code of its path test (-101, not absolute;
// -104 where only existence is tested; wallpaper's -105), a package name the
// code for a bad one (-200 not installed; userid's -202, net's -801), a list
// the code for an empty one where the method has it (else that of its
// elements), a path or package name chosen by a type argument -801 (the code
// for a bad type), a name or other text the code for a bad one where there
// is one (status's -800). Where the method gives none for that kind: -801
// when it answers another bad argument with it, else its own failure code
// (-1 add, -2 delete, -4 read, -800 status), and -801 for a method with no
// one failure code (it always answers 0, or yes or no, or one of several
// database codes).
const MethodBounds kMethods[] = {
    // box
    {SERVICE_TYPE_BOX, "addUserProtect", -1, {Text}},
    {SERVICE_TYPE_BOX, "removeUserProtect", -2, {Text}},
    {SERVICE_TYPE_BOX, "removeBox", -2, {Text, Text}},
    {SERVICE_TYPE_BOX, "removeAllBoxForUser", -801, {Text}},
    {SERVICE_TYPE_BOX, "removeAllPolicyForUser", -801, {Text}},
    {SERVICE_TYPE_BOX, "setAttr", -1, {Text, Text, Number}},
    {SERVICE_TYPE_BOX, "getAttr", -4, {Text, Text}},
    {SERVICE_TYPE_BOX, "checkUserProtected", -4, {Text}},
    // dev: policy lists and records
    {SERVICE_TYPE_DEV, "addPolicyMultiByDevType", -801, {DevTypePolicy}},
    {SERVICE_TYPE_DEV, "delPolicyMultiByDevType", -801, {DevTypePolicy}},
    {SERVICE_TYPE_DEV, "updatePolicyMultiByDevType", -801, {DevTypePolicy}},
    {SERVICE_TYPE_DEV, "addPolicyMultiByPvid", -801, {PvidPolicy}},
    {SERVICE_TYPE_DEV, "delPolicyMultiByPvid", -801, {PvidPolicy}},
    {SERVICE_TYPE_DEV, "updatePolicyMultiByPvid", -801, {PvidPolicy}},
    {SERVICE_TYPE_DEV, "addPolicyMultiByNetcard", -801, {NetcardPolicy}},
    {SERVICE_TYPE_DEV, "delPolicyMultiByNetcard", -801, {NetcardPolicy}},
    {SERVICE_TYPE_DEV, "updateConnectRecord", -801, {ConnectRecord}},
    {SERVICE_TYPE_DEV, "updateMultiConnectRecord", -1001, {ConnectRecord}},
    {SERVICE_TYPE_DEV, "addDevRecords", -801, {ConnectRecord}},
    {SERVICE_TYPE_DEV, "dealDevPlugMsg", -1, {Text}},
    // exec
    {SERVICE_TYPE_EXEC, "addPolicyByMultiFile", -801, {Path}},
    {SERVICE_TYPE_EXEC, "addPolicyByFile", -101, {Path}},
    {SERVICE_TYPE_EXEC, "addPolicyByMultiDir", -801, {Path}},
    {SERVICE_TYPE_EXEC, "addPolicyByDir", -101, {Path}},
    {SERVICE_TYPE_EXEC, "addPolicyByMultiPkg", -801, {Package}},
    {SERVICE_TYPE_EXEC, "addPolicyByPkg", -200, {Package}},
    {SERVICE_TYPE_EXEC, "delPolicyByMultiFile", -801, {Path}},
    {SERVICE_TYPE_EXEC, "delPolicyByFile", -101, {Path}},
    {SERVICE_TYPE_EXEC, "delPolicyByMultiDir", -801, {Path}},
    {SERVICE_TYPE_EXEC, "delPolicyByDir", -101, {Path}},
    {SERVICE_TYPE_EXEC, "delPolicyByMultiPkg", -801, {Package}},
    {SERVICE_TYPE_EXEC, "delPolicyByPkg", -200, {Package}},
    {SERVICE_TYPE_EXEC, "updatePolicyByMultiFile", -801, {Path}},
    {SERVICE_TYPE_EXEC, "updatePolicyByFile", -101, {Path}},
    {SERVICE_TYPE_EXEC, "getWhitelistByFile", -101, {Path}},
    {SERVICE_TYPE_EXEC, "getWhitelistByKey", -4, {Path}},
    {SERVICE_TYPE_EXEC, "getWhitelistByDir", -101, {Path}},
    {SERVICE_TYPE_EXEC, "getWhitelistByPkg", -200, {Package}},
    {SERVICE_TYPE_EXEC, "checkFileInPolicy", -4, {Path}},
    {SERVICE_TYPE_EXEC, "getFileXattr", -101, {Path}},
    {SERVICE_TYPE_EXEC, "setFileXattr", -101, {Path}},
    {SERVICE_TYPE_EXEC, "removeFileXattr", -101, {Path}},
    {SERVICE_TYPE_EXEC, "setDirXattr", -101, {Path}},
    {SERVICE_TYPE_EXEC, "removeDirXattr", -101, {Path}},
    // execban
    {SERVICE_TYPE_EXECBAN, "addPolicyByFile", -101, {Path}},
    {SERVICE_TYPE_EXECBAN, "delPolicyByFile", -101, {Path}},
    {SERVICE_TYPE_EXECBAN, "checkFileInPolicy", -801, {Path}},
    // file
    {SERVICE_TYPE_FILE, "addPolicyByMultiFile", -101, {Path}},
    {SERVICE_TYPE_FILE, "addPolicyByFile", -101, {Path}},
    {SERVICE_TYPE_FILE, "addPolicyByMultiDir", -101, {Path}},
    {SERVICE_TYPE_FILE, "addPolicyByDir", -101, {Path}},
    {SERVICE_TYPE_FILE, "addPolicyByMultiPkg", -200, {Package}},
    {SERVICE_TYPE_FILE, "addPolicyByPkg", -200, {Package}},
    {SERVICE_TYPE_FILE, "delPolicyByMultiFile", -101, {Path}},
    {SERVICE_TYPE_FILE, "delPolicyByFile", -101, {Path}},
    {SERVICE_TYPE_FILE, "delPolicyByMultiDir", -101, {Path}},
    {SERVICE_TYPE_FILE, "delPolicyByDir", -101, {Path}},
    {SERVICE_TYPE_FILE, "delPolicyByMultiPkg", -1, {Package}},
    {SERVICE_TYPE_FILE, "delPolicyByPkg", -1, {Package}},
    {SERVICE_TYPE_FILE, "addExceptPolicyMulti", -801, {Number, Resource, Number, Exception}},
    {SERVICE_TYPE_FILE, "addExceptPolicy", -801, {Number, Resource, Number, Resource}},
    {SERVICE_TYPE_FILE, "delExceptPolicyMulti", -801, {Number, Resource, Number, Exception}},
    {SERVICE_TYPE_FILE, "delExceptPolicy", -801, {Number, Resource, Number, Resource}},
    {SERVICE_TYPE_FILE, "addSelfProtectExceptPolicy", -801, {Number, Resource}},
    {SERVICE_TYPE_FILE, "delSelfProtectExceptPolicy", -801, {Number, Resource}},
    {SERVICE_TYPE_FILE, "checkFileInPolicy", -4, {Path}},
    {SERVICE_TYPE_FILE, "checkDirInPolicy", -4, {Path}},
    {SERVICE_TYPE_FILE, "checkPkgInPolicy", -4, {Package}},
    {SERVICE_TYPE_FILE, "checkExceptInExceptPolicy", -4, {Resource, Resource}},
    {SERVICE_TYPE_FILE, "addContainerPolicyByFile", -101, {Path, Number}},
    {SERVICE_TYPE_FILE, "delContainerPolicyByFile", -101, {Path}},
    // kmod
    {SERVICE_TYPE_KMOD, "addPolicyByFile", -101, {Path}},
    {SERVICE_TYPE_KMOD, "addPolicyByName", -1, {Name}},
    {SERVICE_TYPE_KMOD, "delPolicyByFile", -104, {Path}},
    {SERVICE_TYPE_KMOD, "delPolicyByName", -2, {Name}},
    {SERVICE_TYPE_KMOD, "checkFileInPolicy", -4, {Path}},
    {SERVICE_TYPE_KMOD, "checkNameInPolicy", -4, {Name}},
    {SERVICE_TYPE_KMOD, "addSelfProtectExceptPolicy", -801, {Number, Resource}},
    {SERVICE_TYPE_KMOD, "delSelfProtectExceptPolicy", -801, {Number, Resource}},
    // kmodbl
    {SERVICE_TYPE_KMODBL, "addPolicyByMultiFile", -101, {ModuleFile, Number}},
    {SERVICE_TYPE_KMODBL, "addPolicyByFile", -101, {Path, Number}},
    {SERVICE_TYPE_KMODBL, "delPolicyByMultiName", -2, {Name}},
    {SERVICE_TYPE_KMODBL, "delPolicyByName", -2, {Name}},
    {SERVICE_TYPE_KMODBL, "updatePolicyByName", -801, {Name, Number}},
    {SERVICE_TYPE_KMODBL, "getPolicyByName", -4, {Name}},
    {SERVICE_TYPE_KMODBL, "checkFileInPolicy", -4, {Path}},
    // net
    {SERVICE_TYPE_NET, "addPolicyByMultiFile", -801, {Number, Program, Number}},
    {SERVICE_TYPE_NET, "addPolicyByFile", -101, {Number, Path, Number}},
    {SERVICE_TYPE_NET, "addPolicyByMultiPkg", -1, {Number, Package, Number}},
    {SERVICE_TYPE_NET, "addPolicyByPkg", -801, {Number, Package, Number}},
    {SERVICE_TYPE_NET, "delPolicyByMultiFile", -2, {Number, Program}},
    {SERVICE_TYPE_NET, "delPolicyByFile", -101, {Number, Path}},
    {SERVICE_TYPE_NET, "delPolicyByMultiPkg", -2, {Number, Package}},
    {SERVICE_TYPE_NET, "delPolicyByPkg", -801, {Number, Package}},
    {SERVICE_TYPE_NET, "updatePolicyByFile", -101, {Number, Path, Number}},
    {SERVICE_TYPE_NET, "updatePolicyByPkg", -801, {Number, Package, Number}},
    {SERVICE_TYPE_NET, "getPolicyByFile", -4, {Number, Path}},
    {SERVICE_TYPE_NET, "getPolicyByPkg", -4, {Number, Package}},
    {SERVICE_TYPE_NET, "addContainerPolicyByFile", -101, {Path}},
    {SERVICE_TYPE_NET, "delContainerPolicyByFile", -101, {Path}},
    // proc
    {SERVICE_TYPE_PROC, "addPolicyByMultiFileAndType", -101, {Program, Number}},
    {SERVICE_TYPE_PROC, "addPolicyByFileAndType", -101, {Path, Number}},
    {SERVICE_TYPE_PROC, "addPolicyByMultiPidAndType", -1, {Pid, Number}},
    {SERVICE_TYPE_PROC, "updatePolicyByFileAndType", -101, {Path, Number}},
    {SERVICE_TYPE_PROC, "delPolicyByMultiFile", -101, {Program}},
    {SERVICE_TYPE_PROC, "delPolicyByFile", -101, {Path}},
    {SERVICE_TYPE_PROC, "delPolicyByMultiPid", -2, {Pid}},
    {SERVICE_TYPE_PROC, "addMultiExceptPolicyByFile", -101, {Path, Number, Exception}},
    {SERVICE_TYPE_PROC, "addExceptPolicyByFile", -101, {Path, Number, Resource}},
    {SERVICE_TYPE_PROC, "addMultiExceptPolicyByPid", -801, {Number, Number, Exception}},
    {SERVICE_TYPE_PROC, "addExceptPolicyByPid", -801, {Number, Number, Resource}},
    {SERVICE_TYPE_PROC, "delMultiExceptPolicyByFile", -101, {Path, Number, Exception}},
    {SERVICE_TYPE_PROC, "delExceptPolicyByFile", -101, {Path, Number, Resource}},
    {SERVICE_TYPE_PROC, "delMultiExceptPolicyByPid", -801, {Number, Number, Exception}},
    {SERVICE_TYPE_PROC, "delExceptPolicyByPid", -801, {Number, Number, Resource}},
    {SERVICE_TYPE_PROC, "addSelfProtectExceptPolicy", -801, {Number, Resource}},
    {SERVICE_TYPE_PROC, "delSelfProtectExceptPolicy", -801, {Number, Resource}},
    {SERVICE_TYPE_PROC, "checkFileInBlackList", -4, {Path}},
    {SERVICE_TYPE_PROC, "checkFileInPolicy", -4, {Path}},
    {SERVICE_TYPE_PROC, "checkInExceptPolicy", -4, {Path, Resource}},
    // status
    {SERVICE_TYPE_STATUS, "setSelinuxPolicy", -800, {Text}},
    {SERVICE_TYPE_STATUS, "sceneSwitch", -801, {SubModule, Number, Number}},
    {SERVICE_TYPE_STATUS, "getContainerVelmoStatus", -800, {Text}},
    {SERVICE_TYPE_STATUS, "setContainerVelmoStatus", -800, {Text, Number}},
    {SERVICE_TYPE_STATUS, "getContainerSubModuleStatus", -801, {Text, Number}},
    {SERVICE_TYPE_STATUS, "setContainerSubModuleStatus", -801, {Text, Number, Number}},
    // userid
    {SERVICE_TYPE_USERID, "getUserFromPolicyByFile", -101, {Path}},
    {SERVICE_TYPE_USERID, "getUserFromPolicyByDir", -101, {Path}},
    {SERVICE_TYPE_USERID, "getUserFromPolicyByPkg", -202, {Package}},
    // wallpaper
    {SERVICE_TYPE_WALLPAPER, "globalSet", -105, {Path}},
};

const MethodBounds *boundsOf(int service, const char *method)
{
    using Key = std::pair<int, std::string_view>;
    static const std::map<Key, const MethodBounds *> byMethod = [] {
        std::map<Key, const MethodBounds *> map;
        for (const MethodBounds &entry : kMethods)
            map.emplace(Key(entry.service, entry.method), &entry);
        return map;
    }();
    const auto found = byMethod.find(Key(service, method));
    return found == byMethod.end() ? nullptr : found->second;
}

// One in-argument held to the bounds of its kind; where it goes over, the
// place (element of a list, field of a structure) and the size.
class Measure
{
public:
    explicit Measure(Kind kind) : m_kind(kind) {}

    // True when `value` goes over a bound.
    bool over(const QVariant &value)
    {
        const int type = value.userType();
        if (type == QMetaType::QString)
            return text(*static_cast<const QString *>(value.constData()));
        if (type == QMetaType::QStringList)
            return list(*static_cast<const QStringList *>(value.constData()));
        if (type == qMetaTypeId<QVector<int>>())
            return count(static_cast<const QVector<int> *>(value.constData())->size());
        if (type == qMetaTypeId<QList<int>>())
            return count(static_cast<const QList<int> *>(value.constData())->size());
        bool found = false;
        const bool over = records<VelmoExecWhiteListDbus, VelmoNetFileDbus, VelmoNetPkgDbus, VelmoExceptDataDbus,
                                  VelmoProcDataDbus, VelmoDevPlugMsgDbus, VelmoDevTypePolicyDbus,
                                  VelmoDevPvidPolicyDbus, VelmoDevNetcardPolicyDbus, VelmoDevSysDevInfoDbus,
                                  VelmoDevRecordInfoDbus, VelmoUseridDataDbus, VelmoKmodblPolicyDbus>(value, found);
        // Numbers, and any type without a text or a list, have nothing to bound.
        return found && over;
    }

    // Where the value over its bound sits: ", element 3", ", field 4"...
    QByteArray place() const
    {
        QByteArray text;
        if (m_element >= 0)
            text += ", element " + QByteArray::number(m_element);
        if (m_field >= 0)
            text += ", field " + QByteArray::number(m_field);
        return text;
    }
    qint64 size() const { return m_size; }
    // The most elements of any list in the value.
    qint64 mostElements() const { return m_mostElements; }
    qint64 bound() const { return m_elements ? listBoundOf(m_kind) : bytesOf(m_kind); }
    const char *unit() const { return m_elements ? "elements" : "bytes"; }
    const char *what() const { return m_elements ? "list" : wordOf(m_kind); }

private:
    bool text(const QString &value)
    {
        // UTF-8 takes at least one byte and at most three for each UTF-16
        // unit: a text of more units than the bound is over it, and one of
        // at most a third as many is within it, without counting.
        const qint64 bound = bytesOf(m_kind);
        if (3 * qint64(value.size()) <= bound)
            return false;
        if (value.size() <= bound && ReplySize::utf8Bytes(value) <= bound)
            return false;
        m_size = ReplySize::utf8Bytes(value);
        return true;
    }

    bool count(qsizetype n)
    {
        m_mostElements = std::max<qint64>(m_mostElements, n);
        if (n <= listBoundOf(m_kind))
            return false;
        m_size = n;
        m_elements = true;
        return true;
    }

    template <typename List>
    bool list(const List &items)
    {
        if (count(items.size()))
            return true;
        for (qsizetype i = 0; i < items.size(); ++i) {
            if (field(items.at(i))) {
                m_element = int(i);
                return true;
            }
        }
        return false;
    }

    bool field(const QString &value) { return text(value); }
    template <typename Record, typename = decltype(std::declval<const Record &>().tie())>
    bool field(const Record &record)
    {
        int index = 0;
        return std::apply(
            [&](const auto &...fields) {
                return ((fieldOf(fields) ? (m_field = index, true) : (++index, false)) || ...);
            },
            record.tie());
    }
    // A field of a record: its texts; numbers have no bound.
    bool fieldOf(const QString &value) { return text(value); }
    bool fieldOf(const QVector<QString> &values) { return count(values.size()) || textsOf(values); }
    template <typename N>
    bool fieldOf(const N &)
    {
        return false;
    }
    bool textsOf(const QVector<QString> &values)
    {
        for (const QString &value : values) {
            if (text(value))
                return true;
        }
        return false;
    }

    // A record of VelmoDbusTypes.h, or a list of them; `found` tells whether
    // `value` held one.
    template <typename... Records>
    bool records(const QVariant &value, bool &found)
    {
        const int type = value.userType();
        bool over = false;
        (void)((type == qMetaTypeId<Records>()
                    ? (found = true, over = field(*static_cast<const Records *>(value.constData())), true)
                    : type == qMetaTypeId<QVector<Records>>()
                          ? (found = true, over = list(*static_cast<const QVector<Records> *>(value.constData())),
                             true)
                          : false) ||
               ...);
        return over;
    }

    Kind m_kind;
    qint64 m_size = 0;
    qint64 m_mostElements = 0;
    bool m_elements = false;
    int m_element = -1;
    int m_field = -1;
};

} // namespace

// A list this long leaves megabytes of freed elements once its call is done:
// they are given back to the system shortly after.
constexpr qint64 kLongList = 4096;

int ArgumentBounds::refused(const BaseService &service, const char *method, const QVariantList &in)
{
    const MethodBounds *bounds = boundsOf(service.serviceType(), method);
    if (!bounds)
        return 0;
    for (int i = 0; i < in.size() && i < kMaxArgs; ++i) {
        Measure measure(bounds->args[size_t(i)]);
        const bool over = measure.over(in.at(i));
        if (measure.mostElements() >= kLongList)
            giveBackMemoryLater();
        if (!over)
            continue;
        VELMO_LOG(VELMO_LOG_ERROR, method,
                  "%s argument %d%s of %lld %s for uid [%ld] refused: over its bound of %lld %s (%s)",
                  qUtf8Printable(service.objectPath()), i, measure.place().constData(),
                  static_cast<long long>(measure.size()), measure.unit(), service.callingUid(),
                  static_cast<long long>(measure.bound()), measure.unit(), measure.what());
        return bounds->code;
    }
    return 0;
}
