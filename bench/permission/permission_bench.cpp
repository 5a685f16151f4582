// Cost of the daemon's permission step, measured over the real bus.
//
// Inside the test world (see run-in-world.sh) with the probe plug-in
// installed, one client connection calls, as root:
//   noCheck    a method that makes no check at all
//   readCheck  a reading method: caller identity, program, classification
//   userCheck  a changing method: identity, program, environment and
//              namespaces, the user check with its two in-process status
//              queries answered by the scene stand-in
// in interleaved rounds, and prints each one's cost per call and as a ratio
// to the unchecked call. The last configurations make every call on a new
// connection (connect, Hello, the call, close: the whole call is timed), so
// that each check is a new caller's first (the bus daemon is asked about the
// caller once per connection, and its descriptors are read for it), with 0,
// 250 and 1,000 other connections on the bus (held by another process,
// tests/world/velmo-world-crowd), as on a busy system; each also times the
// first checked call after the daemon starts with that crowd on the bus.
//
//   velmo_permission_bench [CALLS-PER-ROUND [ROUNDS [CROWDS]]]
// CROWDS is a comma-separated list of crowd sizes (default "0,250,1000").
#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BusCrowd.h"

namespace {

GDBusConnection *connectToBus()
{
    GError *err = nullptr;
    GDBusConnection *bus = g_dbus_connection_new_for_address_sync(
        g_getenv("DBUS_SYSTEM_BUS_ADDRESS"),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    if (!bus) {
        fprintf(stderr, "no system bus: %s\n", err->message);
        exit(1);
    }
    return bus;
}

// `count` calls of `method`, on `bus` or, when it is null, each on a new
// connection of its own (opened and closed around the call).
double callMany(GDBusConnection *bus, const char *method, int count)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        GDBusConnection *own = bus ? nullptr : connectToBus();
        GError *err = nullptr;
        GVariant *reply = g_dbus_connection_call_sync(bus ? bus : own, "com.tarun.velmo", "/permprobe",
                                                      "com.tarun.velmo.permprobe", method, nullptr, nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err);
        if (!reply) {
            fprintf(stderr, "%s failed: %s\n", method, err->message);
            exit(1);
        }
        gint32 code = 0;
        g_variant_get_child(reply, 0, "i", &code);
        if (code != 0) {
            fprintf(stderr, "%s answered %d (expected 0)\n", method, code);
            exit(1);
        }
        g_variant_unref(reply);
        if (own) {
            g_dbus_connection_close_sync(own, nullptr, nullptr);
            g_object_unref(own);
        }
    }
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::micro>(end - start).count() / count;
}

// On-CPU time of every thread of the daemon, in nanoseconds.
double daemonCpuNs()
{
    gchar *pidText = nullptr;
    if (!g_file_get_contents("/run/velmo-world/daemon.pid", &pidText, nullptr, nullptr))
        return 0;
    const std::string taskDir = std::string("/proc/") + g_strstrip(pidText) + "/task";
    g_free(pidText);
    double total = 0;
    GDir *dir = g_dir_open(taskDir.c_str(), 0, nullptr);
    if (!dir)
        return 0;
    while (const gchar *tid = g_dir_read_name(dir)) {
        gchar *stat = nullptr;
        if (g_file_get_contents((taskDir + "/" + tid + "/schedstat").c_str(), &stat, nullptr, nullptr)) {
            total += g_ascii_strtod(stat, nullptr);
            g_free(stat);
        }
    }
    g_dir_close(dir);
    return total;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One configuration: the daemon restarted with `daemonEnv`, then rounds of
// interleaved blocks (the order turns each round so that no method always
// runs right after another). Each round gives a ratio to that round's
// unchecked block; the median ratio over the rounds is reported, which holds
// up on a busy machine better than absolute times.
// With `freshConnections`, every call comes on a new connection, so each
// check is a new caller's first.
void runConfiguration(const char *title, const char *daemonEnv, int calls, int rounds, bool freshConnections = false)
{
    const std::string restart = std::string(daemonEnv) + " velmo-world-daemon restart";
    if (system(restart.c_str()) != 0) {
        fprintf(stderr, "cannot restart the daemon\n");
        exit(1);
    }
    GDBusConnection *bus = freshConnections ? nullptr : connectToBus();
    const char *methods[] = {"noCheck", "readCheck", "userCheck"};
    // The first checked call after the start: the bus daemon's descriptors
    // are read for the first time.
    const double firstUs = freshConnections ? callMany(nullptr, "userCheck", 1) : 0;
    for (const char *m : methods)
        callMany(bus, m, 200); // warm-up
    std::vector<double> times[3], ratios[3], cpu[3];
    for (int r = 0; r < rounds; ++r) {
        double t[3];
        for (int k = 0; k < 3; ++k) {
            const int i = (k + r) % 3;
            const double before = daemonCpuNs();
            t[i] = callMany(bus, methods[i], calls);
            cpu[i].push_back((daemonCpuNs() - before) / 1000.0 / calls);
        }
        for (int i = 0; i < 3; ++i) {
            times[i].push_back(t[i]);
            ratios[i].push_back(t[i] / t[0]);
        }
    }
    printf("%s: %d rounds of %d calls per method, %s, caller uid 0\n", title, rounds, calls,
           freshConnections ? "a new connection per call" : "one connection");
    printf("  %-10s %14s %14s %8s %16s\n", "method", "median us/call", "best us/call", "ratio",
           "daemon cpu us/call");
    for (int i = 0; i < 3; ++i) {
        printf("  %-10s %14.1f %14.1f %8.2f %16.1f\n", methods[i], median(times[i]),
               *std::min_element(times[i].begin(), times[i].end()), median(ratios[i]), median(cpu[i]));
    }
    if (freshConnections)
        printf("  first userCheck after the start, whole call: %.1f ms\n", firstUs / 1000.0);
    fflush(stdout);
    if (bus)
        g_object_unref(bus);
}

} // namespace

int main(int argc, char **argv)
{
    const int calls = argc > 1 ? atoi(argv[1]) : 500;
    const int rounds = argc > 2 ? atoi(argv[2]) : 21;
    std::vector<int> crowds;
    {
        const std::string list = argc > 3 ? argv[3] : "0,250,1000";
        size_t at = 0;
        while (at <= list.size()) {
            const size_t comma = std::min(list.find(',', at), list.size());
            crowds.push_back(atoi(list.substr(at, comma - at).c_str()));
            at = comma + 1;
        }
    }
    if (!getenv("VELMO_WORLD")) {
        fprintf(stderr, "run this inside the test world: bench/permission/run-in-world.sh\n");
        return 2;
    }
#ifdef PERM_PROBE1
    // The probe service comes as a daemon plug-in.
    if (system("mkdir -p /usr/lib64/velmo-daemon-plugin && cp " PERM_PROBE1 " /usr/lib64/velmo-daemon-plugin/") != 0) {
        fprintf(stderr, "cannot install the probe plug-in\n");
        return 1;
    }
#endif
    runConfiguration("daemon as the test world runs it (debug lines to the log file)", "", calls, rounds);
    runConfiguration("daemon without debug lines (VELMO_LOG_LEVEL=1)", "VELMO_LOG_LEVEL=1", calls, rounds);
    // A new caller's first call, with crowds of other connections on the
    // bus: the bus daemon is asked about each caller once, and the daemon
    // reads the bus daemon's descriptors for it.
    for (const int crowd : crowds) {
        const bus_crowd::Crowd others(crowd);
        if (!others.ready()) {
            fprintf(stderr, "cannot open the crowd of %d connections\n", crowd);
            return 1;
        }
        const std::string title = "daemon without debug lines, a new connection per call, " +
            std::to_string(crowd) + " other connections on the bus";
        runConfiguration(title.c_str(), "VELMO_LOG_LEVEL=1", calls / 5, rounds, true);
    }
    return 0;
}
