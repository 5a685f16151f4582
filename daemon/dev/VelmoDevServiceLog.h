#ifndef VELMO_DEVSERVICELOG_H
#define VELMO_DEVSERVICELOG_H

#include "velmo_log.h"

// Messages of the dev service: module "dev", the calling method's name.
#define DEV_LOG(level, func, ...) \
    velmo_log_v2((level), VELMO_LOG_SRC_DAEMON, "dev", (func), "dev/VelmoDevService", __LINE__, __VA_ARGS__)
#define DEV_ERROR(func, ...) DEV_LOG(VELMO_LOG_ERROR, func, __VA_ARGS__)
#define DEV_INFO(func, ...) DEV_LOG(VELMO_LOG_INFO, func, __VA_ARGS__)

#endif
