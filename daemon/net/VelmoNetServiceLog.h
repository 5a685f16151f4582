#ifndef VELMO_NETSERVICELOG_H
#define VELMO_NETSERVICELOG_H

#include "velmo_log.h"

// Messages of the net service and its policy files: module "net", the
// calling method's name.
#define NET_LOG(level, func, ...) \
    velmo_log_v2((level), VELMO_LOG_SRC_DAEMON, "net", (func), "net/VelmoNetService", __LINE__, __VA_ARGS__)
#define NET_ERROR(func, ...) NET_LOG(VELMO_LOG_ERROR, func, __VA_ARGS__)
#define NET_INFO(func, ...) NET_LOG(VELMO_LOG_INFO, func, __VA_ARGS__)

#endif
