// Cost of the userid service's view by directory (getUserFromPolicyByDir)
// against a plain walk of the same tree.
//
// Builds a tree of N files in directories of 100 (hard links of one file
// that no administrator's policy names, and one file per administrator type
// that its policy names), gives each of the three types a policy list of L
// files outside the tree (--policy L, the named tree file among them), then
// times in one run:
//   floor  a walk that lstats every file and reads its first bytes,
//   view   getUserFromPolicyByDir on the tree,
// and prints the view as a ratio to the floor, split into what the scene
// plug-in manager took and the rest. A second tree of 10 N files gives the
// growth of the view.
//
// The service runs in this process on the scene plug-in manager stand-in,
// whose state goes to a fresh temporary directory; the caller is always
// permitted.
//
// Usage: velmo_userid_bench [--files N] [--scale K] [--repeat R] [--policy L]

#include "BenchSupport.h"
#include "exec_permit_host.h"
#include "userid/VelmoUseridService.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

using bench::TimedBridge;
using bench::bestOf;
using bench::die;
using bench::floorWalk;
using bench::removeTree;
using bench::writeFile;

const char *const kTypes[] = {"root", "secadm", "auditadm"};

// N files in directories of 100, hard links of files that no policy names
// ("<plain>-K", a new one every 50,000 links: a file system allows only so
// many links to one file); file i of the tree for i = 1, 2, 3 (the second,
// third and fourth) is instead a file of its own, the one that type i - 1's
// policy names. Their paths in `named`.
void buildTree(const std::string &root, int files, const std::string &plain, std::string named[3])
{
    if (mkdir(root.c_str(), 0755) != 0)
        die("cannot create", root);
    std::string dir;
    std::string model;
    for (int i = 0; i < files; ++i) {
        if (i % 50000 == 0) {
            model = plain + "-" + std::to_string(i / 50000);
            if (access(model.c_str(), F_OK) != 0)
                writeFile(model, "nobody's\n");
        }
        if (i % 100 == 0) {
            dir = root + "/d" + std::to_string(i / 1000);
            mkdir(dir.c_str(), 0755);
            dir += "/s" + std::to_string(i / 100);
            if (mkdir(dir.c_str(), 0755) != 0)
                die("cannot create", dir);
        }
        const std::string path = dir + "/f" + std::to_string(i);
        if (i >= 1 && i <= 3) {
            writeFile(path, "named\n");
            named[i - 1] = path;
        } else if (link(model.c_str(), path.c_str()) != 0) {
            die("cannot create", path);
        }
    }
}

// The stand-in's policy lists: for each type, `perType` files outside the
// tree and then the tree's named file of that type.
void writePolicies(const std::string &scene, const std::string &models, int perType, const std::string named[3])
{
    std::string text;
    for (int type = 0; type < 3; ++type) {
        for (int k = 0; k < perType; ++k) {
            const std::string path = models + "/" + kTypes[type] + "-" + std::to_string(k);
            if (access(path.c_str(), F_OK) != 0)
                writeFile(path, "policy\n");
            text += std::to_string(type) + "\t" + path + "\n";
        }
        text += std::to_string(type) + "\t" + named[type] + "\n";
    }
    writeFile(scene + "/admctl_user_policy", text);
}

struct Timing
{
    double total = 1e300;
    double plugin = 0;
    int owned = 0;
};

Timing timeView(VelmoUseridService &service, TimedBridge &bridge, const std::string &tree, int repeat)
{
    Timing best;
    for (int i = 0; i < repeat; ++i) {
        const qint64 plugin0 = bridge.spentNs;
        QElapsedTimer timer;
        timer.start();
        VelmoUseridDataDbusVec owned;
        const int n = service.getUserFromPolicyByDir(QString::fromStdString(tree), owned);
        const double total = timer.nsecsElapsed() / 1e6;
        if (total < best.total) {
            best.total = total;
            best.plugin = (bridge.spentNs - plugin0) / 1e6;
            best.owned = n;
        }
    }
    return best;
}

void report(const char *what, const Timing &t, double floorMs)
{
    printf("%-34s %9.1f ms  ratio %6.2f   [scene plug-in %7.1f ms, service %7.1f ms = %.2f x floor]  (owned %d)\n",
           what, t.total, t.total / floorMs, t.plugin, t.total - t.plugin, (t.total - t.plugin) / floorMs, t.owned);
}

} // namespace

int main(int argc, char **argv)
{
    const int perType = bench::intOption(argc, argv, "--policy", 10);
    bench::Options options;
    if (!bench::parseOptions(argc, argv, 5, options) || perType < 0)
        return 2;

    const std::string root = bench::makeScratch("velmo-userid-bench");
    const std::string models = root + "/models";
    mkdir(models.c_str(), 0755);
    setenv("VELMO_LOG_LEVEL", "1", 1);

    QCoreApplication app(argc, argv);
    TimedBridge *bridge = bench::installTimedBridge();
    if (!bridge) {
        removeTree(root);
        return 2;
    }
    PermitAllHost host;
    VelmoUseridService service;
    service.setHostContext(&host);

    int status = 0;
    Timing small;
    double smallFloor = 0;
    for (int round = 0; round < (options.scale > 1 ? 2 : 1); ++round) {
        const int files = round == 0 ? options.files : options.files * options.scale;
        const std::string tree = root + "/tree" + std::to_string(round);
        std::string named[3];
        buildTree(tree, files, models + "/plain", named);
        writePolicies(root + "/scene", models, perType, named);

        floorWalk(tree); // warm the caches for every contender alike
        long seen = 0;
        const double floorMs = bestOf(options.repeat, [&] { seen = floorWalk(tree); });
        const Timing view = timeView(service, *bridge, tree, options.repeat);

        printf("== tree: %d files (%ld walked), policy lists of %d files each\n", files, seen, perType + 1);
        printf("%-34s %9.1f ms\n", "floor (lstat + header read)", floorMs);
        report("view  getUserFromPolicyByDir", view, floorMs);
        if (view.owned != 3)
            status = 1;
        if (round == 0) {
            small = view;
            smallFloor = floorMs;
        } else {
            printf("growth of the view, %d files to %d: %.2f (floor %.2f)\n", options.files, files,
                   view.total / small.total, floorMs / smallFloor);
        }
        removeTree(tree);
    }
    removeTree(root);
    return status;
}
