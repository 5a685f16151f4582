// Plug messages and default permissions: a USB device that is plugged in (or
// found connected at boot) gets the permission of the pvid policy that names
// it, or a default from the USB group permission and the type policies that
// is then stored as a pvid policy for exactly that device.

#include "VelmoDevService.h"

#include "CallerContext.h"
#include "velmo_unit_log.h"
#include "VelmoSystemUtils.h"
#include "velmo_module_authorize.h"

static const velmo_log_unit log_unit = { VELMO_LOG_SRC_DAEMON, "dev", "dev/VelmoDevService" };

namespace {

constexpr int kUsbTypeHid = 4;
constexpr int kUsbTypeHub = 9;
// Marks a type policy whose sub_type is a USB type. In maybeAddPvidPolicy such a row is looked up
// before the broader device-type rows.
constexpr int kKindUsbType = 3;
// Permission values as policies carry them. The same 2 is also what the USB group permission reads
// when the group is disabled. A permission of 0 means that nothing has been decided, so the code
// below treats it as "no policy" and not as a denial.
constexpr int kPermDisabled = 2;
constexpr int kPermAllowed = 1;
// Permission id of device control at the module-authorisation library.
constexpr int kDevctlPermissionId = 0;

// The device type that a USB type corresponds to; 0 for none.
int deviceTypeOfUsbType(int usbType)
{
    // USB types and device types are numbered separately, so a USB type has to be translated
    // before it can be looked up among the device-type policies. Types without a counterpart give
    // 0, which the caller takes as "no second lookup".
    switch (usbType) {
    case 2: return 18;  // microphone
    case 7: return 12;  // printer
    case 13: return 8;  // camera
    case 14: return 1;  // Bluetooth
    case 20: return 15; // optical drive
    default: return 0;
    }
}

// A pvid policy's serial covers every device when it is empty or "(null)".
bool serialMatches(const QString &policySerial, const QString &serial)
{
    // The plug-in is sent "(null)" for an empty text, so a policy stored without a serial can come
    // back in that form and has to count as empty here.
    return policySerial.isEmpty() || policySerial.startsWith(QLatin1String("(null)")) || policySerial == serial;
}

// Presents an already connected device as a plug-in event, so that the start-up paths can share
// maybeAddPvidPolicy with real plug messages. plug must be 1, since that method turns away 0.
VelmoDevPlugMsgDbus plugMessageOf(const VelmoDevSysDevInfoDbus &device)
{
    VelmoDevPlugMsgDbus msg;
    msg.plug = 1;
    msg.pid = device.pid;
    msg.vid = device.vid;
    msg.perm = device.perm;
    msg.serial = device.serial;
    msg.productName = device.product;
    msg.manufacturer = device.manufacturer;
    return msg;
}

// An open connection record, begun now.
VelmoDevRecordInfoDbus openRecord(int usbType, uint pid, uint vid, int perm, const QString &serial,
                                  const QString &displayName)
{
    VelmoDevRecordInfoDbus record;
    record.usb_type = usbType;
    record.pid = pid;
    record.vid = vid;
    record.perm = perm;
    record.serial = serial;
    record.access_date = QString::fromStdString(VelmoSystemUtils::getCurrentTime());
    record.duration_time = QStringLiteral("00:00:00");
    record.display_name = displayName;
    return record;
}

// The last plug message that passed the repeat filter.
struct LastPlugMessage {
    int plug = -1;
    uint pid = 0;
    uint vid = 0;
    QString serial;
};

} // namespace

// Another program counts as in control only when the library call succeeds and hands back a list;
// a failed call means no takeover. The contents are not looked at, but the list belongs to the
// caller and is freed here.
bool VelmoDevService::isThirdPartyTakeover()
{
    lpx_program_list *list = nullptr;
    const int ret = lpx_get_third_party_permission(kDevctlPermissionId, &list);
    if (ret == 0 && list) {
        lpx_free_program_list(list);
        return true;
    }
    return false;
}

// Returns the permission that applies to the device, or 0 when none was determined. Both callers
// that keep connection records take 0 as "write no record".
int VelmoDevService::maybeAddPvidPolicy(const VelmoDevPlugMsgDbus &msg, int usbType)
{
    const QByteArray serial = msg.serial.toUtf8();
    if (msg.plug == 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "skip adding pvid policy for device: device not plugging in");
        return 0;
    }
    if (usbType == kUsbTypeHid || usbType == kUsbTypeHub) {
        VELMO_LOG(VELMO_LOG_INFO, __func__, "skip adding pvid policy for device: device type is hid or hub");
        return 0;
    }
    if (m_model.getDevctlStatus() == 0) {
        VELMO_LOG(VELMO_LOG_INFO, __func__, "skip adding pvid policy for device: dev status is disabled");
        return 0;
    }

    VelmoDevPvidPolicyDbusVec pvids;
    if (getAllPvidPolicy(pvids) < 0)
        pvids.clear();
    // The first matching row decides, so a row without a serial that stands earlier wins over a
    // later one naming this serial. If its permission is 0 the search still ends, and a default is
    // worked out and stored as for a device without a policy.
    for (const VelmoDevPvidPolicyDbus &p : qAsConst(pvids)) {
        if (p.usb_type != usbType || p.pid != msg.pid || p.vid != msg.vid || !serialMatches(p.serial, msg.serial))
            continue;
        if (p.perm != 0) {
            VELMO_LOG(VELMO_LOG_INFO, __func__,
                     "skip adding pvid policy for device: pid=[%04X], vid=[%04X], serial=[%s] because already have one\n",
                     msg.pid, msg.vid, serial.constData());
            return p.perm;
        }
        break;
    }

    int perm = 0;
    // A disabled USB group overrides the type policies: they are not even read, and the device is
    // stored with 2.
    if (m_model.getUsbGroupPerm() == kPermDisabled) {
        perm = kPermDisabled;
    } else {
        VelmoDevTypePolicyDbusVec types;
        if (getAllTypePolicy(types) < 0)
            types.clear();
        for (const VelmoDevTypePolicyDbus &t : qAsConst(types)) {
            if (t.devctl_type == kKindUsbType && t.sub_type == usbType) {
                perm = t.perm;
                break;
            }
        }
        // No USB-type policy decided, so the device is allowed unless its device type says
        // otherwise. Example: a printer has USB type 7; with no row of kind 3 and sub_type 7, perm
        // becomes 1, then 7 maps to device type 12, and a row with sub_type 12 and perm 2 turns
        // the result into 2. A row with perm 0 leaves it at 1.
        if (perm == 0) {
            perm = kPermAllowed;
            const int deviceType = deviceTypeOfUsbType(usbType);
            if (deviceType != 0) {
                for (const VelmoDevTypePolicyDbus &t : qAsConst(types)) {
                    if (t.sub_type == deviceType) {
                        if (t.perm != 0)
                            perm = t.perm;
                        break;
                    }
                }
            }
        }
    }

    VelmoDevPvidPolicyDbus policy;
    policy.usb_type = usbType;
    policy.pid = msg.pid;
    policy.vid = msg.vid;
    policy.perm = perm;
    // Stored as reported. An empty serial makes the policy match every device of the same USB
    // type, pid and vid, by the rule in serialMatches.
    policy.serial = msg.serial;
    policy.name = msg.manufacturer + QLatin1Char('_') + msg.productName;
    const int ret = m_model.addDevctlByPvid(VelmoDevPvidPolicyDbusVec{policy});
    if (ret < 0)
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "failed to add devctl pvid policy: ret=%d\n", ret);
    // The permission is returned even when storing it failed, so the connection record is still
    // written with it.
    return perm;
}

int VelmoDevService::dealDevPlugMsg(const VelmoDevPlugMsgDbus &msg)
{
    const QByteArray serial = msg.serial.toUtf8();
    VELMO_LOG(VELMO_LOG_INFO, __func__,
             "recv dev msg: plug=[%d], pid=[%04X], vid=[%04X], perm=[%d], serial=[%s], productName=[%s], "
             "manufacturer=[%s]\n",
             msg.plug, msg.pid, msg.vid, msg.perm, serial.constData(), qUtf8Printable(msg.productName),
             qUtf8Printable(msg.manufacturer));
    if (isThirdPartyTakeover()) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "third party software takeover it, do not deal!");
        return -1;
    }
    CallerContext caller;
    const int ret = permitWrite(__func__, caller, false);
    if (ret != 0)
        return ret;

    // These stay 0 and empty on unplugging, and also when no connected device matches the message.
    int usbType = 0;
    int perm = 0;
    QString displayName;
    if (msg.plug == 1) {
        VelmoDevSysDevInfoDbusVec devices;
        if (getSysConnectDevInfo(devices) < 0) {
            VELMO_LOG(VELMO_LOG_ERROR, __func__, "getSysConnectDevInfo failed!");
            return -1;
        }
        for (const VelmoDevSysDevInfoDbus &d : qAsConst(devices)) {
            // The serial must be equal here, with no wildcard as for policies: this identifies one
            // physical device, whose USB type and display name the message does not carry.
            if (d.pid == msg.pid && d.vid == msg.vid && d.serial == msg.serial) {
                usbType = d.usb_type;
                displayName = d.display_name;
                if (usbType != 0)
                    perm = maybeAddPvidPolicy(msg, usbType);
                break;
            }
        }
    }
    VELMO_LOG(VELMO_LOG_INFO, __func__,
             "filter dev result: filter=[%d], plug=[%d], pid=[%04X], vid=[%04X], perm=[%d], serial=[%s], "
             "usbType=[%d], displayname=[%s]",
             0, msg.plug, msg.pid, msg.vid, perm, serial.constData(), usbType, qUtf8Printable(displayName));

    // Kept across calls, so only a message equal to the one just before it is dropped. Plug in,
    // plug in gives one record attempt; plug in, unplug, plug in passes three times. The initial
    // plug of -1 keeps a first message with plug 0 or 1 from matching. The policy step above has
    // already run for a repeat.
    static LastPlugMessage last;
    if (msg.pid == last.pid && msg.vid == last.vid && msg.serial == last.serial && msg.plug == last.plug) {
        VELMO_LOG(VELMO_LOG_INFO, __func__, "devctl: repeated message!");
        return 0;
    }
    // Remembered before the record is written, so an identical message after a failed write is
    // dropped as a repeat and does not try again.
    last.plug = msg.plug;
    last.vid = msg.vid;
    last.pid = msg.pid;
    last.serial = msg.serial;

    const VelmoDevRecordInfoDbus record = openRecord(usbType, msg.pid, msg.vid, perm, msg.serial, displayName);

    if (msg.plug == 1) {
        // A record needs a known type, a display name and a decided permission. Keyboards and
        // other HID devices, and hubs, end here because their permission is 0.
        if (usbType == 0 || displayName.isEmpty() || perm == 0)
            return 0;
        const int r = insertDevRecordImp(record);
        VELMO_LOG(VELMO_LOG_INFO, __func__, "devctl: insert_record_to_table ret=%d", r);
        return r < 0 ? -1 : 0;
    }
    if (msg.plug == 0) {
        // For an unplugged device the record carries only pid, vid, serial and the current time as
        // useful content; type, permission and display name were never looked up.
        const int r = updateDevRecordImp(record);
        VELMO_LOG(VELMO_LOG_INFO, __func__, "devctl: update_record_to_table ret=%d", r);
        return r < 0 ? -1 : 0;
    }
    return 0;
}

int VelmoDevService::addPolicyOnAutoStart()
{
    CallerContext caller;
    const int ret = permitBootTool(__func__, caller);
    if (ret != 0)
        return ret;
    if (m_model.getDevctlStatus() == 0) {
        VELMO_LOG(VELMO_LOG_INFO, __func__, "skip add default perm for all connect usb device: dev status is disabled\n");
        return 0;
    }
    VelmoDevSysDevInfoDbusVec devices;
    const int n = getSysConnectDevInfo(devices);
    // An error and an empty list end the same way, with success, as there is nothing to add.
    if (n <= 0) {
        VELMO_LOG(VELMO_LOG_INFO, __func__, "skip add default perm for all connect usb device: sysfile is empty\n");
        return 0;
    }
    VelmoDevRecordInfoDbusVec records;
    for (const VelmoDevSysDevInfoDbus &d : qAsConst(devices)) {
        if (d.usb_type == kUsbTypeHid || d.usb_type == kUsbTypeHub)
            continue;
        const int perm = maybeAddPvidPolicy(plugMessageOf(d), d.usb_type);
        // Devices without a decided permission get no record, as with live plug messages.
        if (perm <= 0)
            continue;
        records.append(openRecord(d.usb_type, d.pid, d.vid, perm, d.serial, d.display_name));
    }
    // The records are handed over together after the loop; the policies were already stored one by
    // one and stay even if this fails.
    const int r = addDevRecords(records);
    if (r < 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "start up auto add dev connect records error!");
        return r;
    }
    return 0;
}

void VelmoDevService::addDefaultPolicyForAllUsbDevice()
{
    if (getBiosUsbStatus() != 0)
        return;
    if (m_model.getDevctlStatus() == 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "skip add default perm for all usb device: devctl is disabled\n");
        return;
    }
    VelmoDevSysDevInfoDbusVec devices;
    getSysConnectDevInfo(devices);
    if (devices.isEmpty()) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "skip adding perm for bundled device: sysfile is empty\n");
        return;
    }
    // Only the policies matter here: the permissions are dropped and no connection records are
    // written, unlike in addPolicyOnAutoStart.
    for (const VelmoDevSysDevInfoDbus &d : qAsConst(devices))
        (void)maybeAddPvidPolicy(plugMessageOf(d), d.usb_type);
}
