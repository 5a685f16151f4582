#include "BusQuery.h"

#include <dbus/dbus.h>

#include <QDBusConnection>

#include <unistd.h>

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

namespace {

// The entries of a GetConnectionCredentials reply (a{sv}) that are known.
bool readCredentials(DBusMessage *reply, BusQuery::Credentials &creds, QString *error)
{
    DBusMessageIter it;
    DBusMessageIter dict;
    if (!dbus_message_iter_init(reply, &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY) {
        if (error)
            *error = QStringLiteral("no answer");
        return false;
    }
    bool haveUid = false;
    bool havePid = false;
    dbus_message_iter_recurse(&it, &dict);
    for (; dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&dict)) {
        DBusMessageIter entry;
        DBusMessageIter value;
        const char *key = nullptr;
        dbus_message_iter_recurse(&dict, &entry);
        dbus_message_iter_get_basic(&entry, &key);
        dbus_message_iter_next(&entry);
        dbus_message_iter_recurse(&entry, &value);
        const int type = dbus_message_iter_get_arg_type(&value);
        const QLatin1String name(key ? key : "");
        if (name == QLatin1String("UnixUserID") && type == DBUS_TYPE_UINT32) {
            dbus_uint32_t v = 0;
            dbus_message_iter_get_basic(&value, &v);
            creds.uid = v;
            haveUid = true;
        } else if (name == QLatin1String("ProcessID") && type == DBUS_TYPE_UINT32) {
            dbus_uint32_t v = 0;
            dbus_message_iter_get_basic(&value, &v);
            creds.pid = v;
            havePid = true;
        } else if (name == QLatin1String("UnixGroupIDs") && type == DBUS_TYPE_ARRAY &&
                   dbus_message_iter_get_element_type(&value) == DBUS_TYPE_UINT32) {
            DBusMessageIter gids;
            dbus_message_iter_recurse(&value, &gids);
            for (; dbus_message_iter_get_arg_type(&gids) == DBUS_TYPE_UINT32; dbus_message_iter_next(&gids)) {
                dbus_uint32_t g = 0;
                dbus_message_iter_get_basic(&gids, &g);
                creds.groups.push_back(static_cast<gid_t>(g));
            }
        } else if (name == QLatin1String("ProcessFD") && type == DBUS_TYPE_UNIX_FD && creds.processFd < 0) {
            int fd = -1;
            dbus_message_iter_get_basic(&value, &fd); // a duplicate of our own
            creds.processFd = fd;
        }
    }
    if (!haveUid || !havePid) {
        if (error)
            *error = !haveUid ? QStringLiteral("the bus names no uid") : QStringLiteral("the bus names no pid");
        return false;
    }
    return true;
}

} // namespace

BusQuery::Answer BusQuery::credentials(const QString &name, Credentials &creds, QString *error)
{
    DBusConnection *conn = connection();
    if (!conn)
        return Answer::NotAsked;
    DBusMessage *msg = busCall("GetConnectionCredentials");
    if (!msg)
        return Answer::NotAsked;
    if (!appendString(msg, name)) {
        dbus_message_unref(msg);
        return Answer::NotAsked;
    }
    DBusError err;
    dbus_error_init(&err);
    DBusMessage *reply = dbus_connection_send_with_reply_and_block(conn, msg, DBUS_TIMEOUT_USE_DEFAULT, &err);
    dbus_message_unref(msg);
    if (!reply) {
        if (error)
            *error = QString::fromUtf8(dbus_error_is_set(&err) ? err.message : "no answer");
        dbus_error_free(&err);
        return Answer::Refused;
    }
    dbus_error_free(&err);
    const bool ok = readCredentials(reply, creds, error);
    dbus_message_unref(reply);
    if (!ok && creds.processFd >= 0) {
        close(creds.processFd);
        creds.processFd = -1;
    }
    return ok ? Answer::Given : Answer::Refused;
}

int BusQuery::socketOf(const QDBusConnection &connection)
{
    auto *conn = static_cast<DBusConnection *>(connection.internalPointer());
    int fd = -1;
    if (!conn || !dbus_connection_get_socket(conn, &fd))
        return -1;
    return fd;
}
