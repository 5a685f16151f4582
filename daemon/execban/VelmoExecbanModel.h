#ifndef VELMO_EXECBAN_MODEL_H
#define VELMO_EXECBAN_MODEL_H

#include "BaseModel.h"

// Scene plug-in calls of the execban service.
class VelmoExecbanModel : public BaseModel
{
public:
    VelmoExecbanModel() = default;
    ~VelmoExecbanModel() override = default;
};

#endif
