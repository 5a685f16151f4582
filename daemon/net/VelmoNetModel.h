#ifndef VELMO_NET_MODEL_H
#define VELMO_NET_MODEL_H

#include "BaseModel.h"

// Scene plug-in calls of the net service.
class VelmoNetModel : public BaseModel
{
public:
    VelmoNetModel() = default;
    ~VelmoNetModel() override = default;
};

#endif
