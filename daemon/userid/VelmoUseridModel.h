#ifndef VELMO_USERID_MODEL_H
#define VELMO_USERID_MODEL_H

#include "BaseModel.h"

#include <QStringList>

// Scene plug-in calls of the userid service: the administrators' user
// policies of the admctl component.
class VelmoUseridModel : public BaseModel
{
public:
    VelmoUseridModel() = default;
    ~VelmoUseridModel() override = default;

    // Appends the paths of one administrator type's policy in order and
    // answers their number (0 when the plug-in sends no list), or the
    // mapped negative code (-1011 for a value that is not a string list).
    int getUserPolicy(int userType, QStringList &paths);
};

#endif
