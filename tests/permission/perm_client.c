/* Calls one method of com.tarun.velmo on the system bus and prints the reply.
 *
 *   perm_client PATH INTERFACE METHOD [IN-SIGNATURE [ARGS]]
 *
 * IN-SIGNATURE is the D-Bus signature of the in-arguments ("" for none);
 * ARGS is their GVariant text as a tuple ("(4,)"). Without ARGS every
 * argument gets a neutral value of its type (0, "", empty array, ...).
 * Prints the reply in GVariant text form on one line and exits 0, or prints
 * "ERROR <D-Bus error name>" and exits 2.
 * With PERM_CLIENT_REPEAT=N the call is made N times on one connection (the
 * last reply is printed).
 * With PERM_CLIENT_NO_REPLY=N it is first sent N times on the connection as
 * a call that wants no reply, by thousands, each followed by an
 * introspection of PATH (so that the daemon's bus thread never reads far
 * ahead of its main thread); the one call made after them is answered only
 * once the daemon has taken them all.
 * With PERM_CLIENT_ASYNC=N it is sent N times at once on one connection, and
 * every reply is printed on a line of its own as it arrives, after the time
 * it arrived (CLOCK_MONOTONIC, microseconds): "<time> <reply>".
 * With PERM_CLIENT_FLOOD=N it is only sent, N times at once as a call that
 * wants no reply, and the client leaves as soon as the bus has taken them
 * (it prints "sent N").
 * With PERM_CLIENT_COUNT=1 a reply of two values is printed with its second
 * value as the number of its elements: "(<first>, #<count>)" (for replies
 * too large to print).
 */
#include <gio/gio.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct pending {
    long left;
    GMainLoop *loop;
};

static void print_reply(GVariant *reply, GError *err)
{
    if (!reply) {
        gchar *name = g_dbus_error_get_remote_error(err);
        printf("ERROR %s\n", name ? name : err->message);
        g_free(name);
        return;
    }
    const char *count = getenv("PERM_CLIENT_COUNT");
    if (count && atoi(count) == 1 && g_variant_n_children(reply) == 2) {
        GVariant *first = g_variant_get_child_value(reply, 0);
        GVariant *second = g_variant_get_child_value(reply, 1);
        gchar *head = g_variant_print(first, FALSE);
        printf("(%s, #%zu)\n", head, g_variant_is_container(second) ? g_variant_n_children(second) : (gsize)1);
        g_free(head);
        g_variant_unref(first);
        g_variant_unref(second);
        return;
    }
    gchar *text = g_variant_print(reply, FALSE);
    printf("%s\n", text);
    g_free(text);
}

static void async_replied(GObject *bus, GAsyncResult *res, gpointer data)
{
    struct pending *p = data;
    GError *err = NULL;
    GVariant *reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), res, &err);
    printf("%" G_GINT64_FORMAT " ", g_get_monotonic_time());
    print_reply(reply, err);
    fflush(stdout);
    if (reply)
        g_variant_unref(reply);
    g_clear_error(&err);
    if (--p->left == 0)
        g_main_loop_quit(p->loop);
}

static GVariant *neutral_value(const GVariantType *type)
{
    if (g_variant_type_is_basic(type)) {
        const char c = g_variant_type_peek_string(type)[0];
        switch (c) {
        case 'b': return g_variant_new_boolean(FALSE);
        case 'y': return g_variant_new_byte(0);
        case 'n': return g_variant_new_int16(0);
        case 'q': return g_variant_new_uint16(0);
        case 'i': return g_variant_new_int32(0);
        case 'u': return g_variant_new_uint32(0);
        case 'x': return g_variant_new_int64(0);
        case 't': return g_variant_new_uint64(0);
        case 'd': return g_variant_new_double(0);
        case 'h': return g_variant_new_handle(0);
        case 's': return g_variant_new_string("");
        case 'o': return g_variant_new_object_path("/");
        case 'g': return g_variant_new_signature("");
        default: return NULL;
        }
    }
    if (g_variant_type_is_array(type))
        return g_variant_new_array(g_variant_type_element(type), NULL, 0);
    if (g_variant_type_is_variant(type))
        return g_variant_new_variant(g_variant_new_int32(0));
    if (g_variant_type_is_tuple(type) || g_variant_type_is_dict_entry(type)) {
        GVariantBuilder b;
        g_variant_builder_init(&b, type);
        for (const GVariantType *t = g_variant_type_first(type); t; t = g_variant_type_next(t))
            g_variant_builder_add_value(&b, neutral_value(t));
        return g_variant_builder_end(&b);
    }
    return NULL;
}

/* Sends the call once as one that wants no reply; false (after an ERROR
 * line) when it cannot be sent. */
static int send_no_reply(GDBusConnection *bus, char **argv, GVariant *params)
{
    GError *err = NULL;
    GDBusMessage *msg = g_dbus_message_new_method_call("com.tarun.velmo", argv[1], argv[2], argv[3]);
    g_dbus_message_set_body(msg, params);
    g_dbus_message_set_flags(msg, G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED);
    const int sent = g_dbus_connection_send_message(bus, msg, G_DBUS_SEND_MESSAGE_FLAGS_NONE, NULL, &err);
    if (!sent) {
        printf("ERROR send: %s\n", err->message);
        g_error_free(err);
    }
    g_object_unref(msg);
    return sent;
}

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: %s PATH INTERFACE METHOD [IN-SIGNATURE [ARGS]]\n", argv[0]);
        return 64;
    }
    const char *sig = argc > 4 ? argv[4] : "";
    gchar *tuple_sig = g_strdup_printf("(%s)", sig);
    if (!g_variant_type_string_is_valid(tuple_sig)) {
        fprintf(stderr, "bad signature %s\n", sig);
        return 64;
    }
    GVariantType *tuple_type = g_variant_type_new(tuple_sig);
    GVariant *params = NULL;
    if (argc > 5) {
        GError *perr = NULL;
        params = g_variant_parse(tuple_type, argv[5], NULL, NULL, &perr);
        if (!params) {
            fprintf(stderr, "bad arguments: %s\n", perr->message);
            return 64;
        }
    } else {
        params = neutral_value(tuple_type);
    }
    g_variant_ref_sink(params);

    GError *err = NULL;
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, NULL, &err);
    if (!bus) {
        printf("ERROR connect: %s\n", err->message);
        return 2;
    }
    const char *async = getenv("PERM_CLIENT_ASYNC");
    if (async && atol(async) > 0) {
        struct pending p = {atol(async), g_main_loop_new(NULL, FALSE)};
        for (long i = atol(async); i > 0; --i)
            g_dbus_connection_call(bus, "com.tarun.velmo", argv[1], argv[2], argv[3], params, NULL,
                                   G_DBUS_CALL_FLAGS_NONE, G_MAXINT, NULL, async_replied, &p);
        g_main_loop_run(p.loop);
        g_main_loop_unref(p.loop);
        g_object_unref(bus);
        return 0;
    }
    const char *flood = getenv("PERM_CLIENT_FLOOD");
    if (flood && atol(flood) > 0) {
        for (long i = atol(flood); i > 0; --i) {
            if (!send_no_reply(bus, argv, params))
                return 2;
        }
        if (!g_dbus_connection_flush_sync(bus, NULL, &err)) {
            printf("ERROR flush: %s\n", err->message);
            return 2;
        }
        printf("sent %ld\n", atol(flood));
        return 0;
    }
    const char *no_reply = getenv("PERM_CLIENT_NO_REPLY");
    for (long i = no_reply ? atol(no_reply) : 0; i > 0; --i) {
        if (!send_no_reply(bus, argv, params))
            return 2;
        if (i % 1000 == 1) {
            GVariant *xml = g_dbus_connection_call_sync(bus, "com.tarun.velmo", argv[1],
                                                        "org.freedesktop.DBus.Introspectable", "Introspect", NULL,
                                                        NULL, G_DBUS_CALL_FLAGS_NONE, G_MAXINT, NULL, &err);
            if (!xml) {
                printf("ERROR introspect: %s\n", err->message);
                return 2;
            }
            g_variant_unref(xml);
        }
    }
    long repeat = 1;
    const char *rep = getenv("PERM_CLIENT_REPEAT");
    if (rep && atol(rep) > 0)
        repeat = atol(rep);
    GVariant *reply = NULL;
    for (long i = 0; i < repeat; ++i) {
        if (reply)
            g_variant_unref(reply);
        reply = g_dbus_connection_call_sync(bus, "com.tarun.velmo", argv[1], argv[2], argv[3], params, NULL,
                                            G_DBUS_CALL_FLAGS_NONE, -1, NULL, &err);
        if (!reply) {
            gchar *name = g_dbus_error_get_remote_error(err);
            printf("ERROR %s\n", name ? name : err->message);
            return 2;
        }
    }
    print_reply(reply, NULL);
    g_variant_unref(reply);
    g_variant_unref(params);
    g_variant_type_free(tuple_type);
    g_free(tuple_sig);
    g_object_unref(bus);
    return 0;
}
