/* velmo_monitor: carries out the session action configured in
 * "/etc/velmo/proc/proc.conf" (lock, logout, reboot or poweroff) through the
 * login manager on the system bus. No options; exit status 0 once the action
 * was asked for, 1 when the file is missing or names no known action.
 *
 * The refused lock gets its own message on standard error. Any other call
 * that cannot be made (no bus, no proxy, a failed reboot, power-off or kill)
 * is reported in one line on standard error and the tool goes on: a logout
 * still asks for the next user. */
#define _GNU_SOURCE
#include <pwd.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <utmp.h>

#include <gio/gio.h>

#include "velmo_core.h"

#define ACTION_FILE "/etc/velmo/proc/proc.conf"
#define LOGIN_RECORDS "/var/run/utmp"
#define LOGIN1 "org.freedesktop.login1"
#define MANAGER_PATH "/org/freedesktop/login1"
#define MANAGER_INTERFACE "org.freedesktop.login1.Manager"
#define USER_INTERFACE "org.freedesktop.login1.User"
#define SIGNAL_TERM 15

/* The action value of the last qualifying line, or NULL. */
static char *read_action(FILE *file)
{
    char *action = NULL;
    char *line = NULL;
    size_t capacity = 0;
    ssize_t len;
    while ((len = getline(&line, &capacity, file)) != -1) {
        /* Lines of fewer than two characters, the line end counted, and
         * lines that begin with a zero byte are not looked at. */
        if (len < 2 || line[0] == '\0')
            continue;
        if (line[len - 1] == '\n')
            line[len - 1] = '\0';
        ltrim_anyway(line);
        if (line[0] == '#' || !strstr(line, "action"))
            continue;
        const char *eq = strchr(line, '=');
        if (!eq)
            continue;
        char *value = strdup(eq + 1);
        if (!value)
            continue;
        free(action);
        action = value;
    }
    free(line);
    return action;
}

/* Reports a call of `method` on `path` that could not be made. */
static void report(const char *method, const char *path, const GError *err)
{
    fprintf(stderr, "velmo_monitor: %s on %s failed: %s\n", method, path, err->message);
}

/* A proxy of the login manager for `method` on `path`; NULL (reported) when
 * the bus or the proxy cannot be had. */
static GDBusProxy *login1_proxy(const char *path, const char *interface, const char *method)
{
    GError *err = NULL;
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, NULL, &err);
    if (!bus) {
        report(method, path, err);
        g_error_free(err);
        return NULL;
    }
    GDBusProxy *proxy =
        g_dbus_proxy_new_sync(bus, G_DBUS_PROXY_FLAGS_NONE, NULL, LOGIN1, path, interface, NULL, &err);
    g_object_unref(bus);
    if (!proxy) {
        report(method, path, err);
        g_error_free(err);
    }
    return proxy;
}

/* Calls `method` with one tuple of `format` built from `value`; a failure is
 * reported and otherwise ignored. */
static void use_bus(const char *path, const char *interface, const char *method,
                    const char *format, int value)
{
    GDBusProxy *proxy = login1_proxy(path, interface, method);
    if (!proxy)
        return;
    GError *err = NULL;
    GVariant *reply = g_dbus_proxy_call_sync(proxy, method, g_variant_new(format, value),
                                             G_DBUS_CALL_FLAGS_NONE, -1, NULL, &err);
    if (reply) {
        g_variant_unref(reply);
    } else {
        report(method, path, err);
        g_error_free(err);
    }
    g_object_unref(proxy);
}

static void lock(void)
{
    GDBusProxy *proxy = login1_proxy(MANAGER_PATH, MANAGER_INTERFACE, "LockSessions");
    if (!proxy)
        return;
    GVariant *reply = g_dbus_proxy_call_sync(proxy, "LockSessions", NULL, G_DBUS_CALL_FLAGS_NONE,
                                             -1, NULL, NULL);
    if (reply)
        g_variant_unref(reply);
    else
        fputs("AuthorizationRequired, Please use sudo or root to do it\n", stderr);
    g_object_unref(proxy);
}

static bool is_console_record(const struct utmp *u)
{
    return u->ut_user[0] != '\0' && strncmp(u->ut_line, "tty", 3) == 0;
}

/* Asks the login manager to end the sessions of every user logged in on a
 * text console, once per login record. */
static void logoutTtyUsers(void)
{
    if (utmpname(LOGIN_RECORDS) != 0)
        return;
    size_t count = 0;
    struct utmp *u;
    setutent();
    while ((u = getutent()) != NULL)
        count += is_console_record(u);
    if (count == 0) {
        endutent();
        return;
    }
    /* Records added between the passes find no room. */
    char **names = calloc(count, sizeof(*names));
    if (!names) {
        endutent();
        return;
    }
    size_t taken = 0;
    setutent();
    while (taken < count && (u = getutent()) != NULL) {
        if (!is_console_record(u))
            continue;
        /* The name fills at most its field: it need not end in a NUL. */
        char *name = strndup(u->ut_user, sizeof(u->ut_user));
        if (name)
            names[taken++] = name;
    }
    endutent();

    for (size_t i = 0; i < taken; i++) {
        struct passwd *pw = getpwnam(names[i]);
        if (pw && (int)pw->pw_uid >= 0) {
            char path[64];
            snprintf(path, sizeof(path), MANAGER_PATH "/user/_%d", (int)pw->pw_uid);
            use_bus(path, USER_INTERFACE, "Kill", "(i)", SIGNAL_TERM);
        }
        free(names[i]);
    }
    free(names);
}

int main(void)
{
    FILE *file = fopen(ACTION_FILE, "r");
    if (!file)
        return 1;
    char *action = read_action(file);
    fclose(file);
    if (!action)
        return 1;

    int status = 0;
    if (strcmp(action, "lock") == 0)
        lock();
    else if (strcmp(action, "logout") == 0)
        logoutTtyUsers();
    else if (strcmp(action, "reboot") == 0)
        use_bus(MANAGER_PATH, MANAGER_INTERFACE, "Reboot", "(b)", TRUE);
    else if (strcmp(action, "poweroff") == 0)
        use_bus(MANAGER_PATH, MANAGER_INTERFACE, "PowerOff", "(b)", TRUE);
    else
        status = 1;
    free(action);
    return status;
}
