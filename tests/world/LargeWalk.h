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

#include <algorithm>
#include <atomic>
#include <cerrno>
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

// Makes a chain of directories of `uid`'s own below `base` (which exists),
// named by runs of 'a' of up to 250 bytes, until its path is `length` bytes
// long: a folder whose entries' paths are long. Its path; empty when
// anything fails.
inline std::string makeLongDir(const std::string &base, size_t length, uid_t uid)
{
    std::string path = base;
    while (path.size() + 1 < length) {
        path += "/" + std::string(std::min<size_t>(250, length - path.size() - 1), 'a');
        if ((mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) || chown(path.c_str(), uid, uid) != 0)
            return {};
    }
    return path;
}

// Makes a method call on the daemon's object over and over, on a bus
// connection of its own in a thread of its own, from construction to
// stop(): how many calls were answered, how many failed and the longest one
// took, the first call left out. The in-arguments are `args` in GVariant
// text ("('/tmp/x',)"; none when empty). Any other call (a client library's
// function) is timed the same way when handed in as `call`, which answers
// whether it was answered.
class CallTimer
{
public:
    CallTimer(std::string path, std::string iface, std::string method, std::string dest = "com.tarun.velmo",
              std::string args = {})
        : m_dest(std::move(dest)), m_path(std::move(path)), m_iface(std::move(iface)), m_method(std::move(method)),
          m_args(std::move(args))
    {
        gchar *address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
        if (address)
            m_bus = g_dbus_connection_new_for_address_sync(
                address,
                GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                     G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, nullptr);
        g_free(address);
        if (m_bus) {
            m_call = [this] { return busCall(); };
            m_thread = std::thread([this] { loop(); });
        }
    }
    explicit CallTimer(std::function<bool()> call) : m_call(std::move(call))
    {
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
    bool connected() const { return bool(m_call); }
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
            const bool answered = m_call();
            const long us = long(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now() - start)
                                     .count());
            if (!first) {
                ++(answered ? m_answered : m_failed);
                if (us > m_longestUs)
                    m_longestUs = us;
            }
            first = false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    bool busCall()
    {
        GError *error = nullptr;
        GVariant *args = m_args.empty() ? nullptr : g_variant_parse(nullptr, m_args.c_str(), nullptr, nullptr, nullptr);
        GVariant *reply = g_dbus_connection_call_sync(m_bus, m_dest.c_str(), m_path.c_str(), m_iface.c_str(),
                                                      m_method.c_str(), args, nullptr, G_DBUS_CALL_FLAGS_NONE, 30000,
                                                      nullptr, &error);
        if (args)
            g_variant_unref(args); // parsed: not floating, not taken by the call
        if (!reply) {
            g_clear_error(&error);
            return false;
        }
        g_variant_unref(reply);
        return true;
    }

    std::string m_dest, m_path, m_iface, m_method, m_args;
    GDBusConnection *m_bus = nullptr;
    std::function<bool()> m_call;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_answered{0};
    std::atomic<int> m_failed{0};
    std::atomic<long> m_longestUs{0};
};

} // namespace large_walk

#endif
