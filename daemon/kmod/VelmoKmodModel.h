#ifndef VELMO_KMOD_MODEL_H
#define VELMO_KMOD_MODEL_H

#include "BaseModel.h"

#include <QString>
#include <QStringList>

// Scene plug-in calls of the kmod service: the modules protected against
// unloading and the exceptions to the module self-protection, kept by the
// "kmodctl" plug-in functions. Each returns 0 or the mapped negative code.
class VelmoKmodModel : public BaseModel
{
public:
    VelmoKmodModel() = default;
    ~VelmoKmodModel() override = default;

    int addByPath(const QString &path);
    int addByName(const QString &name);
    int removeByPath(const QString &path);
    int removeByName(const QString &name);
    // The plug-in's module name of a module file; name stays as it came when
    // the reply carries no string.
    int getModuleNameFromPath(const QString &path, QString &name);
    // The protected names appended to `names`.
    int getAllPolicy(QStringList &names);
    // -1102: already an exception; -1103: not an exception.
    int addSelfProtectException(int type, const QString &resource);
    int removeSelfProtectException(int type, const QString &resource);
};

#endif
