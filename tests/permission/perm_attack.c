/* Queues calls to com.tarun.velmo and then execs another program, so that the
 * daemon judges the calls while the connection's process runs that program.
 *
 *   perm_attack MODE PAUSE_MS PATH INTERFACE METHOD SIGNATURE ARGS -- PROGRAM [ARGS...]
 *
 * MODE: "keep"  the bus socket loses close-on-exec and survives the exec;
 *       "close" the socket stays close-on-exec: the exec drops the connection
 *               with the calls still queued;
 *       "fork"  a child keeps a copy of the socket (and so the connection)
 *               while this process execs.
 * PAUSE_MS > 0 first queues /permprobe pause(PAUSE_MS) on the same connection,
 * a slow call in front. ARGS is the GVariant text of the in-arguments tuple.
 * Prints nothing; exits 70 when the calls cannot be queued.
 * With PERM_ATTACK_FIRST=METHOD the connection first calls /permprobe METHOD
 * and waits for its answer (a checked call made as the attacker itself).
 *
 *   perm_attack hold SECONDS
 *
 * Connects a socket (close-on-exec) to the system bus's Unix address and
 * holds it for SECONDS without a word: a client between connect() and its
 * Hello, a connection the bus has accepted but not named.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <gio/gio.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static GDBusMessage *method_call(const char *path, const char *iface, const char *method, GVariant *args)
{
    GDBusMessage *m = g_dbus_message_new_method_call("com.tarun.velmo", path, iface, method);
    if (args)
        g_dbus_message_set_body(m, args);
    return m;
}

static int queue(GDBusConnection *bus, GDBusMessage *m)
{
    GError *err = NULL;
    if (!g_dbus_connection_send_message(bus, m, G_DBUS_SEND_MESSAGE_FLAGS_NONE, NULL, &err)) {
        fprintf(stderr, "send: %s\n", err->message);
        return -1;
    }
    g_object_unref(m);
    return 0;
}

/* Connects to the bus at the "unix:path=" of DBUS_SYSTEM_BUS_ADDRESS (else
 * the standard path) and holds the socket without a word. */
static int hold_unnamed(int seconds)
{
    const char *address = getenv("DBUS_SYSTEM_BUS_ADDRESS");
    const char *path = "/run/dbus/system_bus_socket";
    if (address && strncmp(address, "unix:path=", 10) == 0)
        path = address + 10;
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    const size_t len = strcspn(path, ",;");
    if (len >= sizeof addr.sun_path)
        return 64;
    memcpy(addr.sun_path, path, len);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, (struct sockaddr *)&addr, sizeof addr) != 0) {
        perror("connect");
        return 70;
    }
    struct timespec ts = {seconds, 0};
    while (nanosleep(&ts, &ts) != 0)
        ;
    return 0;
}

int main(int argc, char **argv)
{
    if (argc == 3 && strcmp(argv[1], "hold") == 0)
        return hold_unnamed(atoi(argv[2]));
    int sep = 0;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--") == 0) {
            sep = i;
            break;
        }
    }
    if (argc < 9 || sep != 8 || sep + 1 >= argc) {
        fprintf(stderr, "usage: %s MODE PAUSE_MS PATH INTERFACE METHOD SIGNATURE ARGS -- PROGRAM [ARGS...]\n",
                argv[0]);
        return 64;
    }
    const char *mode = argv[1];
    const int pause_ms = atoi(argv[2]);
    gchar *tuple_sig = g_strdup_printf("(%s)", argv[6]);
    GError *err = NULL;
    GVariant *args = g_variant_parse(G_VARIANT_TYPE(tuple_sig), argv[7], NULL, NULL, &err);
    if (!args) {
        fprintf(stderr, "bad arguments: %s\n", err->message);
        return 64;
    }

    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, NULL, &err);
    if (!bus) {
        fprintf(stderr, "bus: %s\n", err->message);
        return 70;
    }
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    GSocket *sock = g_socket_connection_get_socket(G_SOCKET_CONNECTION(g_dbus_connection_get_stream(bus)));
    const int fd = g_socket_get_fd(sock);

    const char *first = getenv("PERM_ATTACK_FIRST");
    if (first && *first) {
        GVariant *reply = g_dbus_connection_call_sync(bus, "com.tarun.velmo", "/permprobe",
                                                      "com.tarun.velmo.permprobe", first, NULL, NULL,
                                                      G_DBUS_CALL_FLAGS_NONE, -1, NULL, &err);
        if (!reply) {
            fprintf(stderr, "%s: %s\n", first, err->message);
            return 70;
        }
        g_variant_unref(reply);
    }
    if (pause_ms > 0 &&
        queue(bus, method_call("/permprobe", "com.tarun.velmo.permprobe", "pause", g_variant_new("(i)", pause_ms))) != 0)
        return 70;
    if (queue(bus, method_call(argv[3], argv[4], argv[5], args)) != 0)
        return 70;
    if (!g_dbus_connection_flush_sync(bus, NULL, &err)) {
        fprintf(stderr, "flush: %s\n", err->message);
        return 70;
    }

    if (strcmp(mode, "keep") == 0) {
        fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) & ~FD_CLOEXEC);
    } else if (strcmp(mode, "fork") == 0) {
        const pid_t child = fork();
        if (child < 0)
            return 70;
        if (child == 0) {
            /* Holds the copy of the socket for a while, touching nothing. */
            struct timespec ts = {20, 0};
            while (nanosleep(&ts, &ts) != 0)
                ;
            _exit(0);
        }
    } else if (strcmp(mode, "close") != 0) {
        fprintf(stderr, "unknown mode %s\n", mode);
        return 64;
    }
    execv(argv[sep + 1], argv + sep + 1);
    perror("execv");
    return 70;
}
