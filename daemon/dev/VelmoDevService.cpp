#include "VelmoDevService.h"
#include "VelmoDevAdaptor.h"

VelmoDevService::VelmoDevService(QObject *parent)
    : BaseService(parent)
{
    new VelmoDevAdaptor(this);
}

VelmoDevService::~VelmoDevService() = default;
