#include "VelmoDevAdaptor.h"

#include <QMetaObject>

VelmoDevAdaptor::VelmoDevAdaptor(QObject *parent)
    : QDBusAbstractAdaptor(parent)
{
    setAutoRelaySignals(true);
}

VelmoDevAdaptor::~VelmoDevAdaptor() = default;

int VelmoDevAdaptor::addPolicyMultiByDevType(VelmoDevTypePolicyDbusVec policies)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "addPolicyMultiByDevType", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(VelmoDevTypePolicyDbusVec, policies));
    return out0;
}

int VelmoDevAdaptor::delPolicyMultiByDevType(VelmoDevTypePolicyDbusVec policies)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "delPolicyMultiByDevType", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(VelmoDevTypePolicyDbusVec, policies));
    return out0;
}

int VelmoDevAdaptor::addPolicyMultiByPvid(VelmoDevPvidPolicyDbusVec policies)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "addPolicyMultiByPvid", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(VelmoDevPvidPolicyDbusVec, policies));
    return out0;
}

int VelmoDevAdaptor::delPolicyMultiByPvid(VelmoDevPvidPolicyDbusVec policies)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "delPolicyMultiByPvid", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(VelmoDevPvidPolicyDbusVec, policies));
    return out0;
}

int VelmoDevAdaptor::addPolicyMultiByNetcard(VelmoDevNetcardPolicyDbusVec policies)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "addPolicyMultiByNetcard", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(VelmoDevNetcardPolicyDbusVec, policies));
    return out0;
}

int VelmoDevAdaptor::delPolicyMultiByNetcard(VelmoDevNetcardPolicyDbusVec policies)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "delPolicyMultiByNetcard", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(VelmoDevNetcardPolicyDbusVec, policies));
    return out0;
}

int VelmoDevAdaptor::setUsbGroupPerm(int perm)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "setUsbGroupPerm", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(int, perm));
    return out0;
}

int VelmoDevAdaptor::updateConnectRecord(VelmoDevRecordInfoDbus recordInfo)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "updateConnectRecord", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(VelmoDevRecordInfoDbus, recordInfo));
    return out0;
}

int VelmoDevAdaptor::updateMultiConnectRecord(VelmoDevRecordInfoDbusVec recordInfos)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "updateMultiConnectRecord", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(VelmoDevRecordInfoDbusVec, recordInfos));
    return out0;
}

int VelmoDevAdaptor::updatePolicyMultiByDevType(VelmoDevTypePolicyDbusVec policies)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "updatePolicyMultiByDevType", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(VelmoDevTypePolicyDbusVec, policies));
    return out0;
}

int VelmoDevAdaptor::updatePolicyMultiByPvid(VelmoDevPvidPolicyDbusVec policies)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "updatePolicyMultiByPvid", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(VelmoDevPvidPolicyDbusVec, policies));
    return out0;
}

int VelmoDevAdaptor::dealDevPlugMsg(VelmoDevPlugMsgDbus msg)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "dealDevPlugMsg", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(VelmoDevPlugMsgDbus, msg));
    return out0;
}

int VelmoDevAdaptor::addPolicyOnAutoStart()
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "addPolicyOnAutoStart", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0));
    return out0;
}

int VelmoDevAdaptor::addDevRecords(VelmoDevRecordInfoDbusVec recordInfos)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "addDevRecords", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(VelmoDevRecordInfoDbusVec, recordInfos));
    return out0;
}

int VelmoDevAdaptor::updateRecordBeforeReboot()
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "updateRecordBeforeReboot", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0));
    return out0;
}

int VelmoDevAdaptor::get60DayRecords(VelmoDevRecordInfoDbusVec &recordInfos)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "get60DayRecords", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(VelmoDevRecordInfoDbusVec &, recordInfos));
    return out0;
}

int VelmoDevAdaptor::getAllPvidPolicy(VelmoDevPvidPolicyDbusVec &policies)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "getAllPvidPolicy", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(VelmoDevPvidPolicyDbusVec &, policies));
    return out0;
}

int VelmoDevAdaptor::getAllTypePolicy(VelmoDevTypePolicyDbusVec &policies)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "getAllTypePolicy", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(VelmoDevTypePolicyDbusVec &, policies));
    return out0;
}

int VelmoDevAdaptor::getAllNetcardPolicy(VelmoDevNetcardPolicyDbusVec &policies)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "getAllNetcardPolicy", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(VelmoDevNetcardPolicyDbusVec &, policies));
    return out0;
}

int VelmoDevAdaptor::getBiosUsbStatus()
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "getBiosUsbStatus", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0));
    return out0;
}

int VelmoDevAdaptor::getSysConnectDevInfo(VelmoDevSysDevInfoDbusVec &sysInfos)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "getSysConnectDevInfo", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(VelmoDevSysDevInfoDbusVec &, sysInfos));
    return out0;
}

int VelmoDevAdaptor::getTypePolicyByType(int type, VelmoDevTypePolicyDbusVec &policies)
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "getTypePolicyByType", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0),
                              Q_ARG(int, type),
                              Q_ARG(VelmoDevTypePolicyDbusVec &, policies));
    return out0;
}

int VelmoDevAdaptor::getUsbGroupPerm()
{
    int out0 = 0;
    QMetaObject::invokeMethod(parent(), "getUsbGroupPerm", Qt::AutoConnection,
                              Q_RETURN_ARG(int, out0));
    return out0;
}
