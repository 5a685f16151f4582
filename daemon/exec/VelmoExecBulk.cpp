// Bulk operations of the exec service: single files, directory trees and
// installed packages are expanded into one list of files that goes to the
// scene plug-in in a single call; the views by directory and by package
// compare every controlled file with the whole whitelist.

#include "VelmoExecService.h"

#include "CallerContext.h"
#include "VelmoExecFileType.h"
#include "WalkLogBudget.h"
#include "velmo_unit_log.h"
#include "VelmoSystemUtils.h"
#include "velmo_adv.h"
#include "velmo_core.h"

#include <QHash>

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

static const velmo_log_unit log_unit = { VELMO_LOG_SRC_DAEMON, "exec", "exec/VelmoExecService" };

namespace {

// Highest allowed operation of each kind of item.
constexpr unsigned kMaxFileOpe = VelmoExecService::OPE_UPDATE;
constexpr unsigned kMaxDirOpe = VelmoExecService::OPE_DELETE;
constexpr unsigned kMaxPkgOpe = VelmoExecService::OPE_DELETE;

// First entry of `list` for each path, so a view finds the entry that a
// front-to-back search would find without scanning the list per file.
QHash<QString, int> indexByPath(const VelmoExecWhiteListDbusVec &list)
{
    QHash<QString, int> index;
    index.reserve(list.size());
    for (int i = 0; i < list.size(); ++i) {
        if (!index.contains(list.at(i).fpath))
            index.insert(list.at(i).fpath, i);
    }
    return index;
}

// An entry for a view: the listed entry renamed to the found path, or a
// made-up entry with status 4 for a file that is not listed.
VelmoExecWhiteListDbus viewEntry(const VelmoExecWhiteListDbusVec &list, const QHash<QString, int> &index,
                                 const QString &key, const QString &path, int ownType)
{
    const auto hit = index.constFind(key);
    if (hit != index.constEnd()) {
        VelmoExecWhiteListDbus entry = list.at(hit.value());
        entry.fpath = path;
        return entry;
    }
    VelmoExecWhiteListDbus entry;
    entry.fpath = path;
    entry.ftype = ownType;
    entry.dtype = -1;
    entry.status = 4;
    return entry;
}

// The type gate of the changing operations, where scripts always pass: 0
// for a controlled file (a link judged by its target), else 3 or -100 with
// its message logged under `func` (within the walk's budget `log`, if any).
int changeGate(const char *func, const QString &path, const ExecFileClass &cls, WalkLogBudget *log = nullptr)
{
    if (cls.unresolved) {
        VELMO_WALK_LOG(log, VELMO_LOG_INFO, func, "获取链接文件[%s]指向的文件失败", path.toUtf8().constData());
        return 3;
    }
    if (cls.decidingType < 0) {
        VELMO_WALK_LOG(log, VELMO_LOG_ERROR, func, "解析文件[%s]类型失败, ret=%d", path.toUtf8().constData(),
                       cls.decidingType);
        return -100;
    }
    if (cls.decidingType > FILE_TYPE_KMOD) {
        if (cls.isLink)
            VELMO_WALK_LOG(log, VELMO_LOG_INFO, func, "realPath[%s]无需管控的文件类型, 无需添加或删除执行管控!",
                           cls.target.toUtf8().constData());
        else
            VELMO_WALK_LOG(log, VELMO_LOG_INFO, func, "origin[%s]无需管控的文件类型, 无需添加或删除执行管控!",
                           path.toUtf8().constData());
        return 3;
    }
    return 0;
}

} // namespace

// ---- write methods -------------------------------------------------------

int VelmoExecService::runBulk(const char *func, BulkOperation operation, const QStringList &items, int opeType)
{
    // The caller's record stays on the caller stack for the whole operation,
    // so the lookups it makes run for the same caller.
    CallerContext caller;
    const int permission = permitWrite(func, caller);
    if (permission != 0)
        return permission;
    return (this->*operation)(items, opeType);
}

int VelmoExecService::addPolicyByMultiFile(const QStringList &files)
{
    return runBulk(__func__, &VelmoExecService::doPolicyByMultiFile, files, OPE_ADD);
}

int VelmoExecService::addPolicyByFile(const QString &file)
{
    return runBulk(__func__, &VelmoExecService::doPolicyByMultiFile, QStringList{file}, OPE_ADD);
}

int VelmoExecService::delPolicyByMultiFile(const QStringList &files)
{
    return runBulk(__func__, &VelmoExecService::doPolicyByMultiFile, files, OPE_DELETE);
}

int VelmoExecService::delPolicyByFile(const QString &file)
{
    return runBulk(__func__, &VelmoExecService::doPolicyByMultiFile, QStringList{file}, OPE_DELETE);
}

int VelmoExecService::updatePolicyByMultiFile(const QStringList &files)
{
    return runBulk(__func__, &VelmoExecService::doPolicyByMultiFile, files, OPE_UPDATE);
}

int VelmoExecService::updatePolicyByFile(const QString &file)
{
    return runBulk(__func__, &VelmoExecService::doPolicyByMultiFile, QStringList{file}, OPE_UPDATE);
}

int VelmoExecService::addPolicyByMultiDir(const QStringList &dirs)
{
    return runBulk(__func__, &VelmoExecService::doPolicyByMultiDir, dirs, OPE_ADD);
}

int VelmoExecService::addPolicyByDir(const QString &dir)
{
    return runBulk(__func__, &VelmoExecService::doPolicyByMultiDir, QStringList{dir}, OPE_ADD);
}

int VelmoExecService::delPolicyByMultiDir(const QStringList &dirs)
{
    return runBulk(__func__, &VelmoExecService::doPolicyByMultiDir, dirs, OPE_DELETE);
}

int VelmoExecService::delPolicyByDir(const QString &dir)
{
    return runBulk(__func__, &VelmoExecService::doPolicyByMultiDir, QStringList{dir}, OPE_DELETE);
}

int VelmoExecService::addPolicyByMultiPkg(const QStringList &pkgs)
{
    return runBulk(__func__, &VelmoExecService::doPolicyByMultiPkg, pkgs, OPE_ADD);
}

int VelmoExecService::addPolicyByPkg(const QString &pkg)
{
    return runBulk(__func__, &VelmoExecService::doPolicyByMultiPkg, QStringList{pkg}, OPE_ADD);
}

int VelmoExecService::delPolicyByMultiPkg(const QStringList &pkgs)
{
    return runBulk(__func__, &VelmoExecService::doPolicyByMultiPkg, pkgs, OPE_DELETE);
}

int VelmoExecService::delPolicyByPkg(const QString &pkg)
{
    return runBulk(__func__, &VelmoExecService::doPolicyByMultiPkg, QStringList{pkg}, OPE_DELETE);
}

// ---- the common end of every bulk operation ------------------------------

int VelmoExecService::commitBulk(const char *func, const QStringList &valid, int itemCount, int itemCode,
                                 int opeType, const char *oneItemMsg, const char *emptyMsg)
{
    if (itemCount == 1 && itemCode != 0) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "%s", oneItemMsg);
        return itemCode;
    }
    if (valid.isEmpty()) {
        VELMO_LOG(VELMO_LOG_INFO, func, "%s", emptyMsg);
        return 0;
    }

    int ret = 0;
    switch (opeType) {
    case OPE_ADD:
        ret = m_model.multiAdd(valid);
        if (ret < 0) {
            VELMO_LOG(VELMO_LOG_ERROR, func, "add exectl whlist failed, ret: %d", ret);
            return -1;
        }
        break;
    case OPE_DELETE:
        ret = m_model.multiDelete(valid);
        if (ret < 0) {
            VELMO_LOG(VELMO_LOG_ERROR, func, "del exectl whlist failed, ret: %d", ret);
            return -2;
        }
        break;
    default:
        ret = m_model.multiUpdate(valid);
        if (ret < 0) {
            VELMO_LOG(VELMO_LOG_ERROR, func, "update exectl whlist failed, ret: %d", ret);
            return -3;
        }
        break;
    }
    return ret;
}

// ---- files ---------------------------------------------------------------

int VelmoExecService::doPolicyByMultiFile(const QStringList &files, int opeType)
{
    if (static_cast<unsigned>(opeType) > kMaxFileOpe) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "操作类型不支持");
        return -801;
    }
    if (files.isEmpty()) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "传入的文件列表为空");
        return -801;
    }

    QStringList valid;
    int itemCode = 0;
    for (const QString &file : files) {
        int ret = checkFilePath(__func__, file);
        if (ret != 0) {
            itemCode = ret;
            continue;
        }
        const int gate = changeGate(__func__, file, classifyExecFile(file));
        if (gate != 0) {
            itemCode = gate;
            continue;
        }

        // The link itself, not its target, is looked up and sent.
        if (opeType != OPE_ADD && checkFileInPolicy(file) <= 0) {
            VELMO_LOG(VELMO_LOG_INFO, __func__, "文件[%s]不在白名单列表中, 无需删除或者更新, opeType[%d]!", file.toUtf8().constData(),
                      opeType);
            itemCode = 2;
            continue;
        }
        valid.append(file);
    }

    return commitBulk(__func__, valid, files.size(), itemCode, opeType, "only one file, cause error, return",
                      "有效的文件列表为空");
}

// ---- directories ---------------------------------------------------------

void VelmoExecService::collectDirFiles(const char *func, const QString &dir, int opeType, QStringList &valid)
{
    FileTypeCache types;
    WalkLogBudget log(&log_unit, func);
    walkExecFiles(dir, types, [&](const QString &path, const ExecFileClass &cls) {
        if (changeGate(func, path, cls, &log) != 0)
            return true;
        const QString candidate = cls.isLink ? cls.target : path;
        if (opeType == OPE_DELETE && policyStatus(candidate, &log) <= 0) {
            VELMO_WALK_LOG(&log, VELMO_LOG_INFO, func, "文件[%s]不在白名单列表中, 无需删除或者更新, opeType[%d]!",
                           candidate.toUtf8().constData(), opeType);
            return true;
        }
        valid.append(candidate);
        return true;
    });
}

int VelmoExecService::doPolicyByMultiDir(const QStringList &dirs, int opeType)
{
    if (static_cast<unsigned>(opeType) > kMaxDirOpe) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "操作类型不支持");
        return -801;
    }
    if (dirs.isEmpty()) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "传入的目录列表为空");
        return -801;
    }

    QStringList valid;
    int itemCode = 0;
    for (const QString &dir : dirs) {
        const int ret = checkDirPath(__func__, dir);
        if (ret != 0) {
            itemCode = ret;
            continue;
        }
        collectDirFiles(__func__, dir, opeType, valid);
    }

    return commitBulk(__func__, valid, dirs.size(), itemCode, opeType, "only one dir, cause error, return",
                      "有效的目录列表为空");
}

// ---- packages ------------------------------------------------------------

void VelmoExecService::collectPkgFiles(const char *func, const std::vector<std::string> &files, QStringList &valid)
{
    for (const std::string &file : files) {
        const char *path = file.c_str();
        if (path_is_exist(path) != 1 || path_is_dir(path) == 1)
            continue;
        const int type = parse_file_type(path);
        if (type < 0) {
            VELMO_LOG(VELMO_LOG_ERROR, func, "解析文件[%s]类型失败, ret=%d", path, type);
            continue;
        }
        if (type > FILE_TYPE_KMOD)
            continue; // links, other files
        valid.append(QString::fromStdString(file));
    }
}

int VelmoExecService::doPolicyByMultiPkg(const QStringList &pkgs, int opeType)
{
    if (static_cast<unsigned>(opeType) > kMaxPkgOpe) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "操作类型不支持");
        return -801;
    }
    if (pkgs.isEmpty()) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "传入的软件包列表为空");
        return -801;
    }

    QStringList valid;
    int itemCode = 0;
    for (const QString &pkg : pkgs) {
        const std::string name = pkg.toStdString();
        if (!VelmoSystemUtils::checkPkgInstalled(name)) {
            VELMO_LOG(VELMO_LOG_ERROR, __func__, "不支持未安装的软件包[%s]设置", name.c_str());
            itemCode = -200;
            continue;
        }
        std::vector<std::string> files;
        if (VelmoSystemUtils::getAllFileByPkg(name, files) != 0) {
            VELMO_LOG(VELMO_LOG_ERROR, __func__, "获取软件包[%s]中所有文件失败!", name.c_str());
            itemCode = -202;
            continue;
        }
        collectPkgFiles(__func__, files, valid);
    }

    return commitBulk(__func__, valid, pkgs.size(), itemCode, opeType, "only one pkg, cause error, return",
                      "有效的文件列表为空");
}

// ---- views ---------------------------------------------------------------

int VelmoExecService::getWhitelistByPkg(const QString &pkg, VelmoExecWhiteListDbusVec &whitelists)
{
    CallerContext caller;
    classifyCaller(caller);
    whitelists.clear();

    const std::string name = pkg.toStdString();
    if (!VelmoSystemUtils::checkPkgInstalled(name)) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "未安装的软件包[%s]无发查询执行控制白名单", name.c_str());
        return -200;
    }
    std::vector<std::string> files;
    if (VelmoSystemUtils::getAllFileByPkg(name, files) != 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "获取软件包[%s]中所有文件失败!", name.c_str());
        return -202;
    }
    VelmoExecWhiteListDbusVec all;
    if (loadWholeList(__func__, all) != 0)
        return -4;
    const bool scripts = scriptsControlled();
    const QHash<QString, int> index = indexByPath(all);

    for (const std::string &file : files) {
        const char *path = file.c_str();
        if (path_is_exist(path) != 1 || path_is_dir(path) == 1)
            continue;
        const QString found = QString::fromStdString(file);
        const ExecFileClass cls = classifyExecFile(found);
        if (cls.isLink)
            continue; // links of a package are left out without a message
        if (passesViewGate(__func__, found, cls, scripts))
            whitelists.append(viewEntry(all, index, found, found, cls.type));
    }
    return fitReply(__func__, 0, whitelists, -4);
}

int VelmoExecService::getWhitelistByDir(const QString &dir, VelmoExecWhiteListDbusVec &whitelists)
{
    const char *func = __func__;
    auto caller = std::make_unique<CallerContext>();
    classifyCaller(*caller);
    whitelists.clear();

    if (!VelmoSystemUtils::isAbsolutePath(dir.toUtf8().toStdString()))
        return reportDirPath(func, dir, -101);

    // The directory is checked and walked with the caller's own rights, off
    // the main thread: the view lists only what the caller could list
    // itself. The whitelist and the script switch are the daemon's own, read
    // on the main thread once the walk is done.
    struct Walked {
        int check = 0;
        std::vector<std::pair<QString, ExecFileClass>> found;
    };
    auto walked = std::make_shared<Walked>();
    auto walk = [dir, walked](const std::atomic<bool> &stop) {
        walked->check = dirPathCode(dir);
        if (walked->check != 0)
            return;
        FileTypeCache types;
        walkExecFiles(
            dir, types,
            [&](const QString &path, const ExecFileClass &cls) {
                walked->found.emplace_back(path, cls);
                return true;
            },
            &stop);
    };
    // The answer, in the walk's order; its lines about single files share
    // one budget.
    struct Answering {
        explicit Answering(const char *func) : log(&log_unit, func) {}
        VelmoExecWhiteListDbusVec all;
        QHash<QString, int> index;
        bool scripts = true;
        WalkLogBudget log;
    };
    auto state = std::make_shared<Answering>(func);
    WalkAnswers::Answer<VelmoExecWhiteListDbusVec> answer;
    answer.begin = [this, func, dir, walked, state](VelmoExecWhiteListDbusVec &, int &code, size_t &items) {
        if (walked->check != 0) {
            code = reportDirPath(func, dir, walked->check);
            return false;
        }
        if (loadWholeList(func, state->all) != 0) {
            code = -4;
            return false;
        }
        state->scripts = scriptsControlled();
        state->index = indexByPath(state->all);
        items = walked->found.size();
        return true;
    };
    answer.step = [func, walked, state](size_t item, VelmoExecWhiteListDbusVec &out) {
        const auto &[path, cls] = walked->found[item];
        if (passesViewGate(func, path, cls, state->scripts, &state->log))
            out.append(viewEntry(state->all, state->index, cls.isLink ? cls.target : path, path, cls.type));
    };
    answer.end = [state](VelmoExecWhiteListDbusVec &out) {
        state->log.close();
        return static_cast<int>(out.size());
    };
    return m_answers.answerAfterWalk(func, std::move(caller), &m_model, walk, std::move(answer), whitelists);
}
