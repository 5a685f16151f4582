/*
 * Asks the bus daemon questions over a private libdbus connection to the system bus, apart from
 * the connections of QtDBus. The questions take m_lock, get the link from connection(), send a
 * method call and turn the reply into plain values before releasing it. The link is opened or
 * reopened on the main thread, so other threads can ask only while it is up. For credentials and
 * statistics, the result tells more than success or failure, so a caller can choose what to do
 * next.
 */
#include "BusQuery.h"

#include <dbus/dbus.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QThread>

#include <functional>

#include <string.h>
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

// The callers in this file hold m_lock, which guards m_connection. A dead link seen from another
// thread gives null and stays in place until a main-thread call replaces it.
DBusConnection *BusQuery::connection()
{
    if (m_connection && dbus_connection_get_is_connected(m_connection)) {
        // Nothing is subscribed; whatever arrives besides replies (the name
        // acquired at connecting) is dropped.
        while (DBusMessage *stray = dbus_connection_pop_message(m_connection))
            dbus_message_unref(stray);
        return m_connection;
    }
    // A connection is made by the main thread only: other threads may run
    // with a caller's identity, which the bus would record for it.
    const QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return nullptr;
    if (m_connection) {
        dbus_connection_close(m_connection);
        dbus_connection_unref(m_connection);
        m_connection = nullptr;
    }
    // The connection is made on one thread and used on others, so libdbus needs its locking set
    // up; repeating the call does no harm.
    dbus_threads_init_default();
    DBusError err;
    dbus_error_init(&err);
    // Private, because the shared connection from dbus_bus_get must not be closed by one of its
    // users.
    DBusConnection *conn = dbus_bus_get_private(DBUS_BUS_SYSTEM, &err);
    if (!conn) {
        dbus_error_free(&err);
        return nullptr;
    }
    // By default libdbus ends the whole process when a bus connection drops. With that off, a drop
    // shows up as not connected, and the next main-thread question reconnects.
    dbus_connection_set_exit_on_disconnect(conn, FALSE);
    m_connection = conn;
    return m_connection;
}

// The return value says whether the bus gave a usable answer, and owned what it said; owned means
// nothing after false.
bool BusQuery::nameHasOwner(const QString &name, bool &owned)
{
    std::lock_guard<std::mutex> hold(m_lock);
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

// Calls `each` with the key and the value of every entry of a reply's
// dictionary (a{sv}); false when the reply holds none.
bool forEachEntry(DBusMessage *reply, const std::function<void(QLatin1String key, DBusMessageIter &value)> &each)
{
    DBusMessageIter it;
    DBusMessageIter dict;
    if (!dbus_message_iter_init(reply, &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY)
        return false;
    dbus_message_iter_recurse(&it, &dict);
    for (; dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&dict)) {
        DBusMessageIter entry;
        DBusMessageIter value;
        const char *key = nullptr;
        // An entry is a key followed by a variant, so reaching the value takes a second recursion.
        // The key points into the reply and is good only while that lives.
        dbus_message_iter_recurse(&dict, &entry);
        dbus_message_iter_get_basic(&entry, &key);
        dbus_message_iter_next(&entry);
        dbus_message_iter_recurse(&entry, &value);
        each(QLatin1String(key ? key : ""), value);
    }
    return true;
}

// The entries of a GetConnectionCredentials reply (a{sv}) that are known.
bool readCredentials(DBusMessage *reply, BusQuery::Credentials &creds, QString *error)
{
    // Flags, because 0 is a real uid (root) and cannot stand for a missing one.
    bool haveUid = false;
    bool havePid = false;
    const bool dictionary = forEachEntry(reply, [&](QLatin1String name, DBusMessageIter &value) {
        // The type is checked before each read: dbus_message_iter_get_basic writes as many bytes
        // as the value's type has, so a string pointer read into a uint32 would overrun it. A
        // known key with another type counts as absent.
        const int type = dbus_message_iter_get_arg_type(&value);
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
            // Each read yields a new descriptor that must be closed, so only the first is taken; a
            // second would overwrite it and leak it.
            int fd = -1;
            dbus_message_iter_get_basic(&value, &fd); // a duplicate of our own
            creds.processFd = fd;
        }
    });
    if (!dictionary) {
        if (error)
            *error = QStringLiteral("no answer");
        return false;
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
    std::lock_guard<std::mutex> hold(m_lock);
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
    // The descriptor may have been read before the missing uid or pid was noticed. It is not
    // handed over with Refused, so it is closed here.
    if (!ok && creds.processFd >= 0) {
        close(creds.processFd);
        creds.processFd = -1;
    }
    return ok ? Answer::Given : Answer::Refused;
}

namespace {

const char kStats[] = "org.freedesktop.DBus.Debug.Stats";
// How long the answers to one round of statistics may take in all: the bus
// answers them at once; a bus that does not is not waited for.
constexpr int kStatsTimeoutMs = 1000;

// The byte counts of a GetConnectionStats reply (a{sv}).
void readStats(DBusMessage *reply, BusQuery::ConnectionStats &stats)
{
    // OutgoingBytes alone decides: 4096 there without IncomingBytes is Given, while IncomingBytes
    // alone is Refused although its count is stored.
    bool outgoing = false;
    const bool dictionary = forEachEntry(reply, [&](QLatin1String name, DBusMessageIter &value) {
        if (dbus_message_iter_get_arg_type(&value) != DBUS_TYPE_UINT32)
            return;
        dbus_uint32_t v = 0;
        dbus_message_iter_get_basic(&value, &v);
        if (name == QLatin1String("OutgoingBytes")) {
            stats.outgoingBytes = v;
            outgoing = true;
        } else if (name == QLatin1String("IncomingBytes")) {
            stats.incomingBytes = v;
        }
    });
    stats.answer = outgoing ? BusQuery::ConnectionStats::Answer::Given : BusQuery::ConnectionStats::Answer::Refused;
    if (!outgoing)
        stats.error = dictionary ? QStringLiteral("no OutgoingBytes in the statistics")
                                 : QStringLiteral("no statistics in the answer");
}

} // namespace

// All questions are sent before the first answer is awaited, so the round trips overlap instead of
// following one another. Entry i of stats belongs to name i. False means there was no connection,
// and stats is then empty.
bool BusQuery::connectionStats(const QStringList &names, std::vector<ConnectionStats> &stats)
{
    stats.clear();
    std::lock_guard<std::mutex> hold(m_lock);
    DBusConnection *conn = connection();
    if (!conn)
        return false;
    std::vector<DBusPendingCall *> pending(size_t(names.size()), nullptr);
    for (int i = 0; i < names.size(); ++i) {
        DBusMessage *msg = dbus_message_new_method_call(kBus, kBusPath, kStats, "GetConnectionStats");
        if (msg && appendString(msg, names.at(i)))
            dbus_connection_send_with_reply(conn, msg, &pending[size_t(i)], kStatsTimeoutMs);
        if (msg)
            dbus_message_unref(msg);
    }
    stats.resize(pending.size());
    for (size_t i = 0; i < pending.size(); ++i) {
        ConnectionStats &one = stats[i];
        // Null when the message could not be built or sent; the loop goes on, so the other names
        // still get their answers.
        if (!pending[i]) {
            one.error = QStringLiteral("not asked");
            continue;
        }
        dbus_pending_call_block(pending[i]);
        DBusMessage *reply = dbus_pending_call_steal_reply(pending[i]);
        dbus_pending_call_unref(pending[i]);
        if (!reply) {
            one.error = QStringLiteral("no answer");
            continue;
        }
        if (dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_ERROR) {
            // Both strings point into the reply and are copied by fromUtf8 before it is released;
            // text stays null when the error carries no string. A timeout or a lost link leaves
            // the answer at its initial value.
            const char *name = dbus_message_get_error_name(reply);
            const char *text = nullptr;
            (void)dbus_message_get_args(reply, nullptr, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
            // No reply in time and a lost connection come as errors of
            // libdbus's own.
            if (name && strcmp(name, DBUS_ERROR_NAME_HAS_NO_OWNER) == 0)
                one.answer = ConnectionStats::Answer::Gone;
            else if (name && strcmp(name, DBUS_ERROR_NO_REPLY) != 0 && strcmp(name, DBUS_ERROR_DISCONNECTED) != 0)
                one.answer = ConnectionStats::Answer::Refused;
            one.error = QString::fromUtf8(name ? name : "") + QStringLiteral(": ") + QString::fromUtf8(text ? text : "");
        } else {
            readStats(reply, one);
        }
        dbus_message_unref(reply);
    }
    return true;
}

// The connection looked into is the one QtDBus uses, not the private one above. The descriptor
// still belongs to it, so the caller must not close it. A result of -1 stands for no connection or
// no socket.
int BusQuery::socketOf(const QDBusConnection &connection)
{
    auto *conn = static_cast<DBusConnection *>(connection.internalPointer());
    int fd = -1;
    if (!conn || !dbus_connection_get_socket(conn, &fd))
        return -1;
    return fd;
}
