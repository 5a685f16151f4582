#ifndef VELMO_DEV_MODEL_H
#define VELMO_DEV_MODEL_H

#include "BaseModel.h"
#include "SceneCall.h"
#include "VelmoDbusTypes.h"

#include <QString>

#include <glib.h>

// Scene plug-in calls of the dev service: type, pvid and network-card
// policies, the USB group permission, the on/off state of device control and
// the connected USB devices, all kept by the device-control component. Each
// operation is one call of a "devctl" plug-in function and returns 0, a value
// or a count, or the mapped negative code of a failing reply. The model
// checks nothing: the service validates and decides what it tolerates.
class VelmoDevModel : public BaseModel
{
public:
    VelmoDevModel() = default;
    ~VelmoDevModel() override = default;

    // Value form: the plug-in's int value (0 when it sends none).
    int setUsbGroupPerm(int perm);
    int getDevctlStatus();   // 0: device control is off
    int getUsbGroupPerm();   // 2: the USB group is disabled

    // Status form: 0 on success.
    int getPvidPerm(int usbType, uint pid, uint vid, const QString &serial);
    int addDevctlByType(const VelmoDevTypePolicyDbusVec &policies);
    int removeDevctlByType(const VelmoDevTypePolicyDbusVec &policies);
    int addDevctlByPvid(const VelmoDevPvidPolicyDbusVec &policies);
    int removeDevctlByPvid(const VelmoDevPvidPolicyDbusVec &policies);
    int addDevctlByNetcard(const VelmoDevNetcardPolicyDbusVec &policies);
    int removeDevctlByNetcard(const VelmoDevNetcardPolicyDbusVec &policies);

    // Readers: the records are appended; the vector's size afterwards, or a
    // negative code with the vector as it was.
    int getDevctlAllType(VelmoDevTypePolicyDbusVec &policies);
    int getDevctlByType(int type, VelmoDevTypePolicyDbusVec &policies);
    int getDevctlAllPvid(VelmoDevPvidPolicyDbusVec &policies);
    int getDevctlAllNetcard(VelmoDevNetcardPolicyDbusVec &policies);
    int readSysDeviceInfo(VelmoDevSysDevInfoDbusVec &devices);

    // Policy lists as the plug-in reads them: one "a{sv}" per policy, keys in
    // a fixed order, an empty text sent as "(null)". *out receives a new
    // floating "aa{sv}"; 0.
    static int typePoliciesToVariant(const VelmoDevTypePolicyDbusVec &policies, GVariant **out);
    static int pvidPoliciesToVariant(const VelmoDevPvidPolicyDbusVec &policies, GVariant **out);
    static int netcardPoliciesToVariant(const VelmoDevNetcardPolicyDbusVec &policies, GVariant **out);

    // Records of an "aa{sv}" reply, appended in order. An element whose key
    // is missing or of another type is logged ("Missing or invalid '<key>'",
    // the first such key) and left out. Always 0.
    static int parseGvariantToDbusVec(GVariant *array, VelmoDevTypePolicyDbusVec &out);
    static int parseGvariantToDbusVec(GVariant *array, VelmoDevPvidPolicyDbusVec &out);
    static int parseGvariantToDbusVec(GVariant *array, VelmoDevNetcardPolicyDbusVec &out);
    static int parseGvariantToDbusVec(GVariant *array, VelmoDevSysDevInfoDbusVec &out);

private:
    int valueCall(const char *method, const int *param);
    // A policy list: {"param1": the array, "param2": its length}.
    int listCall(const char *operation, const char *method, GVariant *array, int count);
    // A reader's reply: the "aa{sv}" value handed to parse.
    template <typename Vec>
    int readerCall(const char *operation, const char *method, GVariant *params, Vec &out);
};

#endif
