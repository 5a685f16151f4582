// Single-file lookups against status reads, over the real bus in the test
// world (see run-in-world.sh).
//
// One client connection calls, as root, one call after another:
//   lookup  exec getWhitelistByFile of one program (its file is looked at
//           on a walk thread, the whitelist asked on the main thread)
//   status  status getVelmoStatus (answered on the main thread)
// in interleaved rounds, and prints each one's calls per second and the
// lookup's cost as a ratio to the status read's (per round, the median over
// the rounds; and best against best). It does so with the daemon as the test
// world runs it (debug lines to the log file) and without debug lines
// (VELMO_LOG_LEVEL=1, the shipped unit's setting).
//
// With --perf FILE it then counts the daemon's context switches and CPU
// time per call of each kind (`perf stat`), records its threads with `perf
// record` during one more block of lookups (debug lines off) and writes
// `perf report --stdio` (by thread and symbol) to FILE.
//
//   velmo_exec_lookup_bench [--perf FILE] [CALLS-PER-ROUND [ROUNDS]]
#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char kProgram[] = "/tmp/velmo-lookup-bench/prog";

// The client's one connection to the world's system bus.
GDBusConnection *systemBus()
{
    GError *err = nullptr;
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &err);
    if (!bus) {
        fprintf(stderr, "no system bus: %s\n", err->message);
        exit(1);
    }
    return bus;
}

struct Method {
    const char *name;
    const char *path;
    const char *iface;
    const char *member;
    bool withFile;
    int expected;
};

const Method kMethods[] = {
    {"lookup", "/exec", "com.tarun.velmo.exec", "getWhitelistByFile", true, 0},
    {"status", "/status", "com.tarun.velmo.status", "getVelmoStatus", false, INT32_MIN},
};

// `count` calls of `m` on `bus`, one after another; microseconds per call.
double callMany(GDBusConnection *bus, const Method &m, int count)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        GError *err = nullptr;
        GVariant *reply = g_dbus_connection_call_sync(bus, "com.tarun.velmo", m.path, m.iface, m.member,
                                                      m.withFile ? g_variant_new("(s)", kProgram) : nullptr,
                                                      nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err);
        if (!reply) {
            fprintf(stderr, "%s failed: %s\n", m.member, err->message);
            exit(1);
        }
        gint32 code = 0;
        g_variant_get_child(reply, 0, "i", &code);
        if (m.expected != INT32_MIN && code != m.expected) {
            fprintf(stderr, "%s answered %d (expected %d)\n", m.member, code, m.expected);
            exit(1);
        }
        g_variant_unref(reply);
    }
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::micro>(end - start).count() / count;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void restart(const char *daemonEnv)
{
    const std::string line = std::string(daemonEnv) + " velmo-world-daemon restart";
    if (system(line.c_str()) != 0) {
        fprintf(stderr, "cannot restart the daemon\n");
        exit(1);
    }
}

void runConfiguration(const char *title, const char *daemonEnv, int calls, int rounds)
{
    restart(daemonEnv);
    GDBusConnection *bus = systemBus();
    for (const Method &m : kMethods)
        callMany(bus, m, 200); // warm-up
    std::vector<double> times[2], ratios;
    for (int r = 0; r < rounds; ++r) {
        double t[2];
        for (int k = 0; k < 2; ++k) {
            const int i = (k + r) % 2;
            t[i] = callMany(bus, kMethods[i], calls);
            times[i].push_back(t[i]);
        }
        ratios.push_back(t[0] / t[1]);
    }
    const double best[2] = {*std::min_element(times[0].begin(), times[0].end()),
                            *std::min_element(times[1].begin(), times[1].end())};
    printf("%s: %d rounds of %d calls each, one connection, caller uid 0\n", title, rounds, calls);
    printf("  %-8s %14s %14s %14s\n", "call", "median calls/s", "best calls/s", "best us/call");
    for (int i = 0; i < 2; ++i)
        printf("  %-8s %14.0f %14.0f %14.1f\n", kMethods[i].name, 1e6 / median(times[i]), 1e6 / best[i], best[i]);
    printf("  lookup / status: %.2f (median of the rounds' ratios), %.2f (best against best)\n", median(ratios),
           best[0] / best[1]);
    fflush(stdout);
    g_object_unref(bus);
}

// Runs `perf ARGS -p <daemon>` while `block` runs; false when perf could
// not be run.
template <typename Block>
bool whilePerf(const std::string &args, Block block)
{
    gchar *pidText = nullptr;
    if (!g_file_get_contents("/run/velmo-world/daemon.pid", &pidText, nullptr, nullptr))
        return false;
    const std::string pid = g_strstrip(pidText);
    g_free(pidText);
    FILE *started = popen(("perf " + args + " -p " + pid + " >/dev/null 2>&1 & echo $!").c_str(), "r");
    char perfPid[32] = {0};
    if (!started || !fgets(perfPid, sizeof perfPid, started))
        return false;
    pclose(started);
    perfPid[strcspn(perfPid, "\n")] = '\0';
    usleep(500 * 1000);
    block();
    const std::string stop =
        std::string("kill -INT ") + perfPid + "; while kill -0 " + perfPid + " 2>/dev/null; do sleep 0.1; done";
    return system(stop.c_str()) == 0;
}

// A counter's value in the output of `perf stat -x,`; -1 when missing.
double perfCount(const std::string &file, const char *event)
{
    gchar *text = nullptr;
    if (!g_file_get_contents(file.c_str(), &text, nullptr, nullptr))
        return -1;
    double value = -1;
    gchar **lines = g_strsplit(text, "\n", -1);
    for (gchar **line = lines; *line; ++line) {
        if (strstr(*line, event))
            value = g_ascii_strtod(*line, nullptr);
    }
    g_strfreev(lines);
    g_free(text);
    return value;
}

// The daemon's context switches and CPU time per call of each kind, then
// its threads recorded during a block of lookups (debug lines off).
int profile(const std::string &out, int calls)
{
    restart("VELMO_LOG_LEVEL=1");
    GDBusConnection *bus = systemBus();
    for (const Method &m : kMethods)
        callMany(bus, m, 500);
    for (const Method &m : kMethods) {
        const std::string stat = out + "." + m.name + ".stat";
        if (!whilePerf("stat -x, -e context-switches,task-clock -o " + stat, [&] { callMany(bus, m, calls); }))
            return 1;
        printf("%-8s context switches of the daemon per call %.2f, its cpu time per call %.1f us\n", m.name,
               perfCount(stat, "context-switches") / calls, perfCount(stat, "task-clock") * 1000.0 / calls);
    }
    const std::string data = out + ".data";
    double us = 0;
    if (!whilePerf("record -q --call-graph dwarf,16384 -F 1999 -o " + data,
                   [&] { us = callMany(bus, kMethods[0], calls); }))
        return 1;
    printf("profile: %d lookups at %.1f us each recorded\n", calls, us);
    // By thread, what each spends its time in with what it calls
    // (children), then the heaviest symbols themselves.
    const std::string report = "perf report -i " + data + " --stdio --children --sort comm,sym -g none " +
                               "--percent-limit 2 > " + out + " 2>/dev/null && perf report -i " + data +
                               " --stdio --no-children --sort comm,dso,sym -g none --percent-limit 0.5 >> " + out +
                               " 2>/dev/null";
    const int rc = system(report.c_str());
    printf("profile written to %s\n", out.c_str());
    g_object_unref(bus);
    return rc == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    std::string perfOut;
    std::vector<const char *> args;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--perf") == 0 && i + 1 < argc)
            perfOut = argv[++i];
        else
            args.push_back(argv[i]);
    }
    const int calls = args.size() > 0 ? atoi(args[0]) : 2000;
    const int rounds = args.size() > 1 ? atoi(args[1]) : 11;
    if (!getenv("VELMO_WORLD")) {
        fprintf(stderr, "run this inside the test world: bench/exec/run-in-world.sh\n");
        return 2;
    }
    if (system("mkdir -p /tmp/velmo-lookup-bench && cp /bin/true /tmp/velmo-lookup-bench/prog") != 0) {
        fprintf(stderr, "cannot make the program to look up\n");
        return 1;
    }
    runConfiguration("daemon as the test world runs it (debug lines to the log file)", "", calls, rounds);
    runConfiguration("daemon without debug lines (VELMO_LOG_LEVEL=1)", "VELMO_LOG_LEVEL=1", calls, rounds);
    if (!perfOut.empty())
        return profile(perfOut, calls * 5);
    return 0;
}
