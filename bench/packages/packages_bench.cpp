// Package look-ups as the list methods make them: N names (none installed,
// as most of a hostile list) and N program paths, asked one at a time and
// as one list (VelmoPackageQuery). The database is a private one under a scratch HOME (its
// .rpmmacros names it), holding one small package. Best of a few runs,
// microseconds per element.
//
//   velmo_packages_bench [N]   (default 4096)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "VelmoSystemUtils.h"

namespace {

// Times each run of body as a whole and divides by n, so n must be the number of elements body
// goes through. The smallest run wins: 8,192,000 ns over 4096 elements gives 2.0 us each.
double bestUsPer(int runs, size_t n, const std::function<void()> &body)
{
    // Larger than any real time, so the first run replaces it.
    double best = 1e300;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer t;
        t.start();
        body();
        best = std::min(best, t.nsecsElapsed() / 1000.0 / double(n));
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const size_t n = argc > 1 ? size_t(std::atoi(argv[1])) : 4096;
    QTemporaryDir dir;
    const std::string top = dir.path().toStdString();
    {
        // This must be on disk before rpm first runs, or the bench package would be recorded in
        // another database. The doubled percent sign comes out as one.
        FILE *f = std::fopen((top + "/.rpmmacros").c_str(), "w");
        std::fprintf(f, "%%_dbpath %s/db\n", top.c_str());
        std::fclose(f);
    }
    // The rpmbuild and rpm commands started below inherit this and so find the macro file.
    setenv("HOME", top.c_str(), 1);
    // Logs of the misses go to a scratch file.
    setenv("VELMO_LOG_FILE", (top + "/bench.log").c_str(), 1);
    const std::string spec = top + "/b.spec";
    {
        FILE *f = std::fopen(spec.c_str(), "w");
        std::fprintf(f, "Name: velmo-bench\nVersion: 1\nRelease: 1\nSummary: b\nLicense: GPL\nBuildArch: noarch\n"
                        "%%description\nb\n%%install\nmkdir -p %%{buildroot}/opt/velmo-bench\n"
                        "echo x > %%{buildroot}/opt/velmo-bench/prog\n%%files\n/opt/velmo-bench/prog\n");
        std::fclose(f);
    }
    // The rpm file name follows from the spec's name, version, release and architecture, so a
    // change there must be repeated here. With --justdb the package is only recorded in the
    // database and its program is not put under /opt.
    const std::string build = "rpmbuild -bb --nodeps --quiet --define '_topdir " + top + "' " + spec +
                              " >/dev/null 2>&1 && rpm -i --nodeps --justdb " + top +
                              "/RPMS/noarch/velmo-bench-1-1.noarch.rpm >/dev/null 2>&1";
    if (std::system(build.c_str()) != 0) {
        std::fprintf(stderr, "could not build the bench package\n");
        return 2;
    }

    std::vector<std::string> names, paths;
    for (size_t i = 0; i < n; ++i) {
        // Even indexes get a path outside the bench package, odd ones its one program: file-0,
        // prog, file-2, prog. Half of the path look-ups can thus find an owner.
        names.push_back("/usr/share/velmo-batch/file-" + std::to_string(i));
        paths.push_back(i % 2 ? "/opt/velmo-bench/prog" : "/usr/share/velmo-batch/file-" + std::to_string(i));
    }
    const int runs = 3;
    // Caps the one-at-a-time path look-ups at 64. That run is divided by this count and not by n,
    // which keeps its figure comparable with the list's.
    const size_t fewPaths = std::min<size_t>(n, 64);
    std::printf("%zu names, best of %d runs, us per element\n", n, runs);
    std::printf("checkPkgInstalled one at a time   %9.1f\n", bestUsPer(runs, n, [&] {
                    for (const std::string &s : names)
                        VelmoSystemUtils::checkPkgInstalled(s);
                }));
    // Both look-ups count as one element, so this is the cost per name of the pair, as in the
    // single query run below.
    std::printf("getAppIconByPkg + getDesktopFile   %9.1f\n", bestUsPer(runs, n, [&] {
                    for (const std::string &s : names) {
                        VelmoSystemUtils::getAppIconByPkg(s);
                        VelmoSystemUtils::getDesktopFileByPkg(s);
                    }
                }));
    std::printf("getPkgNameByFile one at a time    %9.1f  (%zu paths)\n", bestUsPer(runs, fewPaths, [&] {
                    for (size_t i = 0; i < fewPaths; ++i)
                        VelmoSystemUtils::getPkgNameByFile(paths[i]);
                }), fewPaths);
    std::printf("checkPkgsInstalled, one list        %9.1f\n", bestUsPer(runs, n, [&] {
                    VelmoPackageQuery::checkPkgsInstalled(names);
                }));
    // The query object is made inside the timed body, so each run pays for its setup and starts
    // without what an earlier run's object held.
    std::printf("icon + desktop file, one query run  %9.1f\n", bestUsPer(runs, n, [&] {
                    VelmoPackageQuery query;
                    for (const std::string &s : names) {
                        query.getAppIconByPkg(s);
                        query.getDesktopFileByPkg(s);
                    }
                }));
    std::printf("getPkgNamesByFiles, one list        %9.1f  (%zu paths)\n", bestUsPer(runs, n, [&] {
                    VelmoPackageQuery::getPkgNamesByFiles(paths);
                }), n);
    return 0;
}
