// Internal pieces shared by the configuration helpers and the GRUB editing.
#ifndef VELMO_STATUS_SECURITY_MODULE_COMMON_PRIVATE_H
#define VELMO_STATUS_SECURITY_MODULE_COMMON_PRIVATE_H

#include "velmo_log.h"

#define VELMO_STATUS_COMMON_ERROR_IN(func, ...)                                             \
    velmo_log_v2(VELMO_LOG_ERROR, VELMO_LOG_SRC_DAEMON, "VelmoStatusCommon", func,          \
                 "status/SecurityModuleCommon", __LINE__, __VA_ARGS__)
#define VELMO_STATUS_COMMON_ERROR(...) VELMO_STATUS_COMMON_ERROR_IN(__func__, __VA_ARGS__)

#endif
