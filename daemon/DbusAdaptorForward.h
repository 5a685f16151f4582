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
//   meta-object. The call is made by one closure over copies of its
//   in-arguments, now or, for a call that waits, later from its record;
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

#include <cstddef>
#include <tuple>
#include <type_traits>

#include "BaseService.h"

namespace adaptor_forward {

// An in-argument: its value and the type name the service's slot spells.
template <typename T>
struct In {
    const T &value;
    const char *type;
};

// An out-argument: filled by the service's slot.
template <typename T>
struct Out {
    T &value;
    const char *type;
};

// An argument as the call keeps it until it is made: a copy of an
// in-argument (Qt's values share their data), a value of its own for an
// out-argument.
template <typename A>
struct Kept;
template <typename T>
struct Kept<In<T>> {
    explicit Kept(const In<T> &arg) : value(arg.value), type(arg.type) {}
    QGenericArgument generic() const { return QGenericArgument(type, &value); }
    void addOut(QVariantList &) const {}
    T value;
    const char *type;
};
template <typename T>
struct Kept<Out<T>> {
    explicit Kept(const Out<T> &arg) : type(arg.type) {}
    QGenericArgument generic() const { return QGenericArgument(type, &value); }
    void addOut(QVariantList &reply) const { reply << QVariant::fromValue(value); }
    T value{};
    const char *type;
};

template <typename A>
struct IsOut : std::false_type {
};
template <typename T>
struct IsOut<Out<T>> : std::true_type {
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

} // namespace adaptor_forward

#define VELMO_IN(T, v) (adaptor_forward::In<T>{(v), #T})
#define VELMO_OUT(T, v) (adaptor_forward::Out<T>{(v), #T "&"})

// The body of every adaptor slot (see above). `adaptor`'s parent is the
// service; under any other parent the slot is only called by name.
template <typename... Args>
int forwardToService(QDBusAbstractAdaptor *adaptor, const char *method, const Args &...args)
{
    static_assert(sizeof...(Args) <= 10, "invokeMethod takes ten arguments at most");
    QObject *target = adaptor->parent();
    auto *service = qobject_cast<BaseService *>(target);
    if (!service) {
        int code = 0;
        QMetaObject::invokeMethod(target, method, Qt::DirectConnection, Q_RETURN_ARG(int, code),
                                  adaptor_forward::Kept<Args>(args).generic()...);
        return code;
    }
    QVariantList in;
    in.reserve(int(sizeof...(Args)));
    (adaptor_forward::collectIn(in, args), ...);
    // The call, made now or later from its record: the reply's arguments.
    auto make = [target, method, kept = std::make_tuple(adaptor_forward::Kept<Args>(args)...)]() mutable {
        int code = 0;
        std::apply(
            [&](auto &...arg) {
                QMetaObject::invokeMethod(target, method, Qt::DirectConnection, Q_RETURN_ARG(int, code),
                                          arg.generic()...);
            },
            kept);
        QVariantList reply{code};
        std::apply([&](const auto &...arg) { (arg.addOut(reply), ...); }, kept);
        return reply;
    };
    int code = 0;
    const QVariantList reply = service->arrive(method, std::move(in), std::move(make), code);
    if (reply.isEmpty())
        return code;
    // Qt sends the reply from the slot's own out-arguments.
    std::size_t i = 1;
    auto fill = [&](const auto &arg) {
        using A = std::decay_t<decltype(arg)>;
        if constexpr (adaptor_forward::IsOut<A>::value)
            arg.value = qvariant_cast<std::decay_t<decltype(arg.value)>>(reply.value(int(i++)));
    };
    (fill(args), ...);
    return reply.value(0).toInt();
}

#endif
