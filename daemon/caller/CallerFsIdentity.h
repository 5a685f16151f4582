#ifndef VELMO_CALLERFSIDENTITY_H
#define VELMO_CALLERFSIDENTITY_H

#include <sys/types.h>

#include <functional>
#include <vector>

#include <QString>

class QDBusConnection;

// The filesystem identity of a bus caller: the uid and the groups that the
// bus recorded for its connection when it connected. `daemonRights` marks a
// caller whose work keeps the daemon's own rights (root, or work that serves
// no bus call).
struct CallerFsId {
    bool daemonRights = true;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

// Reads the identity of the bus caller `sender`, asked on the daemon's bus
// connection `connection` (null when none). An empty sender, or `knownUid`
// 0, keeps the daemon's rights without asking the bus. False (logged) when
// the bus cannot tell.
bool readCallerFsId(QDBusConnection *connection, const QString &sender, long knownUid, CallerFsId &id);

// Takes on `id` for the filesystem in the calling thread only, which must be
// a thread of its own that ends after the work: filesystem uid, gid and
// supplementary groups, and no effective capability, so a directory the
// caller cannot read is skipped as one the daemon cannot read. True at once
// for the daemon's rights; false when the identity cannot be taken on.
bool takeOnCallerFsIdInThisThread(const CallerFsId &id);

// Logs that `id` could not be taken on, so nothing was read for it.
void logCallerFsIdRefused(const CallerFsId &id);

// Filesystem access on behalf of a bus caller (asked as above), with the
// caller's rights: `work` runs in a short-lived thread of its own that has taken on the
// caller's identity (above); the daemon's own identity is never touched and
// the calling thread waits for `work`. A root caller's work (also when
// `knownUid` already says 0), and work that serves no bus call (empty
// sender), runs as it is, in the calling thread. Returns false, without
// running `work`, when the caller's identity cannot be taken on.
// Services reach it through BaseService::runWithCallerRights; reading walks
// that must not hold the main thread go through CallerWalkQueue.
bool runWithFsIdentityOf(QDBusConnection *connection, const QString &sender, long knownUid,
                         const std::function<void()> &work);

#endif
