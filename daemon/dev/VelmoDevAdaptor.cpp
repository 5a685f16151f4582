/*
 * Passes bus calls on to the service. A slot hands its own name and its arguments to
 * forwardToService and returns the int that comes back; no argument is changed and no state is
 * kept here. The name goes along as text, so a slot renamed on one side alone still compiles but
 * no longer matches its partner.
 */
#include "VelmoDevAdaptor.h"

#include "DbusAdaptorForward.h"

// QtDBus looks for adaptors among the direct children of a registered object, so the parent given
// here decides which object offers this interface.
VelmoDevAdaptor::VelmoDevAdaptor(QObject *parent)
    : QDBusAbstractAdaptor(parent)
{
    // Connects signals of the parent to signals of the same signature in this class; a parent
    // signal without such a partner is not relayed.
    setAutoRelaySignals(true);
}

VelmoDevAdaptor::~VelmoDevAdaptor() = default;

int VelmoDevAdaptor::addPolicyMultiByDevType(VelmoDevTypePolicyDbusVec policies)
{
    // The type is spelled out beside the value, so a change of the slot's parameter type has to be
    // made here as well.
    return forwardToService(this, "addPolicyMultiByDevType",
                            VELMO_IN(VelmoDevTypePolicyDbusVec, policies));
}

int VelmoDevAdaptor::delPolicyMultiByDevType(VelmoDevTypePolicyDbusVec policies)
{
    return forwardToService(this, "delPolicyMultiByDevType",
                            VELMO_IN(VelmoDevTypePolicyDbusVec, policies));
}

int VelmoDevAdaptor::addPolicyMultiByPvid(VelmoDevPvidPolicyDbusVec policies)
{
    return forwardToService(this, "addPolicyMultiByPvid",
                            VELMO_IN(VelmoDevPvidPolicyDbusVec, policies));
}

int VelmoDevAdaptor::delPolicyMultiByPvid(VelmoDevPvidPolicyDbusVec policies)
{
    return forwardToService(this, "delPolicyMultiByPvid",
                            VELMO_IN(VelmoDevPvidPolicyDbusVec, policies));
}

int VelmoDevAdaptor::addPolicyMultiByNetcard(VelmoDevNetcardPolicyDbusVec policies)
{
    return forwardToService(this, "addPolicyMultiByNetcard",
                            VELMO_IN(VelmoDevNetcardPolicyDbusVec, policies));
}

int VelmoDevAdaptor::delPolicyMultiByNetcard(VelmoDevNetcardPolicyDbusVec policies)
{
    return forwardToService(this, "delPolicyMultiByNetcard",
                            VELMO_IN(VelmoDevNetcardPolicyDbusVec, policies));
}

int VelmoDevAdaptor::setUsbGroupPerm(int perm)
{
    // A plain number takes the same path as the record vectors and reaches the forwarder as it
    // came, whatever its value.
    return forwardToService(this, "setUsbGroupPerm",
                            VELMO_IN(int, perm));
}

int VelmoDevAdaptor::updateConnectRecord(VelmoDevRecordInfoDbus recordInfo)
{
    // One record goes as a type of its own, not as a vector of one, so this and the multi-record
    // slot need different type names.
    return forwardToService(this, "updateConnectRecord",
                            VELMO_IN(VelmoDevRecordInfoDbus, recordInfo));
}

int VelmoDevAdaptor::updateMultiConnectRecord(VelmoDevRecordInfoDbusVec recordInfos)
{
    return forwardToService(this, "updateMultiConnectRecord",
                            VELMO_IN(VelmoDevRecordInfoDbusVec, recordInfos));
}

int VelmoDevAdaptor::updatePolicyMultiByDevType(VelmoDevTypePolicyDbusVec policies)
{
    // Add, delete and update by device type carry the same vector type; the name alone tells the
    // three operations apart.
    return forwardToService(this, "updatePolicyMultiByDevType",
                            VELMO_IN(VelmoDevTypePolicyDbusVec, policies));
}

int VelmoDevAdaptor::updatePolicyMultiByPvid(VelmoDevPvidPolicyDbusVec policies)
{
    return forwardToService(this, "updatePolicyMultiByPvid",
                            VELMO_IN(VelmoDevPvidPolicyDbusVec, policies));
}

int VelmoDevAdaptor::dealDevPlugMsg(VelmoDevPlugMsgDbus msg)
{
    return forwardToService(this, "dealDevPlugMsg",
                            VELMO_IN(VelmoDevPlugMsgDbus, msg));
}

int VelmoDevAdaptor::addPolicyOnAutoStart()
{
    // With nothing to pass, the name is the whole request.
    return forwardToService(this, "addPolicyOnAutoStart");
}

int VelmoDevAdaptor::addDevRecords(VelmoDevRecordInfoDbusVec recordInfos)
{
    return forwardToService(this, "addDevRecords",
                            VELMO_IN(VelmoDevRecordInfoDbusVec, recordInfos));
}

int VelmoDevAdaptor::updateRecordBeforeReboot()
{
    return forwardToService(this, "updateRecordBeforeReboot");
}

int VelmoDevAdaptor::get60DayRecords(VelmoDevRecordInfoDbusVec &recordInfos)
{
    // VELMO_OUT marks the vector as one to be filled, so the records come back through the
    // reference while the int is returned beside them.
    return forwardToService(this, "get60DayRecords",
                            VELMO_OUT(VelmoDevRecordInfoDbusVec, recordInfos));
}

int VelmoDevAdaptor::getAllPvidPolicy(VelmoDevPvidPolicyDbusVec &policies)
{
    return forwardToService(this, "getAllPvidPolicy",
                            VELMO_OUT(VelmoDevPvidPolicyDbusVec, policies));
}

int VelmoDevAdaptor::getAllTypePolicy(VelmoDevTypePolicyDbusVec &policies)
{
    return forwardToService(this, "getAllTypePolicy",
                            VELMO_OUT(VelmoDevTypePolicyDbusVec, policies));
}

int VelmoDevAdaptor::getAllNetcardPolicy(VelmoDevNetcardPolicyDbusVec &policies)
{
    return forwardToService(this, "getAllNetcardPolicy",
                            VELMO_OUT(VelmoDevNetcardPolicyDbusVec, policies));
}

int VelmoDevAdaptor::getBiosUsbStatus()
{
    // The answer is the returned int itself, so there is no output argument.
    return forwardToService(this, "getBiosUsbStatus");
}

int VelmoDevAdaptor::getSysConnectDevInfo(VelmoDevSysDevInfoDbusVec &sysInfos)
{
    return forwardToService(this, "getSysConnectDevInfo",
                            VELMO_OUT(VelmoDevSysDevInfoDbusVec, sysInfos));
}

int VelmoDevAdaptor::getTypePolicyByType(int type, VelmoDevTypePolicyDbusVec &policies)
{
    // Input first, then output, in the order of the slot's own parameters.
    return forwardToService(this, "getTypePolicyByType",
                            VELMO_IN(int, type),
                            VELMO_OUT(VelmoDevTypePolicyDbusVec, policies));
}

int VelmoDevAdaptor::getUsbGroupPerm()
{
    return forwardToService(this, "getUsbGroupPerm");
}
