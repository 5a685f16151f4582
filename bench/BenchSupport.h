// Pieces shared by the benchmarks that run a service in-process on the scene
// plug-in manager stand-in: a bridge that times every scene call, the floor
// walk the figures are compared with, best-of timing and scratch files.
#ifndef VELMO_BENCH_SUPPORT_H
#define VELMO_BENCH_SUPPORT_H

#include "NativeSecurity.h"
#include "NativeSecurityManager.h"
#include "NativeSecurityScene.h"

#include <QElapsedTimer>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace bench {

// The scene bridge, timed: every call is handed to the real one.
class TimedBridge : public NativeSecurity
{
public:
    explicit TimedBridge(NativeSecurityScene *inner) : m_inner(inner) {}
    ~TimedBridge() override { delete m_inner; }
    int initNativeSecurityLib() override { return m_inner->initNativeSecurityLib(); }
    GVariant *invokeMethod(const char *method, GVariant *params, GVariant *addon) override
    {
        QElapsedTimer timer;
        timer.start();
        GVariant *reply = m_inner->invokeMethod(method, params, addon);
        spentNs += timer.nsecsElapsed();
        return reply;
    }
    int getScenes(void *scenes) override { return m_inner->getScenes(scenes); }
    GVariant *buildAddonInfo(const char *scene, int value) override { return m_inner->buildAddonInfo(scene, value); }
    void freeNativeSecurityLib() override { m_inner->freeNativeSecurityLib(); }

    qint64 spentNs = 0;

private:
    NativeSecurityScene *m_inner;
};

[[noreturn]] inline void die(const char *what, const std::string &path)
{
    fprintf(stderr, "%s: %s %s: %s\n", program_invocation_short_name, what, path.c_str(), strerror(errno));
    exit(2);
}

inline void writeFile(const std::string &path, const std::string &content)
{
    FILE *f = fopen(path.c_str(), "w");
    if (!f || fwrite(content.data(), 1, content.size(), f) != content.size() || fclose(f) != 0)
        die("cannot write", path);
}

// The floor: every file below dir is lstat'ed and its first bytes read.
inline long floorWalk(const std::string &dir)
{
    long seen = 0;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return 0;
    while (struct dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        const std::string path = dir + "/" + e->d_name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            seen += floorWalk(path);
            continue;
        }
        char header[64];
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            if (read(fd, header, sizeof header) >= 0)
                ++seen;
            close(fd);
        }
    }
    closedir(d);
    return seen;
}

// The best wall time of `repeat` runs, in ms.
template <typename Fn>
double bestOf(int repeat, Fn &&fn)
{
    double best = 1e300;
    for (int i = 0; i < repeat; ++i) {
        QElapsedTimer timer;
        timer.start();
        fn();
        best = std::min(best, timer.nsecsElapsed() / 1e6);
    }
    return best;
}

inline void removeTree(const std::string &path)
{
    const std::string cmd = "rm -rf '" + path + "'";
    if (system(cmd.c_str()) != 0)
        fprintf(stderr, "%s: could not remove %s\n", program_invocation_short_name, path.c_str());
}

// The value of an option `name` of a benchmark's own ("--rss N"), else
// `fallback`.
inline int intOption(int argc, char **argv, const char *name, int fallback)
{
    for (int i = 1; i + 1 < argc; i += 2)
        if (strcmp(argv[i], name) == 0)
            return atoi(argv[i + 1]);
    return fallback;
}

// The command line of a benchmark: --files N, --scale K, --repeat R.
struct Options
{
    int files = 10000;
    int scale = 10;
    int repeat = 3;
};

// False, after the usage line, when a value is out of range.
inline bool parseOptions(int argc, char **argv, int minFiles, Options &o)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--files") == 0)
            o.files = atoi(argv[i + 1]);
        else if (strcmp(argv[i], "--scale") == 0)
            o.scale = atoi(argv[i + 1]);
        else if (strcmp(argv[i], "--repeat") == 0)
            o.repeat = atoi(argv[i + 1]);
    }
    if (o.files < minFiles || o.scale < 1 || o.repeat < 1) {
        fprintf(stderr, "usage: %s [--files N>=%d] [--scale K>=1] [--repeat R>=1]\n", program_invocation_short_name,
                minFiles);
        return false;
    }
    return true;
}

// A fresh scratch directory "/tmp/<name>-XXXXXX" with a "scene" directory
// in it, where the scene plug-in manager stand-in is told to keep its state.
inline std::string makeScratch(const char *name)
{
    std::string pattern = std::string("/tmp/") + name + "-XXXXXX";
    if (!mkdtemp(&pattern[0]))
        die("cannot create", pattern);
    const std::string scene = pattern + "/scene";
    if (mkdir(scene.c_str(), 0700) != 0)
        die("cannot create", scene);
    setenv("VELMO_SCENE_DIR", scene.c_str(), 1);
    return pattern;
}

// The stand-in loaded behind a timed bridge that the models use; null (after
// a message) when it cannot be loaded.
inline TimedBridge *installTimedBridge()
{
    auto *bridge = new TimedBridge(new NativeSecurityScene);
    NativeSecurityManager::instance()->setNativeSecurity(bridge);
    if (bridge->initNativeSecurityLib() != 0) {
        fprintf(stderr, "%s: cannot load the scene plug-in manager\n", program_invocation_short_name);
        return nullptr;
    }
    return bridge;
}

} // namespace bench

#endif
