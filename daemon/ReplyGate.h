#ifndef VELMO_REPLYGATE_H
#define VELMO_REPLYGATE_H

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantList>

// Every reply of the daemon passes here before it goes out.
class ReplyGate
{
public:
    static ReplyGate &instance();

    // The reply `reply` (code, then out-values) to `call` of `method`, which
    // Qt is about to send on `bus`: true when it may go now; false when the
    // gate has taken it and sends it itself later.
    bool admit(const QDBusConnection &bus, const QDBusMessage &call, const char *method, const QVariantList &reply);
};

#endif
