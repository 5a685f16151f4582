#include "CallRecord.h"

#include "DbusManager.h"

#include <QtDBus/private/qdbusmessage_p.h>

#include <dbus/dbus.h>

namespace {

// The private half of a message: a QDBusMessage is one pointer to it.
static_assert(sizeof(QDBusMessage) == sizeof(QDBusMessagePrivate *), "a QDBusMessage is its private pointer");

QDBusMessagePrivate *privateOf(const QDBusMessage &message)
{
    return *reinterpret_cast<QDBusMessagePrivate *const *>(&message);
}

} // namespace

bool CallRecord::replyTargetOf(const QDBusMessage &call, QDBusMessage &target)
{
    if (call.type() != QDBusMessage::MethodCallMessage)
        return false;
    QDBusMessagePrivate *d = privateOf(call);
    if (!d || !d->msg || d->localMessage)
        return false;
    // A call of its own that the reply is made from as from the one read:
    // a method return takes its serial and its sender, and nothing else.
    DBusMessage *stub = dbus_message_new(DBUS_MESSAGE_TYPE_METHOD_CALL);
    if (!stub)
        return false;
    const char *from = dbus_message_get_sender(d->msg);
    if (from && !dbus_message_set_sender(stub, from)) {
        dbus_message_unref(stub);
        return false;
    }
    dbus_message_set_serial(stub, dbus_message_get_serial(d->msg));
    dbus_message_set_no_reply(stub, dbus_message_get_no_reply(d->msg));
    QDBusMessage light = QDBusMessage::createMethodCall(call.service(), call.path(), call.interface(), call.member());
    QDBusMessagePrivate *ld = privateOf(light);
    // The light message owns the stub (and lets it go when it goes).
    ld->msg = stub;
    target = light;
    return true;
}

bool CallRecord::keepReplyTargetOnly(bool large)
{
    QDBusMessage light;
    if (!replyTargetOf(call, light))
        return false;
    // The message read goes now. A large one may have held reading: the
    // connection is looked at at once rather than at the guard's next look.
    call = light;
    if (large)
        DbusManager::instance()->lookAgain();
    return true;
}
