#ifndef VELMO_EXEC_SERVICE_H
#define VELMO_EXEC_SERVICE_H

#include "BaseService.h"
#include "WalkAnswers.h"
#include "ServiceType.h"
#include "VelmoDbusTypes.h"
#include "VelmoExecFileType.h"
#include "VelmoExecModel.h"
#include "WalkLogBudget.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>

struct CallerContext;

// The exec service: "com.tarun.velmo.exec" at "/exec". It manages the
// execution whitelist, which lives behind the scene plug-in: it checks the
// caller and the arguments, classifies files by type, resolves links, asks
// the status service whether scripts are controlled and hands whole lists of
// files to its model in one scene call.
class VelmoExecService : public BaseService
{
    Q_OBJECT
public:
    // What a bulk operation does with its list of files.
    enum OpeType { OPE_ADD = 0, OPE_DELETE = 1, OPE_UPDATE = 2 };

    explicit VelmoExecService(QObject *parent = nullptr);
    ~VelmoExecService() override;

    QString serviceName() const override { return QStringLiteral("exec_service"); }
    int serviceType() const override { return SERVICE_TYPE_EXEC; }
    QString objectPath() const override { return QStringLiteral("/exec"); }

    // Status of the script sub-module as the status service reports it
    // (0 off; -600 when the status service cannot be asked).
    int getScriptModuleStatus();

    // Bulk operations behind the write methods: expand the items into one
    // list of files and hand it to the scene plug-in in a single call.
    int doPolicyByMultiFile(const QStringList &files, int opeType);
    int doPolicyByMultiDir(const QStringList &dirs, int opeType);
    int doPolicyByMultiPkg(const QStringList &pkgs, int opeType);

public slots:
    int addPolicyByMultiFile(const QStringList &files);
    int addPolicyByFile(const QString &file);
    int addPolicyByMultiDir(const QStringList &dirs);
    int addPolicyByDir(const QString &dir);
    int addPolicyByMultiPkg(const QStringList &pkgs);
    int addPolicyByPkg(const QString &pkg);
    int delPolicyByMultiFile(const QStringList &files);
    int delPolicyByFile(const QString &file);
    int delPolicyByMultiDir(const QStringList &dirs);
    int delPolicyByDir(const QString &dir);
    int delPolicyByMultiPkg(const QStringList &pkgs);
    int delPolicyByPkg(const QString &pkg);
    int updatePolicyByMultiFile(const QStringList &files);
    int updatePolicyByFile(const QString &file);
    int getWhitelistByFile(const QString &file, VelmoExecWhiteListDbus &whitelist);
    int getWhitelistByKey(const QString &key, VelmoExecWhiteListDbusVec &whitelists);
    int getWhitelistByDir(const QString &dir, VelmoExecWhiteListDbusVec &whitelists);
    int getWhitelistByPkg(const QString &pkg, VelmoExecWhiteListDbusVec &whitelists);
    int getAllWhitelist(VelmoExecWhiteListDbusVec &whitelists);
    int checkFileInPolicy(const QString &file);
    int getWhitelistByStatus(int status, VelmoExecWhiteListDbusVec &whitelists);
    int getWhitelistByFileType(int fileType, VelmoExecWhiteListDbusVec &whitelists);
    int getFileXattr(const QString &file, QString &label);
    int setFileXattr(const QString &file);
    int removeFileXattr(const QString &file);
    int setDirXattr(const QString &dir);
    int removeDirXattr(const QString &dir);

protected:
    QString permissionModule() const override { return QStringLiteral("exec"); }
    // The lookups and views (get..., check...) only classify their caller;
    // every other method changes the policy and checks the user.
    std::vector<PermissionStep> permissionStepsOf(const char *method) const override
    {
        const QLatin1String name(method);
        if (name.startsWith(QLatin1String("get")) || name.startsWith(QLatin1String("check")))
            return {{false, false}};
        return {{true, false}};
    }

private:
    // Permission step of a changing method (user check); a refusal is
    // logged under `func` and returned.
    int permitWrite(const char *func, CallerContext &caller);
    // Permission step of a reading method: classifies the caller only.
    void classifyCaller(CallerContext &caller);
    // Marks the walk of a reading method as that of a caller who may change
    // the exec policy (the user check of the changing methods), when it is:
    // walks of other users given up then never refuse it. Asked only while
    // they refuse users' walks (the check logs a refusal).
    void markAdministrator(WalkAnswers::Walk &walk, const CallerContext &caller);
    // The script switch as the lookups apply it: only exactly 0 is off.
    bool scriptsControlled();

    // Path checks in two halves: the code alone (no log, for a walk off the
    // main thread), and its message logged under `func`.
    // File: 0, -101, -104, -102. Directory: 0, -101, -104, -103.
    enum class PathKind { File, Dir };
    static int pathCode(const QString &path, PathKind kind);
    static int reportPath(const char *func, const QString &path, int code, PathKind kind);

    // The type gate of the lookups and views (scripts only while the switch
    // is on): true for a controlled file, else false with its message logged
    // (within the walk's budget `log`, if any).
    static bool passesViewGate(const char *func, const QString &path, const ExecFileClass &cls,
                               bool scriptsOn, WalkLogBudget *log = nullptr);
    // One file as a lookup finds it, looked at off the main thread: its
    // path checks' code and, when they pass, its class.
    struct LookedFile {
        int check = 0;
        ExecFileClass cls;
    };
    static LookedFile lookAtFile(const QString &file);
    // The rest of getWhitelistByFile, on the main thread, with the look at
    // the file: the result code, `whitelist` filled.
    int lookedUp(const char *func, const QString &file, const LookedFile &looked, VelmoExecWhiteListDbus &whitelist);

    // checkFileInPolicy without its permission step (for a method that has
    // run it), its failure logged within the walk's budget `log`, if any.
    int policyStatus(const QString &file, WalkLogBudget *log = nullptr);

    // What a view by directory or package answers with: the whole
    // whitelist, its first entry of each path, the script switch, and the
    // budget of lines about single files.
    struct ViewAnswering {
        ViewAnswering(const velmo_log_unit *unit, const char *func) : log(unit, func) {}
        VelmoExecWhiteListDbusVec all;
        QHash<QString, int> index;
        bool scripts = true;
        WalkLogBudget log;
    };
    // The first step of a view's answer: reads the whitelist and the script
    // switch into `state`; false with `code` -4 when the list cannot be read.
    bool beginView(const char *func, ViewAnswering &state, int &code);

    // Whole whitelist for a view; logs and returns -4 on failure, else 0.
    int loadWholeList(const char *func, VelmoExecWhiteListDbusVec &list);
    int filterWholeList(const char *func, int VelmoExecWhiteListDbus::*field, int value,
                        VelmoExecWhiteListDbusVec &out);
    int writeLabel(const char *func, CallerContext &caller, const QString &path, bool isDir,
                   int (VelmoExecModel::*op)(const QString &), const char *failFmt, int failCode);

    // A write method: the permission step, then the bulk operation.
    enum class BulkKind { Files = 0, Dirs = 1, Pkgs = 2 };
    int runBulk(const char *func, BulkKind kind, const QStringList &items, int opeType);
    // A bulk operation of `kind` (doPolicyByMultiFile, ...Dir, ...Pkg): the
    // items' files are looked at off the main thread when it serves a bus
    // call of `method` (then with the caller's record `caller`), and the
    // whitelist is changed with one plug-in call on the main thread.
    int bulk(const char *method, std::unique_ptr<CallerContext> caller, BulkKind kind, const QStringList &items,
             int opeType);

    // One bulk change with the finished list (the last steps of every
    // bulk operation).
    int commitBulk(const char *func, const QStringList &valid, int itemCount, int itemCode,
                   int opeType, const char *oneItemMsg, const char *emptyMsg);

    VelmoExecModel m_model;
    // The views by directory answer after their walks.
    WalkAnswers m_answers{*this};
};

#endif
