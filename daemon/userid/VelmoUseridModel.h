#ifndef VELMO_USERID_MODEL_H
#define VELMO_USERID_MODEL_H

#include "BaseModel.h"

// Scene plug-in calls of the userid service.
class VelmoUseridModel : public BaseModel
{
public:
    VelmoUseridModel() = default;
    ~VelmoUseridModel() override = default;
};

#endif
