// The ten policy-changing methods of the net service: the store first, the
// scene plug-in second, nothing rolled back. A program that belongs to an
// installed package is handled as its package.

#include "VelmoNetService.h"

#include "CallerContext.h"
#include "SceneCall.h"
#include "velmo_unit_log.h"
#include "VelmoSystemUtils.h"

static const velmo_log_unit log_unit = { VELMO_LOG_SRC_DAEMON, "net", "net/VelmoNetService" };

namespace {

// A single plug-in add counts as done on 0 or "already present", a single
// remove on 0 or "not present".
bool addDone(int ret)
{
    // Every other value counts as a failure, a positive one included. The list calls are judged
    // differently, by a negative sign alone.
    return ret == 0 || ret == SCENE_ALREADY_PRESENT;
}

bool removeDone(int ret)
{
    return ret == 0 || ret == SCENE_NOT_PRESENT;
}

// Reduces the records the store handed back to their paths, in the same order, so that the plug-in
// is told only about those and not about the whole request.
QStringList keysOf(const VelmoNetFileDbusVec &records)
{
    QStringList keys;
    for (const VelmoNetFileDbus &rec : records)
        keys << rec.path;
    return keys;
}

QStringList keysOf(const VelmoNetPkgDbusVec &records)
{
    QStringList keys;
    for (const VelmoNetPkgDbus &rec : records)
        keys << rec.pkg;
    return keys;
}

} // namespace

// One-off form with a query object of its own; loops use the overload below and share one object
// across all their files.
QString VelmoNetService::packageOf(const QString &file)
{
    VelmoPackageQuery packages;
    return packageOf(file, packages);
}

// An empty result means that the file belongs to no package, and callers then treat it as a plain
// program.
QString VelmoNetService::packageOf(const QString &file, VelmoPackageQuery &packages)
{
    return QString::fromStdString(packages.getPkgNameByFile(file.toUtf8().toStdString()));
}

// Splits a batch into plain programs and programs of packages. pkgPrograms and pkgNames grow
// together, so equal indexes belong together. Duplicates are kept: one plain program and two
// programs of package foo give one entry in plain, two in pkgPrograms and foo twice in pkgNames.
void VelmoNetService::sortPrograms(const char *func, const QStringList &files, QStringList &plain,
                                   QStringList &pkgPrograms, QStringList &pkgNames)
{
    VelmoPackageQuery packages;
    for (const QString &file : files) {
        // A path that fails its test drops out of the batch without failing it, so all three lists
        // can end up empty.
        if (checkPath(func, file) != 0)
            continue;
        const QString pkg = packageOf(file, packages);
        if (pkg.isEmpty()) {
            plain << file;
        } else {
            pkgPrograms << file;
            pkgNames << pkg;
        }
    }
}

// Brings the plug-in in line with a status just written to the store: 1 removes the key, 2 adds
// it, and any other value does nothing and answers 0. A failure returns the plug-in's own code,
// which the package callers replace with -3 and updatePolicyByFile passes on for a plain program.
int VelmoNetService::applyStatus(const char *func, int status, const QString &key, bool package)
{
    int ret = 0;
    if (status == 1) {
        ret = package ? m_model->removeByPackage(key) : m_model->removeByPath(key);
        if (!removeDone(ret)) {
            VELMO_LOG(VELMO_LOG_ERROR, func, "velmo scene netctl update(remove) error %d", ret);
            return ret;
        }
    } else if (status == 2) {
        ret = package ? m_model->addByPackage(key) : m_model->addByPath(key);
        if (!addDone(ret)) {
            VELMO_LOG(VELMO_LOG_ERROR, func, "velmo scene netctl update(add) error %d", ret);
            return ret;
        }
    }
    return 0;
}

// ---- single programs and packages ------------------------------------------------

int VelmoNetService::beginChange(const char *func, CallerContext &caller, const QString &key, bool isPkg,
                                 const int *status)
{
    // Permission comes before the argument tests, so a refused caller gets the refusal whatever
    // the arguments are. The first failing test decides the code.
    int ret = permitChange(func, caller);
    if (ret != 0)
        return ret;
    if (isPkg && key.isEmpty()) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "pkg is empty");
        return -801;
    }
    if (!isPkg && (ret = checkPath(func, key)) != 0)
        return ret;
    // The delete methods pass a null status because they have none to test.
    return status ? checkStatus(func, *status) : 0;
}

// Adds a policy for one program, or for its package if it has one. The answer is 0 or 1 on
// success, 1 being passed on from the store, and -1 when the store or the plug-in fails; refusals
// and argument errors keep the codes of beginChange.
int VelmoNetService::addPolicyByFile(uint uid, const QString &file, int status)
{
    CallerContext caller;
    int ret = beginChange(__func__, caller, file, false, &status);
    if (ret != 0)
        return ret;

    const QByteArray raw = file.toUtf8();
    const QString pkg = packageOf(file);
    if (pkg.isEmpty()) {
        const int stored = addNetFileXmlNode(uid, newFilePolicy(file, status));
        if (stored < 0) {
            VELMO_LOG(VELMO_LOG_ERROR, __func__, "file [%s] add net xml node failed, ret=%d", raw.constData(), stored);
            return -1;
        }
        // Only status 2 is passed to the plug-in; with status 1 the entry exists in the store
        // alone.
        if (status == 2) {
            ret = m_model->addByPath(file);
            if (!addDone(ret)) {
                VELMO_LOG(VELMO_LOG_ERROR, __func__, "velmo scene add netctl error %d", ret);
                return -1;
            }
        }
        return stored == 1 ? 1 : 0;
    }

    // The program's own policy gives way to its package's.
    const QByteArray rawPkg = pkg.toUtf8();
    VelmoNetFileDbus old;
    // Only 1 means that the program has an entry of its own; on any other answer the removal is
    // skipped and the package is handled directly.
    if (getPolicyByFile(uid, file, old) == 1) {
        ret = delNetFileXmlNode(uid, file);
        if (ret < 0) {
            VELMO_LOG(VELMO_LOG_ERROR, __func__, "file [%s] del net xml node failed, ret=%d", raw.constData(), ret);
            return -1;
        }
        // Asked whatever status the old entry had. An entry with status 1 may be unknown to the
        // plug-in, and its "not present" answer then counts as done.
        ret = m_model->removeByPath(file);
        if (!removeDone(ret)) {
            VELMO_LOG(VELMO_LOG_ERROR, __func__, "velmo scene del netctl[%s] error %d", raw.constData(), ret);
            return -1;
        }
    }
    const int stored = addNetPkgXmlNode(uid, newPkgPolicy(pkg, status));
    if (stored < 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "pkg [%s] add net xml node failed, ret=%d", rawPkg.constData(), stored);
        return -1;
    }
    // From here the package stands for the program: the plug-in gets the package name and not the
    // path.
    if (status == 2) {
        ret = m_model->addByPackage(pkg);
        if (!addDone(ret)) {
            VELMO_LOG(VELMO_LOG_ERROR, __func__, "velmo scene add netctl pkg[%s] error %d", rawPkg.constData(), ret);
            return -1;
        }
    }
    return stored == 1 ? 1 : 0;
}

// The package half of addPolicyByFile with the same results. Entries for single programs of the
// package are not looked up or removed here.
int VelmoNetService::addPolicyByPkg(uint uid, const QString &pkg, int status)
{
    CallerContext caller;
    int ret = beginChange(__func__, caller, pkg, true, &status);
    if (ret != 0)
        return ret;

    const int stored = addNetPkgXmlNode(uid, newPkgPolicy(pkg, status));
    if (stored < 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "pkg [%s] add net xml node failed, ret=%d", pkg.toUtf8().constData(), stored);
        return -1;
    }
    if (status == 2) {
        ret = m_model->addByPackage(pkg);
        if (!addDone(ret)) {
            VELMO_LOG(VELMO_LOG_ERROR, __func__, "velmo scene add netctl error %d", ret);
            return -1;
        }
    }
    return stored == 1 ? 1 : 0;
}

// Shared end of delPolicyByFile and delPolicyByPkg. It tests neither permission nor the name, so
// callers have to pass beginChange first; func is their name for the log.
int VelmoNetService::removePackagePolicy(const char *func, uint uid, const QString &pkg)
{
    const int stored = delNetPkgXmlNode(uid, pkg);
    if (stored < 0) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "pkg [%s] del net xml node failed, ret=%d", pkg.toUtf8().constData(), stored);
        return -2;
    }
    // The plug-in is asked even when the store answered 2, so both sides are cleared whatever the
    // store held. The 2 is still reported afterwards.
    const int ret = m_model->removeByPackage(pkg);
    if (!removeDone(ret)) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "velmo scene del netctl error %d", ret);
        return -2;
    }
    return stored == 2 ? 2 : 0;
}

// Answers 0 or 2 on success and -2 when the store or the plug-in fails.
int VelmoNetService::delPolicyByFile(uint uid, const QString &file)
{
    CallerContext caller;
    int ret = beginChange(__func__, caller, file, false, nullptr);
    if (ret != 0)
        return ret;

    const QString pkg = packageOf(file);
    // The policy belongs to the package, so deleting by one program's path lifts it for the
    // package as a whole.
    if (!pkg.isEmpty())
        return removePackagePolicy(__func__, uid, pkg);

    const int stored = delNetFileXmlNode(uid, file);
    if (stored < 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "file [%s] del net xml node failed, ret=%d", file.toUtf8().constData(), stored);
        return -2;
    }
    ret = m_model->removeByPath(file);
    if (!removeDone(ret)) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "velmo scene del netctl error %d", ret);
        return -2;
    }
    return stored == 2 ? 2 : 0;
}

// Past the tests this is the same path as deleting by a program of the package, so both give the
// same codes.
int VelmoNetService::delPolicyByPkg(uint uid, const QString &pkg)
{
    CallerContext caller;
    const int ret = beginChange(__func__, caller, pkg, true, nullptr);
    if (ret != 0)
        return ret;
    return removePackagePolicy(__func__, uid, pkg);
}

int VelmoNetService::updatePackagePolicy(const char *func, uint uid, const QString &pkg, int status,
                                         const VelmoNetPkgDbus &stored)
{
    // Starts from the stored record so that its other fields survive the update; only the status
    // is replaced.
    VelmoNetPkgDbus values = stored;
    values.type = status;
    const int ret = updateNetPkgXmlNode(uid, values);
    if (ret != 0) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "update pkg xml node error ret:%d", ret);
        return ret;
    }
    // -3 tells the caller that the store already has the new status but the plug-in did not take
    // it. A store failure returned above keeps its own code.
    return applyStatus(func, status, pkg, true) != 0 ? -3 : 0;
}

// A plain program is updated in place. For a program of a package, its own entry is removed first,
// then the package's entry is updated, or created if the program had one and the package had none.
int VelmoNetService::updatePolicyByFile(uint uid, const QString &file, int status)
{
    CallerContext caller;
    int ret = beginChange(__func__, caller, file, false, &status);
    if (ret != 0)
        return ret;

    const QString pkg = packageOf(file);
    if (pkg.isEmpty()) {
        VelmoNetFileDbus values;
        values.path = file;
        values.type = status;
        ret = updateNetFileXmlNode(uid, values);
        if (ret != 0) {
            VELMO_LOG(VELMO_LOG_ERROR, __func__, "update file xml node error ret:%d", ret);
            return ret;
        }
        // Here the plug-in's own code reaches the caller, unlike the package paths below, which
        // answer -3.
        return applyStatus(__func__, status, file, false);
    }

    // A program policy of the path gives way to its package's.
    bool converted = false;
    VelmoNetFileDbus old;
    if (getPolicyByFile(uid, file, old) == 1) {
        ret = delNetFileXmlNode(uid, file);
        if (ret < 0) {
            VELMO_LOG(VELMO_LOG_ERROR, __func__, "del file xml node error ret:%d", ret);
            return ret;
        }
        ret = m_model->removeByPath(file);
        if (!removeDone(ret)) {
            VELMO_LOG(VELMO_LOG_ERROR, __func__, "velmo scene del netctl error %d", ret);
            return ret;
        }
        // Remembers that this call removed a program entry. If the package has no entry yet, one
        // is then created; without the flag the call would answer 2 and the program would be left
        // with no policy at all.
        converted = true;
    }

    // The package entry is read only after the program's entry is gone. A read failure gives -4,
    // and 0 means that there is no entry.
    VelmoNetPkgDbus stored;
    ret = getPolicyByPkg(uid, pkg, stored);
    if (ret < 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "get policy by pkg [%s] error", pkg.toUtf8().constData());
        return -4;
    }
    if (ret == 1)
        return updatePackagePolicy(__func__, uid, pkg, status, stored);
    // Neither the program nor its package has a policy. Nothing has been changed at this point,
    // and the answer is a positive 2, so callers have to tell it apart from success.
    if (!converted) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "程序[%s]的联网管控策略不存在, 请先添加!", file.toUtf8().constData());
        return 2;
    }
    // Takes the place of the removed program entry, with the requested status. Any nonzero answer
    // ends the call before the plug-in is asked, whereas addPolicyByFile stops only on a negative
    // one.
    ret = addNetPkgXmlNode(uid, newPkgPolicy(pkg, status));
    if (ret != 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "add pkg xml node error ret:%d", ret);
        return ret;
    }
    return applyStatus(__func__, status, pkg, true) != 0 ? -3 : 0;
}

// The entry is read first, both to answer 2 when it is missing and to give updatePackagePolicy the
// record whose other fields are kept.
int VelmoNetService::updatePolicyByPkg(uint uid, const QString &pkg, int status)
{
    CallerContext caller;
    int ret = beginChange(__func__, caller, pkg, true, &status);
    if (ret != 0)
        return ret;

    VelmoNetPkgDbus stored;
    ret = getPolicyByPkg(uid, pkg, stored);
    if (ret < 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "get policy by pkg [%s] error", pkg.toUtf8().constData());
        return -4;
    }
    if (ret == 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "pkg[%s] unadded in policy", pkg.toUtf8().constData());
        return 2;
    }
    return updatePackagePolicy(__func__, uid, pkg, status, stored);
}

// ---- lists ------------------------------------------------------------------------

int VelmoNetService::addPolicyByMultiFile(uint uid, const QStringList &files, int status)
{
    // Only permission and status can refuse the whole batch. Plain programs are handled first,
    // then those of packages, and the answer is the number of records added in both parts: two
    // program records and one package record give 3.
    CallerContext caller;
    int ret = permitChange(__func__, caller);
    if (ret == 0)
        ret = checkStatus(__func__, status);
    if (ret != 0)
        return ret;

    QStringList plain, pkgPrograms, pkgNames;
    sortPrograms(__func__, files, plain, pkgPrograms, pkgNames);

    int count = 0;
    if (!plain.isEmpty()) {
        VelmoNetFileDbusVec want, added;
        for (const QString &path : plain)
            want.append(newFilePolicy(path, status));
        ret = addMultiNetFileXmlNode(uid, want, added);
        if (ret < 0) {
            VELMO_LOG(VELMO_LOG_ERROR, __func__, "multi file add net xml node failed, ret=%d", ret);
            return -1;
        }
        count = added.size();
        // The plug-in gets only the records the store reported as added, and it is not called for
        // an empty list.
        if (status == 2 && !added.isEmpty()) {
            ret = m_model->multiAddByPath(keysOf(added));
            // A list call fails on any negative value; the "already present" allowance of the
            // single calls does not apply here.
            if (ret < 0) {
                VELMO_LOG(VELMO_LOG_ERROR, __func__, "velmo scene add multi netctl error %d", ret);
                return -1;
            }
        }
    }

    // Program policies of package programs give way to their packages'.
    if (!pkgPrograms.isEmpty()) {
        QStringList removed;
        // Old program entries go before the package entries are added, as in addPolicyByFile.
        // These removals do not count towards the result, and a failure answers -1 even if plain
        // programs were added above.
        ret = delMultiNetFileXmlNode(uid, pkgPrograms, removed);
        if (ret < 0) {
            VELMO_LOG(VELMO_LOG_ERROR, __func__, "multi file del net xml node failed, ret=%d", ret);
            return -1;
        }
        if (!removed.isEmpty()) {
            ret = m_model->multiRemoveByPath(removed);
            if (ret < 0) {
                VELMO_LOG(VELMO_LOG_ERROR, __func__, "velmo scene del multi file netctl error %d", ret);
                return -1;
            }
        }
    }

    // An ordinary end despite the log level: a batch of plain programs only returns its count
    // here, and a batch whose paths were all dropped returns 0.
    if (pkgNames.isEmpty()) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "pkgPolicyVec is empty, ret=%d", count);
        return count;
    }
    VelmoNetPkgDbusVec want, added;
    {
        // One query object serves all names, and the block ends its life before the store and the
        // plug-in are called.
        VelmoPackageQuery packages;
        for (const QString &pkg : pkgNames)
            want.append(newPkgPolicy(pkg, status, packages));
    }
    ret = addMultiNetPkgXmlNode(uid, want, added);
    if (ret < 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "multi pkg add net xml node failed, ret=%d", ret);
        return -1;
    }
    count += added.size();
    if (status == 2 && !added.isEmpty()) {
        ret = m_model->multiAddByPackage(keysOf(added));
        if (ret < 0) {
            VELMO_LOG(VELMO_LOG_ERROR, __func__, "velmo scene add multi pkg netctl error %d", ret);
            return -1;
        }
    }
    return count;
}

// Works like the package part of addPolicyByMultiFile. The answer is the number of records added,
// or -1 when the store or the plug-in fails.
int VelmoNetService::addPolicyByMultiPkg(uint uid, const QStringList &pkgs, int status)
{
    CallerContext caller;
    int ret = permitChange(__func__, caller);
    if (ret == 0)
        ret = checkStatus(__func__, status);
    if (ret != 0)
        return ret;

    VelmoNetPkgDbusVec want, added;
    {
        VelmoPackageQuery packages;
        for (const QString &pkg : pkgs) {
            // One empty name does not spoil the batch; the single form refuses it with -801.
            if (pkg.isEmpty()) {
                VELMO_LOG(VELMO_LOG_ERROR, __func__, "pkg is empty");
                continue;
            }
            want.append(newPkgPolicy(pkg, status, packages));
        }
    }
    ret = addMultiNetPkgXmlNode(uid, want, added);
    if (ret < 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "multi pkg add net xml node failed, ret=%d", ret);
        return -1;
    }
    if (status == 2 && !added.isEmpty()) {
        ret = m_model->multiAddByPackage(keysOf(added));
        if (ret < 0) {
            VELMO_LOG(VELMO_LOG_ERROR, __func__, "velmo scene add multi pkg netctl error %d", ret);
            return -1;
        }
    }
    return added.size();
}

// Shared end of the two list deletions, which have tested permission before calling it. Returns
// the number of entries removed, or -2 when the store or the plug-in fails.
int VelmoNetService::removePackageList(const char *func, uint uid, const QStringList &pkgNames)
{
    QStringList removed;
    int ret = delMultiNetPkgXmlNode(uid, pkgNames, removed);
    if (ret < 0) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "multi pkg del net xml node failed, ret=%d", ret);
        return -2;
    }
    // Only names the store really removed go to the plug-in, unlike removePackagePolicy, which
    // asks it in every case.
    if (!removed.isEmpty()) {
        ret = m_model->multiRemoveByPackage(removed);
        if (ret < 0) {
            VELMO_LOG(VELMO_LOG_ERROR, func, "velmo scene del multi pkg netctl error %d", ret);
            return -2;
        }
    }
    return removed.size();
}

// Deletes the entries of plain programs by path and, for programs of packages, the entries of
// their packages. There is no status to test, so permission alone can refuse the batch.
int VelmoNetService::delPolicyByMultiFile(uint uid, const QStringList &files)
{
    CallerContext caller;
    int ret = permitChange(__func__, caller);
    if (ret != 0)
        return ret;

    QStringList plain, pkgPrograms, pkgNames;
    sortPrograms(__func__, files, plain, pkgPrograms, pkgNames);

    int count = 0;
    if (!plain.isEmpty()) {
        QStringList removed;
        ret = delMultiNetFileXmlNode(uid, plain, removed);
        if (ret < 0) {
            VELMO_LOG(VELMO_LOG_ERROR, __func__, "multi file del net xml node failed, ret=%d", ret);
            return -2;
        }
        count = removed.size();
        // When none of the paths had an entry, the plug-in is left alone and the count stays 0.
        if (!removed.isEmpty()) {
            ret = m_model->multiRemoveByPath(removed);
            if (ret < 0) {
                VELMO_LOG(VELMO_LOG_ERROR, __func__, "velmo scene del multi file netctl error %d", ret);
                return -2;
            }
        }
    }
    if (pkgNames.isEmpty()) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "pkgPolicyList is empty, ret=%d", count);
        return count;
    }
    ret = removePackageList(__func__, uid, pkgNames);
    // A failure in the package part hides the count of plain programs already removed: 2 of these
    // and 1 package give 3, but 2 and a failure give -2.
    return ret < 0 ? ret : count + ret;
}

// Empty names are filtered out before the store sees the list. The answer is the number of
// packages removed, so unknown names lower it without causing an error.
int VelmoNetService::delPolicyByMultiPkg(uint uid, const QStringList &pkgs)
{
    CallerContext caller;
    const int ret = permitChange(__func__, caller);
    if (ret != 0)
        return ret;

    QStringList pkgNames;
    for (const QString &pkg : pkgs) {
        if (pkg.isEmpty()) {
            VELMO_LOG(VELMO_LOG_ERROR, __func__, "pkg is empty");
            continue;
        }
        pkgNames << pkg;
    }
    return removePackageList(__func__, uid, pkgNames);
}
