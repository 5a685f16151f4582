#ifndef VELMO_BOX_MODEL_H
#define VELMO_BOX_MODEL_H

#include "BaseModel.h"

// Scene plug-in calls of the box service.
class VelmoBoxModel : public BaseModel
{
public:
    VelmoBoxModel() = default;
    ~VelmoBoxModel() override = default;
};

#endif
