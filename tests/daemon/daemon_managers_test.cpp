// The bus manager and the service registry inside the test world, without a
// running daemon: this process takes "com.tarun.velmo" itself.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include "BaseService.h"
#include "DbusManager.h"
#include "ServiceManager.h"

namespace {

// This is the key DbusManager files its connection under, not a bus name; the services'
// connectionName() must equal it. The name the bus itself sees is kName.
const QString kConnection = QStringLiteral("com.tarun.velmo.connection");
const QString kName = QStringLiteral("com.tarun.velmo");

// Its object path is whatever the test passes in, so two separate objects can claim one path and
// another can carry a malformed one.
class PathService : public BaseService
{
public:
    explicit PathService(const QString &path) : m_path(path) {}
    QString objectPath() const override { return m_path; }

private:
    QString m_path;
};

// Asks the bus over Qt's shared system-bus connection, not through DbusManager, so the answer does
// not rest on the manager's own bookkeeping. If the query fails, value() is false.
bool nameOwned(const QString &name)
{
    return QDBusConnection::systemBus().interface()->isServiceRegistered(name).value();
}

TEST(DbusManager, ConnectsOnceAndRefusesEmptyNames)
{
    DbusManager *bus = DbusManager::instance();
    EXPECT_EQ(bus->connectToBus(QString(), kName), -1);
    EXPECT_EQ(bus->connectToBus(kConnection, QString()), -1);
    // The manager is one instance for the whole process, so this holds only while no earlier test
    // has connected kConnection. The two refused calls must leave no entry behind.
    EXPECT_EQ(bus->getConnection(kConnection), nullptr);

    ASSERT_EQ(bus->connectToBus(kConnection, kName), 0);
    EXPECT_TRUE(nameOwned(kName));
    ASSERT_NE(bus->getConnection(kConnection), nullptr);

    // A known connection name answers 0 at once: the other name is never requested.
    EXPECT_EQ(bus->connectToBus(kConnection, QStringLiteral("com.tarun.velmo.other")), 0);
    EXPECT_FALSE(nameOwned(QStringLiteral("com.tarun.velmo.other")));
}

TEST(DbusManager, RegisterServiceFailures)
{
    DbusManager *bus = DbusManager::instance();
    // Answers 0 whether this call connects or an earlier test already did, so the test also runs
    // alone.
    ASSERT_EQ(bus->connectToBus(kConnection, kName), 0);
    PathService first(QStringLiteral("/velmo_test/one"));
    PathService again(QStringLiteral("/velmo_test/one"));
    // An object path must begin with a slash and may not contain spaces.
    PathService bad(QStringLiteral("not a path"));

    EXPECT_EQ(bus->registerService(kConnection, nullptr), -1);
    EXPECT_EQ(bus->registerService(QStringLiteral("no.such.connection"), &first), -1);
    EXPECT_EQ(bus->registerService(kConnection, &first), 0);
    // `first` still holds the path, so a different object with the same path is refused.
    EXPECT_EQ(bus->registerService(kConnection, &again), -1);
    EXPECT_EQ(bus->registerService(kConnection, &bad), -1);
    // The connection outlives this test, so the path is given back.
    bus->getConnection(kConnection)->unregisterObject(QStringLiteral("/velmo_test/one"));
}

TEST(ServiceManager, TwelveBuiltInServicesByType)
{
    ServiceManager *services = ServiceManager::instance();
    ASSERT_EQ(services->loadServices(), 0);
    // The type numbers have gaps, so each row states its own: 7 follows 5, and 13 follows 8.
    const struct { int type; const char *name; const char *path; } table[] = {
        {1, "box_service", "/box"},         {2, "dev_service", "/dev"},
        {3, "exec_service", "/exec"},       {4, "execban_service", "/execban"},
        {5, "file_service", "/file"},       {7, "kmod_service", "/kmod"},
        {8, "net_service", "/net"},         {13, "proc_service", "/proc"},
        {14, "status_service", "/status"},  {15, "userid_service", "/userid"},
        {16, "wallpaper_service", "/wallpaper"}, {17, "kmodbl_service", "/kmodbl"},
    };
    for (const auto &row : table) {
        BaseService *service = services->getService(row.type);
        ASSERT_NE(service, nullptr) << row.type;
        EXPECT_EQ(service->serviceType(), row.type);
        EXPECT_EQ(service->serviceName(), QLatin1String(row.name));
        EXPECT_EQ(service->objectPath(), QLatin1String(row.path));
        EXPECT_EQ(service->connectionName(), kConnection);
        EXPECT_EQ(service->hostContext(), nullptr) << "host is set only at registration";
    }
    // The gaps in the table, and the numbers just below and above it.
    for (int type : {0, 6, 9, 10, 11, 12, 18})
        EXPECT_EQ(services->getService(type), nullptr) << type;

    // The services name kConnection, so it is opened before they are registered.
    ASSERT_EQ(DbusManager::instance()->connectToBus(kConnection, kName), 0);
    ASSERT_EQ(services->registerServices(), 0);
    for (const auto &row : table)
        EXPECT_NE(services->getService(row.type)->hostContext(), nullptr) << row.type;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
