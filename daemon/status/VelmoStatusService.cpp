#include "VelmoStatusService.h"

VelmoStatusService::VelmoStatusService(QObject *parent)
    : BaseService(parent)
    , m_model(VelmoStatusModel::instance())
{
    // The registry creates this service's adaptor right after the service.
}

VelmoStatusService::~VelmoStatusService() = default;
