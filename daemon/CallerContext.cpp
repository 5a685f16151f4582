/*
 * Destroying a caller record takes it off its host's stack.
 */
#include "CallerContext.h"

#include "HostContext.h"

CallerContext::~CallerContext()
{
    // With a null host, nothing is popped.
    if (host) {
        host->popCaller(this);
        host = nullptr;
    }
}
