#ifndef VELMO_PROC_MODEL_H
#define VELMO_PROC_MODEL_H

#include "BaseModel.h"

// Scene plug-in calls of the proc service.
class VelmoProcModel : public BaseModel
{
public:
    VelmoProcModel() = default;
    ~VelmoProcModel() override = default;
};

#endif
