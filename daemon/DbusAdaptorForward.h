#ifndef VELMO_DBUSADAPTORFORWARD_H
#define VELMO_DBUSADAPTORFORWARD_H

// How a service's adaptor reaches the service.
//
// Every adaptor slot has the D-Bus method's name and signature: an int
// result, the in-arguments by value, each further out-argument by reference.
// Its whole body is one call by name on the adaptor's parent (the service),
// which declares a public slot of the same name and signature; the int comes
// back as the first out-value of the reply:
//
//   int VelmoExecAdaptor::getWhitelistByKey(QString key, VelmoExecWhiteListDbusVec &whitelists)
//   {
//       int out0 = 0;
//       QMetaObject::invokeMethod(parent(), "getWhitelistByKey", Qt::AutoConnection,
//                                 Q_RETURN_ARG(int, out0),
//                                 Q_ARG(QString, key),
//                                 Q_ARG(VelmoExecWhiteListDbusVec &, whitelists));
//       return out0;
//   }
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

#endif
