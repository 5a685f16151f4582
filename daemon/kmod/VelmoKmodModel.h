#ifndef VELMO_KMOD_MODEL_H
#define VELMO_KMOD_MODEL_H

#include "BaseModel.h"

// Scene plug-in calls of the kmod service.
class VelmoKmodModel : public BaseModel
{
public:
    VelmoKmodModel() = default;
    ~VelmoKmodModel() override = default;
};

#endif
