#include "DbusManager.h"

#include <dbus/dbus.h>
#include <malloc.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include "BaseService.h"
#include "FrontDoor.h"
#include "velmo_unit_log.h"

static const velmo_log_unit log_unit = { VELMO_LOG_SRC_DAEMON, "dbus_mgr", "DbusManager" };

static const char kDaemonConnection[] = "com.tarun.velmo.connection";

namespace {

// How much the daemon's connection reads ahead of what the main thread has
// handled: messages read and not yet done with, in bytes and in passed
// descriptors (the bus passes at most 16 with one message). Beyond it the
// calls wait in the bus daemon, which holds at most its own per-connection
// limit for the daemon and refuses what comes beyond.
constexpr long kReadAheadBytes = 1024 * 1024;
constexpr long kReadAheadFds = 64;

// How often the guard looks at the connection: while bytes wait unread on
// its socket, and otherwise.
constexpr int kBacklogTickMs = 20;
constexpr int kQuietTickMs = 250;
// How long the socket has had nothing waiting before the memory a backlog
// of calls took is given back.
constexpr qint64 kQuietBeforeTrimMs = 1000;

// Set when the application object goes: a connection closed on the way out
// is no loss.
std::atomic<bool> g_leaving{false};

void noteLeaving()
{
    g_leaving = true;
}

} // namespace

// Watches the daemon's connection from Qt's bus thread (where Qt reads and
// dispatches it).
//
// Reading stops at the read-ahead limit and is to resume once the main
// thread has handled enough of what was read. libdbus turns reading back on
// in the thread that lets go of the last message over the limit: the main
// thread, where Qt cannot switch its socket watch of the bus thread (it
// refuses, with a warning), so reading would stay off for good. While bytes
// wait unread on the socket, the guard turns reading off and on again here,
// in the bus thread, and hands what that reads to Qt's handlers.
class BusConnectionGuard : public QObject
{
    Q_OBJECT
public:
    explicit BusConnectionGuard(const QDBusConnection &connection)
        : m_connection(connection), m_raw(static_cast<DBusConnection *>(connection.internalPointer()))
    {
    }

    // Sets the read-ahead limit and starts watching, in Qt's bus thread.
    bool start()
    {
        QObject *busThreadObject = m_connection.interface();
        if (!m_raw || !busThreadObject)
            return false;
        dbus_connection_set_max_received_size(m_raw, kReadAheadBytes);
        dbus_connection_set_max_received_unix_fds(m_raw, kReadAheadFds);
        // Qt sends the local "Disconnected" of libdbus to its matches like
        // any signal.
        m_connection.connect(QString(), QStringLiteral(DBUS_PATH_LOCAL), QStringLiteral(DBUS_INTERFACE_LOCAL),
                             QStringLiteral("Disconnected"), this, SLOT(lost()));
        moveToThread(busThreadObject->thread());
        QMetaObject::invokeMethod(this, [this] {
            m_timer = new QTimer(this);
            connect(m_timer, &QTimer::timeout, this, &BusConnectionGuard::tick);
            m_timer->start(kQuietTickMs);
        }, Qt::QueuedConnection);
        return true;
    }

    // From now on a lost connection ends nothing (it is being closed).
    void disarm() { m_armed = false; }

    // Looks at the connection on the next turn of the bus thread.
    void lookSoon()
    {
        QMetaObject::invokeMethod(this, [this] { tick(); }, Qt::QueuedConnection);
    }

public slots:
    void lost()
    {
        if (!m_armed.exchange(false) || g_leaving)
            return;
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "connection[%s] to the system bus lost, exiting",
                  qUtf8Printable(m_connection.name()));
        // Nothing the daemon holds needs an orderly end (its files are
        // replaced whole or not at all), and the main thread may be busy.
        _exit(1);
    }

private:
    void tick()
    {
        if (!m_armed)
            return;
        if (!dbus_connection_get_is_connected(m_raw)) {
            lost();
            return;
        }
        int fd = -1;
        int unread = 0;
        // Calls wait unread on the socket, or read already (in the same read
        // as the message that reached the limit) but not handed on while the
        // limit held.
        const bool onSocket = dbus_connection_get_socket(m_raw, &fd) && ioctl(fd, FIONREAD, &unread) == 0 && unread > 0;
        if (onSocket || dbus_connection_get_dispatch_status(m_raw) == DBUS_DISPATCH_DATA_REMAINS) {
            resumeReading();
            m_backlog = true;
            m_sinceBacklog.start();
            m_timer->setInterval(kBacklogTickMs);
            return;
        }
        m_timer->setInterval(kQuietTickMs);
        if (m_backlog && m_sinceBacklog.elapsed() >= kQuietBeforeTrimMs) {
            m_backlog = false;
            malloc_trim(0);
        }
    }

    void resumeReading()
    {
        // Each read checks the limit first and switches the socket watch
        // when its state changes: off with a limit of nothing, then on
        // again (if the main thread is below the limit by now).
        dbus_connection_set_max_received_size(m_raw, 0);
        dbus_connection_read_write(m_raw, 0);
        dbus_connection_set_max_received_size(m_raw, kReadAheadBytes);
        dbus_connection_read_write(m_raw, 0);
        // What that read goes to Qt's handlers now, as after Qt's own reads.
        while (dbus_connection_dispatch(m_raw) == DBUS_DISPATCH_DATA_REMAINS) {
        }
    }

    QDBusConnection m_connection;
    DBusConnection *m_raw = nullptr;
    QTimer *m_timer = nullptr;
    std::atomic<bool> m_armed{true};
    bool m_backlog = false;
    QElapsedTimer m_sinceBacklog;
};

void DbusManager::lookAgain()
{
    if (m_guard)
        m_guard->lookSoon();
}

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
    if (connectionName == QLatin1String(kDaemonConnection) && !m_guard && QCoreApplication::instance()) {
        m_guard = new BusConnectionGuard(connection);
        if (m_guard->start()) {
            qAddPostRoutine(noteLeaving);
            (void)FrontDoor::instance().open(connection);
        } else {
            VELMO_LOG(VELMO_LOG_ERROR, __func__, "Cannot guard connection[%s]", connectionName.toUtf8().constData());
            delete m_guard;
            m_guard = nullptr;
        }
    }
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
    FrontDoor::instance().registered(*connection, path, service);
    VELMO_LOG(VELMO_LOG_DEBUG, __func__, "Registered D-Bus object[%s] to service:", path.toUtf8().constData());
    return 0;
}

void DbusManager::disconnectAll()
{
    if (m_guard)
        m_guard->disarm();
    for (auto it = m_mapConnection.begin(); it != m_mapConnection.end(); ++it) {
        QDBusConnection::disconnectFromBus(it.key());
        delete it.value();
    }
    m_mapConnection.clear();
}

#include "DbusManager.moc"
