#ifndef VELMO_FILE_MODEL_H
#define VELMO_FILE_MODEL_H

#include "BaseModel.h"
#include "SceneCall.h"
#include "VelmoDbusTypes.h"

#include <QString>
#include <QStringList>

// Scene plug-in calls of the file service: the protection list of files,
// directories and packages, their exceptions, the self-protection exceptions
// and the container policies, all kept by the "filectl" component. Each
// operation is one call; it returns 0 or a value, or the mapped negative code
// of a failing reply (no reply at all: SCENE_NO_REPLY). The model checks
// nothing; the service validates, tolerates and logs.
class VelmoFileModel : public BaseModel
{
public:
    VelmoFileModel() = default;
    ~VelmoFileModel() override = default;

    // Value form: the reply's int value, else 0. Directories go as given.
    int addByPath(const QString &path);
    int addByPkg(const QString &pkg);
    int multiAddByPath(const QStringList &paths);
    int multiAddByPkg(const QStringList &pkgs);
    int removeByPath(const QString &path);
    int removeByPkg(const QString &pkg);
    int multiRemoveByPath(const QStringList &paths);
    int multiRemoveByPkg(const QStringList &pkgs);

    // Status form: 0 on success.
    int addExceptPolicy(int protectedType, const QString &protectResource, int exceptType,
                        const QString &exceptResource);
    int multiAddExceptPolicy(int protectedType, const QString &protectResource, int exceptType,
                             const QStringList &exceptResources);
    int removeExceptPolicy(int protectedType, const QString &protectResource, int exceptType,
                           const QString &exceptResource);
    int multiRemoveExceptPolicy(int protectedType, const QString &protectResource, int exceptType,
                                const QStringList &exceptResources);
    // Every exception of one protected resource (type 1 file, 2 directory,
    // 3 package).
    int clearExceptPolicy(int type, const QString &resource);
    int addSelfProtectExceptPolicy(int exceptType, const QString &exceptResource);
    int removeSelfProtectExceptPolicy(int exceptType, const QString &exceptResource);
    int addContainerPolicyByPath(const QString &path, int protectType);
    int removeContainerPolicyByPath(const QString &path);

    // Readers: append what the plug-in lists (directories in its "dir/*"
    // form, unchanged) and return the list's size afterwards; a reply
    // without a value gives 0, a value of another type SCENE_WRONG_TYPE,
    // and on every failure the list stays as it was.
    int getAllPathPolicy(QStringList &paths);
    int getAllPkgPolicy(QStringList &pkgs);
    // Entries {"p_resource": s, "e_resource": as}; a malformed one is logged
    // and skipped.
    int getAllExceptPolicy(VelmoExceptDataDbusVec &excepts);

private:
    // One call with params (taken); the status of its reply.
    int statusCall(const char *function, SceneParams &params);
    int exceptCall(const char *function, int protectedType, const QString &protectResource, int exceptType,
                   GVariant *exceptValue);
    // The reply of a reader without parameters, its debug line written
    // under `func`.
    SceneVariant readerCall(const char *func, const char *function);
};

#endif
