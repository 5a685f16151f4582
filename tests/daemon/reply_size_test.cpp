// The size a reply is counted at (ReplySize) against what libdbus makes of
// the same values, and the reply that goes out in place of one too large
// for the bus.

#include "ReplySize.h"
#include "VelmoDbusTypes.h"

#include <dbus/dbus.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>

namespace {

// ---- the same values written by libdbus itself ------------------------------

template <typename T>
std::string signatureOf()
{
    return QDBusMetaType::typeToSignature(qMetaTypeId<T>());
}

void write(DBusMessageIter *it, int v)
{
    dbus_int32_t x = v;
    dbus_message_iter_append_basic(it, DBUS_TYPE_INT32, &x);
}

void write(DBusMessageIter *it, unsigned int v)
{
    dbus_uint32_t x = v;
    dbus_message_iter_append_basic(it, DBUS_TYPE_UINT32, &x);
}

void write(DBusMessageIter *it, const QString &v)
{
    const QByteArray utf8 = v.toUtf8();
    const char *data = utf8.constData();
    dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &data);
}

template <typename Record, typename = decltype(std::declval<const Record &>().tie())>
void write(DBusMessageIter *it, const Record &record);

template <typename T>
void writeArray(DBusMessageIter *it, const T &items, const std::string &elementSignature)
{
    DBusMessageIter sub;
    dbus_message_iter_open_container(it, DBUS_TYPE_ARRAY, elementSignature.c_str(), &sub);
    for (const auto &item : items)
        write(&sub, item);
    dbus_message_iter_close_container(it, &sub);
}

void write(DBusMessageIter *it, const QVector<QString> &v)
{
    writeArray(it, v, "s");
}

void write(DBusMessageIter *it, const QStringList &v)
{
    writeArray(it, v, "s");
}

template <typename Record, typename>
void write(DBusMessageIter *it, const Record &record)
{
    DBusMessageIter sub;
    dbus_message_iter_open_container(it, DBUS_TYPE_STRUCT, nullptr, &sub);
    std::apply([&sub](const auto &...field) { (write(&sub, field), ...); }, record.tie());
    dbus_message_iter_close_container(it, &sub);
}

template <typename Record>
void write(DBusMessageIter *it, const QVector<Record> &items)
{
    writeArray(it, items, signatureOf<Record>());
}

struct Marshalled {
    qint64 body = 0;
    qint64 whole = 0;
};

// A method return holding `code` and `value`, to a destination and from a
// sender of the longest names the bus allows, as libdbus lays it out.
template <typename Value>
Marshalled marshal(int code, const Value &value)
{
    DBusMessage *call = dbus_message_new_method_call("com.tarun.velmo", "/exec", "com.tarun.velmo.exec", "m");
    dbus_message_set_serial(call, 7);
    DBusMessage *reply = dbus_message_new_method_return(call);
    const std::string longName = ":1." + std::string(252, '9');
    dbus_message_set_destination(reply, longName.c_str());
    dbus_message_set_sender(reply, longName.c_str());
    DBusMessageIter it;
    dbus_message_iter_init_append(reply, &it);
    write(&it, code);
    write(&it, value);
    dbus_message_set_serial(reply, 0x7fffffff);
    char *bytes = nullptr;
    int length = 0;
    Marshalled m;
    if (dbus_message_marshal(reply, &bytes, &length)) {
        dbus_uint32_t body = 0;
        std::memcpy(&body, bytes + 4, sizeof body); // the header's body length, in native order
        m.body = body;
        m.whole = length;
        dbus_free(bytes);
    }
    dbus_message_unref(reply);
    dbus_message_unref(call);
    return m;
}

template <typename Value>
void expectCountedExactly(const Value &value)
{
    const Marshalled real = marshal(3, value);
    ASSERT_GT(real.whole, 0);
    ReplySize typed;
    typed << 3 << value;
    EXPECT_EQ(typed.bytes() - ReplySize::kHeaderBytes, real.body);
    EXPECT_GE(typed.bytes(), real.whole);
    // The same values handed over as the reply's arguments.
    ReplySize variant;
    ASSERT_TRUE(variant.add(QVariant(3)));
    ASSERT_TRUE(variant.add(QVariant::fromValue(value)));
    EXPECT_EQ(variant.bytes(), typed.bytes());
}

// Texts whose UTF-8 form is longer than their UTF-16 length: two-, three-
// and four-byte characters, an empty text.
const QString kTexts[] = {
    QStringLiteral("/usr/bin/true"),
    QStringLiteral("/home/é/ö"),
    QStringLiteral("/opt/文件/程序"),
    QString::fromUtf8("/tmp/\xF0\x9F\x98\x80/\xF0\x9F\x92\xBE"),
    QString(),
};

class ReplySizeTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { registerVelmoDbusTypes(); }
};

TEST_F(ReplySizeTest, EveryListTypeCountsAsLibdbusLaysItOut)
{
    VelmoExecWhiteListDbusVec exec;
    VelmoExceptDataDbusVec excepts;
    VelmoDevRecordInfoDbusVec records;
    VelmoUseridDataDbusVec owners;
    VelmoKmodblPolicyDbusVec modules;
    VelmoNetPkgDbusVec pkgs;
    VelmoDevTypePolicyDbusVec types;
    QStringList names;
    int n = 0;
    for (const QString &text : kTexts) {
        ++n;
        exec.append(VelmoExecWhiteListDbus{text, text + text, QString(), n, -1, 4});
        excepts.append(VelmoExceptDataDbus{text, n % 2 ? QVector<QString>() : QVector<QString>{text, text}});
        records.append(VelmoDevRecordInfoDbus{n, 0x80000000u + n, 7, 1, text, text, QStringLiteral("00:00:00"), text});
        owners.append(VelmoUseridDataDbus{text, QStringLiteral("root")});
        modules.append(VelmoKmodblPolicyDbus{text, text, n});
        pkgs.append(VelmoNetPkgDbus{text, text, text, 2, n});
        types.append(VelmoDevTypePolicyDbus{n, n, n});
        names << text;
    }
    expectCountedExactly(exec);
    expectCountedExactly(excepts);
    expectCountedExactly(records);
    expectCountedExactly(owners);
    expectCountedExactly(modules);
    expectCountedExactly(pkgs);
    expectCountedExactly(types);
    expectCountedExactly(names);
    // Empty arrays still carry their length and padding.
    expectCountedExactly(VelmoExecWhiteListDbusVec());
    expectCountedExactly(VelmoExceptDataDbusVec());
    expectCountedExactly(QStringList());
}

TEST_F(ReplySizeTest, ALoneSurrogateIsNeverCountedBelowWhatIsWritten)
{
    const QStringList lone{QString(QChar(0xD800)) + QStringLiteral("x"), QString(QChar(0xDC00))};
    ReplySize counted;
    counted << 3 << lone;
    EXPECT_GE(counted.bytes() - ReplySize::kHeaderBytes, marshal(3, lone).body);
}

TEST_F(ReplySizeTest, ListCountedElementByElementMatchesTheWholeList)
{
    VelmoUseridDataDbusVec owners;
    ReplySize built;
    built << 0;
    built.beginArray<VelmoUseridDataDbus>();
    for (const QString &text : kTexts) {
        owners.append(VelmoUseridDataDbus{text, QStringLiteral("secadm")});
        built << owners.last();
    }
    ReplySize whole;
    whole << 0 << owners;
    EXPECT_EQ(built.bytes(), whole.bytes());
}

TEST_F(ReplySizeTest, AReplyTooLargeForTheBusGoesOutAsTheFailureCodeAndAnEmptyList)
{
    const QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("com.tarun.velmo"), QStringLiteral("/exec"),
                                       QStringLiteral("com.tarun.velmo.exec"), QStringLiteral("getWhitelistByDir"));
    QDBusConnection none(QStringLiteral("velmo-reply-size-test-none"));
    const QString path = QStringLiteral("/") + QString(4000, QLatin1Char('p'));

    // About 3.9 MB: sent as it is.
    VelmoExecWhiteListDbusVec fits(1000, VelmoExecWhiteListDbus{path, QString(), QString(), 0, -1, 4});
    QVariantList args = fittedReply(call, none, {1000, QVariant::fromValue(fits)}, -4);
    ASSERT_EQ(args.size(), 2);
    EXPECT_EQ(args[0].toInt(), 1000);
    EXPECT_EQ(args[1].value<VelmoExecWhiteListDbusVec>().size(), 1000);

    // Over the limit by one entry's worth: the failure code, the list empty
    // but of its own type.
    const int over = static_cast<int>(ReplySize::kLimit / path.size()) + 1;
    VelmoExecWhiteListDbusVec tooLarge(over, VelmoExecWhiteListDbus{path, QString(), QString(), 0, -1, 4});
    ReplySize size;
    size << over << tooLarge;
    ASSERT_FALSE(size.fits());
    args = fittedReply(call, none, {over, QVariant::fromValue(tooLarge)}, -4);
    ASSERT_EQ(args.size(), 2);
    EXPECT_EQ(args[0].toInt(), -4);
    EXPECT_EQ(args[1].userType(), qMetaTypeId<VelmoExecWhiteListDbusVec>());
    EXPECT_TRUE(args[1].value<VelmoExecWhiteListDbusVec>().isEmpty());
}

} // namespace
