#ifndef VELMO_FILE_MODEL_H
#define VELMO_FILE_MODEL_H

#include "BaseModel.h"

// Scene plug-in calls of the file service.
class VelmoFileModel : public BaseModel
{
public:
    VelmoFileModel() = default;
    ~VelmoFileModel() override = default;
};

#endif
