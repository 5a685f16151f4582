/*
 * Answers the proc service calls: checks the caller, tests programs and exceptions against the
 * blacklist and the plug-in's lists, and passes what remains to VelmoProcModel. The shared steps
 * take a Target, naming a program by path or by pid, and a Change, so the entry methods are mostly
 * thin. permitChange or classifyCaller has to come before the model is used, because
 * checkPermission receives m_model and the scene tag is set there. Single changes read the lists
 * afresh for each check, while list changes work on one snapshot, a ListView or an ExceptView.
 */
#include "VelmoProcService.h"

#include "CallerContext.h"
#include "SceneCall.h"
#include "VelmoProcAdaptor.h"
#include "VelmoProcBlackList.h"
#include "VelmoSystemUtils.h"
#include "WalkLogBudget.h"
#include "velmo_core.h"
#include "velmo_unit_log.h"
#include "velmo_system_utils.h"

#include <QFile>
#include <QTextStream>

#include <vector>

// The log budgets of the list changes take this by address, so it has to outlive them; a static at
// file level does.
static const velmo_log_unit log_unit = { VELMO_LOG_SRC_DAEMON, "proc", "proc/VelmoProcService" };

namespace {

// Paths and resources go into log lines in the local 8-bit encoding.
QByteArray local(const QString &text)
{
    // The array owns its bytes: constData() is valid only while the array lives, so callers use it
    // within one log statement or keep the array in a named variable.
    return text.toLocal8Bit();
}

bool isAbsolutePath(const QString &text)
{
    return VelmoSystemUtils::isAbsolutePath(text.toUtf8().toStdString());
}

// A program's exceptions are always set with the protected type "file".
constexpr int kProtectedTypeFile = 1;

// Callers send these numbers as a plain int exceptType, and the model forwards that int unchanged.
// Renumbering would therefore change both what callers may pass and what the plug-in is told.
enum ResourceType { kResourceFile = 1, kResourceDir = 2, kResourcePackage = 3 };

// Buffer for the program path of a pid.
constexpr size_t kProgramPathSize = 4096;

} // namespace

// The model belongs to this object and is deleted in the destructor. No pointer to the adaptor is
// kept here; it is given the service as its constructor argument.
VelmoProcService::VelmoProcService(QObject *parent)
    : BaseService(parent)
{
    new VelmoProcAdaptor(this);
    m_model = new VelmoProcModel();
}

VelmoProcService::~VelmoProcService()
{
    delete m_model;
}

// ---- shared steps ----------------------------------------------------------

int VelmoProcService::permitChange(const char *func, CallerContext &caller)
{
    // Only 0 grants the change. Any other value goes back to the caller unchanged, so the entry
    // methods can answer permission codes beside the ones they set themselves.
    const int ret = checkPermission(caller, true, true, m_model);
    if (ret != 0)
        VELMO_LOG(VELMO_LOG_ERROR, func, "There is no permission to call this interface, permission=%d", ret);
    return ret;
}

void VelmoProcService::classifyCaller(CallerContext &caller)
{
    // Readers answer every caller; the step still classifies it and sets
    // the scene tag.
    (void)checkPermission(caller, false, false, m_model);
}

// Single changes pass no budget and answer -101 on false; list changes pass one and skip the
// element.
bool VelmoProcService::isAbsolute(const char *func, const QString &file, WalkLogBudget *budget)
{
    if (isAbsolutePath(file))
        return true;
    VELMO_WALK_LOG(budget, VELMO_LOG_ERROR, func, "文件[%s]不是绝对路径!", local(file).constData());
    return false;
}

bool VelmoProcService::programOfPid(const char *func, int pid, QString &program, WalkLogBudget *budget)
{
    // The whole link target or nothing: a path that does not fit is never
    // cut into the name of another program.
    char buffer[kProgramPathSize];
    if (velmo_get_program_path(pid, buffer, sizeof buffer) != 0) {
        VELMO_WALK_LOG(budget, VELMO_LOG_ERROR, func, "获取进程[%d]的执行程序路径错误!", pid);
        return false;
    }
    // Written on success only, so a caller that ignored the false answer would work with an empty
    // or older path.
    program = QString::fromUtf8(buffer);
    return true;
}

bool VelmoProcService::isBlackListed(const char *func, const QString &program)
{
    // Reads the file again for this one program. Only 1 counts as a hit: 0 and the read failure -4
    // both answer false, the latter after readBlackList has logged it.
    if (checkFileInBlackList(program) != 1)
        return false;
    VELMO_LOG(VELMO_LOG_ERROR, func, "该进程[%s]是黑名单进程, 不允许设置策略", local(program).constData());
    return true;
}

// ---- list changes ------------------------------------------------------------
//
// A list change reads the blacklist and the protection list once and checks
// every element against what it read, as each element's own reads would
// have answered; of its lines about single elements it writes at most a
// thousand of each level (WalkLogBudget), then one line that counts the rest.

VelmoProcService::ListView VelmoProcService::viewForList()
{
    // The snapshot has two independent parts, each with its own read result: a failed blacklist
    // read does not keep the protection list from being read. The function names given to the log
    // are those of the single-element checks, so a failed read gives the same line whether one
    // program or a whole list is being changed.
    ListView view;
    view.blackListRead = readBlackList("checkFileInBlackList", [&view](const QString &entry) {
        view.blackList.append(entry);
        return true;
    });
    VelmoProcDataDbusVec policies;
    // Asks the model directly instead of going through the service's getAllPolicy: the caller has
    // already been checked by permitChange, and this list is not a reply that has to pass
    // fitReply.
    view.listedRead = m_model->getAllPolicy(policies);
    if (view.listedRead < 0) {
        VELMO_LOG(VELMO_LOG_ERROR, "checkFileInPolicy", "get all policy error, ret=%d", view.listedRead);
        return view;
    }
    // A set makes each later lookup independent of the length of the list. The type of an entry is
    // dropped, since the checks ask only whether a path is listed.
    view.listed.reserve(policies.size());
    for (const VelmoProcDataDbus &policy : policies)
        view.listed.insert(policy.path);
    return view;
}

int VelmoProcService::listedIn(const ListView &view, const QString &file)
{
    // Keeps a failed read apart from "not listed", as checkFileInPolicy does. Callers compare with
    // exactly 0 or 1, so -4 makes them neither skip an add as a duplicate nor skip a delete as
    // absent.
    if (view.listedRead < 0)
        return -4;
    return view.listed.contains(file) ? 1 : 0;
}

VelmoProcService::ExceptView VelmoProcService::exceptViewOf(const QString &program)
{
    // Collects the exceptions of one program from all its entries, so a program that occurs in
    // several records is seen as one set. The program is compared as an exact string.
    ExceptView view;
    VelmoExceptDataDbusVec excepts;
    const int ret = m_model->getAllExceptPolicy(excepts);
    if (ret < 0) {
        VELMO_LOG(VELMO_LOG_ERROR, "checkInExceptPolicy", "get all except policy error, ret=%d", ret);
        view.read = -4;
        return view;
    }
    for (const VelmoExceptDataDbus &entry : excepts) {
        if (entry.protectedResource != program)
            continue;
        for (const QString &resource : entry.exceptResources)
            view.resources.insert(resource);
    }
    return view;
}

int VelmoProcService::exceptIn(const ExceptView &view, const QString &resource)
{
    // Gives the same answers as checkInExceptPolicy, but from the snapshot instead of a new call
    // to the plug-in for each resource.
    if (view.read < 0)
        return -4;
    if (resource.isEmpty())
        return view.resources.contains(resource) ? 1 : 0;
    // The directory form counts while the disk shows a directory there: the
    // disk is asked only when the view holds the resource in either form.
    const QString dirForm = resource + (resource.endsWith(QLatin1Char('/')) ? QStringLiteral("*") : QStringLiteral("/*"));
    const bool plain = view.resources.contains(resource);
    const bool dir = view.resources.contains(dirForm);
    if (!plain && !dir)
        return 0;
    return (path_is_dir(resource.toUtf8().constData()) == 1 ? dir : plain) ? 1 : 0;
}

bool VelmoProcService::isBlackListed(const char *func, const QString &program, const ListView &view,
                                     WalkLogBudget *budget)
{
    // A failed read leaves no entries to compare with, and the failure was logged when the view
    // was built.
    if (view.blackListRead < 0)
        return false;
    for (const QString &entry : view.blackList) {
        // The first match decides and is logged once; later entries that also match add no further
        // line.
        if (procBlackListMatches(entry, program)) {
            VELMO_WALK_LOG(budget, VELMO_LOG_ERROR, func, "该进程[%s]是黑名单进程, 不允许设置策略",
                           local(program).constData());
            return true;
        }
    }
    return false;
}

// ---- the blacklist ---------------------------------------------------------

int VelmoProcService::readBlackList(const char *func, const std::function<bool(const QString &entry)> &visit)
{
    QFile file(QString::fromLatin1(kProcBlackListPath));
    // A file that is missing or cannot be opened is an error, -4, and differs from an empty one,
    // which gives 0 without a single visit.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "file[%s] open fail", kProcBlackListPath);
        return -4;
    }
    QTextStream in(&file);
    QString line;
    QString entry;
    while (in.readLineInto(&line)) {
        // Lines without an entry never reach visit. The visitor steers the loop by its answer:
        // true goes on to the next line, false ends the reading early. An early end is still a
        // success and answers 0.
        if (procBlackListEntry(line, entry) && !visit(entry))
            break;
    }
    return 0;
}

int VelmoProcService::checkFileInBlackList(const QString &file)
{
    bool found = false;
    const int ret = readBlackList(__func__, [&](const QString &entry) {
        // found is overwritten by every entry, so the reading has to stop at the first match. If
        // it went on, a later entry that does not match would set it back to false.
        found = procBlackListMatches(entry, file);
        return !found;
    });
    if (ret < 0)
        return ret;
    return found ? 1 : 0;
}

int VelmoProcService::getAllBlackList(QStringList &paths)
{
    // The entries are listed as written, so a pattern keeps its '*'. They are appended to what the
    // caller's list already held, and the size passed on below counts those too.
    const int ret = readBlackList(__func__, [&paths](const QString &entry) {
        paths.append(entry);
        return true;
    });
    return fitReply(__func__, ret < 0 ? ret : paths.size(), paths, -4);
}

// ---- readers ---------------------------------------------------------------

int VelmoProcService::checkFileInPolicy(const QString &file)
{
    // Used both as a call of its own and as a step inside the single changes. In the second case
    // the caller has passed permitChange already and is merely classified again before the model
    // is asked.
    CallerContext caller;
    classifyCaller(caller);
    VelmoProcDataDbusVec policies;
    const int ret = m_model->getAllPolicy(policies);
    if (ret < 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "get all policy error, ret=%d", ret);
        // The model's code is only logged; callers get the service's single read error.
        return -4;
    }
    for (const VelmoProcDataDbus &policy : policies) {
        // Compares whole path strings, case-sensitively, so another spelling of the same file does
        // not count as listed.
        if (policy.path == file)
            return 1;
    }
    return 0;
}

int VelmoProcService::getAllPolicy(VelmoProcDataDbusVec &policies)
{
    CallerContext caller;
    classifyCaller(caller);
    const int ret = m_model->getAllPolicy(policies);
    if (ret < 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "get all policy error, ret=%d", ret);
        return -4;
    }
    // The whole list is passed on with its size, and -4 is handed over as the failure code, the
    // same one a failed read gives above.
    return fitReply(__func__, policies.size(), policies, -4);
}

int VelmoProcService::getPolicyByType(int procType, QStringList &paths)
{
    CallerContext caller;
    classifyCaller(caller);
    // The selection by type is made by the plug-in; nothing is filtered here, and the type is not
    // checked before it is sent.
    const int ret = m_model->getPolicyByType(procType, paths);
    if (ret < 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "get policy by type error, type=%d, ret=%d", procType, ret);
        return -4;
    }
    return fitReply(__func__, paths.size(), paths, -4);
}

int VelmoProcService::getAllExceptPolicy(VelmoExceptDataDbusVec &excepts)
{
    CallerContext caller;
    classifyCaller(caller);
    const int ret = m_model->getAllExceptPolicy(excepts);
    if (ret < 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "get all except policy error, ret=%d", ret);
        return -4;
    }
    return fitReply(__func__, excepts.size(), excepts, -4);
}

int VelmoProcService::checkInExceptPolicy(const QString &protectedResource, const QString &exceptResource)
{
    CallerContext caller;
    classifyCaller(caller);
    VelmoExceptDataDbusVec excepts;
    const int ret = m_model->getAllExceptPolicy(excepts);
    if (ret < 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "get all except policy error, ret=%d", ret);
        return -4;
    }
    // Answers before the disk is asked, as no form of the resource could be found in an empty
    // list.
    if (excepts.isEmpty())
        return 0;

    // Only the exception argument takes the directory form, and only while
    // the disk shows a directory there.
    QString wanted = exceptResource;
    if (!wanted.isEmpty() && path_is_dir(wanted.toUtf8().constData()) == 1)
        wanted += wanted.endsWith(QLatin1Char('/')) ? QStringLiteral("*") : QStringLiteral("/*");

    // Every entry of the program is searched, not only the first.
    for (const VelmoExceptDataDbus &entry : excepts) {
        if (entry.protectedResource == protectedResource && entry.exceptResources.contains(wanted))
            return 1;
    }
    return 0;
}

// ---- protection list -------------------------------------------------------

int VelmoProcService::setOnePolicy(const char *func, Target target, int procType, Change change)
{
    // Add and update of one program share this path: permission, program path, blacklist,
    // presence, then the plug-in call. An update of the unlisted "/usr/bin/a" passes the first
    // three steps, finds listed 0 and answers 1 without a call; for a listed program it sends the
    // new type and answers 0. An add behaves the other way round and answers 1 for a listed
    // program. Target comes by value, so filling in its path here does not touch the caller's
    // copy.
    CallerContext caller;
    int ret = permitChange(func, caller);
    if (ret != 0)
        return ret;
    if (target.byPid) {
        // Fills target.file, which the blacklist and presence checks below need. A pid whose
        // program cannot be read ends here, before either list is read.
        if (!programOfPid(func, target.pid, target.file))
            return -400;
    } else if (!isAbsolute(func, target.file)) {
        return -101;
    }
    // Applies to updates as well as adds; the delete methods make no such test, so a blacklisted
    // program can still be taken off the list.
    if (isBlackListed(func, target.file))
        return 5;

    // Kept in a variable because several log statements below take its constData() pointer.
    const QByteArray program = local(target.file);
    // A failed read gives -4, which is neither 1 nor 0, so the change then goes to the plug-in and
    // its reply decides the answer.
    const int listed = checkFileInPolicy(target.file);
    if (change == Change::Add && listed == 1) {
        VELMO_LOG(VELMO_LOG_INFO, func, target.byPid ? "进程文件[%s]已存在进程防杀死列表中, 无需重复添加!"
                                     : "文件[%s]已存在进程防杀死列表中, 无需重复添加!",
                  program.constData());
        return 1;
    }
    if (change == Change::Update && listed == 0) {
        VELMO_LOG(VELMO_LOG_INFO, func, target.byPid ? "进程文件[%s]不在进程防杀死列表中, 无法更新!"
                                     : "文件[%s]不再在进程防杀死列表中, 无法更新!",
                  program.constData());
        return 1;
    }
    // An update is the add's call for a listed program, with the new type.
    ret = target.byPid ? m_model->addPolicyByPid(target.pid, procType) : m_model->addPolicy(target.file, procType);
    // The plug-in's own code appears in the log only; the caller gets -1.
    if (ret < 0) {
        const char *verb = change == Change::Add ? "add" : "update";
        if (target.byPid)
            VELMO_LOG(VELMO_LOG_ERROR, func, "%s proc ctl failed, pid: %d, ret: %d", verb, target.pid, ret);
        else
            VELMO_LOG(VELMO_LOG_ERROR, func, "%s proc ctl failed, path: %s, ret: %d", verb, program.constData(), ret);
        return -1;
    }
    return 0;
}

int VelmoProcService::addPolicyByFileAndType(const QString &file, int procType)
{
    // The braces fill Target in order: by pid or not, path, pid. Passing __func__ makes the shared
    // step log under the name of the called method.
    return setOnePolicy(__func__, {false, file, 0}, procType, Change::Add);
}

int VelmoProcService::addPolicyByPidAndType(int pid, int procType)
{
    return setOnePolicy(__func__, {true, QString(), pid}, procType, Change::Add);
}

int VelmoProcService::updatePolicyByFileAndType(const QString &file, int procType)
{
    return setOnePolicy(__func__, {false, file, 0}, procType, Change::Update);
}

int VelmoProcService::updatePolicyByPidAndType(int pid, int procType)
{
    return setOnePolicy(__func__, {true, QString(), pid}, procType, Change::Update);
}

int VelmoProcService::addPolicyByMultiFileAndType(const QStringList &files, int procType)
{
    CallerContext caller;
    int ret = permitChange(__func__, caller);
    if (ret != 0)
        return ret;
    // Taken after the permission check, so a refused caller causes no reads, and once for the
    // whole list, so later elements are tested against the same state as the first.
    const ListView view = viewForList();
    WalkLogBudget budget(&log_unit, __func__, "elements of this list");
    QStringList accepted;
    for (const QString &file : files) {
        // The path test comes first, so a relative path is reported as such and never compared
        // with the blacklist. Bad elements are skipped, not fatal: of one relative, one listed and
        // one new path, only the new one is sent and the answer is still 0.
        if (!isAbsolute(__func__, file, &budget) || isBlackListed(__func__, file, view, &budget))
            continue;
        if (listedIn(view, file) == 1) {
            VELMO_WALK_LOG(&budget, VELMO_LOG_INFO, __func__, "文件[%s]已存在进程防杀死列表中, 无需重复添加!",
                           local(file).constData());
            continue;
        }
        // The view is not updated with accepted files, so a new file named twice in the list is
        // also sent twice.
        accepted.append(file);
    }
    budget.close();
    // Also reached with an empty input list. Nothing to add counts as success, whereas the single
    // form answers 1 for a program already listed.
    if (accepted.isEmpty()) {
        VELMO_LOG(VELMO_LOG_INFO, __func__, "没有需要添加的有效文件!");
        return 0;
    }
    ret = m_model->addMultiPolicy(accepted, procType);
    if (ret < 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "add multi proc path failed, ret: %d", ret);
        return -1;
    }
    return 0;
}

int VelmoProcService::addPolicyByMultiPidAndType(const QVector<int> &pids, int procType)
{
    CallerContext caller;
    int ret = permitChange(__func__, caller);
    if (ret != 0)
        return ret;
    // Only the pids that passed go to the plug-in: a blacklisted, unreadable
    // or listed process must not pass through with the others.
    const ListView view = viewForList();
    WalkLogBudget budget(&log_unit, __func__, "elements of this list");
    QVector<int> accepted;
    for (int pid : pids) {
        // The checks are about the program behind a pid, but the pid itself is what gets sent. Two
        // pids running the same unlisted program therefore both pass, since the view does not
        // learn of the first.
        QString program;
        if (!programOfPid(__func__, pid, program, &budget) || isBlackListed(__func__, program, view, &budget))
            continue;
        if (listedIn(view, program) == 1) {
            VELMO_WALK_LOG(&budget, VELMO_LOG_INFO, __func__, "文件[%s]已存在进程防杀死列表中, 无需重复添加!",
                           local(program).constData());
            continue;
        }
        accepted.append(pid);
    }
    budget.close();
    if (accepted.isEmpty()) {
        VELMO_LOG(VELMO_LOG_INFO, __func__, "没有需要添加的有效Pid!");
        return 0;
    }
    // One call for all accepted pids, so its failure gives one -1 that does not tell which pid was
    // at fault.
    ret = m_model->addMultiPolicyByPid(accepted, procType);
    if (ret < 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "add multi proc ctl failed, ret: %d", ret);
        return -1;
    }
    return 0;
}

int VelmoProcService::delPolicyByFile(const QString &file)
{
    CallerContext caller;
    int ret = permitChange(__func__, caller);
    if (ret != 0)
        return ret;
    if (!isAbsolute(__func__, file))
        return -101;
    // Only a certain "not listed" ends here with 2. If the list could not be read, the removal is
    // still tried.
    if (checkFileInPolicy(file) == 0) {
        VELMO_LOG(VELMO_LOG_INFO, __func__, "文件[%s]不在进程防杀死列表中, 无需删除!", local(file).constData());
        return 2;
    }
    // The list entry goes first and the exceptions second: if the removal fails, the program keeps
    // its protection together with its exceptions.
    ret = m_model->delPolicy(file);
    if (ret < 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "remove proc ctl failed, path: %s, ret: %d", local(file).constData(), ret);
        return -2;
    }
    ret = m_model->clearExceptPolicy(file);
    // A program without exceptions has nothing to clear, so SCENE_NOT_PRESENT counts as done.
    // Another failure answers -2 although the program is already off the list at this point.
    if (ret < 0 && ret != SCENE_NOT_PRESENT) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "del proc ctl file to all except failed, path: %s, ret: %d", local(file).constData(), ret);
        return -2;
    }
    return 0;
}

int VelmoProcService::delPolicyByPid(int pid)
{
    CallerContext caller;
    int ret = permitChange(__func__, caller);
    if (ret != 0)
        return ret;
    QString program;
    if (!programOfPid(__func__, pid, program))
        return -400;
    // The list holds paths, so the pid is resolved to its program for this test; the two model
    // calls below use the pid again.
    if (checkFileInPolicy(program) == 0) {
        VELMO_LOG(VELMO_LOG_INFO, __func__, "进程id[%d]不在进程防杀死列表中, 无需删除!", pid);
        return 2;
    }
    ret = m_model->delPolicyByPid(pid);
    if (ret < 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "remove proc ctl failed, pid: %d, ret: %d", pid, ret);
        return -2;
    }
    // Same order and same tolerance of SCENE_NOT_PRESENT as in delPolicyByFile.
    ret = m_model->clearExceptPolicyByPid(pid);
    if (ret < 0 && ret != SCENE_NOT_PRESENT) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "del proc ctl pid to all except failed, pid: %d, ret: %d", pid, ret);
        return -2;
    }
    return 0;
}

int VelmoProcService::delPolicyByMultiFile(const QStringList &files)
{
    CallerContext caller;
    int ret = permitChange(__func__, caller);
    if (ret != 0)
        return ret;
    const ListView view = viewForList();
    WalkLogBudget budget(&log_unit, __func__, "elements of this list");
    QStringList accepted;
    for (const QString &file : files) {
        if (!isAbsolute(__func__, file, &budget))
            continue;
        // Exactly 0 is tested, so when the list could not be read every absolute path is accepted
        // for removal. The blacklist part of the view is not used for deletes.
        if (listedIn(view, file) == 0) {
            VELMO_WALK_LOG(&budget, VELMO_LOG_INFO, __func__, "文件[%s]不在进程防杀死列表中, 无需删除!",
                           local(file).constData());
            continue;
        }
        accepted.append(file);
    }
    budget.close();
    if (accepted.isEmpty()) {
        VELMO_LOG(VELMO_LOG_INFO, __func__, "没有需要删除的有效文件!");
        return 0;
    }
    // The removal is one call for the whole list, but exceptions can be cleared for just one
    // program at a time, hence the loop afterwards. If this call fails, no exceptions are touched.
    ret = m_model->delMultiPolicy(accepted);
    if (ret < 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "remove multi proc path failed, ret: %d", ret);
        return -2;
    }
    // A failed clearing is logged and leaves the answer as it is. A file
    // named twice is cleared once.
    QSet<QString> cleared;
    for (const QString &file : accepted) {
        if (cleared.contains(file))
            continue;
        cleared.insert(file);
        ret = m_model->clearExceptPolicy(file);
        if (ret < 0 && ret != SCENE_NOT_PRESENT)
            VELMO_LOG(VELMO_LOG_ERROR, __func__, "del proc ctl file to all except failed, path: %s, ret: %d", local(file).constData(),
                       ret);
    }
    return 0;
}

int VelmoProcService::delPolicyByMultiPid(const QVector<int> &pids)
{
    CallerContext caller;
    int ret = permitChange(__func__, caller);
    if (ret != 0)
        return ret;
    const ListView view = viewForList();
    WalkLogBudget budget(&log_unit, __func__, "elements of this list");
    QVector<int> accepted;
    for (int pid : pids) {
        QString program;
        if (!programOfPid(__func__, pid, program, &budget))
            continue;
        // Resolving the pid is what allows this test; a pid whose program cannot be read is
        // skipped with its own log line.
        if (listedIn(view, program) == 0) {
            VELMO_WALK_LOG(&budget, VELMO_LOG_INFO, __func__, "进程id[%d]不在进程防杀死列表中, 无需删除!", pid);
            continue;
        }
        accepted.append(pid);
    }
    budget.close();
    if (accepted.isEmpty()) {
        VELMO_LOG(VELMO_LOG_INFO, __func__, "没有需要删除的有效Pid!");
        return 0;
    }
    // The plug-in gets, and the clearing covers, exactly the pids collected.
    ret = m_model->delMultiPolicyByPid(accepted);
    if (ret < 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "remove multi proc ctl failed, ret: %d", ret);
        return -2;
    }
    // Kept apart from ret, which every clearing overwrites: one failure is remembered while the
    // remaining pids are still cleared, and a later success does not hide it.
    int result = 0;
    QSet<int> cleared;
    for (int pid : accepted) {
        // Duplicates are found by pid, not by program. Two pids of one program are cleared one
        // after the other, and a second clearing that reports SCENE_NOT_PRESENT is no failure.
        if (cleared.contains(pid))
            continue;
        cleared.insert(pid);
        ret = m_model->clearExceptPolicyByPid(pid);
        if (ret < 0 && ret != SCENE_NOT_PRESENT) {
            VELMO_LOG(VELMO_LOG_ERROR, __func__, "del proc ctl pid to all except failed, pid: %d, ret: %d", pid, ret);
            result = -2;
        }
    }
    return result;
}

// ---- exceptions ------------------------------------------------------------

int VelmoProcService::findProtected(const char *func, Target &target, Change change)
{
    // Exceptions hang on a listed program, so this runs before any exception is looked at. Target
    // is taken by reference because the pid form stores the resolved path in it, and the callers
    // need that path to look up existing exceptions. The answers are -400 for a pid without a
    // readable program, -101 for a relative path and -5 for a program that is not listed; a failed
    // list read passes as 0.
    const bool adding = change == Change::Add;
    if (target.byPid) {
        if (!programOfPid(func, target.pid, target.file))
            return -400;
        if (checkFileInPolicy(target.file) == 0) {
            VELMO_LOG(VELMO_LOG_INFO, func, adding ? "pid [%d] not added main policy, exception policy cannot be add"
                                   : "pid [%d] not added main policy, exception policy cannot be del",
                      target.pid);
            return -5;
        }
        return 0;
    }
    if (!isAbsolute(func, target.file))
        return -101;
    if (checkFileInPolicy(target.file) == 0) {
        VELMO_LOG(VELMO_LOG_INFO, func, adding ? "file [%s] not added main policy, exception policy cannot be add"
                               : "file [%s] not added main policy, exception policy cannot be del",
                  local(target.file).constData());
        return -5;
    }
    return 0;
}

bool VelmoProcService::exceptResourceUsable(const char *func, int exceptType, const QString &resource, Change change,
                                            WalkLogBudget *budget)
{
    // Judges the resource by its type alone, without asking the disk or the plug-in. The file and
    // directory cases apply the same test and differ in their log text, and change serves only to
    // choose the wording for an unknown type.
    switch (exceptType) {
    case kResourceFile:
        if (isAbsolutePath(resource))
            return true;
        VELMO_WALK_LOG(budget, VELMO_LOG_ERROR, func, "except文件[%s]不是绝对路径!", local(resource).constData());
        return false;
    case kResourceDir:
        if (isAbsolutePath(resource))
            return true;
        VELMO_WALK_LOG(budget, VELMO_LOG_ERROR, func, "except目录[%s]不是绝对路径!", local(resource).constData());
        return false;
    // A package is named by a string that is no path, so nothing about it is tested here, not even
    // whether it is empty.
    case kResourcePackage:
        return true;
    default:
        VELMO_WALK_LOG(budget, VELMO_LOG_ERROR, func, change == Change::Add ? "添加例外程序时, 例外程序只允许是文件路径、目录或者软件包!"
                                               : "删除例外程序时, 例外程序只允许是文件路径、目录或者软件包!");
        return false;
    }
}

int VelmoProcService::checkExceptResource(const char *func, int exceptType, const QString &resource, Change change)
{
    if (exceptResourceUsable(func, exceptType, resource, change))
        return 0;
    // Turns the yes or no into a code. Files and directories can fail only by not being absolute,
    // so type 2 with "tmp/x" gives -101; a package cannot fail, so -801 is left for unknown types
    // such as 7.
    return (exceptType == kResourceFile || exceptType == kResourceDir) ? -101 : -801;
}

int VelmoProcService::changeOneExcept(const char *func, Target target, int exceptType, const QString &resource,
                                      Change change)
{
    // The steps go from the caller to the program to the resource, and the first one that fails
    // decides the answer. So a relative program path gives -101 before the exception type is even
    // looked at.
    CallerContext caller;
    int ret = permitChange(func, caller);
    if (ret != 0)
        return ret;
    ret = findProtected(func, target, change);
    if (ret != 0)
        return ret;
    ret = checkExceptResource(func, exceptType, resource, change);
    if (ret != 0)
        return ret;

    const QByteArray res = local(resource);
    // This lookup uses the directory form for an existing directory, but just for the comparison:
    // the plug-in is sent resource as the caller gave it. A failed lookup is neither 0 nor 1 and
    // lets the change go on.
    const int present = checkInExceptPolicy(target.file, resource);
    if (change == Change::Add) {
        if (present == 1) {
            VELMO_LOG(VELMO_LOG_INFO, func, "进程[%s]已添加了例外程序[%s], 无需重复添加!", local(target.file).constData(),
                      res.constData());
            return 1;
        }
        // The protected type is needed only when the program is named by path; the pid call has no
        // such argument.
        ret = target.byPid ? m_model->addExceptPolicyByPid(target.pid, exceptType, resource)
                           : m_model->addExceptPolicy(kProtectedTypeFile, target.file, exceptType, resource);
        if (ret < 0) {
            if (target.byPid)
                VELMO_LOG(VELMO_LOG_ERROR, func, "add proc except failed, pid = %d, except = %s, ret = %d", target.pid,
                           res.constData(), ret);
            else
                VELMO_LOG(VELMO_LOG_ERROR, func, "add proc except failed, file = %s, except = %s, ret = %d",
                           local(target.file).constData(), res.constData(), ret);
            return -1;
        }
        return 0;
    }

    // Everything that is not an add ends up here and is treated as a delete. An absent exception
    // answers 2, where an add of a present one answers 1.
    if (present == 0) {
        if (target.byPid)
            VELMO_LOG(VELMO_LOG_INFO, func, "进程[%d]未添加例外程序[%s], 无需删除!", target.pid, res.constData());
        else
            VELMO_LOG(VELMO_LOG_INFO, func, "进程[%s]未添加例外程序[%s], 无需删除!", local(target.file).constData(), res.constData());
        return 2;
    }
    ret = target.byPid ? m_model->delExceptPolicyByPid(target.pid, exceptType, resource)
                       : m_model->delExceptPolicy(kProtectedTypeFile, target.file, exceptType, resource);
    if (ret < 0) {
        if (target.byPid)
            VELMO_LOG(VELMO_LOG_ERROR, func, "del proc except failed, pid = %d, except = %s, ret = %d", target.pid, res.constData(),
                       ret);
        else
            VELMO_LOG(VELMO_LOG_ERROR, func, "del proc except failed, file = %s, except = %s, ret = %d",
                       local(target.file).constData(), res.constData(), ret);
        return -2;
    }
    return 0;
}

int VelmoProcService::changeMultiExcept(const char *func, Target target, int exceptType, const QStringList &resources,
                                        Change change)
{
    // The list form of changeOneExcept. A wrong program still fails the whole call, since all
    // resources share it, but a wrong resource is merely skipped. One exceptType holds for all of
    // them, so an unknown type makes every element unusable and the call ends with nothing
    // accepted and the answer 0.
    CallerContext caller;
    int ret = permitChange(func, caller);
    if (ret != 0)
        return ret;
    ret = findProtected(func, target, change);
    if (ret != 0)
        return ret;

    const bool adding = change == Change::Add;
    // Must follow findProtected, which has filled target.file for a pid; with the path still empty
    // the view would belong to no program.
    const ExceptView view = exceptViewOf(target.file);
    WalkLogBudget budget(&log_unit, func, "elements of this list");
    QStringList accepted;
    for (const QString &resource : resources) {
        if (!exceptResourceUsable(func, exceptType, resource, change, &budget))
            continue;
        const int present = exceptIn(view, resource);
        // For an add of "/a" and "/b" with "/a" already in the view, only "/b" is accepted. If the
        // view could not be read, exceptIn gives -4 and neither of the two skips applies.
        if (adding && present == 1) {
            if (target.byPid)
                VELMO_WALK_LOG(&budget, VELMO_LOG_INFO, func, "进程id[%d]已添加了例外程序[%s], 无需重复添加!", target.pid,
                               local(resource).constData());
            else
                VELMO_WALK_LOG(&budget, VELMO_LOG_INFO, func, "进程[%s]已添加了例外程序[%s], 无需重复添加!",
                               local(target.file).constData(), local(resource).constData());
            continue;
        }
        if (!adding && present == 0) {
            if (target.byPid)
                VELMO_WALK_LOG(&budget, VELMO_LOG_INFO, func, "进程id[%d]未添加例外程序[%s], 无需删除!", target.pid,
                               local(resource).constData());
            else
                VELMO_WALK_LOG(&budget, VELMO_LOG_INFO, func, "进程[%s]未添加例外程序[%s], 无需删除!",
                               local(target.file).constData(), local(resource).constData());
            continue;
        }
        accepted.append(resource);
    }
    budget.close();

    // An empty request and one whose elements were all skipped end alike, with 0 and no call to
    // the plug-in. The log level depends on the form: a delete by pid logs an error, the others
    // log information.
    if (accepted.isEmpty()) {
        if (adding)
            VELMO_LOG(VELMO_LOG_INFO, func, "没有需要添加的有效except文件!");
        else if (target.byPid)
            VELMO_LOG(VELMO_LOG_ERROR, func, "没有需要删除的有效except文件!");
        else
            VELMO_LOG(VELMO_LOG_INFO, func, "没有需要删除的有效except文件!");
        return 0;
    }

    // accepted goes out in one call under one type. The elements keep their order and duplicates,
    // because the view is not changed while the list is walked.
    if (adding) {
        ret = target.byPid ? m_model->addMultiExceptPolicyByPid(target.pid, exceptType, accepted)
                           : m_model->addMultiExceptPolicy(kProtectedTypeFile, target.file, exceptType, accepted);
        if (ret < 0) {
            if (target.byPid)
                VELMO_LOG(VELMO_LOG_ERROR, func, "add multi proc except failed, pid = %d, exceptType = %d, ret = %d", target.pid,
                           exceptType, ret);
            else
                VELMO_LOG(VELMO_LOG_ERROR, func, "add proc except failed, file = %s, exceptType = %d, ret = %d",
                           local(target.file).constData(), exceptType, ret);
            return -1;
        }
        return 0;
    }
    ret = target.byPid ? m_model->delMultiExceptPolicyByPid(target.pid, exceptType, accepted)
                       : m_model->delMultiExceptPolicy(kProtectedTypeFile, target.file, exceptType, accepted);
    if (ret < 0) {
        if (target.byPid)
            VELMO_LOG(VELMO_LOG_ERROR, func, "remove multi proc except failed, pid = %d, exceptType = %d, ret = %d", target.pid,
                       exceptType, ret);
        else
            VELMO_LOG(VELMO_LOG_ERROR, func, "remove multi proc except failed, file = %s, exceptType = %d, ret = %d",
                       local(target.file).constData(), exceptType, ret);
        return -2;
    }
    return 0;
}

int VelmoProcService::addExceptPolicyByFile(const QString &file, int exceptType, const QString &exceptResource)
{
    return changeOneExcept(__func__, {false, file, 0}, exceptType, exceptResource, Change::Add);
}

int VelmoProcService::addExceptPolicyByPid(int pid, int exceptType, const QString &exceptResource)
{
    return changeOneExcept(__func__, {true, QString(), pid}, exceptType, exceptResource, Change::Add);
}

int VelmoProcService::delExceptPolicyByFile(const QString &file, int exceptType, const QString &exceptResource)
{
    return changeOneExcept(__func__, {false, file, 0}, exceptType, exceptResource, Change::Delete);
}

int VelmoProcService::delExceptPolicyByPid(int pid, int exceptType, const QString &exceptResource)
{
    return changeOneExcept(__func__, {true, QString(), pid}, exceptType, exceptResource, Change::Delete);
}

int VelmoProcService::addMultiExceptPolicyByFile(const QString &file, int exceptType,
                                                 const QStringList &exceptResources)
{
    return changeMultiExcept(__func__, {false, file, 0}, exceptType, exceptResources, Change::Add);
}

int VelmoProcService::addMultiExceptPolicyByPid(int pid, int exceptType, const QStringList &exceptResources)
{
    return changeMultiExcept(__func__, {true, QString(), pid}, exceptType, exceptResources, Change::Add);
}

int VelmoProcService::delMultiExceptPolicyByFile(const QString &file, int exceptType,
                                                 const QStringList &exceptResources)
{
    return changeMultiExcept(__func__, {false, file, 0}, exceptType, exceptResources, Change::Delete);
}

int VelmoProcService::delMultiExceptPolicyByPid(int pid, int exceptType, const QStringList &exceptResources)
{
    return changeMultiExcept(__func__, {true, QString(), pid}, exceptType, exceptResources, Change::Delete);
}

// ---- self-protection exceptions -------------------------------------------

int VelmoProcService::changeSelfProtectExcept(const char *func, int exceptType, const QString &resource,
                                              Change change)
{
    // These exceptions belong to no listed program, so there is no Target and no lookup
    // beforehand. Whether one is already there is learned from the plug-in's reply instead.
    CallerContext caller;
    int ret = permitChange(func, caller);
    if (ret != 0)
        return ret;
    const bool adding = change == Change::Add;
    const QByteArray res = local(resource);
    switch (exceptType) {
    case kResourceFile:
        if (!isAbsolutePath(resource)) {
            VELMO_LOG(VELMO_LOG_ERROR, func, "except文件[%s]不是绝对路径!", res.constData());
            return -101;
        }
        break;
    // Refused with -801 even for an absolute path, unlike the exceptions of a program, where a
    // directory is an accepted type.
    case kResourceDir:
        VELMO_LOG(VELMO_LOG_ERROR, func, "invalid except resource type, dir are not supported for now");
        return -801;
    case kResourcePackage:
        break;
    default:
        VELMO_LOG(VELMO_LOG_ERROR, func, adding ? "添加自保护例外程序时, 例外程序只允许是文件路径、目录或者软件包!"
                                : "删除自保护例外程序时, 例外程序只允许是文件路径、目录或者软件包!");
        return -801;
    }

    ret = adding ? m_model->addSelfProtectExceptPolicy(exceptType, resource)
                 : m_model->delSelfProtectExceptPolicy(exceptType, resource);
    // Each of these codes is expected in one direction only and has to be tested before the
    // general ret < 0, which would turn it into -2. An add that gets SCENE_NOT_PRESENT, or a
    // delete that gets SCENE_ALREADY_PRESENT, does fall through to that test.
    if (adding && ret == SCENE_ALREADY_PRESENT) {
        VELMO_LOG(VELMO_LOG_INFO, func, "except Resource [%s] already add self protect", res.constData());
        return 1;
    }
    if (!adding && ret == SCENE_NOT_PRESENT) {
        VELMO_LOG(VELMO_LOG_INFO, func, "except Resource [%s] not add self protect", res.constData());
        return 2;
    }
    if (ret < 0) {
        VELMO_LOG(VELMO_LOG_ERROR, func, adding ? "add self protect except failed, except = %s, ret = %d"
                                : "del self protect except failed, except = %s, ret = %d",
                   res.constData(), ret);
        // Covers both directions, so a failed add answers -2 here and not the -1 of the other
        // adds.
        return -2;
    }
    return 0;
}

int VelmoProcService::addSelfProtectExceptPolicy(int exceptType, const QString &exceptResource)
{
    return changeSelfProtectExcept(__func__, exceptType, exceptResource, Change::Add);
}

int VelmoProcService::delSelfProtectExceptPolicy(int exceptType, const QString &exceptResource)
{
    return changeSelfProtectExcept(__func__, exceptType, exceptResource, Change::Delete);
}
