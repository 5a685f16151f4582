/* libvelmo_utils: the generic call of a velmo-daemon method.
 *
 * Plain C; usable from C and C++. The parameter and reply values are GLib
 * GVariant values (struct _GVariant is GLib's GVariant), so a caller that
 * builds or reads them includes <glib.h> itself.
 */
#ifndef VELMO_DBUS_H
#define VELMO_DBUS_H

#ifdef __cplusplus
extern "C" {
#endif

struct _GVariant;

/* Calls `method` of the object `path` with the interface `interface` of
 * "com.tarun.velmo" on the system bus and waits for the answer without a
 * time limit.
 *
 * parameters: the method's arguments as a tuple, or NULL for none; the call
 *             takes it over (a floating value is sunk) on every path.
 * reply:      receives the reply tuple, which the caller releases with
 *             g_variant_unref.
 *
 * Returns 0 when the method answered (*reply holds the answer), -801 for a
 * missing or malformed path, interface, method, parameter tuple or reply
 * slot, and -600 when the bus or the call fails (*reply then NULL, or not
 * written when no proxy could be made). */
int velmo_dbus_velmo_method(const char *path, const char *interface, const char *method,
                            struct _GVariant *parameters, struct _GVariant **reply);

#ifdef __cplusplus
}
#endif

#endif
