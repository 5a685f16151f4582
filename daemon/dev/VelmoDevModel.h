#ifndef VELMO_DEV_MODEL_H
#define VELMO_DEV_MODEL_H

#include "BaseModel.h"

// Scene plug-in calls of the dev service.
class VelmoDevModel : public BaseModel
{
public:
    VelmoDevModel() = default;
    ~VelmoDevModel() override = default;
};

#endif
