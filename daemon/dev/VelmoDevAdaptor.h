/*
 * Declares the D-Bus interface of the dev service twice over: as slots, which QtDBus uses to
 * dispatch calls, and as introspection text, which it shows to clients that ask what the object
 * offers. The two have to be changed together, since the compiler does not compare them and a
 * client built from the text would send the wrong signature. In the text, the slot's int return
 * value is the first output, and a vector filled by reference is the second. The annotations name
 * the Qt type for signatures that have no built-in one.
 */
#ifndef VELMO_DEV_ADAPTOR_H
#define VELMO_DEV_ADAPTOR_H

#include <QDBusAbstractAdaptor>
#include <QObject>

#include "VelmoDbusTypes.h"

// Bus face of the dev service: every slot forwards by name to the
// service's slot of the same name (see DbusAdaptorForward.h).
class VelmoDevAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.tarun.velmo.dev")
    Q_CLASSINFO("D-Bus Introspection", ""
"  <interface name=\"com.tarun.velmo.dev\">\n"
"    <method name=\"addPolicyMultiByDevType\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"a(iii)\" name=\"policies\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.In0\" value=\"VelmoDevTypePolicyDbusVec\"/>\n"
"    </method>\n"
"    <method name=\"delPolicyMultiByDevType\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"a(iii)\" name=\"policies\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.In0\" value=\"VelmoDevTypePolicyDbusVec\"/>\n"
"    </method>\n"
"    <method name=\"addPolicyMultiByPvid\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"a(iuuiss)\" name=\"policies\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.In0\" value=\"VelmoDevPvidPolicyDbusVec\"/>\n"
"    </method>\n"
"    <method name=\"delPolicyMultiByPvid\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"a(iuuiss)\" name=\"policies\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.In0\" value=\"VelmoDevPvidPolicyDbusVec\"/>\n"
"    </method>\n"
"    <method name=\"addPolicyMultiByNetcard\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"a(is)\" name=\"policies\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.In0\" value=\"VelmoDevNetcardPolicyDbusVec\"/>\n"
"    </method>\n"
"    <method name=\"delPolicyMultiByNetcard\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"a(is)\" name=\"policies\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.In0\" value=\"VelmoDevNetcardPolicyDbusVec\"/>\n"
"    </method>\n"
"    <method name=\"setUsbGroupPerm\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"perm\"/>\n"
"    </method>\n"
"    <method name=\"updateConnectRecord\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"(iuuissss)\" name=\"recordInfo\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.In0\" value=\"VelmoDevRecordInfoDbus\"/>\n"
"    </method>\n"
"    <method name=\"updateMultiConnectRecord\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"a(iuuissss)\" name=\"recordInfos\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.In0\" value=\"VelmoDevRecordInfoDbusVec\"/>\n"
"    </method>\n"
"    <method name=\"updatePolicyMultiByDevType\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"a(iii)\" name=\"policies\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.In0\" value=\"VelmoDevTypePolicyDbusVec\"/>\n"
"    </method>\n"
"    <method name=\"updatePolicyMultiByPvid\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"a(iuuiss)\" name=\"policies\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.In0\" value=\"VelmoDevPvidPolicyDbusVec\"/>\n"
"    </method>\n"
"    <method name=\"dealDevPlugMsg\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"(iuuisss)\" name=\"msg\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.In0\" value=\"VelmoDevPlugMsgDbus\"/>\n"
"    </method>\n"
"    <method name=\"addPolicyOnAutoStart\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"    </method>\n"
"    <method name=\"addDevRecords\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"a(iuuissss)\" name=\"recordInfos\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.In0\" value=\"VelmoDevRecordInfoDbusVec\"/>\n"
"    </method>\n"
"    <method name=\"updateRecordBeforeReboot\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"    </method>\n"
"    <method name=\"get60DayRecords\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"out\" type=\"a(iuuissss)\" name=\"recordInfos\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.Out1\" value=\"VelmoDevRecordInfoDbusVec\"/>\n"
"    </method>\n"
"    <method name=\"getAllPvidPolicy\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"out\" type=\"a(iuuiss)\" name=\"policies\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.Out1\" value=\"VelmoDevPvidPolicyDbusVec\"/>\n"
"    </method>\n"
"    <method name=\"getAllTypePolicy\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"out\" type=\"a(iii)\" name=\"policies\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.Out1\" value=\"VelmoDevTypePolicyDbusVec\"/>\n"
"    </method>\n"
"    <method name=\"getAllNetcardPolicy\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"out\" type=\"a(is)\" name=\"policies\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.Out1\" value=\"VelmoDevNetcardPolicyDbusVec\"/>\n"
"    </method>\n"
"    <method name=\"getBiosUsbStatus\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"    </method>\n"
"    <method name=\"getSysConnectDevInfo\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"out\" type=\"a(iuuisssss)\" name=\"sysInfos\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.Out1\" value=\"VelmoDevSysDevInfoDbusVec\"/>\n"
"    </method>\n"
"    <method name=\"getTypePolicyByType\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"type\"/>\n"
"      <arg direction=\"out\" type=\"a(iii)\" name=\"policies\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.Out1\" value=\"VelmoDevTypePolicyDbusVec\"/>\n"
"    </method>\n"
"    <method name=\"getUsbGroupPerm\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"    </method>\n"
"  </interface>\n"
        "")
public:
    // Create it with new: the parent owns the adaptor and deletes it with its other children.
    explicit VelmoDevAdaptor(QObject *parent);
    ~VelmoDevAdaptor() override;

public slots:
    // Travels as a(iii), an array of structs with three signed 32-bit numbers each. A const
    // reference or a value is an input to QtDBus, so the array is part of the call and the reply
    // holds just the int.
    int addPolicyMultiByDevType(const VelmoDevTypePolicyDbusVec &policies);
    int delPolicyMultiByDevType(const VelmoDevTypePolicyDbusVec &policies);
    // Travels as a(iuuiss): one signed number, two unsigned, one signed and two strings for each
    // record. A field added to the record changes this signature for clients too.
    int addPolicyMultiByPvid(const VelmoDevPvidPolicyDbusVec &policies);
    int delPolicyMultiByPvid(const VelmoDevPvidPolicyDbusVec &policies);
    // Travels as a(is), a number and a string for each record.
    int addPolicyMultiByNetcard(const VelmoDevNetcardPolicyDbusVec &policies);
    int delPolicyMultiByNetcard(const VelmoDevNetcardPolicyDbusVec &policies);
    // A basic type needs no type annotation in the introspection text, unlike the record types
    // around it.
    int setUsbGroupPerm(int perm);
    // Takes a single struct, (iuuissss), without an array around it. A client that sends an array
    // of one record does not match this signature.
    int updateConnectRecord(const VelmoDevRecordInfoDbus &recordInfo);
    // The same struct as for a single record, wrapped in an array. The vector is a type of its own
    // to QtDBus and is named separately in the annotation.
    int updateMultiConnectRecord(const VelmoDevRecordInfoDbusVec &recordInfos);
    int updatePolicyMultiByDevType(const VelmoDevTypePolicyDbusVec &policies);
    int updatePolicyMultiByPvid(const VelmoDevPvidPolicyDbusVec &policies);
    // The struct is (iuuisss), seven fields against the eight of a connect record, so the two
    // cannot stand in for each other on the bus.
    int dealDevPlugMsg(const VelmoDevPlugMsgDbus &msg);
    // No input at all; the reply is the int alone.
    int addPolicyOnAutoStart();
    // Has the same signature as updateMultiConnectRecord, so on the bus just the method name
    // separates adding from updating.
    int addDevRecords(const VelmoDevRecordInfoDbusVec &recordInfos);
    int updateRecordBeforeReboot();
    // A non-const reference is an output to QtDBus. The reply carries the int first and the
    // records second, which is why the annotation says Out1: index 0 is the return value.
    int get60DayRecords(VelmoDevRecordInfoDbusVec &recordInfos);
    // The records come back in the same a(iuuiss) form in which the add and delete calls take
    // them.
    int getAllPvidPolicy(VelmoDevPvidPolicyDbusVec &policies);
    int getAllTypePolicy(VelmoDevTypePolicyDbusVec &policies);
    // Returned as a(is), the form the netcard add and delete calls take.
    int getAllNetcardPolicy(VelmoDevNetcardPolicyDbusVec &policies);
    int getBiosUsbStatus();
    // Each struct is (iuuisssss), nine fields, one string more than a connect record.
    int getSysConnectDevInfo(VelmoDevSysDevInfoDbusVec &sysInfos);
    // Inputs have to come before outputs in a QtDBus slot, so type stays ahead of policies. Inputs
    // and outputs are counted apart: type is the first input, policies the second output after the
    // int.
    int getTypePolicyByType(int type, VelmoDevTypePolicyDbusVec &policies);
    int getUsbGroupPerm();
};

#endif
