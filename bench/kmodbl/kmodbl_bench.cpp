// Cost of the module block list's changes against the floor of one
// whole-file write of the store they rewrite.
//
// Builds a store of N entries (10,000 by default) and times in one run:
//   floor   one write of that store: the N-entry document already in memory,
//           serialised by the store writers' own code in the store's layout
//           and written through SafeFileWriter,
//   add     addPolicyByFile of a new module with status 2,
//   update  updatePolicyByName of that module,
//   delete  delPolicyByName of that module,
//           (each with its listing test, store change, rewrite and kernel
//           request; the module is the last entry, so the test reads all)
//   batch   addPolicyByMultiFile of B new module files (1,000 by default),
//   names   B module-name reads of the same files,
// and prints each as a ratio to the floor (the batch also to the floor plus
// the name reads). Every time is the best of R rounds. The service keeps the
// store it last wrote, as the daemon does between calls, so a change whose
// store nobody else touched parses nothing.
//
// The service runs in this process with every caller permitted, its store
// and the scene plug-in manager stand-in's state in a fresh temporary
// directory (floor and changes on one filesystem).
//
// Usage: velmo_kmodbl_bench [--entries N] [--batch B] [--repeat R]

#include "exec_permit_host.h"
#include "NativeSecurityManager.h"
#include "NativeSecurityScene.h"
#include "SafeFileWriter.h"
#include "VelmoSystemUtils.h"
#include "XmlStoreFile.h"
#include "kmodbl/VelmoKmodblService.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QStringList>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>

namespace {

[[noreturn]] void die(const char *what, const std::string &detail)
{
    fprintf(stderr, "velmo_kmodbl_bench: %s %s\n", what, detail.c_str());
    exit(2);
}

void copyModule(const std::string &to)
{
    static const std::string model = [] {
        FILE *in = fopen(VELMO_BENCH_MODULE, "rb");
        if (!in)
            die("cannot read", VELMO_BENCH_MODULE);
        std::string data;
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, in)) > 0)
            data.append(buf, n);
        fclose(in);
        return data;
    }();
    FILE *out = fopen(to.c_str(), "wb");
    if (!out || fwrite(model.data(), 1, model.size(), out) != model.size() || fclose(out) != 0)
        die("cannot write", to);
}

double msSince(const QElapsedTimer &timer)
{
    return timer.nsecsElapsed() / 1e6;
}

void expect(bool ok, const char *what)
{
    if (!ok)
        die("unexpected result of", what);
}

} // namespace

int main(int argc, char **argv)
{
    int entries = 10000;
    int batch = 1000;
    int repeat = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--entries") == 0)
            entries = atoi(argv[i + 1]);
        else if (strcmp(argv[i], "--batch") == 0)
            batch = atoi(argv[i + 1]);
        else if (strcmp(argv[i], "--repeat") == 0)
            repeat = atoi(argv[i + 1]);
    }
    if (entries < 1 || batch < 1 || repeat < 1) {
        fprintf(stderr, "usage: velmo_kmodbl_bench [--entries N>=1] [--batch B>=1] [--repeat R>=1]\n");
        return 2;
    }

    char base[] = "/tmp/velmo-kmodbl-bench-XXXXXX";
    if (!mkdtemp(base))
        die("cannot create", "/tmp/velmo-kmodbl-bench-*");
    const std::string root = base;
    const std::string scene = root + "/scene";
    const std::string mods = root + "/mods";
    mkdir(scene.c_str(), 0700);
    mkdir(mods.c_str(), 0755);
    setenv("VELMO_SCENE_DIR", scene.c_str(), 1);
    setenv("VELMO_LOG_LEVEL", "3", 1);

    QCoreApplication app(argc, argv);
    auto *bridge = new NativeSecurityScene;
    NativeSecurityManager::instance()->setNativeSecurity(bridge);
    if (bridge->initNativeSecurityLib() != 0)
        die("cannot load", "the scene plug-in manager");
    PermitAllHost host;
    VelmoKmodblService service;
    service.setHostContext(&host);
    const QString store = QString::fromStdString(root + "/kmodbl.xml");
    const QString floorFile = QString::fromStdString(root + "/floor.xml");
    service.setStorePath(store);

    // The store of N entries, in memory and on disk.
    QDomDocument doc = VelmoKmodblService::newStoreDocument();
    for (int i = 0; i < entries; ++i) {
        const QString name = QString::asprintf("listed_%05d", i);
        VelmoKmodblService::appendStoreNode(doc, QString::fromStdString(mods) + "/" + name + ".ko", name,
                                            i % 2 ? 1 : 2);
    }
    expect(XmlStoreFile::write(store, doc, VelmoKmodblService::kStoreIndent), "the first write of the store");

    // Module files: one new module per round for the single changes, B new
    // ones per round for the batch.
    QStringList singles;
    QVector<QStringList> batches(repeat);
    for (int r = 0; r < repeat; ++r) {
        const std::string single = mods + "/single_" + std::to_string(r) + ".ko";
        copyModule(single);
        singles << QString::fromStdString(single);
        for (int i = 0; i < batch; ++i) {
            const std::string file = mods + "/batch_" + std::to_string(r) + "_" + std::to_string(i) + ".ko";
            copyModule(file);
            batches[r] << QString::fromStdString(file);
        }
    }

    double floorMs = 1e300, addMs = 1e300, updateMs = 1e300, delMs = 1e300, batchMs = 1e300, namesMs = 1e300;
    QElapsedTimer timer;
    for (int r = 0; r < repeat; ++r) {
        timer.start();
        expect(XmlStoreFile::write(floorFile, doc, VelmoKmodblService::kStoreIndent), "the floor write");
        floorMs = std::min(floorMs, msSince(timer));

        const QString name = QStringLiteral("single_%1").arg(r);
        timer.start();
        expect(service.addPolicyByFile(singles[r], 2) == 0, "addPolicyByFile");
        addMs = std::min(addMs, msSince(timer));
        timer.start();
        expect(service.updatePolicyByName(name, 1) == 0, "updatePolicyByName");
        updateMs = std::min(updateMs, msSince(timer));
        timer.start();
        expect(service.delPolicyByName(name) == 0, "delPolicyByName");
        delMs = std::min(delMs, msSince(timer));

        timer.start();
        int named = 0;
        for (const QString &file : batches[r])
            named += VelmoSystemUtils::getKoNameFromPath(file.toStdString()).empty() ? 0 : 1;
        namesMs = std::min(namesMs, msSince(timer));
        expect(named == batch, "the name reads");

        timer.start();
        expect(service.addPolicyByMultiFile(batches[r], 2) == batch, "addPolicyByMultiFile");
        batchMs = std::min(batchMs, msSince(timer));
        // Back to N entries for the next round (not timed).
        QStringList names;
        for (int i = 0; i < batch; ++i)
            names << QStringLiteral("batch_%1_%2").arg(r).arg(i);
        expect(service.delPolicyByMultiName(names) == batch, "delPolicyByMultiName");
    }

    printf("store of %d entries, batch of %d files, best of %d rounds\n", entries, batch, repeat);
    printf("  floor (one whole-file write)  %9.2f ms\n", floorMs);
    printf("  addPolicyByFile               %9.2f ms  %5.2fx floor  (target <= 1.5x)\n", addMs, addMs / floorMs);
    printf("  updatePolicyByName            %9.2f ms  %5.2fx floor  (target <= 1.5x)\n", updateMs, updateMs / floorMs);
    printf("  delPolicyByName               %9.2f ms  %5.2fx floor  (target <= 1.5x)\n", delMs, delMs / floorMs);
    printf("  %d module-name reads        %9.2f ms  %5.2fx floor\n", batch, namesMs, namesMs / floorMs);
    printf("  addPolicyByMultiFile          %9.2f ms  %5.2fx floor  %5.2fx (floor + name reads)  (target <= 2x of floor + name reads)\n",
           batchMs, batchMs / floorMs, batchMs / (floorMs + namesMs));

    NativeSecurityManager::instance()->setNativeSecurity(nullptr);
    const std::string cleanup = "rm -rf '" + root + "'";
    return system(cleanup.c_str()) == 0 ? 0 : 1;
}
