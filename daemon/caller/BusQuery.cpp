#include "BusQuery.h"

#include <dbus/dbus.h>

#include <QDBusConnection>

namespace {

const char kBus[] = "org.freedesktop.DBus";
const char kBusPath[] = "/org/freedesktop/DBus";

DBusMessage *busCall(const char *method)
{
    return dbus_message_new_method_call(kBus, kBusPath, kBus, method);
}

bool appendString(DBusMessage *msg, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    const char *data = utf8.constData();
    return dbus_message_append_args(msg, DBUS_TYPE_STRING, &data, DBUS_TYPE_INVALID);
}

// Calls `method` of the bus daemon with `arg` (when given) as its one
// argument and waits for the reply; null when there is none.
DBusMessage *ask(DBusConnection *conn, const char *method, const QString *arg)
{
    DBusMessage *msg = busCall(method);
    if (!msg)
        return nullptr;
    if (arg && !appendString(msg, *arg)) {
        dbus_message_unref(msg);
        return nullptr;
    }
    DBusError err;
    dbus_error_init(&err);
    DBusMessage *reply = dbus_connection_send_with_reply_and_block(conn, msg, DBUS_TIMEOUT_USE_DEFAULT, &err);
    dbus_message_unref(msg);
    dbus_error_free(&err);
    return reply;
}

} // namespace

BusQuery *BusQuery::instance()
{
    static BusQuery *query = new BusQuery;
    return query;
}

BusQuery::~BusQuery()
{
    if (m_connection) {
        dbus_connection_close(m_connection);
        dbus_connection_unref(m_connection);
    }
}

DBusConnection *BusQuery::connection()
{
    if (m_connection && dbus_connection_get_is_connected(m_connection)) {
        // Nothing is subscribed; whatever arrives besides replies (the name
        // acquired at connecting) is dropped.
        while (DBusMessage *stray = dbus_connection_pop_message(m_connection))
            dbus_message_unref(stray);
        return m_connection;
    }
    if (m_connection) {
        dbus_connection_close(m_connection);
        dbus_connection_unref(m_connection);
        m_connection = nullptr;
    }
    dbus_threads_init_default();
    DBusError err;
    dbus_error_init(&err);
    DBusConnection *conn = dbus_bus_get_private(DBUS_BUS_SYSTEM, &err);
    if (!conn) {
        dbus_error_free(&err);
        return nullptr;
    }
    dbus_connection_set_exit_on_disconnect(conn, FALSE);
    m_connection = conn;
    return m_connection;
}

bool BusQuery::nameHasOwner(const QString &name, bool &owned)
{
    DBusConnection *conn = connection();
    if (!conn)
        return false;
    DBusMessage *reply = ask(conn, "NameHasOwner", &name);
    if (!reply)
        return false;
    DBusError err;
    dbus_error_init(&err);
    dbus_bool_t value = FALSE;
    const bool ok = dbus_message_get_args(reply, &err, DBUS_TYPE_BOOLEAN, &value, DBUS_TYPE_INVALID);
    dbus_error_free(&err);
    dbus_message_unref(reply);
    owned = value;
    return ok;
}

int BusQuery::socketOf(const QDBusConnection &connection)
{
    auto *conn = static_cast<DBusConnection *>(connection.internalPointer());
    int fd = -1;
    if (!conn || !dbus_connection_get_socket(conn, &fd))
        return -1;
    return fd;
}
