#ifndef VELMO_EXEC_MODEL_H
#define VELMO_EXEC_MODEL_H

#include "BaseModel.h"

// Scene plug-in calls of the exec service.
class VelmoExecModel : public BaseModel
{
public:
    VelmoExecModel() = default;
    ~VelmoExecModel() override = default;
};

#endif
