#include "DbusManager.h"

#include <mutex>

#include <QDBusConnectionInterface>
#include <QDBusError>

#include "BaseService.h"
#include "velmo_unit_log.h"

static const velmo_log_unit log_unit = { VELMO_LOG_SRC_DAEMON, "dbus_mgr", "DbusManager" };

static const char kDaemonConnection[] = "com.tarun.velmo.connection";

DbusManager *DbusManager::instance()
{
    static DbusManager *manager = nullptr;
    static std::once_flag once;
    std::call_once(once, [] { manager = new DbusManager(); });
    return manager;
}

DbusManager::~DbusManager()
{
    disconnectAll();
}

int DbusManager::connectToBus(const QString &connectionName, const QString &serviceName)
{
    if (connectionName.isEmpty() || serviceName.isEmpty())
        return -1;
    if (m_mapConnection.contains(connectionName))
        return 0;

    QDBusConnection connection = (connectionName == QLatin1String(kDaemonConnection))
        ? QDBusConnection::systemBus()
        : QDBusConnection::connectToBus(QDBusConnection::SystemBus, connectionName);
    if (!connection.isConnected()) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Cannot connect to D-Bus system bus, conn name[%s]",
                 connectionName.toUtf8().constData());
        return -1;
    }

    if (!connection.registerService(serviceName)) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Failed to register D-Bus service[%s], error[%s]:",
                 serviceName.toUtf8().constData(), connection.lastError().message().toUtf8().constData());
        QDBusConnection::disconnectFromBus(connectionName);
        return -1;
    }

    m_mapConnection.insert(connectionName, new QDBusConnection(connection));
    return 0;
}

QDBusConnection *DbusManager::getConnection(const QString &connectionName)
{
    auto it = m_mapConnection.constFind(connectionName);
    if (it == m_mapConnection.constEnd()) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "m_mapConnection not contains:%s", connectionName.toUtf8().constData());
        return nullptr;
    }
    return it.value();
}

int DbusManager::registerService(const QString &connectionName, BaseService *service)
{
    if (!service) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "servicePtr is null");
        return -1;
    }
    auto it = m_mapConnection.constFind(connectionName);
    if (it == m_mapConnection.constEnd()) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "m_mapConnection not contains:%s", connectionName.toUtf8().constData());
        return -1;
    }

    QDBusConnection *connection = it.value();
    const QString path = service->objectPath();
    // Only the adaptors are visible on the bus, never the service's own slots.
    if (!connection->registerObject(path, service, QDBusConnection::ExportAdaptors)) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Failed to register object[%s] to service, error[%s]",
                 path.toUtf8().constData(), connection->lastError().message().toUtf8().constData());
        return -1;
    }
    VELMO_LOG(VELMO_LOG_DEBUG, __func__, "Registered D-Bus object[%s] to service:", path.toUtf8().constData());
    return 0;
}

void DbusManager::disconnectAll()
{
    for (auto it = m_mapConnection.begin(); it != m_mapConnection.end(); ++it) {
        QDBusConnection::disconnectFromBus(it.key());
        delete it.value();
    }
    m_mapConnection.clear();
}
