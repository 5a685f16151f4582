// The configuration tests' own log: what this process logged since a mark.
#ifndef VELMO_TESTS_STATUS_CONFIG_UTIL_H
#define VELMO_TESTS_STATUS_CONFIG_UTIL_H

#include <cstdlib>

#include "WorldFiles.h"

namespace testutil {

// What this process logged since the object was made (VELMO_LOG_FILE is set
// by the test mains).
inline velmo_test::LogTail ownLog()
{
    const char *file = getenv("VELMO_LOG_FILE");
    return velmo_test::LogTail(file != nullptr ? file : "");
}

} // namespace testutil

#endif
