#ifndef VELMO_USERID_SERVICE_H
#define VELMO_USERID_SERVICE_H

#include "BaseService.h"
#include "ServiceType.h"
#include "VelmoDbusTypes.h"
#include "VelmoUseridModel.h"

#include <QString>
#include <QStringList>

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

private:
    // The administrators' policy lists as one answer reads them: each is
    // read from the plug-in when a file first needs it and kept for the rest
    // of the answer; a read that failed is tried again by the next file that
    // needs it.
    struct PolicyLists {
        struct List {
            bool read = false;
            int failure = 0; // the model's code of the last failed read
            QStringList paths;
        };
        List byType[3];
        // Whether each read runs the permission step first (for a rule that
        // runs for many files and so has no step of its own).
        bool stepBeforeRead = false;
    };

    // The ownership rule of one file, after the permission step: `user` is
    // the first administrator type whose list names it, or "none". Its lines
    // go within the walk's budget `log`, if any.
    int ownerOf(const QString &file, QString &user, PolicyLists &lists, WalkLogBudget *log);
    // The list of one user type from `lists`, read when not yet there; none
    // when the read fails.
    const QStringList *policyList(int type, PolicyLists &lists);
    // Runs the ownership rule for one file and appends (file, user) when it
    // belongs to an administrator; a failed lookup is skipped.
    void collectOwned(const QString &file, PolicyLists &lists, WalkLogBudget &log, VelmoUseridDataDbusVec &out);

    BaseModel *model() { return &m_model; }
    VelmoUseridModel m_model;
    // The views by directory answer after their walks.
    WalkAnswers m_answers{*this};
};

#endif
