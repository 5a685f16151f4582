/*
 * Finds which administrator's policy list names a file, for one path or for the files of a
 * directory or package. Walks look at the paths off the main thread, and the policy lists are read
 * through the model between them. The single-file query and the two views share ownerOf; the views
 * reach it through answerOwners and collectOwned once their files are listed and looked at. A step
 * that still needs the looks at a list's entries asks for another walk and is run again, so what
 * it has learned is kept in shared state held by the closures.
 */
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
#include <sys/stat.h>

#include <algorithm>

#include <atomic>
#include <memory>

static const velmo_log_unit log_unit = { VELMO_LOG_SRC_DAEMON, "userid", "userid/VelmoUseridService" };

namespace {

// The administrator types in the order that decides ownership, and the name
// that stands for no administrator.
const char *const kUserNames[] = {"root", "secadm", "auditadm"};
const char kNoUser[] = "none";

// A view of this many files gives the memory it let go back to the system.
constexpr size_t kGiveBackAfter = 65536;

} // namespace

VelmoUseridService::VelmoUseridService(QObject *parent)
    : BaseService(parent)
{
    // Not kept in a member, because the service deletes it as its QObject parent.
    new VelmoUseridAdaptor(this);
}

VelmoUseridService::~VelmoUseridService() = default;

int VelmoUseridService::getPolicyByUser(int userType, QStringList &paths)
{
    // The model appends, so entries the caller passed in would otherwise end up in the reply.
    paths.clear();
    // The cast folds both bounds into one test: -1 becomes 4294967295 and is refused just as 3 is.
    if (static_cast<unsigned>(userType) > 2) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "invalid user type [%d]", userType);
        return -801;
    }
    CallerContext caller;
    (void)checkPermission(caller, false, false, &m_model);

    const int ret = m_model.getUserPolicy(userType, paths);
    if (ret < 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "get policy by user [%d] error, ret=%d", userType, ret);
        // Nothing that a failed read may have added goes out with the error code.
        paths.clear();
        return -4;
    }
    return fitReply(__func__, paths.size(), paths, -4);
}

VelmoUseridService::Look VelmoUseridService::lookAt(const QByteArray &path)
{
    Look look;
    look.exists = path_is_exist(path.constData()) != 0;
    struct stat st;
    // stat follows links, so a dangling link gives exists true but named false, and can then match
    // a policy entry by its text only.
    if (!path.isEmpty() && stat(path.constData(), &st) == 0) {
        look.named = true;
        look.dev = st.st_dev;
        look.ino = st.st_ino;
    }
    return look;
}

std::vector<VelmoUseridService::Look> VelmoUseridService::lookAtAll(const std::vector<QByteArray> &paths,
                                                                     const std::atomic<bool> &stop)
{
    std::vector<Look> looks;
    looks.reserve(paths.size());
    for (const QByteArray &path : paths) {
        // A stopped walk leaves fewer looks than paths; those taken still line up with the paths
        // by index.
        if (stop)
            break;
        looks.push_back(lookAt(path));
    }
    return looks;
}

int VelmoUseridService::getUserFromPolicyByFile(const QString &file, QString &user)
{
    const char *func = __func__;
    auto caller = std::make_unique<CallerContext>();
    (void)checkPermission(*caller, false, false, &m_model);
    // Set before the first return, so an error answer carries "none" as well.
    user = QString::fromLatin1(kNoUser);
    const QByteArray raw = file.toUtf8();
    if (!VelmoSystemUtils::isAbsolutePath(raw.toStdString())) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "文件[%s]不是绝对路径!", raw.constData());
        return -101;
    }
    // The file, and each list's entries, are looked at with the daemon's
    // rights off the main thread; the lists are read on the main thread.
    auto look = std::make_shared<Look>();
    // The walk fills the look and the step below reads it; both closures share it, so it lives as
    // long as either of them.
    WalkAnswers::Walk walk([raw, look](const std::atomic<bool> &) { *look = lookAt(raw); },
                           WalkAnswers::Rights::Daemon);
    // Kept across repeated runs of the step. A file that no list names takes four runs: the first
    // three each ask for the looks at one list's entries, and the fourth finishes the last list.
    struct Owning {
        PolicyLists lists;
        int code = 0;
    };
    auto state = std::make_shared<Owning>();
    WalkAnswers::Answer<QString> answer;
    answer.begin = [](QString &, int &, size_t &items) {
        items = 1;
        return true;
    };
    answer.step = [this, file, look, state](size_t, QString &out) {
        const int code = ownerOf(file, *look, out, state->lists, nullptr);
        // kLooking only says that a walk comes first; stored here, it could reach the client as a
        // result of 1.
        if (code != kLooking)
            state->code = code;
    };
    answer.end = [state](QString &) { return state->code; };
    return m_answers.answerAfterWalk(func, std::move(caller), &m_model, std::move(walk), std::move(answer), user);
}

int VelmoUseridService::ownerOf(const QString &file, const Look &look, QString &user, PolicyLists &lists,
                                WalkLogBudget *log)
{
    // Logged as the file rule's own lines, whoever runs it.
    const char *const func = "getUserFromPolicyByFile";
    // Reset on each run, since the rule may be run again after a walk.
    user = QString::fromLatin1(kNoUser);

    const QByteArray raw = file.toUtf8();
    if (!VelmoSystemUtils::isAbsolutePath(raw.toStdString())) {
        VELMO_WALK_LOG(log, VELMO_LOG_ERROR, func, "文件[%s]不是绝对路径!", raw.constData());
        return -101;
    }
    // A path that does not exist is no error: it answers 0 with "none", and no policy list is read
    // for it.
    if (!look.exists)
        return 0;

    // The type is the number sent to the plug-in and also the index into kUserNames. The first
    // match returns, so a file named by both list 0 and list 1 belongs to root.
    for (int type = 0; type < 3; ++type) {
        const QStringList *paths = policyList(type, lists);
        if (!paths) {
            VELMO_WALK_LOG(log, VELMO_LOG_ERROR, func, "get policy by user [%d] error, ret=%d", type,
                           lists.byType[type].failure);
            // A failed read ends the search instead of moving on, because a later list could name
            // a different administrator for a file that the unread list holds.
            return -4;
        }
        PolicyLists::List &list = lists.byType[type];
        // A list passes through three states: no look asked for, a walk under way (looking is
        // set), and looks taken. An empty list goes through the same states.
        if (!list.looked) {
            if (list.looking) {
                // The walk that looked at the entries is done.
                list.looks = std::move(*list.looking);
                list.looking.reset();
                list.looked = true;
            } else {
                std::vector<QByteArray> entries;
                entries.reserve(static_cast<size_t>(paths->size()));
                for (const QString &entry : *paths)
                    entries.push_back(entry.toUtf8());
                // The walk gets its own copy of the entries and shares only this result, which
                // list.looking keeps until the next run collects it.
                auto looks = std::make_shared<std::vector<Look>>();
                list.looking = looks;
                m_answers.walkFirst(WalkAnswers::Walk(
                    [entries, looks](const std::atomic<bool> &stop) { *looks = lookAtAll(entries, stop); },
                    WalkAnswers::Rights::Daemon));
                return kLooking;
            }
        }
        for (int i = 0; i < paths->size(); ++i) {
            // By text first; failing that, the same file reached by another
            // path.
            const Look &entry = list.looks[static_cast<size_t>(i)];
            // An entry /a/b matches the file /a/./b through device and inode although the texts
            // differ. Both named flags are needed: two paths that stat could not reach each have
            // device 0 and inode 0 and would otherwise count as the same file.
            if (paths->at(i) == file ||
                (look.named && entry.named && entry.dev == look.dev && entry.ino == look.ino)) {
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
    // A list that is already held returns above, so the step runs once per actual read, repeated
    // reads after a failure included.
    if (lists.stepBeforeRead) {
        CallerContext caller;
        (void)checkPermission(caller, false, false, &m_model);
    }
    // A failed earlier read may have left entries, and the model appends.
    list.paths.clear();
    list.failure = m_model.getUserPolicy(type, list.paths);
    // Zero is a successful read of an empty list, which is kept and not asked for again; only
    // negative codes count as failure.
    list.read = list.failure >= 0;
    return list.read ? &list.paths : nullptr;
}

bool VelmoUseridService::collectOwned(const QString &file, const Look &look, PolicyLists &lists,
                                      WalkLogBudget &log, VelmoUseridDataDbusVec &out)
{
    QString user;
    const int code = ownerOf(file, look, user, lists, &log);
    if (code == kLooking)
        return false;
    // True below means that the file is dealt with, not that it was added: failed lookups and
    // files of no administrator end there too.
    if (code == 0 && user != QLatin1String(kNoUser))
        out.append(VelmoUseridDataDbus{file, user});
    return true;
}

void VelmoUseridService::ViewFiles::release()
{
    // Fresh objects are assigned because a cleared container may keep its memory. The indexes are
    // void afterwards, so no Reader may be asked for a path after this.
    whole = QStringList();
    walked = WalkedFiles();
}

QString VelmoUseridService::ViewFiles::Reader::path(size_t i)
{
    // A package without files also falls to the walked form, but its size is then 0 and there is
    // no index to ask for.
    if (!m_files.whole.isEmpty())
        return m_files.whole.at(static_cast<int>(i));
    const WalkedFiles::File &file = m_files.walked.files[i];
    return QString::fromStdString(m_files.top + m_cursor.path(file.dir) + file.name);
}

int VelmoUseridService::answerOwners(const char *func, const WalkAnswers::Walk &first,
                                     std::function<int()> listed, std::shared_ptr<ViewFiles> files,
                                     VelmoUseridDataDbusVec &out)
{
    // The owners, in the files' order, with each policy list read once for
    // the whole answer. The files are looked at with the daemon's rights in
    // one walk of their own, before the first owner is looked up.
    struct Owning {
        Owning(const char *func, const ViewFiles &files) : log(&log_unit, func), paths(files) {}
        std::shared_ptr<std::vector<Look>> looks;
        PolicyLists lists;
        WalkLogBudget log;
        ViewFiles::Reader paths;
        ListAnswerSize<VelmoUseridDataDbus> size;
    };
    // The Reader in this state refers to the files without owning them; the begin and end closures
    // hold the pointer that keeps them alive.
    auto state = std::make_shared<Owning>(func, *files);
    // No caller or model is handed to answerAfterWalk below, so the permission step is left to
    // policyList.
    state->lists.stepBeforeRead = true;
    WalkAnswers::Answer<VelmoUseridDataDbusVec> answer;
    // Written to run twice. The first run, after the listing walk, checks the listing and asks for
    // the walk that looks at the files; the second finds looks set and gives the number of items.
    answer.begin = [this, listed, files, state](VelmoUseridDataDbusVec &, int &code, size_t &items) {
        if (!state->looks) {
            code = listed();
            if (code != 0)
                return false;
            // The files' names are made into bytes on the walk thread too.
            auto looks = std::make_shared<std::vector<Look>>();
            state->looks = looks;
            m_answers.walkFirst(WalkAnswers::Walk(
                [files, looks](const std::atomic<bool> &stop) {
                    ViewFiles::Reader paths(*files);
                    const size_t count = files->size();
                    looks->reserve(count);
                    for (size_t i = 0; i < count; ++i) {
                        if (stop)
                            break;
                        looks->push_back(lookAt(paths.path(i).toUtf8()));
                    }
                },
                WalkAnswers::Rights::Daemon));
            return true;
        }
        // A walk stopped early leaves files without a look: 10 files with 7 looks give 7 items, so
        // the step never indexes past the looks.
        items = std::min(files->size(), state->looks->size());
        return true;
    };
    answer.step = [this, state](size_t item, VelmoUseridDataDbusVec &out) {
        // Once the answer is too large the remaining files are passed over, as the list will be
        // refused anyway.
        if (state->size.tooLarge())
            return;
        // A file that has to wait for a walk appends nothing on that run, so running it again
        // cannot list it twice.
        const int before = out.size();
        (void)collectOwned(state->paths.path(item), (*state->looks)[item], state->lists, state->log, out);
        if (out.size() > before)
            state->size.added(out);
    };
    answer.end = [this, func, files, state](VelmoUseridDataDbusVec &out) {
        state->log.close();
        // Taken before the release, after which size() would be 0.
        const bool large = files->size() >= kGiveBackAfter;
        files->release();
        // Swapping with an empty vector frees the memory, which clear() would keep.
        std::vector<Look>().swap(*state->looks);
        return state->size.end(func, callerUid(), out, out.size(), -4, large);
    };
    return m_answers.answerAfterWalk(func, nullptr, nullptr, first, std::move(answer), out);
}

int VelmoUseridService::getUserFromPolicyByDir(const QString &dir, VelmoUseridDataDbusVec &userid_datas)
{
    // Held in a variable because __func__ inside the lambda below would name the lambda's own
    // operator.
    const char *func = __func__;
    userid_datas.clear();
    const QByteArray raw = dir.toUtf8();
    if (!VelmoSystemUtils::isAbsolutePath(raw.toStdString())) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "文件[%s]不是绝对路径!", raw.constData());
        return -101;
    }
    // The directory is looked at and listed with the caller's own rights,
    // off the main thread: the reply holds only files the caller could list
    // itself.
    struct Listing {
        bool exists = false;
        ViewFiles files;
    };
    auto listing = std::make_shared<Listing>();
    // Points at the files inside the listing but shares ownership of the whole listing, so neither
    // can go before the other.
    auto files = std::shared_ptr<ViewFiles>(listing, &listing->files);
    // Leaving out the rights argument is what keeps this walk to the caller's rights; the daemon's
    // would bring files into the reply that the caller cannot list.
    WalkAnswers::Walk walk([raw, listing](const std::atomic<bool> &stop) {
        listing->exists = path_is_exist(raw.constData()) != 0;
        if (!listing->exists)
            return;
        const std::string top = raw.toStdString();
        // Reader::path joins the parts without adding a separator after top, so "/srv" becomes
        // "/srv/" while "/" stays as it is.
        listing->files.top = !top.empty() && top.back() == '/' ? top : top + '/';
        listFilesBelow(top, listing->files.walked, &stop);
    });
    auto listed = [func, raw, listing] {
        if (listing->exists)
            return 0;
        VELMO_LOG(VELMO_LOG_ERROR, func, "目录[%s]不存在!", raw.constData());
        return -104;
    };
    return answerOwners(func, walk, listed, files, userid_datas);
}

int VelmoUseridService::getUserFromPolicyByPkg(const QString &pkg, VelmoUseridDataDbusVec &userid_datas)
{
    const char *func = __func__;
    userid_datas.clear();
    const QByteArray raw = pkg.toUtf8();
    // The package's file list is read from the package database, and its
    // files looked at, with the daemon's rights off the main thread.
    struct Listing {
        int read = 0;
        ViewFiles files;
    };
    auto listing = std::make_shared<Listing>();
    auto files = std::shared_ptr<ViewFiles>(listing, &listing->files);
    WalkAnswers::Walk walk(
        [raw, listing](const std::atomic<bool> &) {
            std::vector<std::string> list;
            // The result is only recorded here; listed reads it after the walk and turns any value
            // other than 0 into -202.
            listing->read = VelmoSystemUtils::getAllFileByPkg(raw.toStdString(), list);
            listing->files.whole.reserve(static_cast<int>(list.size()));
            for (const std::string &file : list)
                listing->files.whole << QString::fromStdString(file);
        },
        WalkAnswers::Rights::Daemon);
    auto listed = [func, raw, listing] {
        if (listing->read == 0)
            return 0;
        VELMO_LOG(VELMO_LOG_ERROR, func, "获取软件包[%s]中所有文件失败!", raw.constData());
        return -202;
    };
    return answerOwners(func, walk, listed, files, userid_datas);
}
