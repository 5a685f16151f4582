#ifndef VELMO_CALLERFSIDENTITY_H
#define VELMO_CALLERFSIDENTITY_H

#include <functional>

struct CallerContext;
class HostContext;

// Filesystem access on behalf of a caller, with the caller's rights: `work`
// runs in a short-lived thread of its own whose filesystem uid, gid and
// supplementary groups are the caller's (uid and groups as the bus recorded
// them for its connection) and which holds no effective capability, so a directory the
// caller cannot read is skipped as one the daemon cannot read. The daemon's
// own identity is never touched; the calling thread waits for `work`. A root
// caller's work, and work that serves no bus call, runs as it is, in the
// calling thread.
//
// The caller is `caller` when its permission step named it, else the outer
// caller of a nested call. Returns false, without running `work`, when no
// caller is known or its identity cannot be taken on.
bool runWithCallerFsIdentity(HostContext *host, const CallerContext &caller, const std::function<void()> &work);

#endif
