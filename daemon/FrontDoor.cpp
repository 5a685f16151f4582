#include "FrontDoor.h"

#include "ReplyGate.h"
#include "ReplySize.h"
#include "velmo_unit_log.h"

#include <QtDBus/private/qdbusmessage_p.h>

#include <dbus/dbus.h>
#include <dlfcn.h>

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QMetaProperty>
#include <QVariantMap>
#include <QXmlStreamReader>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

static const velmo_log_unit log_unit = { VELMO_LOG_SRC_DAEMON, "dbus_mgr", "FrontDoor" };

// The registered objects and the nodes above them, by path.
struct FrontDoor::Table {
    struct Node {
        // The registered object; null for a node above objects.
        QObject *object = nullptr;
        // Its introspection text, as Qt makes it, and the bytes of a reply
        // that carries it.
        QString xml;
        qint64 xmlBytes = 0;
        // Its adaptors by interface name (in name order, as Qt tries them).
        std::vector<std::pair<QString, QObject *>> adaptors;
        // The adaptors' methods: "interface\nmember\nsignature", and
        // "\nmember\nsignature" for a call that names no interface.
        std::unordered_set<std::string> methods;
    };
    std::unordered_map<std::string, Node> nodes;
    size_t longest = 0;
};

// What the door keeps of a call it takes, for its answer.
struct FrontDoor::Call {
    // The reply target (sender and serial; no arguments).
    QDBusMessage target;
    // The object or node it names (in `table`; null for none), and the
    // cut of its path that the texts show.
    std::shared_ptr<const Table> table;
    const Table::Node *node = nullptr;
    QString shownPath;
    QString interface, member, signature;
    // The string arguments of a properties call, cut, and whether each was
    // whole.
    QString arguments[2];
    bool whole[2] = {true, true};
    // The message itself, kept until answered while it is small (libdbus
    // counts it against what the daemon reads ahead); null for a large one.
    DBusMessage *message = nullptr;
};

namespace {

const char kPeer[] = "org.freedesktop.DBus.Peer";
const char kIntrospectable[] = "org.freedesktop.DBus.Introspectable";
const char kProperties[] = "org.freedesktop.DBus.Properties";

// A call that holds more (path and arguments) is let go as soon as it is
// taken: it would hold the daemon's reading of the bus until answered.
constexpr size_t kLargeCall = 64 * 1024;

// Qt's handler of one connection, as Qt added it, and whether the door
// stands in front of it.
struct QtHandler {
    DBusConnection *connection;
    DBusHandleMessageFunction function;
    void *data;
    DBusFreeFunction freeData;
    std::atomic<bool> open{false};
};

std::mutex g_handlersLock;
std::vector<QtHandler *> g_handlers;

DBusHandlerResult inFront(DBusConnection *connection, DBusMessage *message, void *data)
{
    auto *qt = static_cast<QtHandler *>(data);
    if (qt->open.load(std::memory_order_acquire) && FrontDoor::instance().takes(message))
        return DBUS_HANDLER_RESULT_HANDLED;
    return qt->function(connection, message, qt->data);
}

void dropHandler(void *data)
{
    auto *qt = static_cast<QtHandler *>(data);
    {
        std::lock_guard<std::mutex> hold(g_handlersLock);
        g_handlers.erase(std::remove(g_handlers.begin(), g_handlers.end(), qt), g_handlers.end());
    }
    if (qt->freeData)
        qt->freeData(qt->data);
    delete qt;
}

// At most FrontDoor::kEcho bytes of `text` (`length` bytes long).
QString echo(const char *text, size_t length)
{
    if (length <= size_t(FrontDoor::kEcho))
        return QString::fromUtf8(text, int(length));
    return QString::fromUtf8(text, FrontDoor::kEcho).append(QLatin1String("..."));
}

// The private half of a message: a QDBusMessage is one pointer to it.
static_assert(sizeof(QDBusMessage) == sizeof(QDBusMessagePrivate *), "a QDBusMessage is its private pointer");

// A call of the daemon's own that a reply to `message` is made from: its
// sender and serial, and nothing of what it carried.
QDBusMessage replyTargetOf(DBusMessage *message, const QString &interface, const QString &member)
{
    DBusMessage *stub = dbus_message_new(DBUS_MESSAGE_TYPE_METHOD_CALL);
    if (!stub)
        return QDBusMessage();
    const char *from = dbus_message_get_sender(message);
    if (from && !dbus_message_set_sender(stub, from)) {
        dbus_message_unref(stub);
        return QDBusMessage();
    }
    dbus_message_set_serial(stub, dbus_message_get_serial(message));
    QDBusMessage target = QDBusMessage::createMethodCall(QString::fromUtf8(from ? from : ""), QStringLiteral("/"),
                                                         interface, member);
    // The message owns the stub (and lets it go when it goes).
    (*reinterpret_cast<QDBusMessagePrivate *const *>(&target))->msg = stub;
    return target;
}

QDBusMessage unknownMethod(const QDBusMessage &call, const QString &path, const QString &interface,
                           const QString &member, const QString &signature)
{
    const QString where =
        interface.isEmpty() ? QStringLiteral("any interface") : QStringLiteral("interface '%1'").arg(interface);
    return call.createErrorReply(QDBusError::UnknownMethod,
                                 QStringLiteral("No such method '%1' in %2 at object path '%3' (signature '%4')")
                                     .arg(member, where, path, signature));
}

QDBusMessage interfaceNotFound(const QDBusMessage &call, const QString &interface, const QString &path)
{
    return call.createErrorReply(QDBusError::UnknownInterface,
                                 QStringLiteral("Interface %1 was not found in object %2").arg(interface, path));
}

// "interface.property", as Qt names a property in its errors.
QString propertyName(const QString &interface, const QString &property)
{
    return interface.isEmpty() ? property : interface + QLatin1Char('.') + property;
}

// What a caller of org.freedesktop.DBus.Properties gets from an object
// whose adaptors are `adaptors`, as Qt answers it, save that Set writes
// nothing (where Qt would write, the property is read-only). `arguments`
// are the call's string arguments, cut; `whole` says which were not.
QDBusMessage properties(const QDBusMessage &call, const QString &path, const QString &member,
                        const std::vector<std::pair<QString, QObject *>> &adaptors, const QString arguments[2],
                        const bool whole[2])
{
    const QString &interface = arguments[0];
    const QByteArray property = whole[1] ? arguments[1].toUtf8() : QByteArray();
    QObject *named = nullptr;
    if (whole[0] && !interface.isEmpty()) {
        for (const auto &adaptor : adaptors) {
            if (adaptor.first == interface)
                named = adaptor.second;
        }
    }
    const auto has = [&property](QObject *adaptor) {
        return !property.isEmpty() && adaptor->metaObject()->indexOfProperty(property.constData()) != -1;
    };
    if (member == QLatin1String("Get")) {
        QVariant value;
        if (interface.isEmpty()) {
            for (const auto &adaptor : adaptors) {
                if (has(adaptor.second)) {
                    const QMetaObject *mo = adaptor.second->metaObject();
                    value = mo->property(mo->indexOfProperty(property.constData())).read(adaptor.second);
                    break;
                }
            }
        } else if (named && !property.isEmpty()) {
            value = named->property(property.constData());
        }
        if (value.isValid())
            return call.createReply(QVariant::fromValue(QDBusVariant(value)));
        if (!named)
            return interfaceNotFound(call, interface, path);
        return call.createErrorReply(QDBusError::UnknownProperty,
                                     QStringLiteral("Property %1 was not found in object %2")
                                         .arg(propertyName(interface, arguments[1]), path));
    }
    if (member == QLatin1String("GetAll")) {
        if (!interface.isEmpty() && !named)
            return interfaceNotFound(call, interface, path);
        QVariantMap all;
        for (const auto &adaptor : adaptors) {
            if (named && adaptor.second != named)
                continue;
            const QMetaObject *mo = adaptor.second->metaObject();
            for (int i = QObject::staticMetaObject.propertyCount(); i < mo->propertyCount(); ++i) {
                const QMetaProperty mp = mo->property(i);
                if (!mp.isReadable() || !mp.userType() || !QDBusMetaType::typeToSignature(mp.userType()))
                    continue;
                const QVariant value = mp.read(adaptor.second);
                if (value.isValid())
                    all.insert(QString::fromLatin1(mp.name()), value);
            }
        }
        return call.createReply(QVariant::fromValue(all));
    }
    // Set: the property is looked for as Qt looks for it.
    QObject *holder = nullptr;
    if (interface.isEmpty()) {
        for (const auto &adaptor : adaptors) {
            if (has(adaptor.second)) {
                holder = adaptor.second;
                break;
            }
        }
    } else if (named && has(named)) {
        holder = named;
    }
    if (holder)
        return call.createErrorReply(QDBusError::PropertyReadOnly,
                                     QStringLiteral("Property %1 is read-only").arg(propertyName(interface, arguments[1])));
    if (!named)
        return interfaceNotFound(call, interface, path);
    return call.createErrorReply(QDBusError::UnknownProperty,
                                 QStringLiteral("Property %1 was not found in object %2")
                                     .arg(propertyName(interface, arguments[1]), path));
}

// The adaptors of `object`, in the order of their interface names.
std::vector<std::pair<QString, QObject *>> adaptorsOf(QObject *object)
{
    std::vector<std::pair<QString, QObject *>> found;
    for (QObject *child : object->children()) {
        if (!qobject_cast<QDBusAbstractAdaptor *>(child))
            continue;
        const QMetaObject *mo = child->metaObject();
        const int info = mo->indexOfClassInfo("D-Bus Interface");
        if (info >= 0)
            found.emplace_back(QString::fromUtf8(mo->classInfo(info).value()), child);
    }
    std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    return found;
}

// The methods of the interfaces in `adaptors` that the introspection text
// `xml` declares, as Table::Node::methods keeps them.
std::unordered_set<std::string> methodsOf(const QString &xml, const std::vector<std::pair<QString, QObject *>> &adaptors)
{
    std::unordered_set<std::string> methods;
    QXmlStreamReader reader(xml);
    std::string interface;
    std::string member;
    std::string signature;
    bool inMethod = false;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            const QStringRef name = reader.name();
            const QXmlStreamAttributes attributes = reader.attributes();
            if (name == QLatin1String("interface")) {
                const QString named = attributes.value(QLatin1String("name")).toString();
                const bool adaptor = std::any_of(adaptors.begin(), adaptors.end(),
                                                 [&named](const auto &a) { return a.first == named; });
                interface = adaptor ? named.toStdString() : std::string();
            } else if (name == QLatin1String("method") && !interface.empty()) {
                inMethod = true;
                member = attributes.value(QLatin1String("name")).toString().toStdString();
                signature.clear();
            } else if (name == QLatin1String("arg") && inMethod &&
                       attributes.value(QLatin1String("direction")) != QLatin1String("out")) {
                signature += attributes.value(QLatin1String("type")).toString().toStdString();
            }
        } else if (token == QXmlStreamReader::EndElement) {
            if (reader.name() == QLatin1String("method") && inMethod) {
                inMethod = false;
                methods.insert(interface + '\n' + member + '\n' + signature);
                methods.insert('\n' + member + '\n' + signature);
            } else if (reader.name() == QLatin1String("interface")) {
                interface.clear();
            }
        }
    }
    if (reader.hasError())
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "introspection text unreadable at %lld: %s",
                  static_cast<long long>(reader.characterOffset()), qUtf8Printable(reader.errorString()));
    return methods;
}

// Qt's introspection text of `path` on `bus`, asked of Qt in-process.
QString introspectionOf(const QDBusConnection &bus, const QString &path)
{
    QDBusConnection local(bus);
    const QDBusMessage reply = local.call(
        QDBusMessage::createMethodCall(bus.baseService(), path, QLatin1String(kIntrospectable), QStringLiteral("Introspect")));
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
        return reply.arguments().constFirst().toString();
    VELMO_LOG(VELMO_LOG_ERROR, __func__, "no introspection text for object[%s]: %s", qUtf8Printable(path),
              qUtf8Printable(reply.errorMessage()));
    return QString();
}

} // namespace

// libdbus's callers reach the program's own symbol first: Qt's handler of
// each connection is added wrapped, with the door in front of it.
extern "C" dbus_bool_t dbus_connection_add_filter(DBusConnection *connection, DBusHandleMessageFunction function,
                                                  void *data, DBusFreeFunction freeData)
{
    using AddFilter = dbus_bool_t (*)(DBusConnection *, DBusHandleMessageFunction, void *, DBusFreeFunction);
    static const auto added = reinterpret_cast<AddFilter>(dlsym(RTLD_NEXT, "dbus_connection_add_filter"));
    if (!added)
        return FALSE;
    auto *qt = new QtHandler{connection, function, data, freeData};
    {
        std::lock_guard<std::mutex> hold(g_handlersLock);
        g_handlers.push_back(qt);
    }
    if (added(connection, inFront, qt, dropHandler))
        return TRUE;
    {
        std::lock_guard<std::mutex> hold(g_handlersLock);
        g_handlers.erase(std::remove(g_handlers.begin(), g_handlers.end(), qt), g_handlers.end());
    }
    delete qt;
    return FALSE;
}

FrontDoor &FrontDoor::instance()
{
    // Never destroyed: answers are posted to it until the daemon ends.
    static FrontDoor *door = new FrontDoor;
    return *door;
}

FrontDoor::FrontDoor() : m_table(std::make_shared<Table>())
{
    if (QCoreApplication *app = QCoreApplication::instance())
        moveToThread(app->thread());
}

std::shared_ptr<const FrontDoor::Table> FrontDoor::table() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_table;
}

bool FrontDoor::open(const QDBusConnection &bus)
{
    auto *raw = static_cast<DBusConnection *>(bus.internalPointer());
    QtHandler *qt = nullptr;
    {
        std::lock_guard<std::mutex> hold(g_handlersLock);
        for (QtHandler *handler : g_handlers) {
            if (raw && handler->connection == raw)
                qt = handler;
        }
    }
    if (!qt) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__,
                  "connection[%s]: Qt's handler of its calls not found, Qt answers introspection and errors itself",
                  qUtf8Printable(bus.name()));
        return false;
    }
    m_bus = bus;
    // Peer calls reach the handlers (libdbus answers them itself otherwise).
    dbus_connection_set_route_peer_messages(raw, TRUE);
    qt->open.store(true, std::memory_order_release);
    return true;
}

void FrontDoor::registered(const QDBusConnection &bus, const QString &path, QObject *object)
{
    if (m_bus.name().isEmpty() || bus.name() != m_bus.name())
        return;
    auto next = std::make_shared<Table>(*table());
    // The object, and the nodes above it: each one's text names its children.
    QStringList paths{path};
    for (int slash = path.lastIndexOf(QLatin1Char('/')); slash > 0; slash = path.lastIndexOf(QLatin1Char('/'), slash - 1))
        paths << path.left(slash);
    if (path != QLatin1String("/"))
        paths << QStringLiteral("/");
    for (const QString &p : qAsConst(paths)) {
        Table::Node &node = next->nodes[p.toStdString()];
        node.xml = introspectionOf(bus, p);
        ReplySize size;
        size << node.xml;
        node.xmlBytes = size.bytes();
        next->longest = std::max(next->longest, size_t(p.toUtf8().size()));
    }
    Table::Node &node = next->nodes[path.toStdString()];
    node.object = object;
    node.adaptors = adaptorsOf(object);
    node.methods = methodsOf(node.xml, node.adaptors);
    std::lock_guard<std::mutex> hold(m_lock);
    m_table = std::move(next);
}

bool FrontDoor::takes(DBusMessage *message)
{
    if (dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_METHOD_CALL)
        return false;
    const char *interface = dbus_message_get_interface(message);
    const char *path = dbus_message_get_path(message);
    const char *member = dbus_message_get_member(message);
    const char *signature = dbus_message_get_signature(message);
    if (!path || !member)
        return false;
    const size_t pathLength = strlen(path);
    std::shared_ptr<const Table> known = table();
    const auto found =
        pathLength <= known->longest ? known->nodes.find(std::string(path, pathLength)) : known->nodes.end();
    const Table::Node *node = found != known->nodes.end() ? &found->second : nullptr;
    if (node && node->object && (!interface || std::strcmp(interface, kPeer) != 0)) {
        // A method of an object's adaptor is the service's to answer.
        std::string key(interface ? interface : "");
        key.append(1, '\n').append(member).append(1, '\n').append(signature ? signature : "");
        if (node->methods.count(key))
            return false;
    }
    // A call that wants no reply gets none.
    if (dbus_message_get_no_reply(message))
        return true;

    auto call = std::make_shared<Call>();
    call->table = std::move(known);
    call->node = node;
    call->shownPath = echo(path, pathLength);
    call->interface = QString::fromUtf8(interface);
    call->member = QString::fromUtf8(member);
    call->signature = QString::fromUtf8(signature);
    size_t held = pathLength;
    if (call->interface.isEmpty() || call->interface == QLatin1String(kProperties)) {
        DBusMessageIter it;
        bool more = dbus_message_iter_init(message, &it);
        for (int i = 0; i < 2 && more && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_STRING; ++i) {
            const char *text = nullptr;
            dbus_message_iter_get_basic(&it, &text);
            const size_t length = strlen(text);
            held += length;
            call->whole[i] = length <= size_t(kEcho);
            call->arguments[i] = echo(text, length);
            more = dbus_message_iter_next(&it);
        }
    }
    call->target = replyTargetOf(message, call->interface, call->member);
    if (held <= kLargeCall) {
        dbus_message_ref(message);
        call->message = message;
    }
    QMetaObject::invokeMethod(
        this,
        [this, call] {
            answer(*call);
            if (call->message)
                dbus_message_unref(call->message);
        },
        Qt::QueuedConnection);
    return true;
}

void FrontDoor::answer(const Call &taken)
{
    const Table::Node *node = taken.node;
    const QDBusMessage &call = taken.target;
    const QString &path = taken.shownPath;
    const QString &interface = taken.interface;
    const QString &member = taken.member;
    const QString &signature = taken.signature;
    if (call.type() != QDBusMessage::MethodCallMessage)
        return;

    QDBusMessage reply;
    qint64 bytes = -1;
    if (interface == QLatin1String(kPeer)) {
        if (member == QLatin1String("Ping")) {
            reply = call.createReply();
        } else if (member == QLatin1String("GetMachineId")) {
            DBusError error;
            dbus_error_init(&error);
            char *id = dbus_try_get_local_machine_id(&error);
            reply = id ? call.createReply(QString::fromLatin1(id))
                       : call.createErrorReply(QString::fromUtf8(error.name), QString::fromUtf8(error.message));
            dbus_free(id);
            dbus_error_free(&error);
        } else {
            reply = call.createErrorReply(QDBusError::UnknownMethod,
                                          QStringLiteral("Unknown method invoked on org.freedesktop.DBus.Peer interface"));
        }
    } else if (!node) {
        reply = call.createErrorReply(QDBusError::UnknownObject, QStringLiteral("No such object path '%1'").arg(path));
    } else if (std::any_of(node->adaptors.begin(), node->adaptors.end(),
                           [&interface](const auto &a) { return a.first == interface; })) {
        reply = unknownMethod(call, path, interface, member, signature);
    } else if ((interface.isEmpty() || interface == QLatin1String(kIntrospectable)) &&
               member == QLatin1String("Introspect") && signature.isEmpty()) {
        reply = call.createReply(node->xml);
        bytes = node->xmlBytes;
    } else if (interface == QLatin1String(kIntrospectable)) {
        reply = unknownMethod(call, path, interface, member, signature);
    } else if (node->object && (interface.isEmpty() || interface == QLatin1String(kProperties)) &&
               ((member == QLatin1String("Get") && signature == QLatin1String("ss")) ||
                (member == QLatin1String("Set") && signature == QLatin1String("ssv")) ||
                (member == QLatin1String("GetAll") && signature == QLatin1String("s")))) {
        reply = properties(call, path, member, node->adaptors, taken.arguments, taken.whole);
    } else if (node->object && interface == QLatin1String(kProperties)) {
        reply = unknownMethod(call, path, interface, member, signature);
    } else if (interface.isEmpty()) {
        reply = unknownMethod(call, path, interface, member, signature);
    } else {
        reply = call.createErrorReply(QDBusError::UnknownInterface,
                                      QStringLiteral("No such interface '%1' at object path '%2'").arg(interface, path));
    }

    if (bytes < 0) {
        ReplySize size;
        for (const QVariant &value : reply.arguments())
            (void)size.add(value);
        if (reply.type() == QDBusMessage::ErrorMessage)
            size << reply.errorName() << reply.errorMessage();
        bytes = size.bytes();
    }
    if (ReplyGate::instance().admit(m_bus, call, reply, bytes))
        m_bus.send(reply);
}
