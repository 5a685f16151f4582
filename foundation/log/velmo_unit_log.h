/* The one log call of the project's own sources (daemon, bridge, utilities,
 * client library), in C and C++.
 *
 * Each source file that logs names its unit once, near its top:
 *
 *     static const velmo_log_unit log_unit = { VELMO_LOG_SRC_DAEMON, "exec", "exec/VelmoExecService" };
 *
 * and writes every line as
 *
 *     VELMO_LOG(VELMO_LOG_ERROR, __func__, "format", ...);
 *
 * which is velmo_log_v2 with the unit's source id, module tag and source
 * file, the given level and function name, and this line. The arguments of a
 * line that VELMO_LOG_LEVEL drops are not worked out.
 *
 * VELMO_LOG_FOR is the same call for code that logs on behalf of another
 * unit at a line it is handed (shared helpers that log for their caller). */
#ifndef VELMO_UNIT_LOG_H
#define VELMO_UNIT_LOG_H

#include "velmo_log.h"

typedef struct velmo_log_unit {
    int source_id;      /* VELMO_LOG_SRC_DAEMON, VELMO_LOG_SRC_UTILS, ... */
    const char *module; /* module tag, "exec" */
    const char *file;   /* source file without extension, "exec/VelmoExecService" */
} velmo_log_unit;

#define VELMO_LOG_FOR(unit, level, func, line, ...)                                                \
    do {                                                                                           \
        if (velmo_log_enabled(level))                                                              \
            velmo_log_v2((level), (unit)->source_id, (unit)->module, (func), (unit)->file, (line), \
                         __VA_ARGS__);                                                             \
    } while (0)

#define VELMO_LOG(level, func, ...) VELMO_LOG_FOR(&log_unit, level, func, __LINE__, __VA_ARGS__)

#endif
