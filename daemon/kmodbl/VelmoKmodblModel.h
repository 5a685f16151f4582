#ifndef VELMO_KMODBL_MODEL_H
#define VELMO_KMODBL_MODEL_H

#include "BaseModel.h"

// Scene plug-in calls of the kmodbl service.
class VelmoKmodblModel : public BaseModel
{
public:
    VelmoKmodblModel() = default;
    ~VelmoKmodblModel() override = default;
};

#endif
