/* velmo-world-latereaders [--pause MS] [--list N] [--path-bytes N] [--first PATH INTERFACE METHOD STRING] CONNECTIONS CALLS PATH INTERFACE METHOD [STRING]
 *
 * Callers of com.tarun.velmo that read none of their replies until told:
 * opens CONNECTIONS connections to the system bus (DBUS_SYSTEM_BUS_ADDRESS),
 * sends CALLS calls of METHOD (with one string argument when STRING is
 * given; with --list, one list of N copies of it) on each, all wanting
 * replies, and reads nothing; with --first, each connection first sends one
 * call of METHOD of PATH and INTERFACE with the string STRING (none when
 * empty), its reply counted among the CALLS; with --pause it waits MS milliseconds after each
 * connection's calls. With --path-bytes the calls go to PATH lengthened by
 * one more element to N bytes (an object path longer than a command line
 * may be). Prints one line "conn <unique name>" for each connection, then
 * "ready".
 *
 * A line on standard input ("read") has it read every reply, connection by
 * connection, and print one line for each as it comes: "reply <unique name>
 * <serial> <code> <entries>" (the serial of the call it answers, its first
 * value, an int, and the number of elements of the second, -1 when there is
 * none; for a reply whose first value is a string, 0 and the string's
 * length) or "error <unique name> <serial> <error name>", then "done". End of
 * input first: it leaves without reading. A ping of the bus's peer interface
 * read meanwhile is answered, as a client library answers it.
 *
 * Raises its own soft limit of open files to the hard one. Exits 1 with a
 * message when a connection cannot be made or a call cannot be sent.
 */
#include <dbus/dbus.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

static const char kDest[] = "com.tarun.velmo";

/* Seconds a connection may take to deliver all its replies once read. */
enum { kReadSeconds = 120 };
/* What a connection reads ahead once it reads (libdbus's default). */
enum { kReadAhead = 63 * 1024 * 1024 };

static void print_reply(const char *name, DBusMessage *reply)
{
    const unsigned serial = dbus_message_get_reply_serial(reply);
    if (dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_ERROR) {
        printf("error %s %u %s\n", name, serial, dbus_message_get_error_name(reply));
        return;
    }
    DBusMessageIter it;
    dbus_int32_t code = 0;
    long entries = -1;
    if (dbus_message_iter_init(reply, &it) && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_INT32) {
        dbus_message_iter_get_basic(&it, &code);
        if (dbus_message_iter_next(&it) && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_ARRAY)
            entries = dbus_message_iter_get_element_count(&it);
    } else if (dbus_message_iter_init(reply, &it) && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_STRING) {
        const char *text = NULL;
        dbus_message_iter_get_basic(&it, &text);
        entries = (long)strlen(text);
    }
    printf("reply %s %u %d %ld\n", name, serial, (int)code, entries);
}

/* Appends `arg` to `call`: the string, or (`list` >= 0) a list of `list`
 * copies of it. */
static int append_arg(DBusMessage *call, const char *arg, long list)
{
    if (list < 0)
        return dbus_message_append_args(call, DBUS_TYPE_STRING, &arg, DBUS_TYPE_INVALID);
    DBusMessageIter body, items;
    dbus_message_iter_init_append(call, &body);
    if (!dbus_message_iter_open_container(&body, DBUS_TYPE_ARRAY, "s", &items))
        return 0;
    for (long i = 0; i < list; ++i) {
        if (!dbus_message_iter_append_basic(&items, DBUS_TYPE_STRING, &arg)) {
            dbus_message_iter_abandon_container(&body, &items);
            return 0;
        }
    }
    return dbus_message_iter_close_container(&body, &items);
}

/* Reads the `calls` replies of `conn`; false when they do not all come. */
static int read_replies(DBusConnection *conn, long calls)
{
    const char *name = dbus_bus_get_unique_name(conn);
    dbus_connection_set_max_received_size(conn, kReadAhead);
    const time_t end = time(NULL) + kReadSeconds;
    long got = 0;
    while (got < calls && time(NULL) < end) {
        DBusMessage *msg = dbus_connection_pop_message(conn);
        if (!msg) {
            if (!dbus_connection_read_write(conn, 1000))
                break;
            continue;
        }
        const int type = dbus_message_get_type(msg);
        if (dbus_message_is_method_call(msg, "org.freedesktop.DBus.Peer", "Ping")) {
            DBusMessage *pong = dbus_message_new_method_return(msg);
            if (pong) {
                dbus_connection_send(conn, pong, NULL);
                dbus_message_unref(pong);
            }
        } else if (type == DBUS_MESSAGE_TYPE_METHOD_RETURN || type == DBUS_MESSAGE_TYPE_ERROR) {
            print_reply(name, msg);
            ++got;
        }
        dbus_message_unref(msg);
    }
    return got == calls;
}

int main(int argc, char **argv)
{
    long pause_ms = 0, list = -1, path_bytes = 0;
    const char *first_path = NULL, *first_iface = NULL, *first = NULL, *first_arg = NULL;
    for (;;) {
        if (argc > 5 && strcmp(argv[1], "--first") == 0) {
            first_path = argv[2];
            first_iface = argv[3];
            first = argv[4];
            first_arg = argv[5];
            argv += 5;
            argc -= 5;
            continue;
        }
        if (argc > 2 && strcmp(argv[1], "--pause") == 0)
            pause_ms = atol(argv[2]);
        else if (argc > 2 && strcmp(argv[1], "--list") == 0)
            list = atol(argv[2]);
        else if (argc > 2 && strcmp(argv[1], "--path-bytes") == 0)
            path_bytes = atol(argv[2]);
        else
            break;
        argv += 2;
        argc -= 2;
    }
    if (argc != 6 && argc != 7) {
        fprintf(stderr, "usage: velmo-world-latereaders [--pause MS] [--list N] [--path-bytes N] [--first PATH INTERFACE METHOD STRING] CONNECTIONS CALLS PATH INTERFACE METHOD [STRING]\n");
        return 2;
    }
    const char *path = argv[3];
    if (path_bytes > (long)strlen(argv[3]) + 1) {
        char *longer = malloc((size_t)path_bytes + 1);
        if (!longer)
            return 1;
        const size_t head = strlen(argv[3]);
        memcpy(longer, argv[3], head);
        longer[head] = '/';
        memset(longer + head + 1, 'a', (size_t)path_bytes - head - 1);
        longer[path_bytes] = '\0';
        path = longer;
    }
    const long count = atol(argv[1]);
    const long calls = atol(argv[2]);
    const char *arg = argc == 7 ? argv[6] : NULL;
    struct rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    DBusConnection **conns = calloc((size_t)count, sizeof *conns);
    if (!conns)
        return 1;
    DBusError err;
    dbus_error_init(&err);
    for (long i = 0; i < count; ++i) {
        conns[i] = dbus_bus_get_private(DBUS_BUS_SYSTEM, &err);
        if (!conns[i]) {
            fprintf(stderr, "velmo-world-latereaders: connection %ld: %s\n", i + 1, err.message);
            return 1;
        }
        dbus_connection_set_exit_on_disconnect(conns[i], FALSE);
        /* Nothing is read until told, not even while the calls go out. */
        dbus_connection_set_max_received_size(conns[i], 0);
        for (long c = 0; c < calls; ++c) {
            const int head = first && c == 0;
            DBusMessage *call = head ? dbus_message_new_method_call(kDest, first_path, first_iface, first)
                                     : dbus_message_new_method_call(kDest, path, argv[4], argv[5]);
            if (!call || (head && *first_arg && !append_arg(call, first_arg, -1)) || (!head && arg && !append_arg(call, arg, list)) ||
                !dbus_connection_send(conns[i], call, NULL)) {
                fprintf(stderr, "velmo-world-latereaders: call %ld of connection %ld not sent\n", c + 1, i + 1);
                return 1;
            }
            dbus_message_unref(call);
        }
        dbus_connection_flush(conns[i]);
        printf("conn %s\n", dbus_bus_get_unique_name(conns[i]));
        if (pause_ms > 0) {
            const struct timespec pause = {pause_ms / 1000, (pause_ms % 1000) * 1000000L};
            nanosleep(&pause, NULL);
        }
    }
    printf("ready\n");
    fflush(stdout);

    char line[64];
    if (!fgets(line, sizeof line, stdin))
        return 0;
    int all = 1;
    for (long i = 0; i < count; ++i) {
        all = read_replies(conns[i], calls) && all;
        fflush(stdout);
    }
    printf("done\n");
    fflush(stdout);
    return all ? 0 : 1;
}
