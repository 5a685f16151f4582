// Tests that load the daemon with a large walk: a tree of many entries made
// cheaply (hard links, no process per file), and how long another client's
// calls wait meanwhile.
//
//   ASSERT_TRUE(large_walk::makeTree(root, 200000, 1000, 65534, [&](int i) -> const std::string & {
//       return i % 1000 == 0 ? prog : text;
//   }));
//   large_walk::CallTimer status("/status", "com.tarun.velmo.status", "getVelmoStatus");
//   ...the walk, to its reply...
//   status.stop();
//   EXPECT_LT(status.longestMs(), 100);
//
// Header-only; runs inside the test world (root). Links PkgConfig::GIO.
#ifndef VELMO_TESTS_LARGEWALK_H
#define VELMO_TESTS_LARGEWALK_H

// GIO names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace large_walk {

// Makes `root` (which must not exist) with `count` entries below it: hard
// links named "dNNNN/fNNNNNNN", `perDir` to a directory, entry i to the file
// `modelOf(i)` names. Directories are owned by `uid` and mode 0755; the
// links share their models' owners. False when anything fails.
inline bool makeTree(const std::string &root, int count, int perDir, uid_t uid,
                     const std::function<const std::string &(int)> &modelOf)
{
    if (mkdir(root.c_str(), 0755) != 0 || chown(root.c_str(), uid, uid) != 0)
        return false;
    const int top = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0)
        return false;
    bool ok = true;
    int dir = -1;
    char name[32];
    for (int i = 0; ok && i < count; ++i) {
        if (i % perDir == 0) {
            if (dir >= 0)
                close(dir);
            snprintf(name, sizeof name, "d%04d", i / perDir);
            ok = mkdirat(top, name, 0755) == 0 && fchownat(top, name, uid, uid, AT_SYMLINK_NOFOLLOW) == 0;
            dir = ok ? openat(top, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
            ok = ok && dir >= 0;
        }
        snprintf(name, sizeof name, "f%07d", i);
        ok = ok && linkat(AT_FDCWD, modelOf(i).c_str(), dir, name, 0) == 0;
    }
    if (dir >= 0)
        close(dir);
    close(top);
    return ok;
}

// Makes a method call (no arguments) on the daemon's object over and over,
// on a bus connection of its own in a thread of its own, from construction
// to stop(): how many calls were answered, how many failed and the longest
// one took, the first call left out.
class CallTimer
{
public:
    CallTimer(std::string path, std::string iface, std::string method, std::string dest = "com.tarun.velmo")
        : m_dest(std::move(dest)), m_path(std::move(path)), m_iface(std::move(iface)), m_method(std::move(method))
    {
        gchar *address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
        if (address)
            m_bus = g_dbus_connection_new_for_address_sync(
                address,
                GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                     G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, nullptr);
        g_free(address);
        if (m_bus)
            m_thread = std::thread([this] { loop(); });
    }
    ~CallTimer()
    {
        stop();
        if (m_bus)
            g_object_unref(m_bus);
    }
    CallTimer(const CallTimer &) = delete;
    CallTimer &operator=(const CallTimer &) = delete;

    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    bool connected() const { return m_bus != nullptr; }
    int answered() const { return m_answered; }
    int failed() const { return m_failed; }
    double longestMs() const { return m_longestUs / 1000.0; }

private:
    void loop()
    {
        // The first call of a connection also has the daemon ask the bus
        // about it: not counted.
        bool first = true;
        while (!m_stop) {
            const auto start = std::chrono::steady_clock::now();
            GError *error = nullptr;
            GVariant *reply = g_dbus_connection_call_sync(m_bus, m_dest.c_str(), m_path.c_str(), m_iface.c_str(),
                                                          m_method.c_str(), nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                          30000, nullptr, &error);
            const long us = long(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now() - start)
                                     .count());
            if (reply)
                g_variant_unref(reply);
            else
                g_clear_error(&error);
            if (!first) {
                ++(reply ? m_answered : m_failed);
                if (us > m_longestUs)
                    m_longestUs = us;
            }
            first = false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    std::string m_dest, m_path, m_iface, m_method;
    GDBusConnection *m_bus = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_answered{0};
    std::atomic<int> m_failed{0};
    std::atomic<long> m_longestUs{0};
};

} // namespace large_walk

#endif
