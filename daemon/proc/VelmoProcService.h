#ifndef VELMO_PROC_SERVICE_H
#define VELMO_PROC_SERVICE_H

#include "BaseService.h"
#include "ServiceType.h"
#include "VelmoDbusTypes.h"
#include "VelmoProcModel.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

struct CallerContext;
class WalkLogBudget;

// The proc service: "com.tarun.velmo.proc" at "/proc". Programs on the
// process protection list (by path or by the pid of a running process) with
// their protection type, their exceptions and the self-protection
// exceptions, all kept by the task-control plug-in; the read-only program
// blacklist names programs that may never be protected.
class VelmoProcService : public BaseService
{
    Q_OBJECT
public:
    explicit VelmoProcService(QObject *parent = nullptr);
    ~VelmoProcService() override;

    QString serviceName() const override { return QStringLiteral("proc_service"); }
    int serviceType() const override { return SERVICE_TYPE_PROC; }
    QString objectPath() const override { return QStringLiteral("/proc"); }

public slots:
    int addPolicyByMultiFileAndType(const QStringList &files, int procType);
    int addPolicyByFileAndType(const QString &file, int procType);
    int addPolicyByMultiPidAndType(const QVector<int> &pids, int procType);
    int addPolicyByPidAndType(int pid, int procType);
    int updatePolicyByFileAndType(const QString &file, int procType);
    int updatePolicyByPidAndType(int pid, int procType);
    int delPolicyByMultiFile(const QStringList &files);
    int delPolicyByFile(const QString &file);
    int delPolicyByMultiPid(const QVector<int> &pids);
    int delPolicyByPid(int pid);
    int addMultiExceptPolicyByFile(const QString &file, int exceptType, const QStringList &exceptResources);
    int addExceptPolicyByFile(const QString &file, int exceptType, const QString &exceptResource);
    int addMultiExceptPolicyByPid(int pid, int exceptType, const QStringList &exceptResources);
    int addExceptPolicyByPid(int pid, int exceptType, const QString &exceptResource);
    int delMultiExceptPolicyByFile(const QString &file, int exceptType, const QStringList &exceptResources);
    int delExceptPolicyByFile(const QString &file, int exceptType, const QString &exceptResource);
    int delMultiExceptPolicyByPid(int pid, int exceptType, const QStringList &exceptResources);
    int delExceptPolicyByPid(int pid, int exceptType, const QString &exceptResource);
    int addSelfProtectExceptPolicy(int exceptType, const QString &exceptResource);
    int delSelfProtectExceptPolicy(int exceptType, const QString &exceptResource);
    int checkFileInBlackList(const QString &file);
    int getAllBlackList(QStringList &paths);
    int checkFileInPolicy(const QString &file);
    int getAllPolicy(VelmoProcDataDbusVec &policies);
    int getPolicyByType(int procType, QStringList &paths);
    int checkInExceptPolicy(const QString &protectedResource, const QString &exceptResource);
    int getAllExceptPolicy(VelmoExceptDataDbusVec &excepts);

protected:
    QString permissionModule() const override { return QStringLiteral("proc"); }
    int permissionId() const override { return PERMISSION_ID_PROC; }
    int permissionModuleId() const override { return MODULE_ID_PROC; }

private:
    // How a mutator names the protected program: by path or by pid.
    struct Target
    {
        bool byPid;
        QString file; // the path given, or the pid's program once found
        int pid;
    };
    enum class Change { Add, Update, Delete };

    // What a list change checks each of its elements against, read once for
    // the call: the blacklist's entries and the programs on the protection
    // list (each read's result, 0 or negative, beside it).
    struct ListView
    {
        QStringList blackList;
        int blackListRead = 0;
        QSet<QString> listed;
        int listedRead = 0;
    };
    ListView viewForList();
    // checkFileInPolicy's answer for file, from the view: 1, 0 or -4.
    static int listedIn(const ListView &view, const QString &file);
    bool isBlackListed(const char *func, const QString &program, const ListView &view, WalkLogBudget *budget);

    // The exception resources of one program, read once for a list change
    // of its exceptions, with the read's result (0 or negative).
    struct ExceptView
    {
        QSet<QString> resources;
        int read = 0;
    };
    ExceptView exceptViewOf(const QString &program);
    // checkInExceptPolicy's answer for resource, from the view: 1, 0 or -4.
    static int exceptIn(const ExceptView &view, const QString &resource);

    int permitChange(const char *func, CallerContext &caller);
    // A single add or update of the protection list.
    int setOnePolicy(const char *func, Target target, int procType, Change change);
    void classifyCaller(CallerContext &caller);
    bool isAbsolute(const char *func, const QString &file, WalkLogBudget *budget = nullptr);
    bool programOfPid(const char *func, int pid, QString &program, WalkLogBudget *budget = nullptr);
    bool isBlackListed(const char *func, const QString &program);
    // The protected program of an exception mutator: 0, -101, -400 or -5.
    int findProtected(const char *func, Target &target, Change change);
    // The exception resource of a single exception mutator: 0, -101 or -801.
    int checkExceptResource(const char *func, int exceptType, const QString &resource, Change change);
    // A resource of a multi exception mutator passes the type rules.
    bool exceptResourceUsable(const char *func, int exceptType, const QString &resource, Change change,
                              WalkLogBudget *budget = nullptr);
    int changeOneExcept(const char *func, Target target, int exceptType, const QString &resource, Change change);
    int changeMultiExcept(const char *func, Target target, int exceptType, const QStringList &resources,
                          Change change);
    int changeSelfProtectExcept(const char *func, int exceptType, const QString &resource, Change change);
    int readBlackList(const char *func, const std::function<bool(const QString &entry)> &visit);

    VelmoProcModel *m_model = nullptr;
};

#endif
