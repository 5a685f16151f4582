// How long the test world's bus daemon itself takes to pass one large reply,
// seen as the wait of small calls answered on the same connection right
// after it. The peer runs in the test's own process on libdbus (what Qt's bus
// uses), does nothing but answer, builds its large reply before it is asked
// and hands a large reply to its connection only when the one before has
// gone, so the wait it measures is the bus's alone:
//
//   const double floorMs = bus_passage::longestWaitMs(fill, 3);
//
// `fill` appends the large reply's arguments. Header-only; runs inside the
// test world (root), installs a bus policy for its name with
// velmo-test-peer-policy and links PkgConfig::DBUS1, PkgConfig::GIO and
// velmo_test_peer_support.
#ifndef VELMO_TESTS_BUSPASSAGE_H
#define VELMO_TESTS_BUSPASSAGE_H

#include "LargeWalk.h"

#include <dbus/dbus.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <functional>
#include <string>
#include <thread>

#ifndef VELMO_TEST_PEER
#error "VELMO_TEST_PEER must name the velmo-test-peer program (its policy script lies beside it)"
#endif

namespace bus_passage {

inline const char *const kName = "org.velmo.test.passage";
inline const char *const kIface = "org.velmo.test.Passage";

// The longest wait of another client's "Ping" calls to the peer while it
// sends `rounds` large replies, one call after another; -1 on any failure.
inline double longestWaitMs(const std::function<void(DBusMessageIter *)> &fill, int rounds)
{
    const std::string policy = std::string(VELMO_TEST_PEER) + "-policy " + kName;
    if (std::system(policy.c_str()) != 0)
        return -1;
    DBusError error;
    dbus_error_init(&error);
    DBusConnection *peer = dbus_bus_get_private(DBUS_BUS_SYSTEM, &error);
    if (!peer) {
        dbus_error_free(&error);
        return -1;
    }
    dbus_connection_set_exit_on_disconnect(peer, FALSE);
    if (dbus_bus_request_name(peer, kName, DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) !=
        DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
        dbus_error_free(&error);
        dbus_connection_close(peer);
        dbus_connection_unref(peer);
        return -1;
    }

    // The large reply, built once as the reply to a call of our own; each
    // real call gets a copy with its serial and sender.
    DBusMessage *model = dbus_message_new_method_call(kName, "/", kIface, "Get");
    dbus_message_set_serial(model, 1);
    dbus_message_set_sender(model, ":0.0");
    DBusMessage *large = dbus_message_new_method_return(model);
    dbus_message_unref(model);
    DBusMessageIter body;
    dbus_message_iter_init_append(large, &body);
    fill(&body);

    std::atomic<bool> stop{false};
    std::thread answering([&] {
        std::deque<DBusMessage *> waiting;
        while (!stop && dbus_connection_read_write(peer, 5)) {
            while (DBusMessage *call = dbus_connection_pop_message(peer)) {
                if (dbus_message_is_method_call(call, kIface, "Get")) {
                    waiting.push_back(dbus_message_ref(call));
                } else if (dbus_message_is_method_call(call, kIface, "Ping")) {
                    DBusMessage *reply = dbus_message_new_method_return(call);
                    dbus_connection_send(peer, reply, nullptr);
                    dbus_message_unref(reply);
                }
                dbus_message_unref(call);
            }
            if (!waiting.empty() && dbus_connection_get_outgoing_size(peer) == 0) {
                DBusMessage *call = waiting.front();
                waiting.pop_front();
                DBusMessage *reply = dbus_message_copy(large);
                dbus_message_set_reply_serial(reply, dbus_message_get_serial(call));
                dbus_message_set_destination(reply, dbus_message_get_sender(call));
                dbus_connection_send(peer, reply, nullptr);
                dbus_message_unref(reply);
                dbus_message_unref(call);
            }
        }
        for (DBusMessage *call : waiting)
            dbus_message_unref(call);
    });

    double longest = -1;
    {
        large_walk::CallTimer pings("/", kIface, "Ping", kName);
        DBusConnection *client = dbus_bus_get_private(DBUS_BUS_SYSTEM, &error);
        bool all = pings.connected() && client;
        for (int i = 0; all && i < rounds; ++i) {
            DBusMessage *call = dbus_message_new_method_call(kName, "/", kIface, "Get");
            DBusMessage *reply = dbus_connection_send_with_reply_and_block(client, call, 120000, &error);
            dbus_message_unref(call);
            all = reply != nullptr;
            if (reply)
                dbus_message_unref(reply);
        }
        dbus_error_free(&error);
        if (client) {
            dbus_connection_close(client);
            dbus_connection_unref(client);
        }
        pings.stop();
        if (all && pings.failed() == 0 && pings.answered() > 0)
            longest = pings.longestMs();
    }
    stop = true;
    answering.join();
    dbus_message_unref(large);
    dbus_connection_close(peer);
    dbus_connection_unref(peer);
    const std::string remove = std::string(VELMO_TEST_PEER) + "-policy --remove " + kName;
    (void)std::system(remove.c_str());
    return longest;
}

} // namespace bus_passage

#endif
