#include "VelmoUseridService.h"
#include "VelmoUseridAdaptor.h"

VelmoUseridService::VelmoUseridService(QObject *parent)
    : BaseService(parent)
{
    new VelmoUseridAdaptor(this);
}

VelmoUseridService::~VelmoUseridService() = default;
