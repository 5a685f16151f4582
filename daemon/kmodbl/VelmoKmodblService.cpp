#include "VelmoKmodblService.h"
#include "VelmoKmodblAdaptor.h"

VelmoKmodblService::VelmoKmodblService(QObject *parent)
    : BaseService(parent)
{
    new VelmoKmodblAdaptor(this);
}

VelmoKmodblService::~VelmoKmodblService() = default;
