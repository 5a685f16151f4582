// Cost of the exec service's bulk add and view by directory against a plain
// walk of the same tree.
//
// Builds a tree of N files (programs, libraries, scripts, other files and
// links to programs), then times in one run:
//   floor  a walk that lstats every file and reads its first bytes,
//   add    addPolicyByMultiDir on the tree (one scene call),
//   view   getWhitelistByDir on the tree (one whole-list read),
// and prints each as a ratio to the floor, once with debug lines off (the
// shipped unit's setting) and once with them on, written to a file. A
// second tree of 10 N files gives the growth of the add (debug lines off).
//
// The service runs in this process on the scene plug-in manager stand-in,
// whose state goes to a fresh temporary directory; the caller is always
// permitted. Each time is also split into what the scene plug-in manager
// and the platform's file-type detection (parse_file_type and its
// descriptor form, the content judgement) took, so the service's own share
// shows.
//
// With --rss N it instead fills the whitelist with N entries (links to one
// program) and prints the process's resident size before one whole-list read
// (getAllWhitelist), right after it, and once the event loop has run for a
// second after it (the service gives memory back a moment after a bulk
// reply), with the ratios to before.
//
// Usage: velmo_exec_bench [--files N] [--scale K] [--repeat R] [--rss N]

#include "BenchSupport.h"
#include "exec_permit_host.h"
#include "NativeSecurityManager.h"
#include "NativeSecurityScene.h"
#include "exec/VelmoExecService.h"
#include "velmo_adv.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QVector>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

// Time spent in the platform's file-type detection (the program is linked
// with --wrap for the path and the descriptor form).
static qint64 g_fileTypeNs = 0;
extern "C" int __real_parse_file_type(const char *path);
extern "C" int __wrap_parse_file_type(const char *path)
{
    QElapsedTimer timer;
    timer.start();
    const int type = __real_parse_file_type(path);
    g_fileTypeNs += timer.nsecsElapsed();
    return type;
}
extern "C" int __real_parse_file_type_fd(int fd, const struct stat *st);
extern "C" int __wrap_parse_file_type_fd(int fd, const struct stat *st)
{
    QElapsedTimer timer;
    timer.start();
    const int type = __real_parse_file_type_fd(fd, st);
    g_fileTypeNs += timer.nsecsElapsed();
    return type;
}

namespace {

using bench::TimedBridge;
using bench::bestOf;
using bench::die;
using bench::floorWalk;
using bench::removeTree;
using bench::writeFile;

// One timed run of an operation: wall time and the shares of the scene
// plug-in manager and of file-type detection, in ms.
struct Timing
{
    double total = 0;
    double plugin = 0;
    double fileType = 0;
    double own() const { return total - plugin - fileType; }
};

template <typename Fn>
Timing timed(TimedBridge &bridge, Fn &&fn)
{
    const qint64 plugin0 = bridge.spentNs;
    const qint64 type0 = g_fileTypeNs;
    QElapsedTimer timer;
    timer.start();
    fn();
    Timing t;
    t.total = timer.nsecsElapsed() / 1e6;
    t.plugin = (bridge.spentNs - plugin0) / 1e6;
    t.fileType = (g_fileTypeNs - type0) / 1e6;
    return t;
}

// A mark in a system-call trace of the benchmark (count-syscalls.sh): one
// failing access(2) of a path that names the point, before and after each
// timed operation.
void traceMark(const char *point)
{
    const std::string path = std::string("/velmo-bench-mark/") + point;
    (void)!access(path.c_str(), F_OK);
}

void report(const char *what, const Timing &t, double floorMs, const char *extra)
{
    printf("%-34s %9.1f ms  ratio %5.2f   [scene plug-in %7.1f ms, file types %7.1f ms, service %7.1f ms = %.2f x floor]  %s\n",
           what, t.total, t.total / floorMs, t.plugin, t.fileType, t.own(), t.own() / floorMs, extra);
}

void copyFile(const std::string &from, const std::string &to)
{
    FILE *in = fopen(from.c_str(), "rb");
    if (!in)
        die("cannot read", from);
    std::string content;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, in)) > 0)
        content.append(buf, n);
    fclose(in);
    writeFile(to, content);
}

// N files in directories of 100: one in five each a program, a library, a
// script, a text file and a link to a program. The regular files are hard
// links of one model file per kind, so a large tree costs little space.
void buildTree(const std::string &root, int files, const std::string &models)
{
    const std::string prog = models + "/model.prog";
    const std::string lib = models + "/model.so";
    const std::string script = models + "/model.sh";
    const std::string text = models + "/model.txt";
    if (mkdir(root.c_str(), 0755) != 0)
        die("cannot create", root);
    std::string dir;
    for (int i = 0; i < files; ++i) {
        if (i % 100 == 0) {
            dir = root + "/d" + std::to_string(i / 1000) ;
            mkdir(dir.c_str(), 0755);
            dir += "/s" + std::to_string(i / 100);
            if (mkdir(dir.c_str(), 0755) != 0)
                die("cannot create", dir);
        }
        const std::string path = dir + "/f" + std::to_string(i);
        int ok = 0;
        switch (i % 5) {
        case 0: ok = link(prog.c_str(), path.c_str()); break;
        case 1: ok = link(lib.c_str(), (path + ".so").c_str()); break;
        case 2: ok = link(script.c_str(), (path + ".sh").c_str()); break;
        case 3: ok = link(text.c_str(), (path + ".txt").c_str()); break;
        default: ok = symlink((dir + "/f" + std::to_string(i - 4)).c_str(), (path + ".lnk").c_str()); break;
        }
        if (ok != 0)
            die("cannot create", path);
    }
}

// The resident size of this process in MB.
double residentMb()
{
    FILE *f = fopen("/proc/self/status", "r");
    if (!f)
        return 0;
    char line[256];
    long kb = 0;
    while (fgets(line, sizeof line, f))
        if (sscanf(line, "VmRSS: %ld kB", &kb) == 1)
            break;
    fclose(f);
    return kb / 1024.0;
}

void runEvents(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

// Resident size around one whole-list read of `entries` entries.
int rssRun(VelmoExecService &service, const std::string &root, const std::string &models, int entries)
{
    const std::string dir = root + "/rss";
    mkdir(dir.c_str(), 0755);
    QStringList files;
    std::string source;
    for (int i = 0; i < entries; ++i) {
        // A file system allows only so many links to one file.
        if (i % 50000 == 0) {
            source = dir + "/model" + std::to_string(i / 50000);
            copyFile(models + "/model.prog", source);
        }
        const std::string path = dir + "/p" + std::to_string(i);
        if (link(source.c_str(), path.c_str()) != 0)
            die("cannot link", path.c_str());
        files.append(QString::fromStdString(path));
    }
    const int added = service.addPolicyByMultiFile(files);
    files.clear();
    runEvents(1000);
    const double before = residentMb();
    int read = 0;
    {
        VelmoExecWhiteListDbusVec list;
        read = service.getAllWhitelist(list);
        printf("whole-list read: answer %d, %d entries (add answered %d)\n", read, int(list.size()), added);
    }
    const double after = residentMb();
    runEvents(1000);
    const double settled = residentMb();
    printf("resident size: before %.1f MB, right after %.1f MB (%.2fx), a second later %.1f MB (%.2fx)\n", before,
           after, after / before, settled, settled / before);
    removeTree(dir);
    return read >= 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    const int rssEntries = bench::intOption(argc, argv, "--rss", 0);
    bench::Options options;
    if (!bench::parseOptions(argc, argv, 5, options))
        return 2;
    const int files = options.files;
    const int scale = options.scale;
    const int repeat = options.repeat;

    const std::string root = bench::makeScratch("velmo-exec-bench");
    const std::string models = root + "/models";
    mkdir(models.c_str(), 0755);
    writeFile(models + "/model.sh", "#!/bin/sh\nexit 0\n");
    writeFile(models + "/model.txt", "plain text\n");
    copyFile(VELMO_BENCH_PROG, models + "/model.prog");
    copyFile(VELMO_BENCH_LIB, models + "/model.so");
    chmod((models + "/model.prog").c_str(), 0755);

    QCoreApplication app(argc, argv);
    TimedBridge *bridge = bench::installTimedBridge();
    if (!bridge) {
        removeTree(root);
        return 2;
    }
    PermitAllHost host;
    VelmoExecService service;
    service.setHostContext(&host);
    if (rssEntries > 0) {
        const int rc = rssRun(service, root, models, rssEntries);
        removeTree(root);
        return rc;
    }

    // Both settings side by side: debug lines off (VELMO_LOG_LEVEL=1, the
    // shipped unit's setting) and on, written to a file as in the test
    // world. Each starts from a whitelist without the other's trees.
    const std::string debugLog = root + "/debug.log";
    struct Config
    {
        const char *label;
        const char *level;
        bool toFile;
    };
    const Config configs[] = {{"debug lines off (VELMO_LOG_LEVEL=1)", "1", false},
                              {"debug lines on (VELMO_LOG_LEVEL=0, to a file)", "0", true}};
    int status = 0;
    char extra[64];
    Timing addOff; // the small add with debug lines off, for the growth
    for (int c = 0; c < 2; ++c) {
        const Config &config = configs[c];
        setenv("VELMO_LOG_LEVEL", config.level, 1);
        if (config.toFile)
            setenv("VELMO_LOG_FILE", debugLog.c_str(), 1);
        else
            unsetenv("VELMO_LOG_FILE");
        // The add is timed on fresh trees of the same shape, one per round, so
        // that every round starts from an empty whitelist for its files.
        std::vector<std::string> smalls;
        for (int i = 0; i < repeat; ++i) {
            smalls.push_back(root + "/tree-" + std::to_string(c) + "-small" + std::to_string(i));
            buildTree(smalls.back(), files, models);
        }
        const std::string small = smalls.front();

        floorWalk(small); // warm the caches for every contender alike
        long seen = 0;
        const double floorMs = bestOf(repeat, [&] { seen = floorWalk(small); });

        // The view runs while the whitelist holds the first tree's entries; the
        // other trees are added after it.
        int added = 0;
        Timing add;
        add.total = 1e300;
        int viewed = 0;
        Timing view;
        view.total = 1e300;
        for (const std::string &tree : smalls) {
            floorWalk(tree);
            traceMark("add-begin");
            const Timing t = timed(*bridge, [&] {
                added = service.addPolicyByMultiDir(QStringList{QString::fromStdString(tree)});
            });
            traceMark("add-end");
            if (t.total < add.total)
                add = t;
            if (tree != small)
                continue;
            for (int i = 0; i < repeat; ++i) {
                traceMark("view-begin");
                const Timing v = timed(*bridge, [&] {
                    VelmoExecWhiteListDbusVec list;
                    viewed = service.getWhitelistByDir(QString::fromStdString(small), list);
                });
                traceMark("view-end");
                if (v.total < view.total)
                    view = v;
            }
        }

        printf("== %s\n", config.label);
        printf("tree: %d files (%ld walked)\n", files, seen);
        printf("%-34s %9.1f ms\n", "floor (lstat + header read)", floorMs);
        snprintf(extra, sizeof extra, "(plug-in count %d)", added);
        report("add   addPolicyByMultiDir", add, floorMs, extra);
        snprintf(extra, sizeof extra, "(entries %d)", viewed);
        report("view  getWhitelistByDir", view, floorMs, extra);

        if (added <= 0 || viewed <= 0)
            status = 1;
        if (c == 0)
            addOff = add;
        if (config.toFile) {
            struct stat st;
            printf("debug log written: %.1f MB\n", stat(debugLog.c_str(), &st) == 0 ? st.st_size / 1e6 : 0.0);
        }
        setenv("VELMO_LOG_LEVEL", "1", 1);
        unsetenv("VELMO_LOG_FILE");
        for (const std::string &tree : smalls) {
            service.delPolicyByMultiDir(QStringList{QString::fromStdString(tree)});
            removeTree(tree);
        }
    }

    if (scale > 1) {
        const int largeFiles = files * scale;
        // Two rounds on two fresh large trees; the better one counts, as for
        // the small trees.
        int addedLarge = 0;
        double largeFloorMs = 0;
        Timing addLarge;
        addLarge.total = 1e300;
        for (int round = 0; round < 2; ++round) {
            const std::string large = root + "/tree-large" + std::to_string(round);
            buildTree(large, largeFiles, models);
            floorWalk(large);
            if (round == 0)
                largeFloorMs = bestOf(1, [&] { floorWalk(large); });
            const Timing t = timed(*bridge, [&] {
                addedLarge = service.addPolicyByMultiDir(QStringList{QString::fromStdString(large)});
            });
            if (t.total < addLarge.total)
                addLarge = t;
            removeTree(large);
        }
        char what[64];
        snprintf(what, sizeof what, "add   %d files", largeFiles);
        snprintf(extra, sizeof extra, "(plug-in count %d)", addedLarge);
        report(what, addLarge, largeFloorMs, extra);
        printf("growth of the add, %d files to %d: %.2f (service's own share %.2f)\n", files, largeFiles,
               addLarge.total / addOff.total, addLarge.own() / addOff.own());
        if (addedLarge <= 0)
            status = 1;
    }

    removeTree(root);
    return status;
}
