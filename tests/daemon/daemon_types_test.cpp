// Every shared D-Bus structure and vector crosses the bus to the daemon and
// back unchanged (through the test echo service that a plug-in adds).

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QVariantList>

#include "VelmoDbusTypes.h"

namespace {

// The fields overloads turn a record into a list that EXPECT_EQ can compare and print. A field
// left out of its list would go unchecked, so a new member of a record has to be added here too.
QVariantList fields(const VelmoExecWhiteListDbus &r) { return {r.fpath, r.hash, r.reserved, r.ftype, r.dtype, r.status}; }
QVariantList fields(const VelmoNetFileDbus &r) { return {r.path, r.ico, r.desktop, r.server_type, r.type}; }
QVariantList fields(const VelmoNetPkgDbus &r) { return {r.pkg, r.ico, r.desktop, r.server_type, r.type}; }
// QVariant compares a QStringList by content, so the nested list is converted to one.
QVariantList fields(const VelmoExceptDataDbus &r) { return {r.protectedResource, QStringList(r.exceptResources.toList())}; }
QVariantList fields(const VelmoProcDataDbus &r) { return {r.path, r.procType}; }
QVariantList fields(const VelmoDevPlugMsgDbus &r) { return {r.plug, r.pid, r.vid, r.perm, r.serial, r.productName, r.manufacturer}; }
QVariantList fields(const VelmoDevTypePolicyDbus &r) { return {r.devctl_type, r.sub_type, r.perm}; }
QVariantList fields(const VelmoDevPvidPolicyDbus &r) { return {r.usb_type, r.pid, r.vid, r.perm, r.serial, r.name}; }
QVariantList fields(const VelmoDevNetcardPolicyDbus &r) { return {r.netcard_type, r.name}; }
QVariantList fields(const VelmoDevSysDevInfoDbus &r)
{
    return {r.usb_type, r.pid, r.vid, r.perm, r.serial, r.product, r.manufacturer, r.device_name, r.display_name};
}
QVariantList fields(const VelmoDevRecordInfoDbus &r)
{
    return {r.usb_type, r.pid, r.vid, r.perm, r.serial, r.access_date, r.duration_time, r.display_name};
}
QVariantList fields(const VelmoUseridDataDbus &r) { return {r.path, r.user}; }
QVariantList fields(const VelmoKmodblPolicyDbus &r) { return {r.path, r.name, r.status}; }

// Picks the overload for the element type, so one template serves every vector of records.
template <typename T>
QVariantList fields(const QVector<T> &v)
{
    QVariantList out;
    // The QVariant wrapper keeps each record as one nested entry. Appending the bare list would
    // splice its fields in: two records of three fields would give six entries instead of two, and
    // the borders between records would be lost.
    for (const T &r : v)
        out.append(QVariant(fields(r)));
    return out;
}

// Sends `value` to the echo method and returns the reply; checks the answer 7
// and the reply's D-Bus signature.
template <typename T>
T echo(const char *method, const T &value, const QString &signature)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("com.tarun.velmo"),
        QStringLiteral("/velmo_test/echo"), QStringLiteral("com.tarun.velmo.test.echo"), QLatin1String(method));
    // The type must already be registered with Qt D-Bus, or it cannot be written to the message.
    call << QVariant::fromValue(value);
    const QDBusMessage reply = QDBusConnection::systemBus().call(call);
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << method << ": " << reply.errorMessage().toStdString();
    // Leaving here keeps the reads of arguments 0 and 1 below within range.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2)
        return T();
    // The method's return value comes first and its out parameter second: "(ssi)" is expected as
    // "i(ssi)", and its vector as "ia(ssi)".
    EXPECT_EQ(reply.signature(), QStringLiteral("i") + signature) << method;
    EXPECT_EQ(reply.arguments().at(0).toInt(), 7) << method;
    // A structure arrives still packed in a QDBusArgument; the cast unpacks it with the type's own
    // reading operator.
    return qdbus_cast<T>(reply.arguments().at(1));
}

// Sends each sample alone, then an empty vector, then all samples in one vector, where order and
// count must survive as well.
template <typename T>
void roundTrip(const char *method, const char *vecMethod, const QString &signature, const QVector<T> &samples)
{
    for (const T &sample : samples) {
        const T back = echo(method, sample, signature);
        EXPECT_EQ(fields(back), fields(sample)) << method;
    }
    // An empty array still carries its element type, so the signature is checked even with nothing
    // in it.
    const QVector<T> empty;
    EXPECT_TRUE(echo(vecMethod, empty, QStringLiteral("a") + signature).isEmpty()) << vecMethod;
    const QVector<T> back = echo(vecMethod, samples, QStringLiteral("a") + signature);
    EXPECT_EQ(fields(back), fields(samples)) << vecMethod;
}

// Text outside ASCII, which shows a wrong encoding on the way.
const QString kText = QString::fromUtf8("设备 ü");
// One more than the largest int (2147483647): read as signed 32 bits it would turn into
// -2147483648, and kMax into -1.
const unsigned int kBig = 2147483648u;   // 2^31
const unsigned int kMax = 4294967295u;

class DaemonTypes : public ::testing::Test
{
protected:
    // Runs once, before the first test of the suite, because each test puts these types into
    // messages.
    static void SetUpTestSuite() { registerVelmoDbusTypes(); }
};

TEST_F(DaemonTypes, ExecAndKmodblAndUserid)
{
    // The second sample holds the largest and smallest int. The smallest is written as a
    // subtraction because 2147483648 by itself does not fit an int.
    roundTrip<VelmoExecWhiteListDbus>("echoExecWhiteList", "echoExecWhiteListVec", "(sssiii)",
        {{"/usr/bin/ls", "abc123", "", 0, -1, 4}, {kText, "", "", 3, 2147483647, -2147483647 - 1}});
    roundTrip<VelmoKmodblPolicyDbus>("echoKmodblPolicy", "echoKmodblPolicyVec", "(ssi)",
        {{"/lib/modules/x.ko", "x", 2}, {"", "", 0}});
    roundTrip<VelmoUseridDataDbus>("echoUseridData", "echoUseridDataVec", "(ss)",
        {{"/etc/a", "secadm"}, {kText, "none"}});
}

TEST_F(DaemonTypes, NetAndProtection)
{
    roundTrip<VelmoNetFileDbus>("echoNetFile", "echoNetFileVec", "(sssii)", {{"/usr/bin/x", "", "", 2, 3}});
    roundTrip<VelmoNetPkgDbus>("echoNetPkg", "echoNetPkgVec", "(sssii)",
        {{"wps-office", "wps", "/usr/share/applications/wps.desktop", 2, 1}});
    // An exception list with no entries, and one whose middle entry is an empty string that must
    // not be dropped.
    roundTrip<VelmoExceptDataDbus>("echoExceptData", "echoExceptDataVec", "(sas)",
        {{"/etc/x", {}}, {"/etc/y", {"/usr/bin/a", "", kText}}});
    roundTrip<VelmoProcDataDbus>("echoProcData", "echoProcDataVec", "(si)", {{"/usr/bin/p", 1}, {"", -1}});
}

// The two "u" in these signatures are pid and vid. The samples put values above the int range in
// both, so a signed conversion at either end would show.
TEST_F(DaemonTypes, DeviceRecordsKeepUnsignedIds)
{
    roundTrip<VelmoDevPlugMsgDbus>("echoDevPlugMsg", "echoDevPlugMsgVec", "(iuuisss)",
        {{1, kBig, kMax, 6, "SN1", kText, "ACME"}, {0, 0, 1, 0, "", "", ""}});
    roundTrip<VelmoDevTypePolicyDbus>("echoDevTypePolicy", "echoDevTypePolicyVec", "(iii)", {{3, 8, 2}});
    roundTrip<VelmoDevPvidPolicyDbus>("echoDevPvidPolicy", "echoDevPvidPolicyVec", "(iuuiss)",
        {{4, kMax, kBig, 1, "", kText}});
    roundTrip<VelmoDevNetcardPolicyDbus>("echoDevNetcardPolicy", "echoDevNetcardPolicyVec", "(is)", {{1, "eth0"}});
    roundTrip<VelmoDevSysDevInfoDbus>("echoDevSysDevInfo", "echoDevSysDevInfoVec", "(iuuisssss)",
        {{9, kBig + 1, kMax, 5, "s", "p", "m", "d", kText}});
    roundTrip<VelmoDevRecordInfoDbus>("echoDevRecordInfo", "echoDevRecordInfoVec", "(iuuissss)",
        {{2, kMax, kBig, 8, "SN", "2026-01-02 03:04:05", "00:00:00", kText}});
}

// Reads into a record that already holds data, which echo() cannot show because it returns a fresh
// one. A reading operator that only appended to the list would leave "stale1" and "stale2" in it.
TEST_F(DaemonTypes, ReadingReplacesEveryFieldOfARecord)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("com.tarun.velmo"),
        QStringLiteral("/velmo_test/echo"), QStringLiteral("com.tarun.velmo.test.echo"),
        QStringLiteral("echoExceptData"));
    call << QVariant::fromValue(VelmoExceptDataDbus{"/etc/z", {}});
    const QDBusMessage reply = QDBusConnection::systemBus().call(call);
    // Stops the test on an error reply, since argument 1 is read below.
    ASSERT_EQ(reply.arguments().size(), 2);
    VelmoExceptDataDbus target{"old", {"stale1", "stale2"}};
    reply.arguments().at(1).value<QDBusArgument>() >> target;
    EXPECT_EQ(target.protectedResource, QStringLiteral("/etc/z"));
    EXPECT_TRUE(target.exceptResources.isEmpty());
}

} // namespace

int main(int argc, char **argv)
{
    // Qt D-Bus needs the application object, so it exists before any test touches the bus.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
