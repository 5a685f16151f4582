#ifndef VELMO_KMODBL_MODEL_H
#define VELMO_KMODBL_MODEL_H

#include "BaseModel.h"

#include <QString>
#include <QStringList>

// Scene plug-in calls of the kmodbl service: blocking and unblocking kernel
// modules by name ("kmodblk" plug-in functions). The service sends names
// only, in one request per call.
class VelmoKmodblModel : public BaseModel
{
public:
    VelmoKmodblModel() = default;
    ~VelmoKmodblModel() override = default;

    // 0 or the mapped code; -1102 means already blocked.
    int multiAddByName(const QStringList &names);
    // 0 or the mapped code; -1103 means not blocked.
    int multiRemoveByName(const QStringList &names);
    // The blocked names appended to `names`; the size of `names` afterwards,
    // 0 without a value, -1011 for a value that is no string list, or the
    // mapped negative code.
    int getAllPolicy(QStringList &names);
};

#endif
