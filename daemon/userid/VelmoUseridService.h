#ifndef VELMO_USERID_SERVICE_H
#define VELMO_USERID_SERVICE_H

#include "BaseService.h"
#include "DirTreeWalk.h"
#include "WalkAnswers.h"
#include "ServiceType.h"
#include "VelmoDbusTypes.h"
#include "VelmoUseridModel.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct CallerContext;
class WalkLogBudget;

// The userid service: "com.tarun.velmo.userid" at "/userid". Tells which
// administrator's user policy (root, secadm, auditadm) names a file, the
// files of a directory or the files of a package. It only reads: every
// answer comes from the admctl component of the scene plug-in, asked anew
// for every request.
class VelmoUseridService : public BaseService
{
    Q_OBJECT
public:
    explicit VelmoUseridService(QObject *parent = nullptr);
    ~VelmoUseridService() override;

    QString serviceName() const override { return QStringLiteral("userid_service"); }
    int serviceType() const override { return SERVICE_TYPE_USERID; }
    QString objectPath() const override { return QStringLiteral("/userid"); }

public slots:
    int getPolicyByUser(int userType, QStringList &paths);
    int getUserFromPolicyByFile(const QString &file, QString &user);
    int getUserFromPolicyByDir(const QString &dir, VelmoUseridDataDbusVec &userid_datas);
    int getUserFromPolicyByPkg(const QString &pkg, VelmoUseridDataDbusVec &userid_datas);

protected:
    QString permissionModule() const override { return QStringLiteral("userid"); }
    // Every method only reads, and classifies its caller.
    std::vector<PermissionStep> permissionStepsOf(const char *) const override { return {{false, false}}; }

private:
    // What the daemon sees of one path, looked at with its own rights off the
    // main thread: whether the path exists (a link counts itself, as
    // path_is_exist sees it) and the identity of the file it names (links
    // followed, as path_is_same compares them).
    struct Look {
        bool exists = false;
        bool named = false;
        dev_t dev = 0;
        ino_t ino = 0;
    };
    static Look lookAt(const QByteArray &path);
    // The looks at `paths`, in order (stopped early when `stop` turns true).
    static std::vector<Look> lookAtAll(const std::vector<QByteArray> &paths, const std::atomic<bool> &stop);

    // The administrators' policy lists as one answer reads them: each is
    // read from the plug-in when a file first needs it and kept for the rest
    // of the answer, with the look at each of its entries (taken once, on a
    // walk, before any file is compared with it); a read that failed is
    // tried again by the next file that needs it.
    struct PolicyLists {
        struct List {
            bool read = false;
            int failure = 0; // the model's code of the last failed read
            QStringList paths;
            // The looks at the entries, once taken; `looking` while the
            // walk that takes them runs.
            std::vector<Look> looks;
            bool looked = false;
            std::shared_ptr<std::vector<Look>> looking;
        };
        List byType[3];
        // Whether each read runs the permission step first (for a rule that
        // runs for many files and so has no step of its own).
        bool stepBeforeRead = false;
    };

    // The ownership rule of one file, after the permission step, with the
    // look at the file: `user` is the first administrator type whose list
    // names it, or "none". Its lines go within the walk's budget `log`, if
    // any. kLooking when a list's entries must be looked at first (a walk is
    // asked for; the rule is made again after it).
    static constexpr int kLooking = 1;
    int ownerOf(const QString &file, const Look &look, QString &user, PolicyLists &lists, WalkLogBudget *log);
    // The list of one user type from `lists`, read when not yet there; none
    // when the read fails.
    const QStringList *policyList(int type, PolicyLists &lists);
    // Runs the ownership rule for one file and appends (file, user) when it
    // belongs to an administrator; a failed lookup is skipped. False when a
    // walk was asked for first.
    bool collectOwned(const QString &file, const Look &look, PolicyLists &lists, WalkLogBudget &log,
                      VelmoUseridDataDbusVec &out);
    // The files of a view by directory or package, in their order: a
    // package's listed whole, a directory's kept by their directories and
    // names as its walk found them (no path text that grows with the depth),
    // each one's text made where it is wanted.
    struct ViewFiles {
        QStringList whole;  // a package's files
        std::string top;    // a directory's path, ending with '/'
        WalkedFiles walked; // and its files below it
        size_t size() const { return whole.isEmpty() ? walked.files.size() : static_cast<size_t>(whole.size()); }
        // Lets go of the files.
        void release();
        // The path texts of the files, one after another (each Reader
        // keeps its own place, so a walk and the answer may each have one).
        class Reader
        {
        public:
            explicit Reader(const ViewFiles &files) : m_files(files), m_cursor(files.walked.dirs) {}
            QString path(size_t i);

        private:
            const ViewFiles &m_files;
            WalkDirTable::Cursor m_cursor;
        };
    };
    // The answer of the views by directory and package: after the walk
    // `first`, `listed` gives 0 or the view's failure code (logged), then
    // `files` (as `first` left them) are looked at and their owners
    // answered, in order, each list read once for the whole answer. The
    // answer is counted as it is made, and refused as too large (-4 with an
    // empty list) once it would not fit the bus.
    int answerOwners(const char *func, const WalkAnswers::Walk &first, std::function<int()> listed,
                     std::shared_ptr<ViewFiles> files, VelmoUseridDataDbusVec &out);

    BaseModel *model() { return &m_model; }
    VelmoUseridModel m_model;
    // The views answer after their walks.
    WalkAnswers m_answers{*this};
};

#endif
