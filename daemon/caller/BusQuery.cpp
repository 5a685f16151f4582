#include "BusQuery.h"

#include <dbus/dbus.h>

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
    ++m_generation;
    return m_connection;
}

QString BusQuery::uniqueName()
{
    DBusConnection *conn = connection();
    const char *name = conn ? dbus_bus_get_unique_name(conn) : nullptr;
    return name ? QString::fromUtf8(name) : QString();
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

bool BusQuery::listNames(QStringList &names)
{
    DBusConnection *conn = connection();
    if (!conn)
        return false;
    DBusMessage *reply = ask(conn, "ListNames", nullptr);
    if (!reply)
        return false;
    DBusError err;
    dbus_error_init(&err);
    char **list = nullptr;
    int count = 0;
    const bool ok =
        dbus_message_get_args(reply, &err, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &list, &count, DBUS_TYPE_INVALID);
    dbus_error_free(&err);
    if (ok) {
        names.clear();
        names.reserve(count);
        for (int i = 0; i < count; ++i)
            names.append(QString::fromUtf8(list[i]));
        dbus_free_string_array(list);
    }
    dbus_message_unref(reply);
    return ok;
}

bool BusQuery::unixProcessIds(const QStringList &names, QVector<long> &pids)
{
    pids.fill(-1, names.size());
    if (names.isEmpty())
        return true;
    DBusConnection *conn = connection();
    if (!conn)
        return false;
    QVector<DBusPendingCall *> pending(names.size(), nullptr);
    for (int i = 0; i < names.size(); ++i) {
        DBusMessage *msg = busCall("GetConnectionUnixProcessID");
        if (!msg)
            continue;
        if (appendString(msg, names.at(i)))
            dbus_connection_send_with_reply(conn, msg, &pending[i], DBUS_TIMEOUT_USE_DEFAULT);
        dbus_message_unref(msg);
    }
    for (int i = 0; i < names.size(); ++i) {
        if (!pending[i])
            continue;
        dbus_pending_call_block(pending[i]);
        DBusMessage *reply = dbus_pending_call_steal_reply(pending[i]);
        dbus_pending_call_unref(pending[i]);
        if (!reply)
            continue;
        dbus_uint32_t pid = 0;
        DBusError err;
        dbus_error_init(&err);
        if (dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN &&
            dbus_message_get_args(reply, &err, DBUS_TYPE_UINT32, &pid, DBUS_TYPE_INVALID))
            pids[i] = static_cast<long>(pid);
        dbus_error_free(&err);
        dbus_message_unref(reply);
    }
    return true;
}
