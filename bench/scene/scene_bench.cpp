// Loads 100,000 execution whitelist entries through the scene bridge into the
// stand-in, looks each one up, reads the whole list back and reloads the
// state, printing the cost per entry of each step. Lookups and the whole
// read log their reply as the exec model does: the steps run with debug
// lines off (VELMO_LOG_LEVEL=1, the shipped unit's setting), and the two
// reads once more with debug lines on, written to a file as in the test
// world.
//
//   velmo_scene_bench [entries] [library]
//
// The state goes to a fresh temporary directory (VELMO_SCENE_DIR is set).
#include "NativeSecurityScene.h"
#include "SceneCall.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <sys/stat.h>

namespace {

using Clock = std::chrono::steady_clock;

// The exec model's log unit: the reads log their reply as the model does.
const velmo_log_unit kModelLog = {VELMO_LOG_SRC_DAEMON, "exec_model", "exec/VelmoExecModel"};

double seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

void report(const char *step, double total, long count)
{
    std::printf("%-46s %9.3f s  %9.2f us/entry\n", step, total, total * 1e6 / double(count));
}

QString entryPath(long i)
{
    return QStringLiteral("/opt/bench/dir%1/program%2").arg(i % 100).arg(i);
}

// Adds entries [from, to) in calls of batch paths each.
bool load(NativeSecurity *bridge, long from, long to, long batch)
{
    for (long i = from; i < to; i += batch) {
        QStringList paths;
        for (long j = i; j < to && j < i + batch; ++j) {
            paths << entryPath(j);
        }
        const int added = bridge->invokeNativeMethod(QStringLiteral("velmo_scene_plugin_exectl_wlist_multi_add"),
                                                     paths, QStringLiteral("ty"), 0);
        if (added != paths.size()) {
            std::fprintf(stderr, "add at %ld answered %d\n", i, added);
            return false;
        }
    }
    return true;
}

// Looks entries [from, to) up one call each.
bool lookUp(NativeSecurity *bridge, long from, long to)
{
    for (long i = from; i < to; ++i) {
        SceneParams params;
        params.addString(entryPath(i));
        SceneVariant reply = sceneCall(bridge, QStringLiteral("velmo_scene_plugin_exectl_wlist_load_by_path"),
                                       params.build(), QStringLiteral("ty"), 0);
        sceneLogReply(kModelLog, "loadByPath", __LINE__, "velmo_scene_plugin_exectl_wlist_load_by_path",
                      reply.get());
        QString fpath;
        const int code = readRecordReply(reply.get(), [&](GVariant *dict) { sceneLookupString(dict, "fpath", fpath); });
        if (code != 0 || fpath != entryPath(i)) {
            std::fprintf(stderr, "lookup of entry %ld failed (%d)\n", i, code);
            return false;
        }
    }
    return true;
}

struct Entry {
    QString fpath, hash;
    int ftype = 0, dtype = 0, status = 0;
};

long readAll(NativeSecurity *bridge)
{
    SceneVariant reply = sceneCall(bridge, QStringLiteral("velmo_scene_plugin_exectl_wlist_load_all"), nullptr,
                                   QStringLiteral("ty"), 0);
    sceneLogReply(kModelLog, "loadAll", __LINE__, "velmo_scene_plugin_exectl_wlist_load_all", reply.get());
    std::vector<Entry> entries;
    readRecordListReply(reply.get(), [&](GVariant *dict) {
        Entry e;
        sceneLookupString(dict, "fpath", e.fpath);
        sceneLookupString(dict, "hash", e.hash);
        sceneLookupInt(dict, "ftype", e.ftype);
        sceneLookupInt(dict, "dtype", e.dtype);
        sceneLookupInt(dict, "status", e.status);
        entries.push_back(e);
        return true;
    });
    return long(entries.size());
}

} // namespace

int main(int argc, char **argv)
{
    const long total = argc > 1 ? std::atol(argv[1]) : 100000;
    const char *library = argc > 2 ? argv[2] : STANDIN_LIBRARY;
    const long small = total / 10;
    const long batch = 1000;

    char pattern[] = "/tmp/velmo-scene-bench-XXXXXX";
    const std::string root = mkdtemp(pattern);
    setenv("VELMO_SCENE_DIR", (root + "/scene").c_str(), 1);
    setenv("VELMO_LOG_LEVEL", "1", 1); // no debug line per call

    auto bridge = std::make_unique<NativeSecurityScene>();
    if (bridge->initFromLibrary(library) != 0) {
        std::fprintf(stderr, "cannot load %s\n", library);
        return 1;
    }
    std::printf("%ld whitelist entries, adds in calls of %ld paths, state in %s\n", total, batch, root.c_str());

    auto t = Clock::now();
    if (!load(bridge.get(), 0, small, batch)) {
        return 1;
    }
    report("load first 10% (add)", seconds(t), small);
    t = Clock::now();
    if (!lookUp(bridge.get(), 0, small)) {
        return 1;
    }
    report("look up each, list at 10%", seconds(t), small);

    t = Clock::now();
    if (!load(bridge.get(), small, total, batch)) {
        return 1;
    }
    report("load the other 90% (add)", seconds(t), total - small);
    t = Clock::now();
    if (!lookUp(bridge.get(), 0, total)) {
        return 1;
    }
    report("look up each, list full", seconds(t), total);

    t = Clock::now();
    const long read = readAll(bridge.get());
    report("read the whole list back (one call)", seconds(t), total);
    if (read != total) {
        std::fprintf(stderr, "read %ld entries, expected %ld\n", read, total);
        return 1;
    }

    // The same two reads with debug lines on, written to a file.
    const std::string debugLog = root + "/debug.log";
    setenv("VELMO_LOG_FILE", debugLog.c_str(), 1);
    setenv("VELMO_LOG_LEVEL", "0", 1);
    t = Clock::now();
    if (!lookUp(bridge.get(), 0, total)) {
        return 1;
    }
    report("look up each, list full, debug lines on", seconds(t), total);
    t = Clock::now();
    readAll(bridge.get());
    report("read the whole list back, debug lines on", seconds(t), total);
    struct stat logStat;
    std::printf("%-46s %9.1f MB\n", "debug log written by these two steps",
                stat(debugLog.c_str(), &logStat) == 0 ? double(logStat.st_size) / 1e6 : 0.0);
    unsetenv("VELMO_LOG_FILE");
    setenv("VELMO_LOG_LEVEL", "1", 1);

    t = Clock::now();
    bridge.reset();
    bridge = std::make_unique<NativeSecurityScene>();
    if (bridge->initFromLibrary(library) != 0) {
        return 1;
    }
    report("reload the state (daemon restart)", seconds(t), total);

    const long singles = 1000;
    t = Clock::now();
    for (long i = 0; i < singles; ++i) {
        if (bridge->invokeNativeMethod(QStringLiteral("velmo_scene_plugin_pblkctl_add_by_path"),
                                       QStringLiteral("/opt/ban/p%1").arg(i), QStringLiteral("ty"), 0) != 0) {
            return 1;
        }
    }
    report("single adds, one synced change each (1000)", seconds(t), singles);

    bridge.reset();
    const std::string command = "rm -rf '" + root + "'";
    return std::system(command.c_str()) == 0 ? 0 : 1;
}
