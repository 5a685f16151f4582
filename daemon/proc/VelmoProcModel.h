#ifndef VELMO_PROC_MODEL_H
#define VELMO_PROC_MODEL_H

#include "BaseModel.h"
#include "SceneCall.h"
#include "VelmoDbusTypes.h"

#include <QString>
#include <QStringList>
#include <QVector>

// Scene plug-in calls of the proc service: the process protection list, the
// exceptions of each protected program and the self-protection exceptions of
// the task-control component. Writers answer 0 or the mapped negative code of
// a failing reply; readers append to the caller's list and answer its size.
class VelmoProcModel : public BaseModel
{
public:
    VelmoProcModel() = default;
    ~VelmoProcModel() override = default;

    // The protection list. The plug-in takes the type first, then the program.
    int addPolicy(const QString &path, int procType);
    int addMultiPolicy(const QStringList &paths, int procType);
    int addPolicyByPid(int pid, int procType);
    int addMultiPolicyByPid(const QVector<int> &pids, int procType);
    int delPolicy(const QString &path);
    int delMultiPolicy(const QStringList &paths);
    int delPolicyByPid(int pid);
    int delMultiPolicyByPid(const QVector<int> &pids);
    int clearExceptPolicy(const QString &path);
    int clearExceptPolicyByPid(int pid);

    // Exceptions of one protected program.
    int addExceptPolicy(int protectType, const QString &path, int exceptType, const QString &exceptResource);
    int addMultiExceptPolicy(int protectType, const QString &path, int exceptType,
                             const QStringList &exceptResources);
    int addExceptPolicyByPid(int pid, int exceptType, const QString &exceptResource);
    int addMultiExceptPolicyByPid(int pid, int exceptType, const QStringList &exceptResources);
    int delExceptPolicy(int protectType, const QString &path, int exceptType, const QString &exceptResource);
    int delMultiExceptPolicy(int protectType, const QString &path, int exceptType,
                             const QStringList &exceptResources);
    int delExceptPolicyByPid(int pid, int exceptType, const QString &exceptResource);
    int delMultiExceptPolicyByPid(int pid, int exceptType, const QStringList &exceptResources);

    int addSelfProtectExceptPolicy(int exceptType, const QString &exceptResource);
    int delSelfProtectExceptPolicy(int exceptType, const QString &exceptResource);

    // Readers.
    int getPolicyByType(int procType, QStringList &paths);
    int getAllPolicy(VelmoProcDataDbusVec &policies);
    int getAllExceptPolicy(VelmoExceptDataDbusVec &excepts);

private:
    // One writer call in status form; params may be null.
    int write(const char *function, GVariant *params, bool logReply = false);
};

#endif
