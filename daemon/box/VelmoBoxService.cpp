#include "VelmoBoxService.h"
#include "VelmoBoxAdaptor.h"

VelmoBoxService::VelmoBoxService(QObject *parent)
    : BaseService(parent)
{
    new VelmoBoxAdaptor(this);
}

VelmoBoxService::~VelmoBoxService() = default;
