#include "VelmoExecService.h"
#include "VelmoExecAdaptor.h"

VelmoExecService::VelmoExecService(QObject *parent)
    : BaseService(parent)
{
    new VelmoExecAdaptor(this);
}

VelmoExecService::~VelmoExecService() = default;
