#include "ReplyGate.h"

ReplyGate &ReplyGate::instance()
{
    static ReplyGate *gate = new ReplyGate;
    return *gate;
}

bool ReplyGate::admit(const QDBusConnection &, const QDBusMessage &, const char *, const QVariantList &)
{
    return true;
}
