// Cost of the net service's policy-file writers against one whole-file
// rewrite of the same store.
//
// Builds a program policy file and a package policy file of N entries each
// (scratch files in a temporary directory: the service is pointed at them,
// never at /etc) and times in one run, for each file:
//   floor   load and parse the unchanged file, serialise it and write it
//           through SafeFileWriter (what every writer does at the least),
//   write   a plain SafeFileWriter write of the same bytes (for information),
//   add     one single add of a new entry,
//   delete  one single delete of an entry in the middle,
//   update  one update of an entry in the middle,
//   list    one list add of M new entries,
// through the store writers in this process (no package query, no bus, no
// scene call). Each time is the best of R rounds, each round on a fresh copy
// of the N-entry file; every change is printed as a ratio to the floor.
//
// Usage: velmo_net_bench [--entries N] [--list M] [--repeat R]

#include "SafeFileWriter.h"
#include "VelmoNetService.h"
#include "VelmoNetStore.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>

namespace {

QByteArray buildStore(bool programFile, int entries)
{
    QByteArray out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<velmo_root user_dist=\"0\">\n"
                     "    <velmo_user userID=\"1000\">\n";
    for (int i = 0; i < entries; ++i) {
        if (programFile) {
            out += "        <velmo_node path=\"/usr/lib/bench/program-" + QByteArray::number(i) + "\">\n"
                   "            <hash/>\n            <type>2</type>\n            <name/>\n"
                   "            <ico/>\n            <desktop/>\n            <server_type>2</server_type>\n"
                   "        </velmo_node>\n";
        } else {
            out += "        <velmo_node pkg=\"bench-package-" + QByteArray::number(i) + "\">\n"
                   "            <type>2</type>\n            <ico>bench-icon-" + QByteArray::number(i) + "</ico>\n"
                   "            <desktop>/usr/share/applications/bench-" + QByteArray::number(i) +
                   ".desktop</desktop>\n            <server_type>2</server_type>\n        </velmo_node>\n";
        }
    }
    out += "    </velmo_user>\n</velmo_root>\n";
    return out;
}

// Milliseconds of one run of `op`.
double timed(const std::function<void()> &op)
{
    QElapsedTimer timer;
    timer.start();
    op();
    return timer.nsecsElapsed() / 1e6;
}

void fail(const char *what, int ret)
{
    fprintf(stderr, "velmo_net_bench: %s answered %d\n", what, ret);
    exit(1);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int entries = 10000;
    int listSize = 1000;
    int rounds = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--entries"))
            entries = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--list"))
            listSize = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--repeat"))
            rounds = atoi(argv[i + 1]);
    }

    QTemporaryDir dir;
    if (!dir.isValid())
        fail("temporary directory", -1);
    VelmoNetService service;
    service.setStorePaths(dir.filePath("netctl.xml"), dir.filePath("netctl_pkg.xml"));

    printf("net policy files: %d entries, list add of %d, best of %d rounds\n", entries, listSize, rounds);
    printf("%-8s %-7s %10s %8s\n", "file", "step", "ms", "x floor");
    bool met = true;
    for (const bool programFile : {true, false}) {
        const QString path = programFile ? service.fileStorePath() : service.pkgStorePath();
        const QByteArray base = buildStore(programFile, entries);
        const auto reset = [&] {
            if (!SafeFileWriter::writeFile(path, base))
                fail("reset", -1);
        };
        const QString middle = programFile ? QStringLiteral("/usr/lib/bench/program-%1").arg(entries / 2)
                                           : QStringLiteral("bench-package-%1").arg(entries / 2);

        const auto floorOp = [&] {
            QFile file(path);
            QDomDocument doc;
            if (!file.open(QIODevice::ReadOnly) || !doc.setContent(&file))
                fail("floor load", -1);
            file.close();
            if (!SafeFileWriter::writeFile(path, serializeNetStore(doc)))
                fail("floor write", -1);
            return 0;
        };
        const auto writeOp = [&] {
            if (!SafeFileWriter::writeFile(path, base))
                fail("plain write", -1);
            return 0;
        };

        struct Step {
            const char *name;
            std::function<int()> op;
            int want;
        };
        std::vector<Step> steps;
        if (programFile) {
            VelmoNetFileDbus rec;
            rec.path = QStringLiteral("/usr/lib/bench/new-program");
            rec.server_type = 2;
            rec.type = 2;
            VelmoNetFileDbus update;
            update.path = middle;
            update.type = 3;
            VelmoNetFileDbusVec list;
            for (int i = 0; i < listSize; ++i) {
                VelmoNetFileDbus r = rec;
                r.path = QStringLiteral("/usr/lib/bench/listed-%1").arg(i);
                list.append(r);
            }
            steps = {{"floor", floorOp, 0}, {"write", writeOp, 0},
                     {"add", [&service, rec] { return service.addNetFileXmlNode(1000, rec); }, 0},
                     {"delete", [&service, middle] { return service.delNetFileXmlNode(1000, middle); }, 0},
                     {"update", [&service, update] { return service.updateNetFileXmlNode(1000, update); }, 0},
                     {"list", [&service, list] {
                          VelmoNetFileDbusVec added;
                          return service.addMultiNetFileXmlNode(1000, list, added);
                      }, 0}};
        } else {
            VelmoNetPkgDbus rec;
            rec.pkg = QStringLiteral("bench-new-package");
            rec.ico = QStringLiteral("bench-icon");
            rec.desktop = QStringLiteral("/usr/share/applications/bench-new.desktop");
            rec.server_type = 2;
            rec.type = 2;
            VelmoNetPkgDbus update;
            update.pkg = middle;
            update.type = 3;
            VelmoNetPkgDbusVec list;
            for (int i = 0; i < listSize; ++i) {
                VelmoNetPkgDbus r = rec;
                r.pkg = QStringLiteral("bench-listed-%1").arg(i);
                list.append(r);
            }
            steps = {{"floor", floorOp, 0}, {"write", writeOp, 0},
                     {"add", [&service, rec] { return service.addNetPkgXmlNode(1000, rec); }, 0},
                     {"delete", [&service, middle] { return service.delNetPkgXmlNode(1000, middle); }, 0},
                     {"update", [&service, update] { return service.updateNetPkgXmlNode(1000, update); }, 0},
                     {"list", [&service, list] {
                          VelmoNetPkgDbusVec added;
                          return service.addMultiNetPkgXmlNode(1000, list, added);
                      }, 0}};
        }

        // Rounds interleave the steps, so that a slow phase of the machine
        // touches all of them alike; each step keeps its best round.
        std::vector<double> bestMs(steps.size(), 1e300);
        for (int r = 0; r < rounds; ++r) {
            for (size_t i = 0; i < steps.size(); ++i) {
                reset();
                const double ms = timed([&] {
                    const int ret = steps[i].op();
                    if (ret != steps[i].want)
                        fail(steps[i].name, ret);
                });
                bestMs[i] = std::min(bestMs[i], ms);
            }
        }
        const char *fileName = programFile ? "program" : "package";
        const double floorMs = bestMs[0];
        for (size_t i = 0; i < steps.size(); ++i) {
            const double ratio = bestMs[i] / floorMs;
            if (i >= 2)
                met = met && ratio <= 2.0;
            printf("%-8s %-7s %10.2f %8.2f\n", fileName, steps[i].name, bestMs[i], ratio);
        }
    }
    printf("target (every change at most 2 x floor): %s\n", met ? "met" : "NOT met");
    return 0;
}
