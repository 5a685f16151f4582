/*
 * Calls the tool at com.tarun.levelgate over the system bus and turns its replies into int results
 * for the daemon. The two free functions at the end go through the single LevelgateClientCaller,
 * which holds at most one proxy, and that proxy sends both of its methods through callRootOwner.
 * createInterface has to run first, since without a proxy the calls answer -804. A successful call
 * takes three round trips in order: the name's owner, the owner's uid, then the method itself, and
 * the calling thread waits for each of them.
 */
#include "LevelgateClientCaller.h"

#include <cstring>

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>

#include "SecurityModuleCommon.h"
#include "velmo_unit_log.h"

static const velmo_log_unit log_unit = { VELMO_LOG_SRC_DAEMON, "LevelgateClientCaller", "status/LevelgateClientCaller" };

namespace {

const char kService[] = "com.tarun.levelgate";
const char kPath[] = "/client";
const int kTimeoutMs = 30000;

// One call to the bus daemon, waited for without running an event loop.
QDBusMessage askBus(const QDBusConnection &bus, const char *method, const QString &arg)
{
    QDBusMessage msg = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                      QStringLiteral("/org/freedesktop/DBus"),
                                                      QStringLiteral("org.freedesktop.DBus"),
                                                      QString::fromLatin1(method));
    msg << arg;
    // No timeout is given, so QtDBus's default applies to these lookups; kTimeoutMs covers only
    // the call to the tool.
    QDBusPendingCall call = bus.asyncCall(msg);
    call.waitForFinished();
    // A failed lookup comes back as a message of another type than ReplyMessage, so the type must
    // be checked before the arguments are read.
    return call.reply();
}

// Wraps a failed lookup in a pending call that is already finished, so callers handle it on the
// same path as an error from the tool.
QDBusPendingCall failedCall(const QDBusMessage &error)
{
    return QDBusPendingCall::fromError(QDBusError(error));
}

// Waits for the call; false (with one log line) when it did not bring a reply.
bool finished(QDBusPendingCall &call, const char *func)
{
    call.waitForFinished();
    const QDBusMessage reply = call.reply();
    if (reply.type() == QDBusMessage::ReplyMessage)
        return true;
    // This also covers refusals made by callRootOwner, whose AccessDenied text names the owner and
    // its uid.
    const QDBusError error = call.error();
    VELMO_LOG(VELMO_LOG_ERROR, func, "Method call failed: %s, err_name: %s", qUtf8Printable(error.message()),
                  qUtf8Printable(error.name()));
    return false;
}

} // namespace

LevelgateClientInterface::LevelgateClientInterface(const QString &service, const QString &path,
                                                   const QDBusConnection &connection, QObject *parent)
    : QDBusAbstractInterface(service, path, staticInterfaceName(), connection, parent)
{
}

LevelgateClientInterface::~LevelgateClientInterface() = default;

QDBusPendingCall LevelgateClientInterface::callRootOwner(const QString &method, const QList<QVariant> &args)
{
    const QDBusConnection bus = connection();
    const QDBusMessage owner = askBus(bus, "GetNameOwner", service());
    if (owner.type() != QDBusMessage::ReplyMessage)
        return failedCall(owner);
    const QString unique = owner.arguments().value(0).toString();
    const QDBusMessage uid = askBus(bus, "GetConnectionUnixUser", unique);
    if (uid.type() != QDBusMessage::ReplyMessage)
        return failedCall(uid);
    const uint ownerUid = uid.arguments().value(0).toUInt();
    if (ownerUid != 0) {
        return QDBusPendingCall::fromError(QDBusError(
            QDBusError::AccessDenied,
            QStringLiteral("%1 is owned by %2 of uid %3, not by root").arg(service(), unique).arg(ownerUid)));
    }
    // The bus does not reuse unique names while it runs. If the checked connection goes away and
    // another program takes the service name, this call fails instead of reaching the newcomer.
    QDBusMessage msg = QDBusMessage::createMethodCall(unique, path(), interface(), method);
    msg.setArguments(args);
    return bus.asyncCall(msg, timeout());
}

QDBusPendingCall LevelgateClientInterface::printStr(const QString &str)
{
    return callRootOwner(QStringLiteral("printStr"), {QVariant::fromValue(str)});
}

QDBusPendingCall LevelgateClientInterface::getPassword()
{
    return callRootOwner(QStringLiteral("getPassword"), {});
}

int LevelgateClientInterface::getPassword(QString &strPassword)
{
    QDBusPendingCall call = getPassword();
    call.waitForFinished();
    const QDBusMessage reply = call.reply();
    if (reply.type() != QDBusMessage::ReplyMessage)
        return -600;
    // The method's own int comes first in the reply and the string second, hence index 1 here and
    // index 0 below.
    strPassword = reply.arguments().value(1).toString();
    return reply.arguments().value(0).toInt();
}

LevelgateClientCaller *LevelgateClientCaller::instance()
{
    static LevelgateClientCaller caller;
    return &caller;
}

LevelgateClientCaller::~LevelgateClientCaller()
{
    delete m_pInterface;
}

void LevelgateClientCaller::createInterface()
{
    // The proxy is created without a parent, so this class alone frees it; overwriting the pointer
    // without this step would leak the old one.
    deleteInterface();
    m_pInterface = new LevelgateClientInterface(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                QDBusConnection::systemBus(), nullptr);
    m_pInterface->setTimeout(kTimeoutMs);
}

void LevelgateClientCaller::deleteInterface()
{
    delete m_pInterface;
    // hasInterface and the -804 checks rely on the null, and it makes a repeated delete harmless.
    m_pInterface = nullptr;
}

int LevelgateClientCaller::clientPrintStr(const std::string &text)
{
    if (m_pInterface == nullptr) {
        VELMO_LOG(VELMO_LOG_ERROR, "clientPrintStr", "member variable [m_pInterface] is not initialized");
        return -804;
    }
    QDBusPendingCall call = m_pInterface->printStr(QString::fromUtf8(text.data(), static_cast<int>(text.size())));
    if (!finished(call, "clientPrintStr"))
        return -600;
    return call.reply().arguments().value(0).toInt();
}

int LevelgateClientCaller::clientGetPassword(std::string &password)
{
    if (m_pInterface == nullptr) {
        VELMO_LOG(VELMO_LOG_ERROR, "clientGetPassword", "member variable [m_pInterface] is not initialized");
        return -804;
    }
    QDBusPendingCall call = m_pInterface->getPassword();
    if (!finished(call, "clientGetPassword"))
        return -600;
    const QList<QVariant> values = call.reply().arguments();
    // The password's UTF-8 copy is overwritten once it has been handed over.
    QByteArray utf8 = values.value(1).toString().toUtf8();
    // Copies the bytes, so it must come before the overwrite below. A reply of (7, "abc") leaves
    // three bytes in password and returns 7.
    password.assign(utf8.constData(), static_cast<size_t>(utf8.size()));
    if (!utf8.isEmpty())
        explicit_bzero(utf8.data(), static_cast<size_t>(utf8.size()));
    return values.value(0).toInt();
}

int printToClient(const std::string &text)
{
    return LevelgateClientCaller::instance()->clientPrintStr(std::string(text));
}

int readPasswordFromClient(std::string &password)
{
    return LevelgateClientCaller::instance()->clientGetPassword(password);
}
