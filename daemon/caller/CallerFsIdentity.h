#ifndef VELMO_CALLERFSIDENTITY_H
#define VELMO_CALLERFSIDENTITY_H

#include <functional>

#include <QString>

#include "CallerFileOpener.h"

class BusPeerCache;
class QDBusConnection;

// Filesystem access on behalf of a bus caller, with the caller's rights:
// `work` runs in a short-lived thread of its own whose filesystem uid, gid
// and supplementary groups are those the bus recorded for the caller's
// connection `sender` (as `peers` knows it or asks it on the daemon's bus
// connection `connection`, null when none) and which holds no effective capability, so a directory
// the caller cannot read is skipped as one the daemon cannot read. The daemon's own identity is never
// touched; the calling thread waits for `work`. A root caller's work (also
// when `knownUid` already says 0), and work that serves no bus call (empty
// sender), runs as it is, in the calling thread. Returns false, without
// running `work`, when the caller's identity cannot be taken on.
// Services reach it through BaseService::runWithCallerRights.
bool runWithFsIdentityOf(BusPeerCache &peers, QDBusConnection *connection, const QString &sender, long knownUid,
                         const std::function<void()> &work);

// The identity that work for the caller `sender` takes on, as above: the
// uid and the groups the bus recorded for its connection (the first group
// standing as primary one), or root's (uid and gid 0, no groups) for a root
// caller and outside a bus call. False when the caller's identity cannot be
// read. Services reach it through BaseService::callerFsIdentity.
bool fsIdentityOf(BusPeerCache &peers, QDBusConnection *connection, const QString &sender, long knownUid,
                  FileAccessIdentity &id);

// Takes on `id` (as fsIdentityOf gives it) for the filesystem in the calling
// thread only, which must be a thread of its own that afterwards runs only
// work of the same identity, and ends: it is never given back (nor after a
// failure, which may leave part of it taken on). Filesystem uid, gid and
// groups, and no effective capability. True at once for root's identity
// (the daemon's rights stay); false when the identity cannot be taken on.
// CallerWalkQueue's walk threads take on their identities this way.
bool takeOnFsIdentityInThisThread(const FileAccessIdentity &id);

// Logs that `id` could not be taken on, so nothing was read for it.
void logFsIdentityRefused(const FileAccessIdentity &id);

#endif
