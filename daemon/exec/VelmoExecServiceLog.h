#ifndef VELMO_EXECSERVICELOG_H
#define VELMO_EXECSERVICELOG_H

#include "velmo_log.h"

// Messages of the exec service: module "exec", the calling method's name.
#define EXEC_LOG(level, func, ...) \
    velmo_log_v2((level), VELMO_LOG_SRC_DAEMON, "exec", (func), "exec/VelmoExecService", __LINE__, __VA_ARGS__)
#define EXEC_ERROR(func, ...) EXEC_LOG(VELMO_LOG_ERROR, func, __VA_ARGS__)
#define EXEC_INFO(func, ...) EXEC_LOG(VELMO_LOG_INFO, func, __VA_ARGS__)

#endif
