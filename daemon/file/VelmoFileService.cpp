/*
 * Carries out the bus methods that change, check and list protected files, directories and
 * packages, their exceptions and the container policies. A change passes the permission step and
 * the input checks before it reaches the model; changes to the protection and exception lists are
 * also compared with the plug-in's current list, so that one without effect stops early. Reads
 * only classify the caller and query. FileResourceKind tables let the three kinds share one flow.
 * No list outlives a call, but the model's scene tag does, so each method sets it again before it
 * uses the model.
 */
#include "VelmoFileService.h"

#include "CallerContext.h"
#include "VelmoFileAdaptor.h"
#include "VelmoSystemUtils.h"
#include "WalkLogBudget.h"
#include "velmo_core.h"
#include "velmo_unit_log.h"

#include <QHash>
#include <QSet>

// The batch methods hand the address of this unit to their WalkLogBudget, so it must outlive them;
// static storage takes care of that.
static const velmo_log_unit log_unit = { VELMO_LOG_SRC_DAEMON, "file", "file/VelmoFileService" };

// What differs between files, directories and packages.
struct FileResourceKind
{
    const char *word;   // in the messages: "file", "dir", "pkg"
    const char *plural; // "files", "dirs", "pkgs"
    int resourceType;   // 1 file, 2 directory, 3 package
    // At most one of the two flags is set; a file has neither. isPackage picks the list to read
    // and skips the path checks, isDir switches the comparison to the directory form.
    bool isPackage;
    bool isDir;
    const char *checkName; // the check method, which logs a failed read
    // Returned to the bus as it stands, so it is part of the interface: -2 for a file, -1 for a
    // directory or package.
    int singleDelFailure;  // answer of a failed single removal
    // Member pointers, called on m_model with ->*, so that changeOne and changeMulti need no
    // switch over the kinds. The pair of a row must address the same list, or an add could not be
    // undone by its delete.
    int (VelmoFileModel::*add)(const QString &);
    int (VelmoFileModel::*remove)(const QString &);
    int (VelmoFileModel::*multiAdd)(const QStringList &);
    int (VelmoFileModel::*multiRemove)(const QStringList &);
};

namespace {

const FileResourceKind kFileKind = {"file", "files", 1, false, false, "checkFileInPolicy", -2,
                                    &VelmoFileModel::addByPath, &VelmoFileModel::removeByPath,
                                    &VelmoFileModel::multiAddByPath, &VelmoFileModel::multiRemoveByPath};
// Directories use the same path functions of the model as files. What sets them apart is the
// resource type 2, used when exceptions are cleared, and the isDir flag.
const FileResourceKind kDirKind = {"dir", "dirs", 2, false, true, "checkDirInPolicy", -1,
                                   &VelmoFileModel::addByPath, &VelmoFileModel::removeByPath,
                                   &VelmoFileModel::multiAddByPath, &VelmoFileModel::multiRemoveByPath};
const FileResourceKind kPkgKind = {"pkg", "pkgs", 3, true, false, "checkPkgInPolicy", -1,
                                   &VelmoFileModel::addByPkg, &VelmoFileModel::removeByPkg,
                                   &VelmoFileModel::multiAddByPkg, &VelmoFileModel::multiRemoveByPkg};

// Takes UTF-8 rather than a QString because the callers need the same bytes for their log lines
// and so convert only once.
bool isAbsolute(const QByteArray &utf8)
{
    return VelmoSystemUtils::isAbsolutePath(utf8.toStdString());
}

// How the plug-in lists a protected directory: "dir/*", or "dir*" when the
// path already ends with '/'.
QString dirForm(const QString &dir)
{
    return dir + (dir.endsWith(QLatin1Char('/')) ? QStringLiteral("*") : QStringLiteral("/*"));
}

// A directory entry of a list as its caller names it: the last two
// characters cut off, the root's "/*" shown as "/".
QString dirFromForm(const QString &entry)
{
    const QString dir = entry.left(qMax(0, entry.size() - 2));
    return dir.isEmpty() && entry == QLatin1String("/*") ? QStringLiteral("/") : dir;
}

// The protection list (paths or packages) as one method reads it: at the
// first test, once, so that a batch tests all of its items against the same
// copy. Each test answers as the check method of its kind: 1 listed, 0 not
// listed, -4 the list could not be read (logged once, under the check
// method's name).
class ProtectionList
{
public:
    ProtectionList(VelmoFileModel *model, const FileResourceKind &kind) : m_model(model), m_kind(kind) {}

    // The one place where a resource is matched with the list. The match is exact and
    // case-sensitive: a file inside a protected directory answers 0 unless it is listed itself.
    int test(const QString &resource)
    {
        if (!load())
            return -4;
        if (m_kind.isDir) {
            if (m_entries.isEmpty() || resource.isEmpty())
                return 0;
            return m_entries.contains(dirForm(resource)) ? 1 : 0;
        }
        return m_entries.contains(resource) ? 1 : 0;
    }

private:
    bool load()
    {
        if (!m_loaded) {
            // Set before the read, not after it, so that a failed read is neither repeated nor
            // logged again for each further item of a batch; they all get -4 from the stored
            // m_ret.
            m_loaded = true;
            QStringList list;
            m_ret = m_kind.isPackage ? m_model->getAllPkgPolicy(list) : m_model->getAllPathPolicy(list);
            if (m_ret < 0) {
                VELMO_LOG(VELMO_LOG_ERROR, m_kind.checkName, "get all %s policy error, ret=%d", m_kind.isPackage ? "pkg" : "path",
                           m_ret);
            } else {
                // A set makes each test of a batch independent of the length of the list; order
                // and duplicates do not matter for a yes or no.
                m_entries = QSet<QString>(list.begin(), list.end());
            }
        }
        return m_ret >= 0;
    }

    VelmoFileModel *m_model;
    // Only a reference is kept. The kinds passed in are the constants above, which live as long as
    // the program; a temporary would be left dangling.
    const FileResourceKind &m_kind;
    bool m_loaded = false;
    int m_ret = 0;
    QSet<QString> m_entries;
};

// The exception list as one method reads it (once, at the first test). A
// test answers 1 when the first entry of the protected resource holds the
// exception resource, 0 when not, -4 when the list could not be read. Both
// resources are compared in their directory form when the disk shows them
// to be directories.
class ExceptionList
{
public:
    explicit ExceptionList(VelmoFileModel *model) : m_model(model) {}

    // Unlike ProtectionList this gets no kind, so the directory form depends on what is on the
    // disk at the time of the call: a path that is no directory there, or is gone, is compared as
    // given.
    int test(const QString &protectResource, const QString &exceptResource)
    {
        if (!load())
            return -4;
        // With no exceptions at all the answer is known, and the disk look-ups of extend are
        // saved.
        if (m_first.isEmpty())
            return 0;
        const auto entry = m_first.constFind(extend(protectResource));
        if (entry == m_first.constEnd())
            return 0;
        return entry->contains(extend(exceptResource)) ? 1 : 0;
    }

private:
    static QString extend(const QString &resource)
    {
        if (resource.isEmpty() || path_is_dir(resource.toUtf8().constData()) != 1)
            return resource;
        return dirForm(resource);
    }

    bool load()
    {
        if (!m_loaded) {
            m_loaded = true;
            VelmoExceptDataDbusVec list;
            m_ret = m_model->getAllExceptPolicy(list);
            if (m_ret < 0) {
                VELMO_LOG(VELMO_LOG_ERROR, "checkExceptInExceptPolicy", "get all except policy error, ret=%d", m_ret);
                return false;
            }
            // Later entries of the same protected resource are not looked at.
            for (const VelmoExceptDataDbus &e : list) {
                // QHash::insert would replace the value of an existing key, so without this test
                // the last entry of a resource would win instead of the first.
                if (!m_first.contains(e.protectedResource))
                    m_first.insert(e.protectedResource, QSet<QString>(e.exceptResources.begin(), e.exceptResources.end()));
            }
        }
        return m_ret >= 0;
    }

    VelmoFileModel *m_model;
    bool m_loaded = false;
    int m_ret = 0;
    // From protected resource, in the form the plug-in lists it, to the set of its exceptions.
    QHash<QString, QSet<QString>> m_first;
};

// What an item must be before it is tested against the list.
enum class ItemUse { Add, DeleteOne, DeleteMany };

// 0, or the code after the item's log line: -200 not installed, -101 not
// absolute, -104 missing. An item of a batch logs within the batch's budget;
// a package to add is looked up here unless `installed` gives the answer
// of its look-up already (0 or 1).
int validateItem(const char *func, const FileResourceKind &kind, const QString &item, ItemUse use,
                 WalkLogBudget *budget = nullptr, int installed = -1)
{
    // Kept in a local because the log calls below use its constData(), which is valid only while
    // the array lives.
    const QByteArray utf8 = item.toUtf8();
    if (kind.isPackage) {
        // The look-up runs only when the caller brought no answer. -1 means not looked up, which
        // is why an unknown state cannot be confused with the 0 of a missing package. Deletes skip
        // it, so a package that was uninstalled can still leave the list.
        if (use == ItemUse::Add && installed < 0)
            installed = VelmoSystemUtils::checkPkgInstalled(utf8.toStdString());
        if (use == ItemUse::Add && installed != 1) {
            VELMO_WALK_LOG(budget, VELMO_LOG_ERROR, func, "pkg [%s] is not install", utf8.constData());
            return -200;
        }
        return 0;
    }
    // Tested before the disk is touched, because a relative path would be resolved against the
    // daemon's own working directory.
    if (!isAbsolute(utf8)) {
        VELMO_WALK_LOG(budget, VELMO_LOG_ERROR, func, "%s [%s] is not absolute path%s", kind.word, utf8.constData(),
                       use == ItemUse::DeleteOne ? "!" : "");
        return -101;
    }
    // Single deletes take resources that are gone from the disk; the batch
    // delete of files does not.
    const bool mustExist = use == ItemUse::Add || (use == ItemUse::DeleteMany && !kind.isDir);
    // Only a clear 0 rejects the item; another value of path_is_exist lets it pass. With a file
    // gone from the disk, DeleteOne goes on to answer 0 from here, while DeleteMany ends with
    // -104.
    if (mustExist && path_is_exist(utf8.constData()) == 0) {
        VELMO_WALK_LOG(budget, VELMO_LOG_ERROR, func, "%s [%s] is not exist", kind.word, utf8.constData());
        return -104;
    }
    return 0;
}

// An exception resource of the given type: 0, or -101 / -801 after its line
// (within a batch's budget).
int validateExceptResource(const char *func, int exceptType, const QString &resource, WalkLogBudget *budget = nullptr)
{
    // Only the type decides about most of this: 1 needs an absolute path, which need not exist, 3
    // accepts a package name without looking it up, and other values end with -801 whatever the
    // resource is.
    switch (exceptType) {
    case 1: {
        const QByteArray utf8 = resource.toUtf8();
        if (!isAbsolute(utf8)) {
            VELMO_WALK_LOG(budget, VELMO_LOG_ERROR, func, "file [%s] is not absolute path", utf8.constData());
            return -101;
        }
        return 0;
    }
    case 2:
        VELMO_WALK_LOG(budget, VELMO_LOG_ERROR, func, "invalid except resource type, dir are not supported for now");
        return -801;
    case 3:
        return 0;
    default:
        VELMO_WALK_LOG(budget, VELMO_LOG_ERROR, func, "invalid except resource type, type=%d", exceptType);
        return -801;
    }
}

} // namespace

VelmoFileService::VelmoFileService(QObject *parent)
    : BaseService(parent)
{
    // The pointer is not stored: the adaptor becomes a child of this object, which deletes it and
    // through which Qt finds it. It has to exist before the service is registered on the bus.
    new VelmoFileAdaptor(this);
    // Owned by this object and freed in the destructor. The methods use it without a null test, so
    // it must stay set for the whole life of the service.
    m_model = new VelmoFileModel();
}

VelmoFileService::~VelmoFileService()
{
    delete m_model;
}

// First step of the changing methods. Any non-zero answer refuses the change, positive ones too,
// and callers pass the code on unaltered. It must run before the model is used, as it receives the
// model along with the caller. The container methods pass false for checkAuth.
int VelmoFileService::permitChange(const char *func, CallerContext &caller, bool checkAuth)
{
    const int ret = checkPermission(caller, true, checkAuth, m_model);
    if (ret != 0)
        VELMO_LOG(VELMO_LOG_ERROR, func, "There is no permission to call this interface, permission=%d", ret);
    return ret;
}

// First step of the reading methods. Without it the model would still carry the scene of the call
// before, such as the container scene that addContainerPolicyByFile sets.
void VelmoFileService::classifyCaller(CallerContext &caller)
{
    // Reading methods go on whatever the step answers; it still classifies
    // the caller and sets the scene tag of the model.
    (void)checkPermission(caller, false, false, m_model);
}

// Goes through the public check methods, so each call classifies the caller again and reads the
// list afresh. The result has three values, 1, 0 and -4; callers compare it with the one that
// matters to them and must not use it as a bool.
int VelmoFileService::checkListed(const FileResourceKind &kind, const QString &resource)
{
    if (kind.isPackage)
        return checkPkgInPolicy(resource);
    return kind.isDir ? checkDirInPolicy(resource) : checkFileInPolicy(resource);
}

// ---- single adds and deletes -------------------------------------------------

int VelmoFileService::changeOne(const char *func, const FileResourceKind &kind, const QString &resource, bool add)
{
    // The order of the steps decides which code a caller sees: permission first, then the item
    // itself, then its state in the list, then the plug-in. A refused caller thus learns nothing
    // about files or lists.
    CallerContext caller;
    int ret = permitChange(func, caller);
    if (ret != 0)
        return ret;
    ret = validateItem(func, kind, resource, add ? ItemUse::Add : ItemUse::DeleteOne);
    if (ret != 0)
        return ret;

    // Nothing to do: an add of a listed resource (1), a delete of an unlisted
    // one (2). Only a definite answer stops here; an unreadable list lets
    // the plug-in decide, and its "already present" or "not present" means
    // the same.
    const QByteArray utf8 = resource.toUtf8();
    // Used for two findings, the daemon's own look at the list and the plug-in's reply, so that a
    // client gets the same answer whichever noticed it first.
    const auto nothingToDo = [&]() {
        if (add)
            VELMO_LOG(VELMO_LOG_INFO, func, "%s [%s] has been added policy", kind.word, utf8.constData());
        else
            VELMO_LOG(VELMO_LOG_INFO, func, "%s [%s] not added policy", kind.word, utf8.constData());
        return add ? 1 : 2;
    };
    // For an add the stop value is 1, for a delete 0. Adding a listed file gives 1 == 1 and ends
    // with answer 1; with an unreadable list, -4 equals neither, and the call goes on.
    if (checkListed(kind, resource) == (add ? 1 : 0))
        return nothingToDo();
    ret = add ? (m_model->*kind.add)(resource) : (m_model->*kind.remove)(resource);
    // The list may have changed since it was read, or could not be read, so the plug-in can still
    // report this. Tested ahead of the general failure check, so that it does not end as an error.
    if (ret == (add ? SCENE_ALREADY_PRESENT : SCENE_NOT_PRESENT))
        return nothingToDo();
    // Only negative values are failures. A positive value of the plug-in is a success and becomes
    // 0 below, unlike in a batch, which hands the value on.
    if (ret < 0) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "%s file policy by %s [%s] error, ret=%d", add ? "add" : "del", kind.word,
                   utf8.constData(), ret);
        return add ? -1 : kind.singleDelFailure;
    }
    // Only a delete goes further: exceptions belong to a protected resource, so they are cleared
    // once the resource has left the list.
    if (add)
        return 0;
    // The removal stays done whatever the clearing gives.
    ret = m_model->clearExceptPolicy(kind.resourceType, resource);
    // SCENE_NOT_PRESENT is fine here, since many resources have no exceptions to clear. A real
    // failure gives -2, so a client that sees it after deleting a directory knows that the
    // directory itself is already off the list.
    if (ret != 0 && ret != SCENE_NOT_PRESENT) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "del file ctl %s [%s] to all except failed, ret=%d", kind.word, utf8.constData(), ret);
        return -2;
    }
    return 0;
}

int VelmoFileService::addPolicyByFile(const QString &file)
{
    return changeOne(__func__, kFileKind, file, true);
}

int VelmoFileService::addPolicyByDir(const QString &dir)
{
    return changeOne(__func__, kDirKind, dir, true);
}

int VelmoFileService::addPolicyByPkg(const QString &pkg)
{
    return changeOne(__func__, kPkgKind, pkg, true);
}

int VelmoFileService::delPolicyByFile(const QString &file)
{
    return changeOne(__func__, kFileKind, file, false);
}

int VelmoFileService::delPolicyByDir(const QString &dir)
{
    return changeOne(__func__, kDirKind, dir, false);
}

int VelmoFileService::delPolicyByPkg(const QString &pkg)
{
    return changeOne(__func__, kPkgKind, pkg, false);
}

// ---- batches -------------------------------------------------------------------

int VelmoFileService::changeMulti(const char *func, const FileResourceKind &kind, const QStringList &items,
                                  bool add)
{
    // Rejected items never fail the batch; they are logged and left out. Only the permission step
    // and the plug-in call itself can turn the answer negative.
    CallerContext caller;
    int ret = permitChange(func, caller);
    if (ret != 0)
        return ret;

    // One read of the list for the whole batch: nothing changes it between
    // the item tests.
    ProtectionList listed(m_model, kind);
    const char *verb = add ? "add" : "del";
    // At most a thousand lines of each level about single items.
    WalkLogBudget budget(&log_unit, func, "elements of this list");
    // Packages to add are looked up in one run of the package database.
    std::vector<int> installed;
    // Deletes need no look-up, as validateItem does not ask for the installation state then. In
    // the other cases the vector stays empty, which the loop below reads as -1, not looked up.
    if (add && kind.isPackage) {
        std::vector<std::string> names;
        names.reserve(size_t(items.size()));
        for (const QString &item : items)
            names.push_back(item.toUtf8().toStdString());
        // The answers are used by position: entry i belongs to items.at(i). The names must
        // therefore be passed complete and in order, without dropping any beforehand.
        installed = VelmoPackageQuery::checkPkgsInstalled(names);
    }
    QStringList accepted;
    for (int i = 0; i < items.size(); ++i) {
        const QString &item = items.at(i);
        // The budget keeps a long list of bad items from flooding the log. Validation comes before
        // the list test, so a batch made only of bad items never reads the list.
        if (validateItem(func, kind, item, add ? ItemUse::Add : ItemUse::DeleteMany, &budget,
                         installed.empty() ? -1 : installed[size_t(i)]) != 0)
            continue;
        // Only a definite 1 on an add or 0 on a delete skips the item; with -4 it is accepted and
        // left to the plug-in. The copy of the list does not change during the loop, so an item
        // given twice is accepted twice.
        const int state = listed.test(item);
        if (add && state == 1) {
            VELMO_WALK_LOG(&budget, VELMO_LOG_INFO, func, "%s [%s] has been added policy", kind.word,
                           item.toUtf8().constData());
            continue;
        }
        if (!add && state == 0) {
            VELMO_WALK_LOG(&budget, VELMO_LOG_INFO, func, "%s [%s] not added policy", kind.word,
                           item.toUtf8().constData());
            continue;
        }
        accepted.append(item);
    }
    budget.close();
    // Without this stop an empty list would be sent to the plug-in. The 0 covers both cases, all
    // items rejected and all already in the wanted state; the log lines above tell them apart.
    if (accepted.isEmpty()) {
        VELMO_LOG(VELMO_LOG_INFO, func, "There are no valid %s to %s policy", kind.plural, verb);
        return 0;
    }
    // One call for all accepted items. Example: of five files one is relative and one is listed
    // already, so three are sent, and the answer is the plug-in's value for those three.
    ret = add ? (m_model->*kind.multiAdd)(accepted) : (m_model->*kind.multiRemove)(accepted);
    if (ret < 0) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "%s file policy by multi %s error, ret=%d", verb, kind.word, ret);
        return -1;
    }
    if (!add) {
        // Each item's exceptions go too; a failure is only logged.
        for (const QString &item : accepted) {
            // The plug-in has no batch form for this among the model's calls, so each item costs
            // one call. It runs only after the removal went through, so a failed removal leaves
            // the exceptions as they were.
            const int cleared = m_model->clearExceptPolicy(kind.resourceType, item);
            if (cleared != 0 && cleared != SCENE_NOT_PRESENT) {
                VELMO_LOG(VELMO_LOG_ERROR, func, "del file ctl %s [%s] to all except failed, ret=%d", kind.word,
                           item.toUtf8().constData(), cleared);
            }
        }
    }
    // The plug-in's value, whatever the clearing gave.
    return ret;
}

int VelmoFileService::addPolicyByMultiFile(const QStringList &files)
{
    return changeMulti(__func__, kFileKind, files, true);
}

int VelmoFileService::addPolicyByMultiDir(const QStringList &dirs)
{
    return changeMulti(__func__, kDirKind, dirs, true);
}

int VelmoFileService::addPolicyByMultiPkg(const QStringList &pkgs)
{
    return changeMulti(__func__, kPkgKind, pkgs, true);
}

int VelmoFileService::delPolicyByMultiFile(const QStringList &files)
{
    return changeMulti(__func__, kFileKind, files, false);
}

int VelmoFileService::delPolicyByMultiDir(const QStringList &dirs)
{
    return changeMulti(__func__, kDirKind, dirs, false);
}

int VelmoFileService::delPolicyByMultiPkg(const QStringList &pkgs)
{
    return changeMulti(__func__, kPkgKind, pkgs, false);
}

// ---- checks and listings ---------------------------------------------------------

int VelmoFileService::checkFileInPolicy(const QString &file)
{
    // The caller is classified before the list is read because the read carries the model's scene.
    // The list is built for this one test and dropped, so the next check sees changes made in
    // between.
    CallerContext caller;
    classifyCaller(caller);
    return ProtectionList(m_model, kFileKind).test(file);
}

int VelmoFileService::checkDirInPolicy(const QString &dir)
{
    CallerContext caller;
    classifyCaller(caller);
    return ProtectionList(m_model, kDirKind).test(dir);
}

int VelmoFileService::checkPkgInPolicy(const QString &pkg)
{
    CallerContext caller;
    classifyCaller(caller);
    return ProtectionList(m_model, kPkgKind).test(pkg);
}

int VelmoFileService::getAllFilePolicy(QStringList &files)
{
    CallerContext caller;
    classifyCaller(caller);
    // The shared path list goes into a local first: it also holds directories, which must not
    // reach the caller. On failure `files` stays untouched.
    QStringList list;
    const int ret = m_model->getAllPathPolicy(list);
    if (ret < 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "get all path policy error, ret=%d", ret);
        return -4;
    }
    for (const QString &entry : list) {
        // The trailing star is what marks a directory. getAllDirPolicy tests for the opposite, so
        // each entry of the list shows up in exactly one of the two answers.
        if (!entry.endsWith(QLatin1Char('*')))
            files.append(entry);
    }
    // The count is taken after the filtering, so with two files and three directories in the list
    // it is 2. As entries are appended, `files` should come in empty.
    return fitReply(__func__, files.size(), files, -4);
}

int VelmoFileService::getAllDirPolicy(QStringList &dirs)
{
    CallerContext caller;
    classifyCaller(caller);
    QStringList list;
    const int ret = m_model->getAllPathPolicy(list);
    if (ret < 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "get all path policy error, ret=%d", ret);
        return -4;
    }
    for (const QString &entry : list) {
        if (entry.endsWith(QLatin1Char('*')))
            dirs.append(dirFromForm(entry));
    }
    return fitReply(__func__, dirs.size(), dirs, -4);
}

int VelmoFileService::getAllPkgPolicy(QStringList &pkgs)
{
    CallerContext caller;
    classifyCaller(caller);
    // Package names need no filtering or conversion, so the model fills the caller's list
    // directly.
    const int ret = m_model->getAllPkgPolicy(pkgs);
    if (ret < 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "get all pkg policy error, ret=%d", ret);
        return -4;
    }
    return fitReply(__func__, pkgs.size(), pkgs, -4);
}

// ---- exceptions ------------------------------------------------------------------

int VelmoFileService::getAllExceptPolicy(VelmoExceptDataDbusVec &excepts)
{
    CallerContext caller;
    classifyCaller(caller);
    const int ret = m_model->getAllExceptPolicy(excepts);
    if (ret < 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "get all except policy error, ret=%d", ret);
        return -4;
    }
    for (VelmoExceptDataDbus &entry : excepts) {
        if (entry.protectedResource.endsWith(QLatin1String("/*")))
            entry.protectedResource = dirFromForm(entry.protectedResource);
    }
    return fitReply(__func__, excepts.size(), excepts, -4);
}

int VelmoFileService::checkExceptInExceptPolicy(const QString &protectResource, const QString &exceptResource)
{
    CallerContext caller;
    classifyCaller(caller);
    return ExceptionList(m_model).test(protectResource, exceptResource);
}

// Shared gate of the exception changes: 0, or -801 for an unknown type, -101 for a relative path,
// -5 for a resource that is not protected. Neither the disk nor the package database is asked.
// `verb` only completes the log line.
int VelmoFileService::validateProtected(const char *func, int protectedType, const QString &resource,
                                        const char *verb)
{
    // Unknown types give null and must be stopped before the pointer is used below. The numbers
    // equal resourceType of the constants, so the type can go on to the plug-in unchanged.
    const FileResourceKind *kind = protectedType == 1   ? &kFileKind
                                   : protectedType == 2 ? &kDirKind
                                   : protectedType == 3 ? &kPkgKind
                                                        : nullptr;
    if (!kind) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "invalid protect resource type, type=%d", protectedType);
        return -801;
    }
    const QByteArray utf8 = resource.toUtf8();
    if (!kind->isPackage && !isAbsolute(utf8)) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "%s [%s] is not absolute path", kind->word, utf8.constData());
        return -101;
    }
    // Only "not listed" stops: an unreadable list lets the plug-in decide.
    if (checkListed(*kind, resource) == 0) {
        VELMO_LOG(VELMO_LOG_INFO, func, "%s [%s] not added main policy, exception policy cannot be %s", kind->word,
                  utf8.constData(), verb);
        return -5;
    }
    return 0;
}

// Validates the protected side before the exception side, so a request wrong in both gets the code
// of the protected one. The result is 0, 1 or 2 for the states explained below, or negative.
int VelmoFileService::changeExcept(const char *func, bool add, int protectedType, const QString &protectResource,
                                   int exceptType, const QString &exceptResource)
{
    CallerContext caller;
    int ret = permitChange(func, caller);
    if (ret != 0)
        return ret;
    ret = validateProtected(func, protectedType, protectResource, add ? (protectedType == 3 ? "added" : "add") : "del");
    if (ret != 0)
        return ret;
    ret = validateExceptResource(func, exceptType, exceptResource);
    if (ret != 0)
        return ret;

    // Both conversions live to the end of the method because the lambda captures them by reference
    // and logs their bytes.
    const QByteArray protect = protectResource.toUtf8();
    const QByteArray except = exceptResource.toUtf8();
    // Nothing to do, as the list (who: "daemon") or the plug-in ("plugin")
    // shows it: 1 for an add, 2 for a delete.
    const auto nothingToDo = [&](const char *who) {
        if (add)
            VELMO_LOG(VELMO_LOG_INFO, func, " protect resource [%s] and except resource [%s] has been added except policy, No need to add",
                      protect.constData(), except.constData());
        else
            VELMO_LOG(VELMO_LOG_INFO, func, "%s: protect resource [%s] and except resource [%s] not added except policy, No need to del",
                      who, protect.constData(), except.constData());
        return add ? 1 : 2;
    };
    // An unreadable list (-4) goes on: the plug-in decides.
    if (checkExceptInExceptPolicy(protectResource, exceptResource) == (add ? 1 : 0))
        return nothingToDo("daemon");
    // Both resources go to the plug-in as the caller wrote them, with no wildcard added; the
    // directory form serves only the comparison with the list.
    ret = add ? m_model->addExceptPolicy(protectedType, protectResource, exceptType, exceptResource)
              : m_model->removeExceptPolicy(protectedType, protectResource, exceptType, exceptResource);
    // Answers as the earlier list check does; only the name in the delete message tells the two
    // apart.
    if (ret == (add ? SCENE_ALREADY_PRESENT : SCENE_NOT_PRESENT))
        return nothingToDo("plugin");
    if (ret < 0) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "%s file Except policy error, protect resource [%s], except resource [%s], ret=%d",
                   add ? "add" : "del", protect.constData(), except.constData(), ret);
        return add ? -1 : -2;
    }
    return 0;
}

// Batch form for one protected resource. That resource is checked once and can fail the whole
// call, whereas an exception resource that does not pass is merely left out.
int VelmoFileService::changeExceptMulti(const char *func, bool add, int protectedType,
                                        const QString &protectResource, int exceptType,
                                        const QStringList &exceptResources)
{
    CallerContext caller;
    int ret = permitChange(func, caller);
    if (ret != 0)
        return ret;
    ret = validateProtected(func, protectedType, protectResource, add ? "add" : "del");
    if (ret != 0)
        return ret;

    const QByteArray protect = protectResource.toUtf8();
    // One read of the exception list for the whole batch.
    ExceptionList excepts(m_model);
    // Counts the lines about single elements only; the summary and error lines after close() are
    // written outside it.
    WalkLogBudget budget(&log_unit, func, "elements of this list");
    QStringList accepted;
    for (const QString &resource : exceptResources) {
        // The type is the same for all elements, so an unsupported one rejects each of them and
        // the call ends in the empty case below with 0.
        if (validateExceptResource(func, exceptType, resource, &budget) != 0)
            continue;
        // The list is read at the first element that gets this far. An unreadable one gives -4 for
        // this and the following elements, which are then all accepted.
        const int listed = excepts.test(protectResource, resource);
        if (add && listed == 1) {
            VELMO_WALK_LOG(&budget, VELMO_LOG_INFO, func,
                           " protect resource [%s] and except resource [%s] has been added except policy",
                           protect.constData(), resource.toUtf8().constData());
            continue;
        }
        if (!add && listed == 0) {
            VELMO_WALK_LOG(&budget, VELMO_LOG_INFO, func,
                           " protect resource [%s] and except resource [%s] not added except policy",
                           protect.constData(), resource.toUtf8().constData());
            continue;
        }
        accepted.append(resource);
    }
    budget.close();
    if (accepted.isEmpty()) {
        VELMO_LOG(VELMO_LOG_INFO, func, "There are no valid except resource to %s except policy", add ? "add" : "del");
        return 0;
    }
    if (add) {
        ret = m_model->multiAddExceptPolicy(protectedType, protectResource, exceptType, accepted);
        // For a batch add this code means something else than for a delete: the protected resource
        // itself is unknown to the plug-in. It gives the same -5 as the check before, and is
        // reached when the list was unreadable or changed in between.
        if (ret == SCENE_NOT_PRESENT) {
            VELMO_LOG(VELMO_LOG_ERROR, func, "file[%s] not exist in protected file list, please add file policy first",
                       protect.constData());
            return -5;
        }
        if (ret < 0) {
            VELMO_LOG(VELMO_LOG_ERROR, func, "add file except policy by multi resource error, ret=%d", ret);
            return -1;
        }
        // The plug-in's value is dropped here and below, so a success is always 0, unlike in the
        // batches of the protection list.
        return 0;
    }
    ret = m_model->multiRemoveExceptPolicy(protectedType, protectResource, exceptType, accepted);
    if (ret < 0) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "del file except policy by multi resource error, ret=%d", ret);
        return -1;
    }
    return 0;
}

int VelmoFileService::addExceptPolicyMulti(int protectedType, const QString &protectResource, int exceptType,
                                           const QStringList &exceptResources)
{
    return changeExceptMulti(__func__, true, protectedType, protectResource, exceptType, exceptResources);
}

int VelmoFileService::addExceptPolicy(int protectedType, const QString &protectResource, int exceptType,
                                      const QString &exceptResource)
{
    return changeExcept(__func__, true, protectedType, protectResource, exceptType, exceptResource);
}

int VelmoFileService::delExceptPolicyMulti(int protectedType, const QString &protectResource, int exceptType,
                                           const QStringList &exceptResources)
{
    return changeExceptMulti(__func__, false, protectedType, protectResource, exceptType, exceptResources);
}

int VelmoFileService::delExceptPolicy(int protectedType, const QString &protectResource, int exceptType,
                                      const QString &exceptResource)
{
    return changeExcept(__func__, false, protectedType, protectResource, exceptType, exceptResource);
}

// There is no reader for these exceptions in the model, so no list is consulted first; whether
// there is anything to do comes from the plug-in's reply alone.
int VelmoFileService::changeSelfProtect(const char *func, bool add, int exceptType, const QString &exceptResource)
{
    CallerContext caller;
    int ret = permitChange(func, caller);
    if (ret != 0)
        return ret;
    ret = validateExceptResource(func, exceptType, exceptResource);
    if (ret != 0)
        return ret;

    const QByteArray utf8 = exceptResource.toUtf8();
    ret = add ? m_model->addSelfProtectExceptPolicy(exceptType, exceptResource)
              : m_model->removeSelfProtectExceptPolicy(exceptType, exceptResource);
    // The two codes are tied to their direction: an add reported as not present, or a delete
    // reported as already present, falls through to the failure below.
    if (add && ret == SCENE_ALREADY_PRESENT) {
        VELMO_LOG(VELMO_LOG_INFO, func, "except Resource [%s] already add self protect", utf8.constData());
        return 1;
    }
    if (!add && ret == SCENE_NOT_PRESENT) {
        VELMO_LOG(VELMO_LOG_INFO, func, "except Resource [%s] not add self protect", utf8.constData());
        return 2;
    }
    // Any other non-zero status is a failure, not only a negative one, because this call promises
    // 0 on success.
    if (ret != 0) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "%s self protect Except policy error, except resource [%s], ret=%d", add ? "add" : "del",
                   utf8.constData(), ret);
        return -1;
    }
    return 0;
}

int VelmoFileService::addSelfProtectExceptPolicy(int exceptType, const QString &exceptResource)
{
    return changeSelfProtect(__func__, true, exceptType, exceptResource);
}

int VelmoFileService::delSelfProtectExceptPolicy(int exceptType, const QString &exceptResource)
{
    return changeSelfProtect(__func__, false, exceptType, exceptResource);
}

// ---- container policies ------------------------------------------------------------

int VelmoFileService::addContainerPolicyByFile(const QString &file, int protectType)
{
    CallerContext caller;
    // Passes false for checkAuth, unlike the other changes, which leave that argument out.
    int ret = permitChange(__func__, caller, false);
    if (ret != 0)
        return ret;
    // The bounds belong to the range: 0, 1 and 2 pass. Tested before the path, so a call wrong in
    // both gets -801.
    if (protectType < 0 || protectType > 2) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Invalid parameter: protectType");
        return -801;
    }
    const QByteArray utf8 = file.toUtf8();
    if (!isAbsolute(utf8)) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "文件路径[%s]不是绝对路径!", utf8.constData());
        return -101;
    }
    // Has to come after permitChange, which sets a scene of its own and would overwrite this one,
    // and before the model call, which sends it. It stays on the model until the next method's
    // permission or classification step replaces it.
    m_model->setScene(QStringLiteral("velmo_container"));
    ret = m_model->addContainerPolicyByPath(file, protectType);
    // There is no special answer for a policy that exists already: what the plug-in reports as
    // negative becomes -1, everything else 0.
    if (ret < 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "add container policy by file [%s] and protetcType [%d] failed, ret=%d",
                   utf8.constData(), protectType, ret);
        return -1;
    }
    return 0;
}

int VelmoFileService::delContainerPolicyByFile(const QString &file)
{
    CallerContext caller;
    int ret = permitChange(__func__, caller, false);
    if (ret != 0)
        return ret;
    const QByteArray utf8 = file.toUtf8();
    if (!isAbsolute(utf8)) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "文件路径[%s]不是绝对路径!", utf8.constData());
        return -101;
    }
    // The same scene as for the add, set at the same point, so that both calls reach the plug-in
    // under one tag.
    m_model->setScene(QStringLiteral("velmo_container"));
    ret = m_model->removeContainerPolicyByPath(file);
    // A failed delete answers -2 where a failed add answers -1. A path without a policy has no
    // code of its own; the log line keeps the plug-in's exact value.
    if (ret < 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "del container policy by file [%s] failed, ret=%d", utf8.constData(), ret);
        return -2;
    }
    return 0;
}
