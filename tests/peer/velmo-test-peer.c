/*
 * A recording stand-in for any bus peer other than velmo-daemon (the
 * switching tool, the account service, the login manager, the package
 * authorisation service, or "com.tarun.velmo" itself while the daemon is
 * stopped).  It owns the names it is given, answers every method call from a
 * script and appends each call to a journal.
 *
 *   velmo-test-peer [--address ADDR] --name NAME [--name NAME ...]
 *                   --script FILE --journal FILE [--ready FILE]
 *
 * Without --address the system bus is used (DBUS_SYSTEM_BUS_ADDRESS is
 * honoured).  Once every name is owned, "ready" is written to --ready (or to
 * standard output).  A name that cannot be owned, or is lost, ends the
 * program with status 1.
 *
 * Journal: one line per call, appended and flushed as the call arrives:
 *   <path>\t<interface>\t<method>\t<signature>\t<arguments as GVariant text>
 *
 * Script: read anew for every call, one rule per line, '#' starts a comment:
 *   reply   PATH IFACE METHOD [~TEXT] VALUE      answer with VALUE (a GVariant tuple, e.g. "(0, 'x')")
 *   error   PATH IFACE METHOD [~TEXT] NAME [MSG] answer with the D-Bus error NAME
 *   noreply PATH IFACE METHOD [~TEXT]            never answer
 *   delay   PATH IFACE METHOD [~TEXT] MS         answer MS milliseconds later
 * PATH, IFACE and METHOD may be "*".  "~TEXT" (no blanks) limits the rule to
 * calls whose argument text contains TEXT.  The first matching reply, error or
 * noreply rule decides; the first matching delay rule applies with it.
 * Without a rule: Introspect answers "<node/>", Properties.GetAll an empty
 * dictionary, anything else org.freedesktop.DBus.Error.UnknownMethod.
 */
#include <gio/gio.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char *g_script;
static const char *g_journal;
static GMainLoop *g_loop;
static GDBusConnection *g_conn;
static GMutex g_journal_lock;

typedef enum { ANSWER_DEFAULT, ANSWER_REPLY, ANSWER_ERROR, ANSWER_NONE } AnswerKind;

typedef struct {
    GDBusMessage *call;
    AnswerKind kind;
    char *value;   /* reply text, or error name */
    char *message; /* error message */
} PendingAnswer;

static gboolean field_matches(const char *pattern, const char *value)
{
    return strcmp(pattern, "*") == 0 || g_strcmp0(pattern, value) == 0;
}

/* Splits off the next blank-separated token; *rest is left at the text after it. */
static char *next_token(char **rest)
{
    char *p = *rest;
    while (*p == ' ' || *p == '\t')
        p++;
    if (*p == '\0')
        return NULL;
    char *start = p;
    while (*p && *p != ' ' && *p != '\t')
        p++;
    if (*p)
        *p++ = '\0';
    while (*p == ' ' || *p == '\t')
        p++;
    *rest = p;
    return start;
}

/* Finds the answer for one call; returns the delay in milliseconds. */
static long choose_answer(GDBusMessage *call, const char *args, PendingAnswer *answer)
{
    long delay = 0;
    gboolean delay_found = FALSE;
    answer->kind = ANSWER_DEFAULT;
    gchar *text = NULL;
    if (!g_file_get_contents(g_script, &text, NULL, NULL))
        return 0;
    gchar **lines = g_strsplit(text, "\n", -1);
    g_free(text);
    for (gchar **l = lines; *l; l++) {
        char *rest = g_strstrip(*l);
        if (*rest == '\0' || *rest == '#')
            continue;
        char *kind = next_token(&rest);
        char *path = next_token(&rest);
        char *iface = next_token(&rest);
        char *method = next_token(&rest);
        if (!kind || !path || !iface || !method)
            continue;
        if (rest[0] == '~') {
            char *match = next_token(&rest);
            if (!strstr(args, match + 1))
                continue;
        }
        if (!field_matches(path, g_dbus_message_get_path(call)) ||
            !field_matches(iface, g_dbus_message_get_interface(call)) ||
            !field_matches(method, g_dbus_message_get_member(call)))
            continue;
        if (strcmp(kind, "delay") == 0) {
            if (!delay_found) {
                delay = strtol(rest, NULL, 10);
                delay_found = TRUE;
            }
            continue;
        }
        if (answer->kind != ANSWER_DEFAULT)
            continue;
        if (strcmp(kind, "reply") == 0) {
            answer->kind = ANSWER_REPLY;
            answer->value = g_strdup(rest);
        } else if (strcmp(kind, "error") == 0) {
            char *name = next_token(&rest);
            answer->kind = ANSWER_ERROR;
            answer->value = g_strdup(name ? name : "org.freedesktop.DBus.Error.Failed");
            answer->message = g_strdup(rest);
        } else if (strcmp(kind, "noreply") == 0) {
            answer->kind = ANSWER_NONE;
        }
    }
    g_strfreev(lines);
    return delay;
}

static void send_answer(PendingAnswer *answer)
{
    GDBusMessage *call = answer->call;
    GDBusMessage *reply = NULL;
    const char *iface = g_dbus_message_get_interface(call);
    const char *member = g_dbus_message_get_member(call);

    switch (answer->kind) {
    case ANSWER_NONE:
        return;
    case ANSWER_REPLY: {
        GError *error = NULL;
        GVariant *body = g_variant_parse(NULL, answer->value, NULL, NULL, &error);
        if (!body) {
            fprintf(stderr, "velmo-test-peer: bad reply value \"%s\": %s\n", answer->value, error->message);
            reply = g_dbus_message_new_method_error(call, "org.freedesktop.DBus.Error.Failed",
                                                    "bad reply value in the script");
            g_error_free(error);
        } else {
            if (!g_variant_is_of_type(body, G_VARIANT_TYPE_TUPLE)) {
                GVariant *one = g_variant_ref_sink(body);
                body = g_variant_new_tuple(&one, 1);
                g_variant_unref(one);
            }
            reply = g_dbus_message_new_method_reply(call);
            g_dbus_message_set_body(reply, body);
        }
        break;
    }
    case ANSWER_ERROR:
        reply = g_dbus_message_new_method_error_literal(call, answer->value,
                                                        answer->message && *answer->message ? answer->message : "refused");
        break;
    case ANSWER_DEFAULT:
        if (g_strcmp0(iface, "org.freedesktop.DBus.Introspectable") == 0 && g_strcmp0(member, "Introspect") == 0) {
            reply = g_dbus_message_new_method_reply(call);
            g_dbus_message_set_body(reply, g_variant_new("(s)", "<node/>"));
        } else if (g_strcmp0(iface, "org.freedesktop.DBus.Properties") == 0 && g_strcmp0(member, "GetAll") == 0) {
            reply = g_dbus_message_new_method_reply(call);
            g_dbus_message_set_body(reply, g_variant_new_parsed("(@a{sv} {},)"));
        } else {
            reply = g_dbus_message_new_method_error(call, "org.freedesktop.DBus.Error.UnknownMethod",
                                                    "No such method %s.%s", iface ? iface : "", member ? member : "");
        }
        break;
    }
    if (!(g_dbus_message_get_flags(call) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED))
        g_dbus_connection_send_message(g_conn, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, NULL, NULL);
    g_object_unref(reply);
}

static gboolean answer_later(gpointer data)
{
    PendingAnswer *answer = data;
    send_answer(answer);
    g_object_unref(answer->call);
    g_free(answer->value);
    g_free(answer->message);
    g_free(answer);
    return G_SOURCE_REMOVE;
}

static void journal_call(GDBusMessage *call, const char *args)
{
    const char *sig = g_dbus_message_get_signature(call);
    g_mutex_lock(&g_journal_lock);
    FILE *f = fopen(g_journal, "a");
    if (f) {
        fprintf(f, "%s\t%s\t%s\t%s\t%s\n", g_dbus_message_get_path(call) ? g_dbus_message_get_path(call) : "",
                g_dbus_message_get_interface(call) ? g_dbus_message_get_interface(call) : "",
                g_dbus_message_get_member(call) ? g_dbus_message_get_member(call) : "", sig ? sig : "", args);
        fclose(f);
    }
    g_mutex_unlock(&g_journal_lock);
}

/* Runs on GDBus's worker thread: every incoming call is recorded at once and
 * answered from the main loop, so a delayed answer holds up nothing else. */
static GDBusMessage *on_message(GDBusConnection *conn, GDBusMessage *message, gboolean incoming, gpointer data)
{
    (void)conn;
    (void)data;
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
        return message;
    if (g_strcmp0(g_dbus_message_get_interface(message), "org.freedesktop.DBus.Peer") == 0)
        return message;

    GVariant *body = g_dbus_message_get_body(message);
    gchar *args = body ? g_variant_print(body, FALSE) : g_strdup("()");
    journal_call(message, args);

    PendingAnswer *answer = g_new0(PendingAnswer, 1);
    answer->call = message; /* the filter's reference is ours now */
    long delay = choose_answer(message, args, answer);
    g_free(args);

    GSource *source = delay > 0 ? g_timeout_source_new((guint)delay) : g_idle_source_new();
    g_source_set_callback(source, answer_later, answer, NULL);
    g_source_attach(source, NULL);
    g_source_unref(source);
    return NULL;
}

static int g_names_wanted;
static int g_names_owned;
static const char *g_ready;

static void on_name_acquired(GDBusConnection *conn, const char *name, gpointer data)
{
    (void)conn;
    (void)name;
    (void)data;
    if (++g_names_owned != g_names_wanted)
        return;
    if (g_ready) {
        GError *error = NULL;
        if (!g_file_set_contents(g_ready, "ready\n", -1, &error)) {
            fprintf(stderr, "velmo-test-peer: %s\n", error->message);
            exit(1);
        }
    } else {
        printf("ready\n");
        fflush(stdout);
    }
}

static void on_name_lost(GDBusConnection *conn, const char *name, gpointer data)
{
    (void)conn;
    (void)data;
    fprintf(stderr, "velmo-test-peer: cannot own or lost the name %s\n", name);
    exit(1);
}

int main(int argc, char **argv)
{
    const char *address = NULL;
    GPtrArray *names = g_ptr_array_new();
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--name") == 0)
            g_ptr_array_add(names, argv[i + 1]);
        else if (strcmp(argv[i], "--script") == 0)
            g_script = argv[i + 1];
        else if (strcmp(argv[i], "--journal") == 0)
            g_journal = argv[i + 1];
        else if (strcmp(argv[i], "--ready") == 0)
            g_ready = argv[i + 1];
        else if (strcmp(argv[i], "--address") == 0)
            address = argv[i + 1];
        else {
            fprintf(stderr, "velmo-test-peer: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (names->len == 0 || !g_script || !g_journal) {
        fprintf(stderr, "usage: velmo-test-peer [--address ADDR] --name NAME... --script FILE --journal FILE [--ready FILE]\n");
        return 2;
    }

    GError *error = NULL;
    if (address)
        g_conn = g_dbus_connection_new_for_address_sync(
            address, G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION,
            NULL, NULL, &error);
    else
        g_conn = g_bus_get_sync(G_BUS_TYPE_SYSTEM, NULL, &error);
    if (!g_conn) {
        fprintf(stderr, "velmo-test-peer: cannot connect to the bus: %s\n", error->message);
        return 1;
    }
    g_dbus_connection_set_exit_on_close(g_conn, TRUE);
    g_dbus_connection_add_filter(g_conn, on_message, NULL, NULL);

    g_names_wanted = (int)names->len;
    for (guint i = 0; i < names->len; i++)
        g_bus_own_name_on_connection(g_conn, names->pdata[i], G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_name_acquired,
                                     on_name_lost, NULL, NULL);
    g_loop = g_main_loop_new(NULL, FALSE);
    g_main_loop_run(g_loop);
    return 0;
}
