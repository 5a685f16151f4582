#ifndef VELMO_EXECBAN_MODEL_H
#define VELMO_EXECBAN_MODEL_H

#include "BaseModel.h"

#include <QString>
#include <QStringList>

// Scene plug-in calls of the execban service: the list of banned programs
// kept by the "pblkctl" plug-in functions.
class VelmoExecbanModel : public BaseModel
{
public:
    VelmoExecbanModel() = default;
    ~VelmoExecbanModel() override = default;

    // 0 on success, else the mapped code of the reply.
    int addByPath(const QString &path);
    int removeByPath(const QString &path);
    // The banned paths appended to `paths`; the size of `paths` afterwards,
    // 0 without a value, -1011 for a value that is no string list, or the
    // mapped negative code.
    int getAllPolicy(QStringList &paths);
};

#endif
