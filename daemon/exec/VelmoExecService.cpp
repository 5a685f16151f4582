/*
 * Answers whitelist and label requests from the files on disk, the script switch of the status
 * service and the plug-in calls of the model. A request first passes checkPermission, which also
 * sets the model's scene tag and so must precede any model call; readers ignore its verdict,
 * writers stop on it. Lookups that have to examine a file do so in a walk off the main thread,
 * which leaves its result in a shared object for the begin step that makes the reply. Failures of
 * the model's reads reach the client as -4, faults of the path as -101 to -104.
 */
#include "VelmoExecService.h"

#include "CallerContext.h"
#include "CallerWalkQueue.h"
#include "HostContext.h"
#include "VelmoExecAdaptor.h"
#include "VelmoExecFileType.h"
#include "velmo_unit_log.h"
#include "WalkLogBudget.h"
#include "VelmoSystemUtils.h"
#include "velmo_adv.h"
#include "velmo_core.h"

static const velmo_log_unit log_unit = { VELMO_LOG_SRC_DAEMON, "exec", "exec/VelmoExecService" };

namespace {
// Sub-module number of the script switch at the status service.
constexpr int kScriptSubModule = 7;
}

VelmoExecService::VelmoExecService(QObject *parent)
    : BaseService(parent)
{
    new VelmoExecAdaptor(this);
}

VelmoExecService::~VelmoExecService() = default;

// Any answer other than 0, positive ones included, refuses the write, and the caller must return
// it before touching the model. The public method's name is passed in so that the log shows it.
int VelmoExecService::permitWrite(const char *func, CallerContext &caller)
{
    const int ret = checkPermission(caller, true, false, &m_model);
    if (ret != 0)
        VELMO_LOG(VELMO_LOG_ERROR, func, "There is no permission to call this interface, permission=%d", ret);
    return ret;
}

void VelmoExecService::classifyCaller(CallerContext &caller)
{
    // Reading methods go on whatever the step answers; it still classifies
    // the caller and sets the scene tag of the model.
    (void)checkPermission(caller, false, false, &m_model);
}

// Needs a caller already classified, and must run before the record is moved into answerAfterWalk.
void VelmoExecService::markAdministrator(WalkAnswers::Walk &walk, const CallerContext &caller)
{
    // A record on the caller stack names its caller; root's walks run in its
    // administrator lane anyway.
    walk.administrator = caller.host && caller.uid != 0 && caller.host->mayChangePolicy(caller.uid, caller.program);
}

// The order of the tests decides the code: a missing path gives -104 before its kind is looked at,
// otherwise it would pass for a non-directory and give -103. "etc/passwd" gives -101, and "/etc"
// asked for as a file gives -102. Nothing is logged here, since lookups run this off the main
// thread; reportPath does that later.
int VelmoExecService::pathCode(const QString &path, PathKind kind)
{
    const QByteArray raw = path.toUtf8();
    if (!VelmoSystemUtils::isAbsolutePath(raw.toStdString()))
        return -101;
    if (path_is_exist(raw.constData()) != 1)
        return -104;
    const bool dir = path_is_dir(raw.constData()) == 1;
    if (kind == PathKind::File && dir)
        return -102;
    if (kind == PathKind::Dir && !dir)
        return -103;
    return 0;
}

// Hands the code back unchanged, so that a caller can log and return in one statement. A code not
// listed is returned without a log line.
int VelmoExecService::reportPath(const char *func, const QString &path, int code, PathKind kind)
{
    const QByteArray raw = path.toUtf8();
    const char *what = kind == PathKind::Dir ? "目录路径" : "文件路径";
    switch (code) {
    case -101:
        VELMO_LOG(VELMO_LOG_ERROR, func, "%s[%s]不是绝对路径!", what, raw.constData());
        break;
    case -104:
        VELMO_LOG(VELMO_LOG_ERROR, func, "%s[%s]不存在!", what, raw.constData());
        break;
    case -102:
        VELMO_LOG(VELMO_LOG_ERROR, func, "[%s]非文件路径", raw.constData());
        break;
    case -103:
        VELMO_LOG(VELMO_LOG_ERROR, func, "[%s]非目录路径!", raw.constData());
        break;
    default:
        break;
    }
    return code;
}

int VelmoExecService::getScriptModuleStatus()
{
    int status = 0;
    HostContext *host = hostContext();
    if (!host || !host->invokeServiceMethod(SERVICE_TYPE_STATUS, "getSubModuleStatus",
                                            Q_RETURN_ARG(int, status), Q_ARG(int, kScriptSubModule))) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "get exec script module status error");
        // The failure needs a code of its own: status still holds its initial 0 here, which
        // scriptsControlled would read as switched off.
        return -600;
    }
    return status;
}

bool VelmoExecService::scriptsControlled()
{
    // Exactly 0 is off; a status, -800 and -600 all count as on.
    return getScriptModuleStatus() != 0;
}

// The order gives each refusal its own message: isControlledFileType would also turn down a
// negative type, but it would then be logged as a type not under control. A script (2) passes only
// with scriptsOn, while type 4 is refused either way.
bool VelmoExecService::passesViewGate(const char *func, const QString &path, const ExecFileClass &cls,
                                      bool scriptsOn, WalkLogBudget *log)
{
    if (cls.unresolved) {
        VELMO_WALK_LOG(log, VELMO_LOG_INFO, func, "Failed to get real path of the linked file[%s]",
                       path.toUtf8().constData());
        return false;
    }
    if (cls.decidingType < 0) {
        VELMO_WALK_LOG(log, VELMO_LOG_ERROR, func, "解析文件[%s]类型失败, ret=%d", path.toUtf8().constData(),
                       cls.decidingType);
        return false;
    }
    if (!isControlledFileType(cls.decidingType, scriptsOn)) {
        VELMO_WALK_LOG(log, VELMO_LOG_INFO, func, "[%s]不受管控的文件类型!", path.toUtf8().constData());
        return false;
    }
    return true;
}

// ---- lookups -------------------------------------------------------------

int VelmoExecService::getWhitelistByFile(const QString &file, VelmoExecWhiteListDbus &whitelist)
{
    // Taken here because __func__ inside a lambda would name the lambda's own operator(); the
    // array is static, so the pointer stays valid for a later step.
    const char *func = __func__;
    auto caller = std::make_unique<CallerContext>();
    classifyCaller(*caller);
    // Reset before the first return, so that an error never leaves the caller's old entry in the
    // reply.
    whitelist = VelmoExecWhiteListDbus();
    if (!VelmoSystemUtils::isAbsolutePath(file.toUtf8().toStdString()))
        return reportPath(func, file, -101, PathKind::File);

    // The file is checked and classified with the daemon's rights off the
    // main thread; the script switch and the whitelist are asked on the main
    // thread afterwards.
    auto looked = std::make_shared<LookedFile>();
    // The walk gets copies of the path and the shared pointer but not `this`, so it touches no
    // member of the service. It writes *looked and begin reads it only after the walk, so the two
    // need no lock.
    WalkAnswers::Walk walk([file, looked](const std::atomic<bool> &) { *looked = lookAtFile(file); },
                           WalkAnswers::Rights::Daemon);
    markAdministrator(walk, *caller);
    WalkAnswers::Answer<VelmoExecWhiteListDbus> answer;
    // The whole reply is made in this one step; end has nothing to add.
    answer.begin = [this, func, file, looked](VelmoExecWhiteListDbus &out, int &code, size_t &) {
        code = lookedUp(func, file, *looked, out);
        return false;
    };
    answer.end = [](VelmoExecWhiteListDbus &) { return 0; };
    return m_answers.answerAfterWalk(func, std::move(caller), &m_model, std::move(walk), std::move(answer),
                                     whitelist);
}

VelmoExecService::LookedFile VelmoExecService::lookAtFile(const QString &file)
{
    LookedFile looked;
    // When the check fails, cls keeps its defaults; lookedUp returns on the check before it reads
    // them.
    looked.check = pathCode(file, PathKind::File);
    if (looked.check == 0)
        looked.cls = classifyExecFile(file);
    return looked;
}

// Answers 1 for a listed file, 0 with status 4 for one not listed, 3 for one that passesViewGate
// refuses, -4 when the model fails, or the path code.
int VelmoExecService::lookedUp(const char *func, const QString &file, const LookedFile &looked,
                               VelmoExecWhiteListDbus &whitelist)
{
    if (looked.check != 0)
        return reportPath(func, file, looked.check, PathKind::File);

    // The script switch decides only about scripts: it is asked of the
    // status service for a script alone.
    const ExecFileClass &cls = looked.cls;
    // For other types the flag is false even while the switch is on, which changes nothing:
    // isControlledFileType looks at it for scripts alone.
    const bool scripts = cls.decidingType == FILE_TYPE_SCRIPT && scriptsControlled();
    if (!passesViewGate(func, file, cls, scripts))
        return 3;

    // A link is looked up by its target; the reply names the asked path.
    VelmoExecWhiteListDbus entry;
    const int ret = m_model.loadByPath(cls.isLink ? cls.target : file, entry);
    if (ret < 0) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "failed to get is execute by path, path:%s,  ret: %d", file.toUtf8().constData(), ret);
        return -4;
    }
    whitelist.fpath = file;
    // loadByPath leaves the entry untouched when the plug-in sends none, so an empty fpath means
    // "not listed".
    if (entry.fpath.isEmpty()) {
        whitelist.status = 4;
        return 0;
    }
    whitelist.hash = entry.hash;
    whitelist.ftype = entry.ftype;
    whitelist.dtype = entry.dtype;
    whitelist.status = entry.status;
    return 1;
}

// The path is looked up exactly as given: unlike getWhitelistByFile, this neither follows a link
// to its target nor checks the file's type.
int VelmoExecService::checkFileInPolicy(const QString &file)
{
    CallerContext caller;
    classifyCaller(caller);
    return policyStatus(file);
}

int VelmoExecService::policyStatus(const QString &file, WalkLogBudget *log)
{
    VelmoExecWhiteListDbus entry;
    const int ret = m_model.loadByPath(file, entry);
    if (ret < 0) {
        VELMO_WALK_LOG(log, VELMO_LOG_ERROR, "checkFileInPolicy",
                       "failed to get exectl whlist list by path, path:%s,  ret: %d", file.toUtf8().constData(), ret);
        return -4;
    }
    if (entry.fpath.isEmpty())
        return 0;
    // Shifted by one to keep 0 free for "not listed": a stored status of 0 is answered as 1, and 2
    // as 3.
    return entry.status + 1;
}

int VelmoExecService::getAllWhitelist(VelmoExecWhiteListDbusVec &whitelists)
{
    CallerContext caller;
    classifyCaller(caller);
    // loadAll appends, so entries left from the caller would otherwise be counted in the reply.
    whitelists.clear();

    const int ret = m_model.loadAll(whitelists);
    if (ret < 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "get exectl all white list failed, ret: %d", ret);
        return -4;
    }
    if (whitelists.isEmpty())
        VELMO_LOG(VELMO_LOG_INFO, __func__, "exectl all white list is empty");
    return fitReply(__func__, whitelists.size(), whitelists, -4);
}

int VelmoExecService::getWhitelistByKey(const QString &key, VelmoExecWhiteListDbusVec &whitelists)
{
    CallerContext caller;
    classifyCaller(caller);
    whitelists.clear();

    const int ret = m_model.loadByKey(key, whitelists);
    if (ret < 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "get exectl white list by key [%s] error, ret: %d", key.toUtf8().constData(), ret);
        return -4;
    }
    if (whitelists.isEmpty())
        VELMO_LOG(VELMO_LOG_INFO, __func__, "exectl all white list is empty");
    // loadByKey answers 0 rather than a count, so the number comes from the list itself.
    return fitReply(__func__, whitelists.size(), whitelists, -4);
}

// Turns the model's count into a plain 0, so callers can treat anything else as failure. The list
// is not cleared here.
int VelmoExecService::loadWholeList(const char *func, VelmoExecWhiteListDbusVec &list)
{
    const int ret = m_model.loadAll(list);
    if (ret < 0) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "get exectl all white list failed, ret: %d", ret);
        return -4;
    }
    return 0;
}

// The member pointer picks the compared field, so one loop serves both status and file type. The
// whole whitelist is loaded for each request and filtered here: with ftypes 0, 2, 0 and value 0,
// the first and third entries are kept, in that order.
int VelmoExecService::filterWholeList(const char *func, int VelmoExecWhiteListDbus::*field, int value,
                                      VelmoExecWhiteListDbusVec &out)
{
    out.clear();
    VelmoExecWhiteListDbusVec all;
    if (loadWholeList(func, all) != 0)
        return -4;
    if (all.isEmpty()) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "exectl all white list is empty");
        return 0;
    }
    for (const VelmoExecWhiteListDbus &entry : qAsConst(all)) {
        if (entry.*field == value)
            out.append(entry);
    }
    return fitReply(func, out.size(), out, -4);
}

int VelmoExecService::getWhitelistByStatus(int status, VelmoExecWhiteListDbusVec &whitelists)
{
    CallerContext caller;
    classifyCaller(caller);
    return filterWholeList(__func__, &VelmoExecWhiteListDbus::status, status, whitelists);
}

// Compares the ftype stored in the entry; the files themselves are not examined again.
int VelmoExecService::getWhitelistByFileType(int fileType, VelmoExecWhiteListDbusVec &whitelists)
{
    CallerContext caller;
    classifyCaller(caller);
    return filterWholeList(__func__, &VelmoExecWhiteListDbus::ftype, fileType, whitelists);
}

// ---- labels --------------------------------------------------------------

int VelmoExecService::getFileXattr(const QString &file, QString &label)
{
    const char *func = __func__;
    auto caller = std::make_unique<CallerContext>();
    classifyCaller(*caller);
    label.clear();
    if (!VelmoSystemUtils::isAbsolutePath(file.toUtf8().toStdString()))
        return reportPath(func, file, -101, PathKind::File);

    // The path is checked with the daemon's rights off the main thread.
    auto check = std::make_shared<int>(0);
    // Same course as getWhitelistByFile: the walk only stores the path code, and begin asks the
    // model afterwards.
    WalkAnswers::Walk walk([file, check](const std::atomic<bool> &) { *check = pathCode(file, PathKind::File); },
                           WalkAnswers::Rights::Daemon);
    markAdministrator(walk, *caller);
    WalkAnswers::Answer<QString> answer;
    answer.begin = [this, func, file, check](QString &out, int &code, size_t &) {
        if (*check != 0)
            code = reportPath(func, file, *check, PathKind::File);
        else
            code = m_model.getFileXattr(file, out) < 0 ? -4 : 0;
        return false;
    };
    answer.end = [](QString &) { return 0; };
    return m_answers.answerAfterWalk(func, std::move(caller), &m_model, std::move(walk), std::move(answer), label);
}

// Checks permission, then that the path is absolute, and only then calls the model method given as
// `op`. Neither existence nor kind is tested here, so -102, -103 and -104 do not come from this
// method; isDir only chooses the wording of the log.
int VelmoExecService::writeLabel(const char *func, CallerContext &caller, const QString &path, bool isDir,
                                 int (VelmoExecModel::*op)(const QString &), const char *failFmt, int failCode)
{
    const int permission = permitWrite(func, caller);
    if (permission != 0)
        return permission;
    const QByteArray raw = path.toUtf8();
    if (!VelmoSystemUtils::isAbsolutePath(raw.toStdString())) {
        if (isDir)
            VELMO_LOG(VELMO_LOG_ERROR, func, "目录路径[%s]不是绝对路径!", raw.constData());
        else
            VELMO_LOG(VELMO_LOG_ERROR, func, "文件路径[%s]不是绝对路径!", raw.constData());
        return -101;
    }
    const int ret = (m_model.*op)(path);
    if (ret < 0) {
        // failFmt is used as the format itself, so it must hold exactly one %d, for ret.
        VELMO_LOG(VELMO_LOG_ERROR, func, failFmt, ret);
        return failCode;
    }
    return 0;
}

int VelmoExecService::setFileXattr(const QString &file)
{
    // A record on the stack is enough, because the write is done before this method returns.
    CallerContext caller;
    return writeLabel(__func__, caller, file, false, &VelmoExecModel::setFileXattr,
                      "set file xattr failed, ret=%d", -1);
}

// A failing plug-in call gives -2 here, where the other three label writers give -1.
int VelmoExecService::removeFileXattr(const QString &file)
{
    CallerContext caller;
    return writeLabel(__func__, caller, file, false, &VelmoExecModel::removeFileXattr,
                      "remove file xattr failed, ret=%d", -2);
}

int VelmoExecService::setDirXattr(const QString &dir)
{
    CallerContext caller;
    return writeLabel(__func__, caller, dir, true, &VelmoExecModel::setDirXattr,
                      "set dir xattr failed, ret=%d", -1);
}

// Makes a single model call with the directory's path; the files below it are not listed here.
int VelmoExecService::removeDirXattr(const QString &dir)
{
    CallerContext caller;
    return writeLabel(__func__, caller, dir, true, &VelmoExecModel::removeDirXattr,
                      "remove dir xattr failed, ret=%d", -1);
}
