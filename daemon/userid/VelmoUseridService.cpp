#include "VelmoUseridService.h"

#include "CallerContext.h"
#include "DirTreeWalk.h"
#include "VelmoSystemUtils.h"
#include "VelmoUseridAdaptor.h"
#include "velmo_adv.h"
#include "velmo_core.h"
#include "velmo_unit_log.h"
#include "WalkLogBudget.h"

#include <stdlib.h>

#include <atomic>
#include <memory>

static const velmo_log_unit log_unit = { VELMO_LOG_SRC_DAEMON, "userid", "userid/VelmoUseridService" };

namespace {

// The administrator types in the order that decides ownership, and the name
// that stands for no administrator.
const char *const kUserNames[] = {"root", "secadm", "auditadm"};
const char kNoUser[] = "none";

} // namespace

VelmoUseridService::VelmoUseridService(QObject *parent)
    : BaseService(parent)
{
    new VelmoUseridAdaptor(this);
}

VelmoUseridService::~VelmoUseridService() = default;

int VelmoUseridService::getPolicyByUser(int userType, QStringList &paths)
{
    paths.clear();
    if (static_cast<unsigned>(userType) > 2) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "invalid user type [%d]", userType);
        return -801;
    }
    CallerContext caller;
    (void)checkPermission(caller, false, false, &m_model);

    const int ret = m_model.getUserPolicy(userType, paths);
    if (ret < 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "get policy by user [%d] error, ret=%d", userType, ret);
        paths.clear();
        return -4;
    }
    return fitReply(__func__, paths.size(), paths, -4);
}

int VelmoUseridService::getUserFromPolicyByFile(const QString &file, QString &user)
{
    CallerContext caller;
    (void)checkPermission(caller, false, false, &m_model);
    PolicyLists lists;
    return ownerOf(file, user, lists, nullptr);
}

int VelmoUseridService::ownerOf(const QString &file, QString &user, PolicyLists &lists, WalkLogBudget *log)
{
    // Logged as the file rule's own lines, whoever runs it.
    const char *const func = "getUserFromPolicyByFile";
    user = QString::fromLatin1(kNoUser);

    const QByteArray raw = file.toUtf8();
    if (!VelmoSystemUtils::isAbsolutePath(raw.toStdString())) {
        VELMO_WALK_LOG(log, VELMO_LOG_ERROR, func, "文件[%s]不是绝对路径!", raw.constData());
        return -101;
    }
    if (path_is_exist(raw.constData()) == 0)
        return 0;

    for (int type = 0; type < 3; ++type) {
        const QStringList *paths = policyList(type, lists);
        if (!paths) {
            VELMO_WALK_LOG(log, VELMO_LOG_ERROR, func, "get policy by user [%d] error, ret=%d", type,
                           lists.byType[type].failure);
            return -4;
        }
        for (const QString &entry : *paths) {
            // By text first; failing that, the same file reached by another path.
            if (entry == file || path_is_same(entry.toUtf8().constData(), raw.constData()) == 1) {
                user = QString::fromLatin1(kUserNames[type]);
                return 0;
            }
        }
    }
    return 0;
}

const QStringList *VelmoUseridService::policyList(int type, PolicyLists &lists)
{
    PolicyLists::List &list = lists.byType[type];
    if (list.read)
        return &list.paths;
    if (lists.stepBeforeRead) {
        CallerContext caller;
        (void)checkPermission(caller, false, false, &m_model);
    }
    list.paths.clear();
    list.failure = m_model.getUserPolicy(type, list.paths);
    list.read = list.failure >= 0;
    return list.read ? &list.paths : nullptr;
}

void VelmoUseridService::collectOwned(const QString &file, PolicyLists &lists, WalkLogBudget &log,
                                      VelmoUseridDataDbusVec &out)
{
    QString user;
    if (ownerOf(file, user, lists, &log) == 0 && user != QLatin1String(kNoUser))
        out.append(VelmoUseridDataDbus{file, user});
}

int VelmoUseridService::getUserFromPolicyByDir(const QString &dir, VelmoUseridDataDbusVec &userid_datas)
{
    const char *func = __func__;
    userid_datas.clear();
    const QByteArray raw = dir.toUtf8();
    if (!VelmoSystemUtils::isAbsolutePath(raw.toStdString())) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "文件[%s]不是绝对路径!", raw.constData());
        return -101;
    }
    // The directory is looked at and listed with the caller's own rights,
    // off the main thread: the reply holds only files the caller could list
    // itself. Each file's owner is looked up on the main thread afterwards.
    struct Listing {
        bool exists = false;
        QStringList files;
    };
    auto listing = std::make_shared<Listing>();
    auto walk = [raw, listing](const std::atomic<bool> &stop) {
        listing->exists = path_is_exist(raw.constData()) != 0;
        if (!listing->exists)
            return;
        std::vector<std::string> entries;
        listFilesBelow(raw.toStdString(), entries, &stop);
        listing->files.reserve(static_cast<int>(entries.size()));
        for (const std::string &entry : entries)
            listing->files << QString::fromStdString(entry);
    };
    // The owners, in the listing's order, with each policy list read once
    // for the whole answer.
    struct Answering {
        explicit Answering(const char *func) : log(&log_unit, func) {}
        PolicyLists lists;
        WalkLogBudget log;
    };
    auto state = std::make_shared<Answering>(func);
    state->lists.stepBeforeRead = true;
    WalkAnswers::Answer<VelmoUseridDataDbusVec> answer;
    answer.begin = [func, raw, listing](VelmoUseridDataDbusVec &, int &code, size_t &items) {
        if (!listing->exists) {
            VELMO_LOG(VELMO_LOG_ERROR, func, "目录[%s]不存在!", raw.constData());
            code = -104;
            return false;
        }
        items = static_cast<size_t>(listing->files.size());
        return true;
    };
    answer.step = [this, listing, state](size_t item, VelmoUseridDataDbusVec &out) {
        collectOwned(listing->files.at(static_cast<int>(item)), state->lists, state->log, out);
    };
    answer.end = [state](VelmoUseridDataDbusVec &out) {
        state->log.close();
        return static_cast<int>(out.size());
    };
    return m_answers.answerAfterWalk(func, nullptr, nullptr, walk, std::move(answer), userid_datas);
}

int VelmoUseridService::getUserFromPolicyByPkg(const QString &pkg, VelmoUseridDataDbusVec &userid_datas)
{
    userid_datas.clear();
    const QByteArray raw = pkg.toUtf8();
    std::vector<std::string> files;
    if (VelmoSystemUtils::getAllFileByPkg(raw.toStdString(), files) != 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "获取软件包[%s]中所有文件失败!", raw.constData());
        return -202;
    }
    PolicyLists lists;
    lists.stepBeforeRead = true;
    WalkLogBudget log(&log_unit, __func__);
    for (const std::string &f : files)
        collectOwned(QString::fromStdString(f), lists, log, userid_datas);
    return fitReply(__func__, userid_datas.size(), userid_datas, -4);
}
