// The recording peer itself, on the world's bus: scripted replies, errors,
// argument matches, delays that hold up no other call, and a non-root owner.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>

#include "TestPeer.h"

using velmo_test::TestPeer;

namespace {

// One field is filled per call and the other stays empty: even a reply without values prints as
// "()", so an empty reply means the call failed.
struct CallResult {
    std::string reply;  // GVariant text of the reply body
    std::string error;  // D-Bus error name
};

// Blocks until the peer answers or timeoutMs runs out. A floating args is consumed by the call, so
// callers pass g_variant_new() directly and free nothing; nullptr sends a call without a body.
CallResult callPeer(const char *name, const char *path, const char *iface, const char *method, GVariant *args,
                    int timeoutMs = 5000)
{
    GError *error = nullptr;
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    EXPECT_NE(bus, nullptr);
    CallResult out;
    GVariant *reply = g_dbus_connection_call_sync(bus, name, path, iface, method, args, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr, &error);
    if (reply) {
        // FALSE leaves out type annotations, so the expected texts compare values and not their
        // exact integer types.
        gchar *text = g_variant_print(reply, FALSE);
        out.reply = text;
        g_free(text);
        g_variant_unref(reply);
    } else {
        gchar *remote = g_dbus_error_get_remote_error(error);
        // An error raised on this side, such as a timeout, carries no D-Bus name; the "local:"
        // prefix keeps it apart from one the peer sent.
        out.error = remote ? remote : "local:" + std::string(error->message);
        g_free(remote);
        g_error_free(error);
    }
    g_object_unref(bus);
    return out;
}

} // namespace

TEST(TestPeer, AnswersFromTheScriptAndRecordsEveryCall)
{
    // Rule order matters, as the first match decides. The argument text "('a',)" does not contain
    // 'b' with its quotes, so that call falls through to the second Get rule, while "('b',)" stops
    // at the first.
    TestPeer peer("com.example.Peer",
                  "# comment\n"
                  "reply /obj com.example.If Get ~'b' (1, 'matched')\n"
                  "reply /obj com.example.If Get (0, 'any')\n"
                  "error * com.example.If Refuse com.example.Error.Refused go away\n");
    ASSERT_TRUE(peer.start());

    EXPECT_EQ(callPeer("com.example.Peer", "/obj", "com.example.If", "Get", g_variant_new("(s)", "a")).reply,
              "(0, 'any')");
    EXPECT_EQ(callPeer("com.example.Peer", "/obj", "com.example.If", "Get", g_variant_new("(s)", "b")).reply,
              "(1, 'matched')");
    EXPECT_EQ(callPeer("com.example.Peer", "/x", "com.example.If", "Refuse", nullptr).error,
              "com.example.Error.Refused");
    EXPECT_EQ(callPeer("com.example.Peer", "/obj", "com.example.If", "Unknown", nullptr).error,
              "org.freedesktop.DBus.Error.UnknownMethod");

    auto calls = peer.calls();
    // No wait is needed before reading: the peer writes the journal line before it picks an
    // answer. Refused and unknown calls count too.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].path, "/obj");
    EXPECT_EQ(calls[0].interface, "com.example.If");
    EXPECT_EQ(calls[0].method, "Get");
    EXPECT_EQ(calls[0].signature, "s");
    // A message body is a tuple, hence the trailing comma around a single argument.
    EXPECT_EQ(calls[0].args, "('a',)");
    EXPECT_EQ(calls[2].args, "()");

    // The script is read anew for every call.
    peer.setScript("reply * * Get (7,)\n");
    EXPECT_EQ(callPeer("com.example.Peer", "/obj", "com.example.If", "Get", nullptr).reply, "(7,)");
}

TEST(TestPeer, ADelayedAnswerHoldsUpNoOtherCall)
{
    // The delay rule does not end the search; it combines with the reply rule for Slow.
    TestPeer peer("com.example.Slow", "delay * * Slow 3000\nreply * * Slow (1,)\nreply * * Fast (2,)\n");
    ASSERT_TRUE(peer.start());

    GError *error = nullptr;
    // Holding this reference keeps the shared bus connection open between the two calls and its
    // setup out of the measured time.
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    ASSERT_NE(bus, nullptr);
    auto begin = std::chrono::steady_clock::now();
    // The slow call times out on our side after 500 ms; the fast one is answered meanwhile.
    EXPECT_FALSE(callPeer("com.example.Slow", "/", "x.y", "Slow", nullptr, 500).error.empty());
    EXPECT_EQ(callPeer("com.example.Slow", "/", "x.y", "Fast", nullptr).reply, "(2,)");
    // About 500 ms is expected. A peer that blocked on Slow could not answer Fast before 3000 ms,
    // which would break this limit.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(2500));
    g_object_unref(bus);
}

TEST(TestPeer, RunsAsAnotherUserWhenThePolicyLetsIt)
{
    TestPeer peer("com.example.Nobody", "reply * * Who (0,)\n", "nobody");
    ASSERT_TRUE(peer.start());

    GError *error = nullptr;
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    ASSERT_NE(bus, nullptr);
    // The bus itself is asked who owns the name, so the result does not depend on the peer's
    // answers.
    GVariant *owner = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetConnectionUnixUser",
                                                  g_variant_new("(s)", "com.example.Nobody"), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    ASSERT_NE(owner, nullptr);
    guint32 uid = 0;
    g_variant_get(owner, "(u)", &uid);
    EXPECT_EQ(uid, 65534u);
    g_variant_unref(owner);
    g_object_unref(bus);
    EXPECT_EQ(callPeer("com.example.Nobody", "/", "x.y", "Who", nullptr).reply, "(0,)");
}

TEST(TestPeer, ANameItMayNotOwnIsAFailedStart)
{
    // The constructor installs the policy, so the removal has to come after it and before start().
    TestPeer peer("com.example.Denied", "", "nobody");
    // Without its policy file the bus refuses the name to an ordinary user.
    ASSERT_EQ(std::system(VELMO_TEST_PEER "-policy --remove com.example.Denied"), 0);
    // Losing the name makes the peer exit without writing its ready file; start() notices the exit
    // and returns false.
    EXPECT_FALSE(peer.start(3000));
}
