/*
 * Translates device policies between the daemon's record vectors and GVariant dictionaries, and
 * calls the devctl plug-in functions with them. Writers turn a vector into an array of
 * dictionaries, which listCall sends together with its count. Readers go the other way: readerCall
 * checks the reply's code and type, then parseArray fills the caller's vector. Calls that carry no
 * records go through valueCall, except the one for a single device, which builds its own
 * parameters. The keys are plain text, so a writer and the reader of the same record have to agree
 * on spelling and number type.
 */
#include "VelmoDevModel.h"

#include "NativeSecurity.h"
#include "NativeSecurityManager.h"
#include "velmo_unit_log.h"

static const velmo_log_unit log_unit = { VELMO_LOG_SRC_DAEMON, "dev_model", "dev/VelmoDevModel" };

namespace {

// These names are sent as text to pick the plug-in's function, so the compiler cannot notice a
// misspelt one.
const char kSetUsbGroupPerm[] = "velmo_scene_plugin_devctl_set_usb_group_perm";
const char kGetStatus[] = "velmo_scene_plugin_devctl_get_status";
const char kGetUsbGroupPerm[] = "velmo_scene_plugin_devctl_get_usb_group_perm";
const char kGetPvidPerm[] = "velmo_scene_plugin_devctl_get_pvid_perm";
const char kAddByType[] = "velmo_scene_plugin_devctl_add_by_type";
const char kRemoveByType[] = "velmo_scene_plugin_devctl_remove_by_type";
const char kAddByPvid[] = "velmo_scene_plugin_devctl_add_by_pvid";
const char kRemoveByPvid[] = "velmo_scene_plugin_devctl_remove_by_pvid";
const char kAddByNetcard[] = "velmo_scene_plugin_devctl_add_by_netcard_name";
const char kRemoveByNetcard[] = "velmo_scene_plugin_devctl_remove_by_netcard_name";
const char kGetAllType[] = "velmo_scene_plugin_devctl_get_all_type";
const char kGetByType[] = "velmo_scene_plugin_devctl_get_by_type";
const char kGetAllPvid[] = "velmo_scene_plugin_devctl_get_all_pvid";
const char kGetNetcard[] = "velmo_scene_plugin_devctl_get_netcard";
const char kReadSysDevices[] = "velmo_scene_plugin_devctl_read_sys_device_info";

// Debug line "<plug-in function> result[<reply>]---" under the operation's
// name.
void logReply(const char *operation, const char *function, GVariant *reply)
{
    sceneLogReply(log_unit, operation, __LINE__, function, reply);
}

// A text field of a policy record: an empty text travels as "(null)".
GVariant *recordText(const QString &value)
{
    return value.isEmpty() ? g_variant_new_string("(null)") : sceneStringVariant(value);
}

// Builds "aa{sv}" with one dictionary per element; fill adds its keys.
template <typename Vec, typename Fill>
GVariant *recordArray(const Vec &items, Fill fill)
{
    // The outer type is given in full, so an empty vector still yields a valid empty array; with
    // an indefinite type, GLib could not end a builder that has no elements. The result is a
    // floating reference, left for the receiver to take.
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("aa{sv}"));
    for (const auto &item : items) {
        g_variant_builder_open(&builder, G_VARIANT_TYPE_VARDICT);
        fill(builder, item);
        g_variant_builder_close(&builder);
    }
    return g_variant_builder_end(&builder);
}

void addKey(GVariantBuilder &builder, const char *key, GVariant *value)
{
    // The "v" in the format takes over a floating value, so callers pass a fresh g_variant_new_
    // result and do not release it.
    g_variant_builder_add(&builder, "{sv}", key, value);
}

// The record lookups in order: the first that fails is logged and ends the
// element.
class RecordReader
{
public:
    // Does not take a reference of its own: the dictionary has to outlive the reader, as it does
    // in parseArray.
    explicit RecordReader(GVariant *dict) : m_dict(dict) {}
    // The lookups return the reader so that they can be chained, and their arguments are C++
    // references, so a field is written in place.
    RecordReader &i(const char *key, int &out) { return step(key, sceneLookupInt(m_dict, key, out)); }
    RecordReader &u(const char *key, uint &out) { return step(key, sceneLookupUint(m_dict, key, out)); }
    RecordReader &s(const char *key, QString &out) { return step(key, sceneLookupString(m_dict, key, out)); }
    bool complete() const { return m_ok; }

private:
    RecordReader &step(const char *key, bool found)
    {
        // Once m_ok is false it stays so, which limits the log to one line for each broken
        // element.
        if (m_ok && !found) {
            VELMO_LOG(VELMO_LOG_ERROR, "parseGvariantToDbusVec", "Missing or invalid '%s'", key);
            m_ok = false;
        }
        return *this;
    }
    // Lookups after a failed one still run, but log nothing, and the element
    // they fill is thrown away.
    GVariant *m_dict;
    bool m_ok = true;
};

template <typename Vec, typename Read>
int parseArray(GVariant *array, Vec &out, Read read)
{
    // A null array counts as empty, so the vector is left as it was.
    const gsize count = array ? g_variant_n_children(array) : 0;
    for (gsize i = 0; i < count; ++i) {
        SceneVariant dict(g_variant_get_child_value(array, i));
        // Made anew for each element, so a value read from one record cannot show up in the next.
        typename Vec::value_type item;
        RecordReader reader(dict.get());
        read(reader, item);
        // Elements are dropped one by one, not the whole list: of three records with "perm"
        // missing in the second, the first and third are appended.
        if (reader.complete())
            out.append(item);
    }
    // 0 even when elements were dropped; a caller that needs the number has to look at the vector.
    return 0;
}

} // namespace

// ---- records ---------------------------------------------------------------

int VelmoDevModel::typePoliciesToVariant(const VelmoDevTypePolicyDbusVec &policies, GVariant **out)
{
    *out = recordArray(policies, [](GVariantBuilder &b, const VelmoDevTypePolicyDbus &p) {
        // Fields are found by key and not by position, so their order here is free, but
        // parseGvariantToDbusVec looks for these same keys.
        addKey(b, "devctl_type", g_variant_new_int32(p.devctl_type));
        addKey(b, "sub_type", g_variant_new_int32(p.sub_type));
        addKey(b, "perm", g_variant_new_int32(p.perm));
    });
    return 0;
}

int VelmoDevModel::pvidPoliciesToVariant(const VelmoDevPvidPolicyDbusVec &policies, GVariant **out)
{
    *out = recordArray(policies, [](GVariantBuilder &b, const VelmoDevPvidPolicyDbus &p) {
        addKey(b, "usb_type", g_variant_new_int32(p.usb_type));
        // pid and vid go out unsigned, matching the u lookups that read them back; the other
        // numbers are signed.
        addKey(b, "pid", g_variant_new_uint32(p.pid));
        addKey(b, "vid", g_variant_new_uint32(p.vid));
        // An empty serial is sent as the text "(null)", so the key is present in every record.
        addKey(b, "serial", recordText(p.serial));
        addKey(b, "perm", g_variant_new_int32(p.perm));
        addKey(b, "name", recordText(p.name));
    });
    return 0;
}

int VelmoDevModel::netcardPoliciesToVariant(const VelmoDevNetcardPolicyDbusVec &policies, GVariant **out)
{
    *out = recordArray(policies, [](GVariantBuilder &b, const VelmoDevNetcardPolicyDbus &p) {
        addKey(b, "netcard_type", g_variant_new_int32(p.netcard_type));
        addKey(b, "name", recordText(p.name));
    });
    return 0;
}

int VelmoDevModel::parseGvariantToDbusVec(GVariant *array, VelmoDevTypePolicyDbusVec &out)
{
    // The overload is chosen by the vector's type, which lets readerCall stay one template for the
    // different record kinds.
    return parseArray(array, out, [](RecordReader &r, VelmoDevTypePolicyDbus &p) {
        r.i("devctl_type", p.devctl_type).i("sub_type", p.sub_type).i("perm", p.perm);
    });
}

int VelmoDevModel::parseGvariantToDbusVec(GVariant *array, VelmoDevPvidPolicyDbusVec &out)
{
    // Each of the six keys is required. The order of the chain decides just which missing key is
    // named in the log.
    return parseArray(array, out, [](RecordReader &r, VelmoDevPvidPolicyDbus &p) {
        r.i("usb_type", p.usb_type).u("pid", p.pid).u("vid", p.vid).s("serial", p.serial).i("perm", p.perm)
            .s("name", p.name);
    });
}

int VelmoDevModel::parseGvariantToDbusVec(GVariant *array, VelmoDevNetcardPolicyDbusVec &out)
{
    return parseArray(array, out, [](RecordReader &r, VelmoDevNetcardPolicyDbus &p) {
        r.i("netcard_type", p.netcard_type).s("name", p.name);
    });
}

int VelmoDevModel::parseGvariantToDbusVec(GVariant *array, VelmoDevSysDevInfoDbusVec &out)
{
    // A device without one of these nine keys is left out of the result, even when the missing one
    // is only a descriptive text such as "manufacturer".
    return parseArray(array, out, [](RecordReader &r, VelmoDevSysDevInfoDbus &d) {
        r.i("usb_type", d.usb_type).u("pid", d.pid).u("vid", d.vid).i("perm", d.perm).s("product", d.product)
            .s("manufacturer", d.manufacturer).s("serial", d.serial).s("device_name", d.device_name)
            .s("display_name", d.display_name);
    });
}

// ---- calls -----------------------------------------------------------------

int VelmoDevModel::valueCall(const char *method, const int *param)
{
    // Fetched anew for each call; without a bridge nothing is sent and the caller gets
    // SCENE_NO_REPLY.
    NativeSecurity *bridge = NativeSecurityManager::instance()->nativeSecurity();
    if (!bridge)
        return SCENE_NO_REPLY;
    const QString name = QString::fromLatin1(method);
    // The pointer tells "no argument" from the argument 0: a perm of 0 is still sent, while
    // nullptr selects the call without a parameter.
    return param ? bridge->invokeNativeMethod(name, *param, scene(), value())
                 : bridge->invokeNativeMethod(name, scene(), value());
}

int VelmoDevModel::listCall(const char *operation, const char *method, GVariant *array, int count)
{
    SceneParams params;
    // The array comes first and its length second; the count is the vector's size, so two policies
    // travel as an array of two and the number 2.
    params.addVariant(array).addInt(count);
    SceneVariant reply = sceneCall(QString::fromLatin1(method), params.build(), scene(), value());
    logReply(operation, method, reply.get());
    return readStatusReply(reply.get());
}

// Returns a negative code on failure and otherwise the size of out. The operation name comes from
// the caller, because __func__ in here would put this helper's name into the log.
template <typename Vec>
int VelmoDevModel::readerCall(const char *operation, const char *method, GVariant *params, Vec &out)
{
    SceneVariant reply = sceneCall(QString::fromLatin1(method), params, scene(), value());
    logReply(operation, method, reply.get());
    GVariant *raw = nullptr;
    const int code = sceneReplyCodes(reply.get(), &raw);
    // Wrapped before the code is looked at, so the early returns below do not have to deal with
    // the raw pointer.
    SceneVariant data(raw);
    if (code < 0)
        return code;
    // A reply without data is a success with nothing in it: 0 is returned and out stays untouched.
    if (!data)
        return 0;
    // Checked before parsing, since the lookups expect dictionaries and GLib's container calls do
    // not accept a plain value.
    if (!g_variant_is_of_type(data.get(), G_VARIANT_TYPE("aa{sv}")))
        return SCENE_WRONG_TYPE;
    parseGvariantToDbusVec(data.get(), out);
    // Records are appended, so the size is the number read only if out came in empty. With five in
    // the reply and one incomplete, the result is 4.
    return out.size();
}

int VelmoDevModel::setUsbGroupPerm(int perm)
{
    // The address of the parameter is enough, since valueCall reads it before it returns.
    return valueCall(kSetUsbGroupPerm, &perm);
}

int VelmoDevModel::getDevctlStatus()
{
    return valueCall(kGetStatus, nullptr);
}

int VelmoDevModel::getUsbGroupPerm()
{
    return valueCall(kGetUsbGroupPerm, nullptr);
}

int VelmoDevModel::getPvidPerm(int usbType, uint pid, uint vid, const QString &serial)
{
    SceneParams params;
    // These values have no keys, so their order is what gives them meaning: type, pid, vid,
    // serial.
    params.addInt(usbType).addUint(pid).addUint(vid).addString(serial);
    SceneVariant reply = sceneCall(QString::fromLatin1(kGetPvidPerm), params.build(), scene(), value());
    logReply(__func__, kGetPvidPerm, reply.get());
    return readStatusReply(reply.get());
}

int VelmoDevModel::addDevctlByType(const VelmoDevTypePolicyDbusVec &policies)
{
    // An empty vector is not a special case: an empty array goes out with the count 0.
    GVariant *array = nullptr;
    typePoliciesToVariant(policies, &array);
    return listCall(__func__, kAddByType, array, policies.size());
}

int VelmoDevModel::removeDevctlByType(const VelmoDevTypePolicyDbusVec &policies)
{
    // Removing sends full records, perm included, in the same form as adding; the function name
    // makes the difference.
    GVariant *array = nullptr;
    typePoliciesToVariant(policies, &array);
    return listCall(__func__, kRemoveByType, array, policies.size());
}

int VelmoDevModel::addDevctlByPvid(const VelmoDevPvidPolicyDbusVec &policies)
{
    // Built with the pvid writer, so empty serials and names are replaced before they are sent.
    GVariant *array = nullptr;
    pvidPoliciesToVariant(policies, &array);
    return listCall(__func__, kAddByPvid, array, policies.size());
}

int VelmoDevModel::removeDevctlByPvid(const VelmoDevPvidPolicyDbusVec &policies)
{
    GVariant *array = nullptr;
    pvidPoliciesToVariant(policies, &array);
    return listCall(__func__, kRemoveByPvid, array, policies.size());
}

int VelmoDevModel::addDevctlByNetcard(const VelmoDevNetcardPolicyDbusVec &policies)
{
    GVariant *array = nullptr;
    netcardPoliciesToVariant(policies, &array);
    return listCall(__func__, kAddByNetcard, array, policies.size());
}

int VelmoDevModel::removeDevctlByNetcard(const VelmoDevNetcardPolicyDbusVec &policies)
{
    GVariant *array = nullptr;
    netcardPoliciesToVariant(policies, &array);
    return listCall(__func__, kRemoveByNetcard, array, policies.size());
}

int VelmoDevModel::getDevctlAllType(VelmoDevTypePolicyDbusVec &policies)
{
    // nullptr stands for a call without parameters.
    return readerCall(__func__, kGetAllType, nullptr, policies);
}

int VelmoDevModel::getDevctlByType(int type, VelmoDevTypePolicyDbusVec &policies)
{
    SceneParams params;
    params.addInt(type);
    // The filter goes to the plug-in as the call's one parameter; the records that come back are
    // not compared with type again here.
    return readerCall(__func__, kGetByType, params.build(), policies);
}

int VelmoDevModel::getDevctlAllPvid(VelmoDevPvidPolicyDbusVec &policies)
{
    return readerCall(__func__, kGetAllPvid, nullptr, policies);
}

int VelmoDevModel::getDevctlAllNetcard(VelmoDevNetcardPolicyDbusVec &policies)
{
    return readerCall(__func__, kGetNetcard, nullptr, policies);
}

int VelmoDevModel::readSysDeviceInfo(VelmoDevSysDevInfoDbusVec &devices)
{
    // The vector's type selects the nine-key reader, so these devices are not parsed as policies.
    return readerCall(__func__, kReadSysDevices, nullptr, devices);
}
