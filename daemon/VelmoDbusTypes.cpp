#include "VelmoDbusTypes.h"

#include "ReplySize.h"

#include <QDBusMetaType>

#include <tuple>
#include <type_traits>

namespace {

template <typename Record>
QDBusArgument &writeRecord(QDBusArgument &arg, const Record &rec)
{
    arg.beginStructure();
    std::apply([&arg](const auto &...field) { (void)(arg << ... << field); }, rec.tie());
    arg.endStructure();
    return arg;
}

// Each field is reset before it is read, so a list field never keeps items
// from what the record held before.
template <typename Record>
const QDBusArgument &readRecord(const QDBusArgument &arg, Record &rec)
{
    arg.beginStructure();
    std::apply(
        [&arg](auto &...field) {
            ((field = std::decay_t<decltype(field)>(), arg >> field), ...);
        },
        rec.tie());
    arg.endStructure();
    return arg;
}

// Registers a record and then its vector type, each under its own name, and
// how the size of each is counted in a reply.
template <typename Record>
void registerRecord(const char *recordName, const char *vectorName)
{
    ReplySize::registerType<Record>(qRegisterMetaType<Record>(recordName));
    qDBusRegisterMetaType<Record>();
    ReplySize::registerType<QVector<Record>>(qRegisterMetaType<QVector<Record>>(vectorName));
    qDBusRegisterMetaType<QVector<Record>>();
}

} // namespace

// Every record, in the order of registration.
#define VELMO_DBUS_RECORDS(X)                                                    \
    X(VelmoExecWhiteListDbus)                                                    \
    X(VelmoNetFileDbus)                                                          \
    X(VelmoNetPkgDbus)                                                           \
    X(VelmoExceptDataDbus)                                                       \
    X(VelmoProcDataDbus)                                                         \
    X(VelmoDevPlugMsgDbus)                                                       \
    X(VelmoDevTypePolicyDbus)                                                    \
    X(VelmoDevPvidPolicyDbus)                                                    \
    X(VelmoDevNetcardPolicyDbus)                                                 \
    X(VelmoDevSysDevInfoDbus)                                                    \
    X(VelmoDevRecordInfoDbus)                                                    \
    X(VelmoUseridDataDbus)                                                       \
    X(VelmoKmodblPolicyDbus)

#define VELMO_DBUS_DEFINE_OPERATORS(Record)                                      \
    QDBusArgument &operator<<(QDBusArgument &arg, const Record &rec)             \
    {                                                                            \
        return writeRecord(arg, rec);                                            \
    }                                                                            \
    const QDBusArgument &operator>>(const QDBusArgument &arg, Record &rec)       \
    {                                                                            \
        return readRecord(arg, rec);                                             \
    }

VELMO_DBUS_RECORDS(VELMO_DBUS_DEFINE_OPERATORS)

void registerVelmoDbusTypes()
{
#define VELMO_DBUS_REGISTER(Record) registerRecord<Record>(#Record, #Record "Vec");
    VELMO_DBUS_RECORDS(VELMO_DBUS_REGISTER)
#undef VELMO_DBUS_REGISTER
    // Pid lists ("ai") reach the proc service's slots as QVector<int>.
    ReplySize::registerType<QVector<int>>(qDBusRegisterMetaType<QVector<int>>());
}
