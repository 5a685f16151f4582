#include "VelmoExecbanService.h"
#include "VelmoExecbanAdaptor.h"

VelmoExecbanService::VelmoExecbanService(QObject *parent)
    : BaseService(parent)
{
    new VelmoExecbanAdaptor(this);
}

VelmoExecbanService::~VelmoExecbanService() = default;
