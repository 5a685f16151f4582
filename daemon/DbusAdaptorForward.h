#ifndef VELMO_DBUSADAPTORFORWARD_H
#define VELMO_DBUSADAPTORFORWARD_H

// How a service's adaptor reaches the service.
//
// Every adaptor slot has the D-Bus method's name and signature: an int
// result, the in-arguments by value, each further out-argument by reference.
// Its whole body is one call of forwardToService, which reaches the adaptor's
// parent (the service) by the method's name; the service declares a public
// slot of the same name and signature, and the int comes back as the first
// out-value of the reply:
//
//   int VelmoExecAdaptor::getWhitelistByKey(const QString &key, VelmoExecWhiteListDbusVec &whitelists)
//   {
//       return forwardToService(this, "getWhitelistByKey",
//                               VELMO_IN(QString, key),
//                               VELMO_OUT(VelmoExecWhiteListDbusVec, whitelists));
//   }
//
// forwardToService is the one place where every bus call of every service
// passes, in the order its caller sent it:
// - on arrival (BaseService::arrive), before the service (and any queue,
//   walk, package query, store or plug-in call behind it) sees them, the
//   in-arguments are held to their bounds; a call over a bound is answered
//   at once with the method's code for a bad argument. The call's record is
//   made (CallRecord); a call whose sender has an earlier call of the
//   service still waiting for its answer waits behind it (SenderOrder) and
//   is made later from its record;
// - the service's slot is called by name, as QMetaObject::invokeMethod
//   calls it: Qt joins the name and the type names of VELMO_IN and
//   VELMO_OUT into a signature and looks it up in the service's
//   meta-object;
// - the reply that Qt sends for it passes the service's reply step
//   (BaseService::replyLeaving), which may keep it back.
//
// Out-arguments go by reference under the type names registered in
// VelmoDbusTypes.h with "&" appended ("VelmoExecWhiteListDbusVec&",
// "QString&", "QStringList&", "int&"); the service slot must spell the type
// the same way (the typedef, not QVector<...>) so that the names match.
// Each interface is written once, in <service>/com.tarun.velmo.<service>.xml:
// the adaptor's header (its "D-Bus Introspection" class information and the
// slot declarations) is generated from that file at build time by
// qdbusxml2cpp; only the slot bodies above are written by hand, in the
// adaptor's .cpp. In-arguments of structure type come by value, as the
// generator declares them. Structure arguments carry the Qt type-name
// annotation in the XML, e.g.
//
//   <method name="getWhitelistByKey">
//     <arg direction="out" type="i"/>
//     <arg direction="in" type="s" name="key"/>
//     <arg direction="out" type="a(sssiii)" name="whitelists"/>
//     <annotation name="org.qtproject.QtDBus.QtTypeName.Out1" value="VelmoExecWhiteListDbusVec"/>
//   </method>
//
// (an in-argument of structure type uses "...QtTypeName.In<n>"; n counts the
// arguments of that direction from 0, the int result being Out0).

#include <QDBusAbstractAdaptor>
#include <QMetaObject>
#include <QVariant>
#include <QVariantList>

#include "BaseService.h"

namespace adaptor_forward {

// An in-argument: its value and the type name the service's slot spells.
template <typename T>
struct In {
    const T &value;
    const char *type;
    QGenericArgument generic() const { return QGenericArgument(type, &value); }
};

// An out-argument: filled by the service's slot.
template <typename T>
struct Out {
    T &value;
    const char *type;
    QGenericArgument generic() const { return QGenericArgument(type, &value); }
};

template <typename T>
void collectIn(QVariantList &list, const In<T> &arg)
{
    list << QVariant::fromValue(arg.value);
}
template <typename T>
void collectIn(QVariantList &, const Out<T> &)
{
}
template <typename T>
void collectOut(QVariantList &, const In<T> &)
{
}
template <typename T>
void collectOut(QVariantList &list, const Out<T> &arg)
{
    list << QVariant::fromValue(arg.value);
}

} // namespace adaptor_forward

#define VELMO_IN(T, v) (adaptor_forward::In<T>{(v), #T})
#define VELMO_OUT(T, v) (adaptor_forward::Out<T>{(v), #T "&"})

// The body of every adaptor slot (see above). `adaptor`'s parent is the
// service; under any other parent the slot is only called by name.
template <typename... Args>
int forwardToService(QDBusAbstractAdaptor *adaptor, const char *method, const Args &...args)
{
    static_assert(sizeof...(Args) <= 10, "invokeMethod takes ten arguments at most");
    auto *service = qobject_cast<BaseService *>(adaptor->parent());
    int code = 0;
    if (service) {
        QVariantList in;
        in.reserve(int(sizeof...(Args)));
        (adaptor_forward::collectIn(in, args), ...);
        if (service->arrive(method, std::move(in), code) != BaseService::Arrival::Make)
            return code;
    }
    QMetaObject::invokeMethod(adaptor->parent(), method, Qt::DirectConnection, Q_RETURN_ARG(int, code),
                              args.generic()...);
    if (service) {
        QVariantList reply{code};
        (adaptor_forward::collectOut(reply, args), ...);
        service->made(reply);
    }
    return code;
}

#endif
