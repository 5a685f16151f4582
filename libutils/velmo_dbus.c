/* The daemon call and the helpers that every family of the library shares. */
#include <stdlib.h>
#include <string.h>

#include <gio/gio.h>

#include "velmo/velmo_dbus.h"
#include "velmo_call.h"
#include "velmo_securec.h"

/* Carries out the synchronous daemon call on the system bus and provides the checks, packing and
   reply reading around it. velmo_call_reply wraps the raw call and adds the reply type check; the
   scalar and list helpers build on it, so they can unpack without testing types again. Parameters
   are taken over on every path, failures included. A reply belongs to whoever receives it, and the
   helpers release it once its content is copied. Errors are logged here and returned as negative
   codes. */
static const velmo_log_unit log_unit = { VELMO_LOG_SRC_UTILS, "dbus", "velmo_dbus" };
/* Has no path or interface: this family only labels log lines, and the object to call comes from
   the arguments. */
static const velmo_family dbus_family = { NULL, NULL, &log_unit };

/* Takes over a parameter value: a floating one is sunk, an owned one kept. */
static GVariant *take_params(GVariant *params)
{
    /* After this the function owns one real reference, so the bus call does not consume the value
       and each exit has to drop it. */
    return params ? g_variant_take_ref(params) : NULL;
}

static void drop_params(GVariant *params)
{
    if (params)
        g_variant_unref(params);
}

static const char *error_text(const GError *err)
{
    return (err && err->message) ? err->message : "unknown error";
}

int velmo_dbus_velmo_method(const char *path, const char *interface, const char *method,
                            GVariant *parameters, GVariant **reply)
{
    VELMO_CALL(c, dbus_family);
    GVariant *params = take_params(parameters);

    /* GDBus only checks these with assertions; a malformed name would come
     * back as a failure without an error, so they are refused here. */
    if (!path || !interface || !method || !g_variant_is_object_path(path) ||
        !g_dbus_is_interface_name(interface) || !g_dbus_is_member_name(method)) {
        drop_params(params);
        return velmo_refuse(&c, "path or interface or method");
    }
    /* D-Bus arguments travel as a tuple; a bare "s" is refused, "(s)" is accepted and NULL means
       no arguments. */
    if (params && !g_variant_is_of_type(params, G_VARIANT_TYPE_TUPLE)) {
        drop_params(params);
        return velmo_refuse(&c, "parameters");
    }
    if (!reply) {
        drop_params(params);
        return velmo_refuse(&c, "reply");
    }

    GError *err = NULL;
    /* A proxy is made for each call and released after it, so no state is kept between calls. */
    GDBusProxy *proxy = g_dbus_proxy_new_for_bus_sync(G_BUS_TYPE_SYSTEM, G_DBUS_PROXY_FLAGS_NONE,
                                                      NULL, VELMO_BUS_NAME, path, interface, NULL,
                                                      &err);
    /* *reply is not written on this path or on the refusals above. */
    if (!proxy) {
        VELMO_LOG(VELMO_LOG_ERROR, c.func, "Failed to create proxy: %s", error_text(err));
        g_clear_error(&err);
        drop_params(params);
        return VELMO_RC_DBUS_FAILED;
    }

    *reply = g_dbus_proxy_call_sync(proxy, method, params, G_DBUS_CALL_FLAGS_NONE, G_MAXINT, NULL,
                                    &err);
    /* Dropped before the result is examined, so success and failure share one release. */
    drop_params(params);
    g_object_unref(proxy);
    if (!*reply) {
        VELMO_LOG(VELMO_LOG_ERROR, c.func, "Method call failed: %s, err_code: %d", error_text(err),
                       err ? err->code : 0);
        g_clear_error(&err);
        return VELMO_RC_DBUS_FAILED;
    }
    return 0;
}

int velmo_refuse(const velmo_call *c, const char *names)
{
    VELMO_LOG_FOR(c->family->log, VELMO_LOG_ERROR, c->func, c->line, "Invalid parameter: %s", names);
    return VELMO_RC_INVALID_PARAM;
}

bool velmo_text_ok(const char *text)
{
    /* Length -1 makes the check run to the terminating NUL, so text must be terminated; fixed-size
       fields go through velmo_text_field_value instead. */
    return text && g_utf8_validate(text, -1, NULL);
}

bool velmo_text_list_ok(const char *const *items, size_t count)
{
    if (!items || count == 0)
        return false;
    for (size_t i = 0; i < count; i++) {
        if (!velmo_text_ok(items[i]))
            return false;
    }
    return true;
}

GVariant *velmo_text_field_value(const char *field, size_t size)
{
    if (!field)
        return NULL;
    /* The length is bounded by the array: a 4-byte field holding "abcd" without a NUL gives 4, and
       a field starting with NUL gives an empty string. A multi-byte character cut off at the
       array's end fails the check below. */
    size_t len = strnlen(field, size);
    if (!g_utf8_validate(field, (gssize)len, NULL))
        return NULL;
    char *copy = g_strndup(field, len);
    /* The value takes ownership of the copy, so it is not freed here. */
    return g_variant_new_take_string(copy);
}

GVariant *velmo_text_list_value(const char *const *items, size_t count)
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    for (size_t i = 0; i < count; i++)
        g_variant_builder_add(&builder, "s", items[i]);
    return g_variant_builder_end(&builder);
}

int velmo_call_reply(const velmo_call *c, const char *method, GVariant *params,
                     const char *reply_type, GVariant **reply)
{
    *reply = NULL;
    /* *reply was cleared first because the raw call leaves it alone on its early exits. */
    int rc = velmo_dbus_velmo_method(c->family->path, c->family->interface, method, params, reply);
    if (rc < 0)
        return rc;
    /* g_variant_get needs a format that matches the value, so a reply of another shape is stopped
       here before a helper unpacks it. */
    if (!g_variant_is_of_type(*reply, G_VARIANT_TYPE(reply_type))) {
        VELMO_LOG_FOR(c->family->log, VELMO_LOG_ERROR, c->func, c->line, "Unexpected reply of %s: %s, expected %s", method,
                       g_variant_get_type_string(*reply), reply_type);
        g_variant_unref(*reply);
        *reply = NULL;
        return VELMO_RC_DBUS_FAILED;
    }
    return 0;
}

int velmo_call_scalar(const velmo_call *c, const char *method, GVariant *params)
{
    GVariant *reply = NULL;
    int rc = velmo_call_reply(c, method, params, "(i)", &reply);
    if (rc < 0)
        return rc;
    /* The daemon's integer may itself be negative, so a caller cannot tell a daemon's -600 from a
       failed call by the value alone. */
    gint32 code = 0;
    g_variant_get(reply, "(i)", &code);
    g_variant_unref(reply);
    return code;
}

int velmo_call_scalar_text(const velmo_call *c, const char *method, const char *names,
                           const char *text)
{
    if (!velmo_text_ok(text))
        return velmo_refuse(c, names);
    return velmo_call_scalar(c, method, g_variant_new("(s)", text));
}

int velmo_call_scalar_text_list(const velmo_call *c, const char *method, const char *names,
                                const char *const *items, size_t count)
{
    if (!velmo_text_list_ok(items, count))
        return velmo_refuse(c, names);
    /* The inner list is floating and is absorbed by the tuple, which the call then takes over. */
    return velmo_call_scalar(c, method, g_variant_new("(@as)", velmo_text_list_value(items, count)));
}

int velmo_list_reply(const velmo_call *c, GVariant *reply, int min_code, size_t record_size,
                     velmo_element_copy copy, void *out)
{
    gint32 code = 0;
    GVariant *array = NULL;
    /* "@a*" takes a reference to an array of whatever element type the caller's reply type fixed. */
    g_variant_get(reply, "(i@a*)", &code, &array);
    if (code < min_code) {
        g_variant_unref(array);
        g_variant_unref(reply);
        return code;
    }
    /* From here the daemon's code is dropped and the count stands in for it. With min_code 0, code
       5 and three elements give 3, code 5 and none give 0. */
    size_t n = g_variant_n_children(array);
    if (n == 0) {
        g_variant_unref(array);
        g_variant_unref(reply);
        return 0;
    }
    char *records = calloc(n, record_size);
    if (!records) {
        g_variant_unref(array);
        g_variant_unref(reply);
        VELMO_LOG_FOR(c->family->log, VELMO_LOG_ERROR, c->func, c->line, "calloc memory error");
        return VELMO_RC_NO_MEMORY;
    }
    for (size_t i = 0; i < n; i++) {
        GVariant *element = g_variant_get_child_value(array, i);
        /* The copy must duplicate what it keeps, since borrowed strings are not to be used after
           the element is released. */
        copy(element, records + i * record_size);
        g_variant_unref(element);
    }
    g_variant_unref(array);
    g_variant_unref(reply);
    *(void **)out = records;
    /* The caller gets one block of n records, freed as a whole, plus whatever each copy function
       allocated inside it. */
    return (int)n;
}

void velmo_copy_text_field(char *field, size_t size, const char *text)
{
    /* The bounds-checked copy leaves the field empty when the text does not
     * fit; its result needs no further test. */
    (void)strcpy_s(field, size, text);
}
