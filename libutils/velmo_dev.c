/* The device control functions ("/dev"). */
#include <stdio.h>

#include "velmo/velmo_dev.h"
#include "velmo_call.h"

/* Converts device policies and connection records between the caller's fixed-size structs and the
   tuples of the daemon's "/dev" object. Setters pack an array of structs, one tuple each, and
   return the daemon's integer. List getters run the other way: the shared reader allocates an
   array, a copy function fills each record from its tuple, and the number of records is returned.
   The type strings below link the two directions, so a struct, its type string, its pack function
   and its copy function must change together. */
static const velmo_log_unit log_unit = { VELMO_LOG_SRC_UTILS, "dev", "velmo_dev" };
static const velmo_family dev_family = { "/dev", "com.tarun.velmo.dev", &log_unit };

/* These strings name the tuple types for building arrays and checking replies. TYPE_POLICY also
   serves directly as a pack and unpack format, as it holds only integers; the others need "@s" or
   "&s" variants of the same type for their texts. */
#define TYPE_POLICY "(iii)"
#define PVID_POLICY "(iuuiss)"
#define NETCARD_POLICY "(is)"
#define RECORD_INFO "(iuuissss)"
#define SYS_DEV_INFO "(iuuisssss)"

/* Works only for members that are arrays; for a pointer member sizeof would give the pointer's
   size. */
#define FIELD(record, name) { (record)->name, sizeof((record)->name) }

/* --- packing of the caller's records ------------------------------------ */

static GVariant *pack_type_policy(const void *record)
{
    const velmo_dev_type_policy *p = record;
    return g_variant_new(TYPE_POLICY, p->devctl_type, p->sub_type, p->perm);
}

static GVariant *pack_pvid_policy(const void *record)
{
    const velmo_dev_pvid_policy *p = record;
    const velmo_text_field fields[] = { FIELD(p, serial), FIELD(p, name) };
    GVariant *t[2];
    /* On failure the values already made are released by the helper, so returning NULL leaks
       nothing. */
    if (!velmo_text_field_values(fields, 2, t))
        return NULL;
    /* "@s" inserts the ready-made values, and the tuple takes them over. The result has the type
       PVID_POLICY, as "@" affects only how the argument is passed. */
    return g_variant_new("(iuui@s@s)", p->usb_type, p->pid, p->vid, p->perm, t[0], t[1]);
}

static GVariant *pack_netcard_policy(const void *record)
{
    const velmo_dev_netcard_policy *p = record;
    const velmo_text_field fields[] = { FIELD(p, name) };
    GVariant *t[1];
    if (!velmo_text_field_values(fields, 1, t))
        return NULL;
    return g_variant_new("(i@s)", p->netcard_type, t[0]);
}

static GVariant *pack_record_info(const void *record)
{
    const velmo_dev_record_info *r = record;
    /* The order here fixes the order of t[] and so of the tuple: serial, access_date,
       duration_time, display_name. copy_record_info reads them in the same order. */
    const velmo_text_field fields[] = { FIELD(r, serial), FIELD(r, access_date), FIELD(r, duration_time),
                                        FIELD(r, display_name) };
    GVariant *t[4];
    if (!velmo_text_field_values(fields, 4, t))
        return NULL;
    return g_variant_new("(iuui@s@s@s@s)", r->usb_type, r->pid, r->vid, r->perm, t[0], t[1], t[2], t[3]);
}

/* --- setters and scalar getters ----------------------------------------- */

int velmo_dev_set_usb_group_perm(int perm)
{
    VELMO_CALL(c, dev_family);
    /* Accepts 1 and 2 only; 0 or 3 is refused without a call. */
    if (perm != 1 && perm != 2) {
        int rc = velmo_refuse(&c, "perm");
        /* The refused number goes to standard output, since the log line names the parameter but
           not its value. */
        printf("perm = %d\n", perm);
        return rc;
    }
    return velmo_call_scalar(&c, "setUsbGroupPerm", g_variant_new("(i)", perm));
}

/* Relies on the enclosing function having variables called c, policies and count. sizeof does not
   evaluate policies, so a NULL pointer still reaches the helper, which refuses it. */
#define POLICY_LIST(method, type, pack)                                                                   \
    velmo_call_scalar_record_list(&c, method, "policies or count", type, policies, count, sizeof(*policies), \
                                  pack)

/* The whole array goes out in a single call; if one record cannot be packed, none is sent. */
int velmo_dev_add_policy_multi_by_dev_type(const velmo_dev_type_policy *policies, size_t count)
{
    VELMO_CALL(c, dev_family);
    return POLICY_LIST("addPolicyMultiByDevType", TYPE_POLICY, pack_type_policy);
}

int velmo_dev_del_policy_multi_by_dev_type(const velmo_dev_type_policy *policies, size_t count)
{
    VELMO_CALL(c, dev_family);
    return POLICY_LIST("delPolicyMultiByDevType", TYPE_POLICY, pack_type_policy);
}

int velmo_dev_update_policy_multi_by_dev_type(const velmo_dev_type_policy *policies, size_t count)
{
    VELMO_CALL(c, dev_family);
    return POLICY_LIST("updatePolicyMultiByDevType", TYPE_POLICY, pack_type_policy);
}

int velmo_dev_add_policy_multi_by_pvid(const velmo_dev_pvid_policy *policies, size_t count)
{
    VELMO_CALL(c, dev_family);
    return POLICY_LIST("addPolicyMultiByPvid", PVID_POLICY, pack_pvid_policy);
}

/* Deletion sends the complete record, perm and name included, in the same form as adding. */
int velmo_dev_del_policy_multi_by_pvid(const velmo_dev_pvid_policy *policies, size_t count)
{
    VELMO_CALL(c, dev_family);
    return POLICY_LIST("delPolicyMultiByPvid", PVID_POLICY, pack_pvid_policy);
}

int velmo_dev_update_policy_multi_by_pvid(const velmo_dev_pvid_policy *policies, size_t count)
{
    VELMO_CALL(c, dev_family);
    return POLICY_LIST("updatePolicyMultiByPvid", PVID_POLICY, pack_pvid_policy);
}

int velmo_dev_add_policy_multi_by_netcard(const velmo_dev_netcard_policy *policies, size_t count)
{
    VELMO_CALL(c, dev_family);
    return POLICY_LIST("addPolicyMultiByNetcard", NETCARD_POLICY, pack_netcard_policy);
}

int velmo_dev_del_policy_multi_by_netcard(const velmo_dev_netcard_policy *policies, size_t count)
{
    VELMO_CALL(c, dev_family);
    return POLICY_LIST("delPolicyMultiByNetcard", NETCARD_POLICY, pack_netcard_policy);
}

int velmo_dev_update_connect_record(const velmo_dev_record_info *record_info)
{
    VELMO_CALL(c, dev_family);
    /* A NULL argument and a text field that is not UTF-8 both leave record NULL and get the same
       refusal. */
    GVariant *record = record_info ? pack_record_info(record_info) : NULL;
    if (!record)
        return velmo_refuse(&c, "record_info");
    /* The record becomes the only argument, a tuple inside the parameter tuple: "((iuuissss))". */
    return velmo_call_scalar(&c, "updateConnectRecord", g_variant_new_tuple(&record, 1));
}

int velmo_dev_update_multi_connect_record(const velmo_dev_record_info *record_infos, size_t count)
{
    VELMO_CALL(c, dev_family);
    /* Sends the same record type as the single update, but as one array argument, "(a(iuuissss))". */
    return velmo_call_scalar_record_list(&c, "updateMultiConnectRecord", "record_infos or count", RECORD_INFO,
                                         record_infos, count, sizeof(*record_infos), pack_record_info);
}

int velmo_dev_get_usb_group_perm(void)
{
    VELMO_CALL(c, dev_family);
    /* The setting and the error codes share the return value, so a negative result has to be
       tested before it is used as a permission. */
    return velmo_call_scalar(&c, "getUsbGroupPerm", NULL);
}

int velmo_dev_get_bios_usb_status(void)
{
    VELMO_CALL(c, dev_family);
    return velmo_call_scalar(&c, "getBiosUsbStatus", NULL);
}

/* --- list getters ------------------------------------------------------- */

#define COPY(record, name, text) velmo_copy_text_field((record)->name, sizeof((record)->name), text)

static void copy_type_policy(GVariant *element, void *record)
{
    velmo_dev_type_policy *p = record;
    /* The integers are written straight into the struct, so these fields must be 32 bits wide, as
       the "i" format stores a gint32. */
    g_variant_get(element, TYPE_POLICY, &p->devctl_type, &p->sub_type, &p->perm);
}

static void copy_pvid_policy(GVariant *element, void *record)
{
    velmo_dev_pvid_policy *p = record;
    const char *serial = NULL, *name = NULL;
    /* "&s" lends pointers into the element, valid only while it is held; COPY moves the text into
       the record before the caller releases it. */
    g_variant_get(element, "(iuui&s&s)", &p->usb_type, &p->pid, &p->vid, &p->perm, &serial, &name);
    COPY(p, serial, serial);
    COPY(p, name, name);
}

static void copy_netcard_policy(GVariant *element, void *record)
{
    velmo_dev_netcard_policy *p = record;
    const char *name = NULL;
    g_variant_get(element, "(i&s)", &p->netcard_type, &name);
    /* A name too long for the array, counting its NUL, leaves the field empty rather than cut; the
       record is still returned and counted. */
    COPY(p, name, name);
}

static void copy_sys_dev_info(GVariant *element, void *record)
{
    velmo_dev_sys_dev_info *d = record;
    const char *serial = NULL, *product = NULL, *manufacturer = NULL, *device_name = NULL,
               *display_name = NULL;
    /* Nine outputs in the order of SYS_DEV_INFO. The five texts are told apart by position alone,
       so swapping two would pass the type check and fill the wrong fields. */
    g_variant_get(element, "(iuui&s&s&s&s&s)", &d->usb_type, &d->pid, &d->vid, &d->perm, &serial, &product,
                  &manufacturer, &device_name, &display_name);
    COPY(d, serial, serial);
    COPY(d, product, product);
    COPY(d, manufacturer, manufacturer);
    COPY(d, device_name, device_name);
    COPY(d, display_name, display_name);
}

static void copy_record_info(GVariant *element, void *record)
{
    velmo_dev_record_info *r = record;
    const char *serial = NULL, *access_date = NULL, *duration_time = NULL, *display_name = NULL;
    /* Reads the layout that pack_record_info writes. */
    g_variant_get(element, "(iuui&s&s&s&s)", &r->usb_type, &r->pid, &r->vid, &r->perm, &serial, &access_date,
                  &duration_time, &display_name);
    COPY(r, serial, serial);
    COPY(r, access_date, access_date);
    COPY(r, duration_time, duration_time);
    COPY(r, display_name, display_name);
}

/* Joins string literals into the reply type: element "(iii)" gives "(ia(iii))", so element must be
   a literal. The 0 is the lowest code for which the list is read; a negative code is returned as
   it is. The record size comes from the type out points to, so the copy function must match that
   type. */
#define GET_LIST(method, params, element, copy, out) \
    velmo_call_record_list(&c, method, params, "(ia" element ")", 0, sizeof(**(out)), copy, out)

int velmo_dev_get_type_policy_by_type(int type, velmo_dev_type_policy **policies)
{
    VELMO_CALL(c, dev_family);
    /* Types 1 to 3 are accepted, and the output pointer is tested before the call, so no request
       is made whose result has nowhere to go. */
    if (type < 1 || type > 3 || !policies)
        return velmo_refuse(&c, "type or policies");
    return GET_LIST("getTypePolicyByType", g_variant_new("(i)", type), TYPE_POLICY, copy_type_policy,
                    policies);
}

int velmo_dev_get_all_type_policy(velmo_dev_type_policy **policies)
{
    VELMO_CALL(c, dev_family);
    if (!policies)
        return velmo_refuse(&c, "policies");
    /* A result of 0 means an empty list and leaves *policies unwritten, so the caller should set
       it to NULL first if it frees it unconditionally. */
    return GET_LIST("getAllTypePolicy", NULL, TYPE_POLICY, copy_type_policy, policies);
}

int velmo_dev_get_all_pvid_policy(velmo_dev_pvid_policy **policies)
{
    VELMO_CALL(c, dev_family);
    if (!policies)
        return velmo_refuse(&c, "policies");
    return GET_LIST("getAllPvidPolicy", NULL, PVID_POLICY, copy_pvid_policy, policies);
}

int velmo_dev_get_all_netcard_policy(velmo_dev_netcard_policy **policies)
{
    VELMO_CALL(c, dev_family);
    if (!policies)
        return velmo_refuse(&c, "policies");
    return GET_LIST("getAllNetcardPolicy", NULL, NETCARD_POLICY, copy_netcard_policy, policies);
}

int velmo_dev_get_sys_connect_dev_info(velmo_dev_sys_dev_info **sys_infos)
{
    VELMO_CALL(c, dev_family);
    if (!sys_infos)
        return velmo_refuse(&c, "sys_infos");
    /* The array is one heap block with its texts inside the records, so a single free releases
       everything. */
    return GET_LIST("getSysConnectDevInfo", NULL, SYS_DEV_INFO, copy_sys_dev_info, sys_infos);
}

int velmo_dev_get_60_day_records(velmo_dev_record_info **record_infos)
{
    VELMO_CALL(c, dev_family);
    if (!record_infos)
        return velmo_refuse(&c, "record_infos");
    /* The request carries no arguments, so the choice of records is the daemon's and no date is
       checked here. */
    return GET_LIST("get60DayRecords", NULL, RECORD_INFO, copy_record_info, record_infos);
}
