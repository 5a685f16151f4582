// Cost of the file service's batch add and delete against a plain walk of
// the same tree.
//
// Builds a tree of N files and puts N other files on the protection list
// first, then times in one run:
//   floor  a walk that lstats every file and reads its first bytes,
//   add    addPolicyByMultiFile with the tree's files (one scene call),
//   again  the same call again (every file already listed: no change),
//   del    delPolicyByMultiFile with them (one removal, then one clearing
//          call per file),
// and prints each as a ratio to the floor, best of R rounds. The same is
// repeated with K times the files against K times the protected ones, for
// the growth of each operation.
//
// The service runs in this process on the scene plug-in manager stand-in,
// whose state goes to a fresh temporary directory; the caller is always
// permitted. Each time is also split into what the scene plug-in manager took
// and what is left to the service.
//
// Usage: velmo_file_bench [--files N] [--scale K] [--repeat R]

#include "BenchSupport.h"
#include "NativeSecurityManager.h"
#include "exec_permit_host.h"
#include "file/VelmoFileService.h"

#include <QCoreApplication>
#include <QStringList>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

using bench::TimedBridge;

// Wall time of one operation and the scene plug-in manager's share, in ms.
struct Timing
{
    double total = 1e300;
    double plugin = 0;
    double own() const { return total - plugin; }
};

// Runs fn once and keeps the time in best when it is the better one.
template <typename Fn>
void timeBest(TimedBridge &bridge, Timing &best, Fn &&fn)
{
    const qint64 plugin0 = bridge.spentNs;
    QElapsedTimer timer;
    timer.start();
    fn();
    const double total = timer.nsecsElapsed() / 1e6;
    if (total < best.total) {
        best.total = total;
        best.plugin = (bridge.spentNs - plugin0) / 1e6;
    }
}

struct Figures
{
    long walked = 0;
    double floorMs = 0;
    Timing add, again, del;
    int added = 0, addedAgain = 0, removed = 0;
};

// N files in directories of 100, each 10,000th a new file and the others
// hard links of it (cheap, and under the file system's link limit); their
// paths.
QStringList buildTree(const std::string &root, int files)
{
    std::string source;
    QStringList paths;
    paths.reserve(files);
    if (mkdir(root.c_str(), 0755) != 0)
        bench::die("cannot create", root);
    std::string dir;
    for (int i = 0; i < files; ++i) {
        if (i % 100 == 0) {
            dir = root + "/d" + std::to_string(i / 100);
            if (mkdir(dir.c_str(), 0755) != 0)
                bench::die("cannot create", dir);
        }
        const std::string path = dir + "/f" + std::to_string(i);
        if (i % 10000 == 0) {
            source = path;
            bench::writeFile(path, "protected content\n");
        } else if (link(source.c_str(), path.c_str()) != 0) {
            bench::die("cannot create", path);
        }
        paths << QString::fromStdString(path);
    }
    return paths;
}

Figures measure(VelmoFileService &service, TimedBridge &bridge, const std::string &root, int files, int rounds)
{
    const std::string tag = std::to_string(files);
    const QStringList others = buildTree(root + "/others-" + tag, files);
    const QStringList tree = buildTree(root + "/tree-" + tag, files);
    if (service.addPolicyByMultiFile(others) != files) {
        fprintf(stderr, "velmo_file_bench: the %d other files could not be protected\n", files);
        exit(1);
    }

    Figures f;
    const std::string treeDir = root + "/tree-" + tag;
    bench::floorWalk(treeDir); // warm the caches for every contender alike
    f.floorMs = bench::bestOf(rounds, [&] { f.walked = bench::floorWalk(treeDir); });
    for (int round = 0; round < rounds; ++round) {
        timeBest(bridge, f.add, [&] { f.added = service.addPolicyByMultiFile(tree); });
        timeBest(bridge, f.again, [&] { f.addedAgain = service.addPolicyByMultiFile(tree); });
        timeBest(bridge, f.del, [&] { f.removed = service.delPolicyByMultiFile(tree); });
    }
    service.delPolicyByMultiFile(others);
    bench::removeTree(root + "/others-" + tag);
    bench::removeTree(treeDir);
    return f;
}

void report(const char *what, const Timing &t, double floorMs, int answer)
{
    printf("%-28s %9.1f ms  ratio %5.2f   [scene plug-in %8.1f ms, service %8.1f ms = %.2f x floor]  (answer %d)\n",
           what, t.total, t.total / floorMs, t.plugin, t.own(), t.own() / floorMs, answer);
}

void reportSize(int files, const Figures &f)
{
    printf("%d files against %d protected (%ld walked)\n", files, files, f.walked);
    printf("%-28s %9.1f ms\n", "floor (lstat + header read)", f.floorMs);
    report("add   addPolicyByMultiFile", f.add, f.floorMs, f.added);
    report("again addPolicyByMultiFile", f.again, f.floorMs, f.addedAgain);
    report("del   delPolicyByMultiFile", f.del, f.floorMs, f.removed);
}

// Prints one target's check; false when it is missed.
bool target(const char *what, double value, double limit)
{
    const bool met = value <= limit;
    printf("  %-40s %6.2f  (target <= %g) %s\n", what, value, limit, met ? "met" : "MISSED");
    return met;
}

} // namespace

int main(int argc, char **argv)
{
    bench::Options options;
    if (!bench::parseOptions(argc, argv, 1, options))
        return 2;
    const int files = options.files;
    const int scale = options.scale;
    const int repeat = options.repeat;

    const std::string root = bench::makeScratch("velmo-file-bench");
    QCoreApplication app(argc, argv);
    TimedBridge *bridge = bench::installTimedBridge();
    if (!bridge) {
        bench::removeTree(root);
        return 2;
    }
    PermitAllHost host;
    VelmoFileService service;
    service.setHostContext(&host);

    const Figures small = measure(service, *bridge, root, files, repeat);
    reportSize(files, small);
    bool met = target("add / floor", small.add.total / small.floorMs, 3);
    met &= target("again / floor", small.again.total / small.floorMs, 3);
    met &= target("del / floor", small.del.total / small.floorMs, 6);
    int status = small.added == files && small.addedAgain == 0 && small.removed == files ? 0 : 1;

    if (scale > 1) {
        const int largeFiles = files * scale;
        const Figures large = measure(service, *bridge, root, largeFiles, repeat);
        reportSize(largeFiles, large);
        char what[64];
        snprintf(what, sizeof what, "growth of add, %d to %d files", files, largeFiles);
        met &= target(what, large.add.total / small.add.total, 12);
        snprintf(what, sizeof what, "growth of again, %d to %d files", files, largeFiles);
        met &= target(what, large.again.total / small.again.total, 12);
        snprintf(what, sizeof what, "growth of del, %d to %d files", files, largeFiles);
        met &= target(what, large.del.total / small.del.total, 12);
        printf("  (floor growth %.2f)\n", large.floorMs / small.floorMs);
        if (large.added != largeFiles || large.addedAgain != 0 || large.removed != largeFiles)
            status = 1;
    }
    printf("targets %s\n", met ? "met" : "missed");

    bench::removeTree(root);
    return status;
}
