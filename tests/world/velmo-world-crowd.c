/* velmo-world-crowd [--raise-limits] COUNT
 *
 * Holds COUNT connections to the system bus (DBUS_SYSTEM_BUS_ADDRESS), each
 * with its Hello said, until it is killed or its standard input closes:
 * a crowd of other connections on the bus, as on a busy system. Prints
 * "ready" on a line of its own once they are all open. Raises its own soft
 * limit of open files to the hard one. With --raise-limits it first lets
 * the bus hold more than its defaults (2,048 connections, 256 of one user):
 * a file in the bus's configuration directory, then a reload. Exits 1 with
 * a message when a connection cannot be made.
 */
#include <gio/gio.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

static const char kLimits[] = "/etc/dbus-1/system.d/velmo-world-crowd.conf";

static GDBusConnection *connect_to_bus(GError **err)
{
    return g_dbus_connection_new_for_address_sync(
        g_getenv("DBUS_SYSTEM_BUS_ADDRESS"),
        G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION, NULL, NULL,
        err);
}

static int raise_bus_limits(void)
{
    GError *err = NULL;
    if (!g_file_set_contents(kLimits,
                             "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig>\n"
                             "  <limit name=\"max_completed_connections\">100000</limit>\n"
                             "  <limit name=\"max_connections_per_user\">100000</limit>\n"
                             "</busconfig>\n",
                             -1, &err)) {
        fprintf(stderr, "velmo-world-crowd: %s\n", err->message);
        return 1;
    }
    GDBusConnection *bus = connect_to_bus(&err);
    GVariant *reply = bus ? g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                        "org.freedesktop.DBus", "ReloadConfig", NULL, NULL,
                                                        G_DBUS_CALL_FLAGS_NONE, -1, NULL, &err)
                          : NULL;
    if (!reply) {
        fprintf(stderr, "velmo-world-crowd: the bus's configuration cannot be reloaded: %s\n", err->message);
        return 1;
    }
    g_variant_unref(reply);
    g_dbus_connection_close_sync(bus, NULL, NULL);
    g_object_unref(bus);
    return 0;
}

int main(int argc, char **argv)
{
    const int raise = argc == 3 && strcmp(argv[1], "--raise-limits") == 0;
    if (argc != 2 + raise) {
        fprintf(stderr, "usage: %s [--raise-limits] COUNT\n", argv[0]);
        return 2;
    }
    const long count = atol(argv[1 + raise]);
    struct rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    if (raise && raise_bus_limits() != 0)
        return 1;
    for (long i = 0; i < count; ++i) {
        GError *err = NULL;
        if (!connect_to_bus(&err)) {
            fprintf(stderr, "velmo-world-crowd: connection %ld: %s\n", i + 1, err->message);
            return 1;
        }
    }
    printf("ready\n");
    fflush(stdout);
    char c;
    while (read(0, &c, 1) > 0)
        ;
    return 0;
}
