// Start-up of velmo-daemon with a large execution whitelist against the scene
// plug-in manager stand-in's own load of the same state.
//
// Builds the stand-in's state with N whitelist entries (100,000 by default)
// through the scene bridge, then times, best of R rounds each:
//   stand-in   the stand-in loading that state (dlopen and
//              velmo2_scene_plugin_init, as the daemon's bridge does it), in
//              this process and in a fresh process from its start,
//   daemon     velmo-daemon started on a private bus (DBUS_SYSTEM_BUS_ADDRESS)
//              over the same state: from the start of the process to its name
//              on the bus, and to its first answered call (a service method,
//              answered once the event loop runs, that is after the scene
//              plug-in manager is initialised),
//   empty      the daemon started the same way over an empty state,
// and prints the daemon's figures as ratios to the stand-in's loads, with
// the daemon's debug lines kept (VELMO_LOG_FILE, every level) and dropped
// (VELMO_LOG_LEVEL=1), as production runs it.
//
// Nothing outside a fresh temporary directory is written: the bus, the
// stand-in's state and the daemon's log live there.
//
// Usage: velmo_startup_bench [--entries N] [--repeat R] [--keep 1]
// (--keep 1 leaves the directory, its bus running and the state in place, for
// a profiler: the last lines printed say how to start the daemon by hand.)
#include "NativeSecurityScene.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QStringList>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

[[noreturn]] void die(const std::string &what)
{
    std::fprintf(stderr, "velmo_startup_bench: %s\n", what.c_str());
    std::exit(2);
}

bool fill(NativeSecurityScene &bridge, long total)
{
    const long batch = 1000;
    for (long i = 0; i < total; i += batch) {
        QStringList paths;
        for (long j = i; j < total && j < i + batch; ++j)
            paths << QStringLiteral("/opt/bench/dir%1/program%2").arg(j % 100).arg(j);
        if (bridge.invokeNativeMethod(QStringLiteral("velmo_scene_plugin_exectl_wlist_multi_add"), paths,
                                      QStringLiteral("ty"), 0) != paths.size())
            return false;
    }
    return true;
}

// The stand-in's load in a fresh process of its own (this program again,
// with --load-only): from the start of the process until the state is
// loaded, as the daemon's figures count from the start of its process.
double freshStandinLoadMs(const std::string &sceneDir)
{
    QElapsedTimer timer;
    timer.start();
    const pid_t pid = fork();
    if (pid < 0)
        die("fork failed");
    if (pid == 0) {
        execl("/proc/self/exe", "velmo_startup_bench", "--load-only", sceneDir.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        die("the stand-in does not load in a process of its own");
    return timer.nsecsElapsed() / 1e6;
}

double standinLoadMs(const std::string &sceneDir)
{
    setenv("VELMO_SCENE_DIR", sceneDir.c_str(), 1);
    QElapsedTimer timer;
    timer.start();
    auto bridge = std::make_unique<NativeSecurityScene>();
    if (bridge->initFromLibrary(STANDIN_LIBRARY) != 0)
        die("the stand-in does not load");
    const double ms = timer.nsecsElapsed() / 1e6;
    bridge.reset(); // gives the state's lock back
    return ms;
}

struct Started {
    double nameMs = 0;
    double answerMs = 0;
};

// Starts the daemon, waits for its name and its first answer, stops it.
Started startDaemon(const QString &busAddress, const std::string &sceneDir, const std::string &logFile,
                    bool debugLines)
{
    QDBusConnection bus = QDBusConnection::connectToBus(busAddress, QStringLiteral("bench"));
    if (!bus.isConnected())
        die("cannot reach the private bus");
    const QString name = QStringLiteral("com.tarun.velmo");
    bool owned = false;
    QElapsedTimer timer;
    Started out;

    timer.start();
    const pid_t pid = fork();
    if (pid < 0)
        die("fork failed");
    if (pid == 0) {
        setenv("DBUS_SYSTEM_BUS_ADDRESS", busAddress.toUtf8().constData(), 1);
        setenv("VELMO_SCENE_DIR", sceneDir.c_str(), 1);
        setenv("LD_LIBRARY_PATH", STANDIN_DIR, 1);
        if (debugLines) {
            setenv("VELMO_LOG_FILE", logFile.c_str(), 1);
            unsetenv("VELMO_LOG_LEVEL");
        } else {
            unsetenv("VELMO_LOG_FILE");
            setenv("VELMO_LOG_LEVEL", "1", 1);
        }
        execl(DAEMON_PROGRAM, DAEMON_PROGRAM, static_cast<char *>(nullptr));
        _exit(127);
    }
    // The name: asked for in a tight loop (a round trip to the bus daemon
    // each, well below a millisecond).
    while (!owned) {
        owned = bus.interface()->isServiceRegistered(name).value();
        int status = 0;
        if (!owned && waitpid(pid, &status, WNOHANG) == pid)
            die("the daemon ended before taking its name");
    }
    out.nameMs = timer.nsecsElapsed() / 1e6;
    // The first answer: a method of a service object (the module block
    // list's getAllPolicy, which only reads) waits in the daemon's queue
    // until its event loop runs. (Peer.Ping or introspection would not: the
    // bus library answers them on its own thread.)
    const QDBusMessage ping = QDBusMessage::createMethodCall(name, QStringLiteral("/kmodbl"),
                                                             QStringLiteral("com.tarun.velmo.kmodbl"),
                                                             QStringLiteral("getAllPolicy"));
    const QDBusMessage reply = bus.call(ping, QDBus::Block, 60000);
    if (reply.type() != QDBusMessage::ReplyMessage)
        die("no answer from the daemon: " + reply.errorMessage().toStdString());
    out.answerMs = timer.nsecsElapsed() / 1e6;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    QDBusConnection::disconnectFromBus(QStringLiteral("bench"));
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--load-only") == 0) {
        // Loads the state and ends at once: the state is not freed, as the
        // daemon never frees it.
        setenv("VELMO_SCENE_DIR", argv[2], 1);
        setenv("VELMO_LOG_LEVEL", "1", 1);
        auto *bridge = new NativeSecurityScene;
        _exit(bridge->initFromLibrary(STANDIN_LIBRARY) == 0 ? 0 : 1);
    }
    long entries = 100000;
    int repeat = 5;
    bool keep = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--entries") == 0)
            entries = std::atol(argv[i + 1]);
        else if (std::strcmp(argv[i], "--repeat") == 0)
            repeat = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--keep") == 0)
            keep = std::atoi(argv[i + 1]) != 0;
    }
    if (entries < 1 || repeat < 1) {
        std::fprintf(stderr, "usage: velmo_startup_bench [--entries N>=1] [--repeat R>=1]\n");
        return 2;
    }
    char pattern[] = "/tmp/velmo-startup-bench-XXXXXX";
    if (!mkdtemp(pattern))
        die("cannot create a temporary directory");
    const std::string root = pattern;
    const std::string full = root + "/scene-full";
    const std::string empty = root + "/scene-empty";
    const std::string log = root + "/daemon.log";
    setenv("VELMO_LOG_LEVEL", "1", 1); // this process's own bridge: no debug line per call

    QCoreApplication app(argc, argv);

    // The private bus: the session configuration lets anyone own a name.
    const std::string busCommand = "dbus-daemon --session --nofork --print-address=3 3>" + root +
                                   "/bus.address >/dev/null 2>&1 & echo $! >" + root + "/bus.pid";
    if (std::system(busCommand.c_str()) != 0)
        die("cannot start dbus-daemon");
    QString busAddress;
    for (int i = 0; i < 500 && busAddress.isEmpty(); ++i) {
        usleep(10000);
        FILE *f = std::fopen((root + "/bus.address").c_str(), "r");
        char line[512] = {0};
        if (f && std::fgets(line, sizeof line, f))
            busAddress = QString::fromUtf8(line).trimmed();
        if (f)
            std::fclose(f);
    }
    if (busAddress.isEmpty())
        die("dbus-daemon gave no address");

    {
        setenv("VELMO_SCENE_DIR", full.c_str(), 1);
        NativeSecurityScene bridge;
        if (bridge.initFromLibrary(STANDIN_LIBRARY) != 0 || !fill(bridge, entries))
            die("cannot build the stand-in's state");
    }

    double standin = 1e300, fresh = 1e300;
    Started best[2], bestEmpty[2];
    for (int d = 0; d < 2; ++d)
        best[d].nameMs = best[d].answerMs = bestEmpty[d].nameMs = bestEmpty[d].answerMs = 1e300;
    for (int r = 0; r < repeat; ++r) {
        standin = std::min(standin, standinLoadMs(full));
        fresh = std::min(fresh, freshStandinLoadMs(full));
        for (int d = 0; d < 2; ++d) {
            const Started s = startDaemon(busAddress, full, log, d == 1);
            best[d].nameMs = std::min(best[d].nameMs, s.nameMs);
            best[d].answerMs = std::min(best[d].answerMs, s.answerMs);
            const Started e = startDaemon(busAddress, empty, log, d == 1);
            bestEmpty[d].nameMs = std::min(bestEmpty[d].nameMs, e.nameMs);
            bestEmpty[d].answerMs = std::min(bestEmpty[d].answerMs, e.answerMs);
        }
    }

    std::printf("%ld whitelist entries, best of %d rounds\n", entries, repeat);
    std::printf("  stand-in's own load of the state, in this process       %9.1f ms\n", standin);
    std::printf("  the same in a fresh process (start to loaded)          %9.1f ms\n", fresh);
    for (int d = 0; d < 2; ++d) {
        std::printf("  daemon, debug lines %s:\n", d ? "kept (log file)" : "dropped (production)");
        std::printf("    name on the bus                                      %9.1f ms\n", best[d].nameMs);
        std::printf("    first answer                                         %9.1f ms  %5.2fx in-process load, "
                    "%5.2fx fresh-process load  (target <= 1.2x)\n",
                    best[d].answerMs, best[d].answerMs / standin, best[d].answerMs / fresh);
        std::printf("    first answer, empty state                            %9.1f ms\n", bestEmpty[d].answerMs);
    }

    if (keep) {
        std::printf("kept: DBUS_SYSTEM_BUS_ADDRESS='%s' VELMO_SCENE_DIR=%s LD_LIBRARY_PATH=%s %s\n",
                    busAddress.toUtf8().constData(), full.c_str(), STANDIN_DIR, DAEMON_PROGRAM);
        std::printf("kept: stop the bus with: kill $(cat %s/bus.pid); rm -rf %s\n", root.c_str(), root.c_str());
        return 0;
    }
    const std::string cleanup = "kill $(cat '" + root + "/bus.pid') 2>/dev/null; rm -rf '" + root + "'";
    return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
