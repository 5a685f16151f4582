#include "VelmoStatusService.h"

#include "CallerContext.h"
#include "velmo_log.h"

#define STATUS_ERR(fmt, ...) \
    velmo_log_v2(VELMO_LOG_ERROR, VELMO_LOG_SRC_DAEMON, "VelmoStatusService", __func__, \
                 "status/VelmoStatusService", __LINE__, fmt, ##__VA_ARGS__)

VelmoStatusService::VelmoStatusService(QObject *parent)
    : BaseService(parent)
    , m_model(VelmoStatusModel::instance())
{
    // The registry creates this service's adaptor right after the service.
}

VelmoStatusService::~VelmoStatusService() = default;

int VelmoStatusService::getVelmoStatus()
{
    CallerContext caller;
    checkPermission(caller, false, false, model());
    const int ret = m_model->getVelmoStatus();
    if (ret < 0) {
        STATUS_ERR("Failed to get velmo status error, ret=%d", ret);
        return -800;
    }
    return ret;
}

int VelmoStatusService::getSubModuleStatus(int subModule)
{
    CallerContext caller;
    checkPermission(caller, false, false, model());
    // With the framework off every sub-module is off; a failed read of the
    // framework status still asks the sub-module itself.
    if (m_model->getVelmoStatus() == 0)
        return 0;
    const int ret = m_model->getSubModuleStatus(subModule);
    if (ret < 0) {
        STATUS_ERR("Failed to get velmo subModule[%d] status error, ret=%d", subModule, ret);
        return -800;
    }
    return ret;
}
