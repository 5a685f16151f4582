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

int VelmoExecService::runBulk(const char *func, BulkKind kind, const QStringList &items, int opeType)
{
    // The caller's record is on the caller stack whenever the operation runs
    // on the main thread, so the lookups it makes run for the same caller.
    auto caller = std::make_unique<CallerContext>();
    const int permission = permitWrite(func, *caller);
    if (permission != 0)
        return permission;
    return bulk(func, std::move(caller), kind, items, opeType);
}

int VelmoExecService::addPolicyByMultiFile(const QStringList &files)
{
    return runBulk(__func__, BulkKind::Files, files, OPE_ADD);
}

int VelmoExecService::addPolicyByFile(const QString &file)
{
    return runBulk(__func__, BulkKind::Files, QStringList{file}, OPE_ADD);
}

int VelmoExecService::delPolicyByMultiFile(const QStringList &files)
{
    return runBulk(__func__, BulkKind::Files, files, OPE_DELETE);
}

int VelmoExecService::delPolicyByFile(const QString &file)
{
    return runBulk(__func__, BulkKind::Files, QStringList{file}, OPE_DELETE);
}

int VelmoExecService::updatePolicyByMultiFile(const QStringList &files)
{
    return runBulk(__func__, BulkKind::Files, files, OPE_UPDATE);
}

int VelmoExecService::updatePolicyByFile(const QString &file)
{
    return runBulk(__func__, BulkKind::Files, QStringList{file}, OPE_UPDATE);
}

int VelmoExecService::addPolicyByMultiDir(const QStringList &dirs)
{
    return runBulk(__func__, BulkKind::Dirs, dirs, OPE_ADD);
}

int VelmoExecService::addPolicyByDir(const QString &dir)
{
    return runBulk(__func__, BulkKind::Dirs, QStringList{dir}, OPE_ADD);
}

int VelmoExecService::delPolicyByMultiDir(const QStringList &dirs)
{
    return runBulk(__func__, BulkKind::Dirs, dirs, OPE_DELETE);
}

int VelmoExecService::delPolicyByDir(const QString &dir)
{
    return runBulk(__func__, BulkKind::Dirs, QStringList{dir}, OPE_DELETE);
}

int VelmoExecService::addPolicyByMultiPkg(const QStringList &pkgs)
{
    return runBulk(__func__, BulkKind::Pkgs, pkgs, OPE_ADD);
}

int VelmoExecService::addPolicyByPkg(const QString &pkg)
{
    return runBulk(__func__, BulkKind::Pkgs, QStringList{pkg}, OPE_ADD);
}

int VelmoExecService::delPolicyByMultiPkg(const QStringList &pkgs)
{
    return runBulk(__func__, BulkKind::Pkgs, pkgs, OPE_DELETE);
}

int VelmoExecService::delPolicyByPkg(const QString &pkg)
{
    return runBulk(__func__, BulkKind::Pkgs, QStringList{pkg}, OPE_DELETE);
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

// ---- the bulk operations -----------------------------------------------

int VelmoExecService::doPolicyByMultiFile(const QStringList &files, int opeType)
{
    return bulk(__func__, nullptr, BulkKind::Files, files, opeType);
}

int VelmoExecService::doPolicyByMultiDir(const QStringList &dirs, int opeType)
{
    return bulk(__func__, nullptr, BulkKind::Dirs, dirs, opeType);
}

int VelmoExecService::doPolicyByMultiPkg(const QStringList &pkgs, int opeType)
{
    return bulk(__func__, nullptr, BulkKind::Pkgs, pkgs, opeType);
}

namespace {

// The operation's own name, under which it logs whoever runs it.
const char *bulkName(int kind)
{
    static const char *const names[] = {"doPolicyByMultiFile", "doPolicyByMultiDir", "doPolicyByMultiPkg"};
    return names[kind];
}

// What one bulk operation found off the main thread, in the order its
// messages and its list are made: one record for each input item rejected
// as a whole, and one for each file found.
struct BulkRecord {
    int item = 0;       // the input item it belongs to
    int code = 0;       // the item's rejection (file checks, directory checks, package checks), or 0
    QString path;       // the file found (for packages: as the package lists it)
    ExecFileClass cls;  // its class (for packages only `type`)
};

} // namespace

int VelmoExecService::bulk(const char *method, std::unique_ptr<CallerContext> caller, BulkKind kind,
                           const QStringList &items, int opeType)
{
    const int k = static_cast<int>(kind);
    const char *func = bulkName(k);
    static const unsigned maxOpe[] = {kMaxFileOpe, kMaxDirOpe, kMaxPkgOpe};
    static const char *const emptyInput[] = {"传入的文件列表为空", "传入的目录列表为空", "传入的软件包列表为空"};
    if (static_cast<unsigned>(opeType) > maxOpe[k]) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "操作类型不支持");
        return -801;
    }
    if (items.isEmpty()) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "%s", emptyInput[k]);
        return -801;
    }

    // Every path is looked at with the daemon's rights off the main thread;
    // the walk is given up only when it reads nothing for the walk time
    // limit, however large the tree.
    auto found = std::make_shared<std::vector<BulkRecord>>();
    auto progress = std::make_shared<std::atomic<std::uint64_t>>(0);
    WalkAnswers::Walk walk([kind, items, found, progress](const std::atomic<bool> &stop) {
        FileTypeCache types;
        for (int i = 0; i < items.size() && !stop; ++i, ++*progress) {
            const QString &item = items.at(i);
            switch (kind) {
            case BulkKind::Files: {
                BulkRecord r{i, pathCode(item, PathKind::File), item, {}};
                if (r.code == 0)
                    r.cls = classifyExecFile(item);
                found->push_back(std::move(r));
                break;
            }
            case BulkKind::Dirs: {
                const int code = pathCode(item, PathKind::Dir);
                if (code != 0) {
                    found->push_back(BulkRecord{i, code, item, {}});
                    break;
                }
                walkExecFiles(
                    item, types,
                    [&](const QString &path, const ExecFileClass &cls) {
                        found->push_back(BulkRecord{i, 0, path, cls});
                        ++*progress;
                        return true;
                    },
                    &stop);
                break;
            }
            case BulkKind::Pkgs: {
                // The package database is asked here too.
                const std::string name = item.toStdString();
                std::vector<std::string> files;
                int code = 0;
                {
                    VelmoPackageQuery packages; // one open of the database for both
                    if (!packages.checkPkgInstalled(name))
                        code = -200;
                    else if (packages.getAllFileByPkg(name, files) != 0)
                        code = -202;
                }
                if (code != 0) {
                    found->push_back(BulkRecord{i, code, item, {}});
                    break;
                }
                for (const std::string &file : files) {
                    if (stop)
                        break;
                    ++*progress;
                    const char *path = file.c_str();
                    if (path_is_exist(path) != 1 || path_is_dir(path) == 1)
                        continue;
                    BulkRecord r{i, 0, QString::fromStdString(file), {}};
                    r.cls.type = parse_file_type(path);
                    found->push_back(std::move(r));
                }
                break;
            }
            }
        }
    }, WalkAnswers::Rights::Daemon);
    walk.progress = progress;
    // A change let through by the permission step (which checked the user):
    // walks of other users given up never refuse it.
    walk.administrator = true;

    // The answer: each record's messages and the valid list in order, then
    // the one plug-in call. A directory's lines about single files share one
    // budget.
    struct Answering {
        QStringList valid;
        int itemCode = 0;
        int budgetItem = -1;
        std::unique_ptr<WalkLogBudget> log;
    };
    auto state = std::make_shared<Answering>();
    WalkAnswers::Answer<WalkAnswers::NoOut> answer;
    answer.begin = [found](WalkAnswers::NoOut &, int &, size_t &n) {
        n = found->size();
        return true;
    };
    answer.step = [this, kind, func, found, state, opeType](size_t at, WalkAnswers::NoOut &) {
        const BulkRecord &r = (*found)[at];
        switch (kind) {
        case BulkKind::Files: {
            if (r.code != 0) {
                state->itemCode = reportPath(func, r.path, r.code, PathKind::File);
                return;
            }
            const int gate = changeGate(func, r.path, r.cls);
            if (gate != 0) {
                state->itemCode = gate;
                return;
            }
            // The link itself, not its target, is looked up and sent.
            if (opeType != OPE_ADD && checkFileInPolicy(r.path) <= 0) {
                VELMO_LOG(VELMO_LOG_INFO, func, "文件[%s]不在白名单列表中, 无需删除或者更新, opeType[%d]!",
                          r.path.toUtf8().constData(), opeType);
                state->itemCode = 2;
                return;
            }
            state->valid.append(r.path);
            return;
        }
        case BulkKind::Dirs: {
            if (r.code != 0) {
                state->itemCode = reportPath(func, r.path, r.code, PathKind::Dir);
                return;
            }
            if (state->budgetItem != r.item) {
                state->log.reset();
                state->log = std::make_unique<WalkLogBudget>(&log_unit, func);
                state->budgetItem = r.item;
            }
            WalkLogBudget *log = state->log.get();
            if (changeGate(func, r.path, r.cls, log) != 0)
                return;
            const QString candidate = r.cls.isLink ? r.cls.target : r.path;
            if (opeType == OPE_DELETE && policyStatus(candidate, log) <= 0) {
                VELMO_WALK_LOG(log, VELMO_LOG_INFO, func, "文件[%s]不在白名单列表中, 无需删除或者更新, opeType[%d]!",
                               candidate.toUtf8().constData(), opeType);
                return;
            }
            state->valid.append(candidate);
            return;
        }
        case BulkKind::Pkgs: {
            if (r.code == -200) {
                VELMO_LOG(VELMO_LOG_ERROR, func, "不支持未安装的软件包[%s]设置", r.path.toUtf8().constData());
                state->itemCode = -200;
                return;
            }
            if (r.code == -202) {
                VELMO_LOG(VELMO_LOG_ERROR, func, "获取软件包[%s]中所有文件失败!", r.path.toUtf8().constData());
                state->itemCode = -202;
                return;
            }
            if (r.cls.type < 0) {
                VELMO_LOG(VELMO_LOG_ERROR, func, "解析文件[%s]类型失败, ret=%d", r.path.toUtf8().constData(),
                          r.cls.type);
                return;
            }
            if (r.cls.type > FILE_TYPE_KMOD)
                return; // links, other files
            state->valid.append(r.path);
            return;
        }
        }
    };
    answer.end = [this, kind, func, items, state, opeType](WalkAnswers::NoOut &) {
        state->log.reset();
        static const char *const oneItem[] = {"only one file, cause error, return", "only one dir, cause error, return",
                                              "only one pkg, cause error, return"};
        static const char *const noneValid[] = {"有效的文件列表为空", "有效的目录列表为空", "有效的文件列表为空"};
        const int k = static_cast<int>(kind);
        return commitBulk(func, state->valid, items.size(), state->itemCode, opeType, oneItem[k], noneValid[k]);
    };
    WalkAnswers::NoOut none;
    return m_answers.answerAfterWalk(method, std::move(caller), &m_model, std::move(walk), std::move(answer), none);
}

// ---- views ---------------------------------------------------------------

bool VelmoExecService::beginView(const char *func, ViewAnswering &state, int &code)
{
    if (loadWholeList(func, state.all) != 0) {
        code = -4;
        return false;
    }
    state.scripts = scriptsControlled();
    state.index = indexByPath(state.all);
    return true;
}

int VelmoExecService::getWhitelistByPkg(const QString &pkg, VelmoExecWhiteListDbusVec &whitelists)
{
    const char *func = __func__;
    auto caller = std::make_unique<CallerContext>();
    classifyCaller(*caller);
    whitelists.clear();

    // The package is asked of the package database, and its files looked at
    // and classified, with the daemon's rights off the main thread; the
    // whitelist and the script switch are read on the main thread once that
    // is done.
    const std::string name = pkg.toStdString();
    struct Listing {
        int code = 0;
        std::vector<std::pair<QString, ExecFileClass>> found;
    };
    auto listing = std::make_shared<Listing>();
    WalkAnswers::Walk walk(
        [name, listing](const std::atomic<bool> &stop) {
            std::vector<std::string> files;
            {
                VelmoPackageQuery packages; // one open of the database for both
                if (!packages.checkPkgInstalled(name)) {
                    listing->code = -200;
                    return;
                }
                if (packages.getAllFileByPkg(name, files) != 0) {
                    listing->code = -202;
                    return;
                }
            }
            FileTypeCache types;
            for (const std::string &file : files) {
                if (stop)
                    return;
                const char *path = file.c_str();
                if (path_is_exist(path) != 1 || path_is_dir(path) == 1)
                    continue;
                const QString found = QString::fromStdString(file);
                listing->found.emplace_back(found, classifyExecFile(found, &types));
            }
        },
        WalkAnswers::Rights::Daemon);
    markAdministrator(walk, *caller);
    // The answer, in the package's order; its lines about single files share
    // one budget.
    auto state = std::make_shared<ViewAnswering>(&log_unit, func);
    WalkAnswers::Answer<VelmoExecWhiteListDbusVec> answer;
    answer.begin = [this, func, name, listing, state](VelmoExecWhiteListDbusVec &, int &code, size_t &items) {
        if (listing->code == -200) {
            VELMO_LOG(VELMO_LOG_ERROR, func, "未安装的软件包[%s]无发查询执行控制白名单", name.c_str());
            code = -200;
            return false;
        }
        if (listing->code == -202) {
            VELMO_LOG(VELMO_LOG_ERROR, func, "获取软件包[%s]中所有文件失败!", name.c_str());
            code = -202;
            return false;
        }
        if (!beginView(func, *state, code))
            return false;
        items = listing->found.size();
        return true;
    };
    answer.step = [func, listing, state](size_t item, VelmoExecWhiteListDbusVec &out) {
        const auto &[path, cls] = listing->found[item];
        if (cls.isLink)
            return; // links of a package are left out without a message
        if (passesViewGate(func, path, cls, state->scripts, &state->log))
            out.append(viewEntry(state->all, state->index, path, path, cls.type));
    };
    answer.end = [state](VelmoExecWhiteListDbusVec &) {
        state->log.close();
        return 0;
    };
    return m_answers.answerAfterWalk(func, std::move(caller), &m_model, std::move(walk), std::move(answer),
                                     whitelists);
}

namespace {

// What a view by directory keeps of the files its walk finds, by their
// directories and names (the walk keeps no path text that grows with the
// depth), and the least its reply takes so far. Which files are entries of
// the reply is known as they are found, but for scripts, which are entries
// only while the script switch is on (read after the walk): the others give
// at most a line of the log each. So the walk keeps every entry and every
// script, and of the other files only those whose lines can be written
// (the first WalkLogBudget::kLinesPerWalk of each level), counting the rest.
// It counts each entry and each script as the least it takes in the reply
// (its path with empty texts), and stops once the entries alone would make
// a reply the bus cannot take: the view is refused as too large. It keeps
// no more scripts, beyond the lines they may give, once they and the
// entries would make one: with the switch on, that view is refused too.
struct DirViewWalk {
    explicit DirViewWalk(const QString &dir) : paths(dir)
    {
        entries << 0;
        entries.beginArray<VelmoExecWhiteListDbus>();
        withScripts = entries;
    }

    // What a file found is to a view: an entry, a script, or a line only.
    enum class Kind { Entry, Script, InfoLine, ErrorLine };
    static Kind kindOf(const ExecFileClass &cls)
    {
        if (cls.unresolved)
            return Kind::InfoLine;
        if (cls.decidingType < 0)
            return Kind::ErrorLine;
        if (cls.decidingType == FILE_TYPE_SCRIPT)
            return Kind::Script;
        return isControlledFileType(cls.decidingType, false) ? Kind::Entry : Kind::InfoLine;
    }
    static void countLeast(ReplySize &size, std::size_t pathBytes)
    {
        size.beginRecord().textOf(static_cast<qint64>(pathBytes)).textOf(0).textOf(0) << 0 << 0 << 0;
    }

    // Takes one file found; false once the view is too large.
    bool take(WalkDirTable::Id dir, std::string &name, ExecFileClass &cls)
    {
        ++read;
        const Kind kind = kindOf(cls);
        switch (kind) {
        case Kind::Entry:
            countLeast(entries, paths.utf8Bytes(dir, name));
            countLeast(withScripts, paths.utf8Bytes(dir, name));
            if (!entries.fits()) {
                tooLarge = true;
                return false;
            }
            break;
        case Kind::Script:
            countLeast(withScripts, paths.utf8Bytes(dir, name));
            if (scripts++ >= WalkLogBudget::kLinesPerWalk && !withScripts.fits()) {
                ++infoLeftOut; // a line of the log at most, past the budget
                return true;
            }
            break;
        case Kind::InfoLine:
        case Kind::ErrorLine: {
            int &kept = kind == Kind::InfoLine ? infoKept : errorKept;
            if (kept++ >= WalkLogBudget::kLinesPerWalk) {
                ++(kind == Kind::InfoLine ? infoLeftOut : errorLeftOut);
                return true;
            }
            cls.target = QString(); // the gate names the path
            break;
        }
        }
        found.push_back(Found{dir, std::move(name), std::move(cls)});
        return true;
    }

    // Lets go of what the walk kept.
    void release()
    {
        std::vector<Found>().swap(found);
        paths.clear();
    }

    struct Found {
        WalkDirTable::Id dir;
        std::string name;
        ExecFileClass cls;
    };
    int check = 0;
    ExecWalkPaths paths;
    std::vector<Found> found;
    std::uint64_t read = 0;
    int scripts = 0;
    int infoKept = 0;
    int errorKept = 0;
    int infoLeftOut = 0;
    int errorLeftOut = 0;
    ReplySize entries;     // the least of the reply with the switch off
    ReplySize withScripts; // and with it on
    bool tooLarge = false;
};

// A walk or view that read this many files gives the memory it let go back
// to the system.
constexpr std::uint64_t kGiveBackAfter = 65536;

} // namespace

int VelmoExecService::getWhitelistByDir(const QString &dir, VelmoExecWhiteListDbusVec &whitelists)
{
    const char *func = __func__;
    auto caller = std::make_unique<CallerContext>();
    classifyCaller(*caller);
    whitelists.clear();

    if (!VelmoSystemUtils::isAbsolutePath(dir.toUtf8().toStdString()))
        return reportPath(func, dir, -101, PathKind::Dir);

    // The directory is checked and walked with the caller's own rights, off
    // the main thread: the view lists only what the caller could list
    // itself. The whitelist and the script switch are the daemon's own, read
    // on the main thread once the walk is done.
    auto walked = std::make_shared<DirViewWalk>(dir);
    WalkAnswers::Walk walk([dir, walked](const std::atomic<bool> &stop) {
        walked->check = pathCode(dir, PathKind::Dir);
        if (walked->check != 0)
            return;
        {
            FileTypeCache types;
            walkExecFiles(
                walked->paths, types,
                [&](WalkDirTable::Id at, std::string &name, ExecFileClass &cls) {
                    return walked->take(at, name, cls);
                },
                &stop);
        }
        if (walked->read >= kGiveBackAfter)
            ReplySize::giveBackMemory();
    });
    markAdministrator(walk, *caller);
    // The answer, in the walk's order; its lines about single files share
    // one budget. It is counted as it is made, and ends, refused as too
    // large, once it would not fit.
    struct Answering : ViewAnswering {
        using ViewAnswering::ViewAnswering;
        ListAnswerSize<VelmoExecWhiteListDbus> size;
    };
    auto state = std::make_shared<Answering>(&log_unit, func);
    WalkAnswers::Answer<VelmoExecWhiteListDbusVec> answer;
    answer.begin = [this, func, dir, walked, state](VelmoExecWhiteListDbusVec &, int &code, size_t &items) {
        if (walked->check != 0) {
            code = reportPath(func, dir, walked->check, PathKind::Dir);
            return false;
        }
        if (!beginView(func, *state, code))
            return false;
        const ReplySize &least = state->scripts ? walked->withScripts : walked->entries;
        if (walked->tooLarge || !least.fits()) {
            (void)replyFits(func, callerUid(), least);
            walked->release();
            code = -4;
            return false;
        }
        items = walked->found.size();
        return true;
    };
    answer.step = [func, walked, state](size_t item, VelmoExecWhiteListDbusVec &out) {
        if (state->size.tooLarge())
            return;
        DirViewWalk::Found &f = walked->found[item];
        const QString path = walked->paths.path(f.dir, f.name);
        const ExecFileClass &cls = f.cls;
        if (passesViewGate(func, path, cls, state->scripts, &state->log)) {
            out.append(viewEntry(state->all, state->index, cls.isLink ? cls.target : path, path, cls.type));
            state->size.added(out);
        }
    };
    answer.end = [this, func, walked, state](VelmoExecWhiteListDbusVec &out) {
        state->log.leftOut(VELMO_LOG_INFO, walked->infoLeftOut);
        state->log.leftOut(VELMO_LOG_ERROR, walked->errorLeftOut);
        state->log.close();
        walked->release();
        return state->size.end(func, callerUid(), out, out.size(), -4, walked->read >= kGiveBackAfter);
    };
    return m_answers.answerAfterWalk(func, std::move(caller), &m_model, std::move(walk), std::move(answer),
                                     whitelists);
}
