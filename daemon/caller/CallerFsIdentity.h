#ifndef VELMO_CALLERFSIDENTITY_H
#define VELMO_CALLERFSIDENTITY_H

#include <functional>

#include <QString>

#include "CallerFileOpener.h"

class BusPeerCache;
class QDBusConnection;

// Who sent a bus call, as the bus recorded it for the sender's connection
// when it connected: read once, on the call's arrival, and kept with the
// call (CallRecord). Whatever is done for the call later, after its caller
// has left too, is done as the caller that sent it, and nothing asks the
// bus or the peer cache about it again.
struct CallerIdentity {
    // The bus named the caller's uid.
    bool named = false;
    unsigned int uid = 0;
    // What work for the caller takes on (see fsIdentityOf); false when the
    // bus named no groups, and nothing is read on the caller's behalf then.
    bool fsKnown = false;
    FileAccessIdentity fs;
};

// The identity of the caller `sender` on the daemon's bus connection
// `connection`, as `peers` knows it (it asks the bus once per connection;
// the permission step has normally asked already).
CallerIdentity readCallerIdentity(BusPeerCache &peers, QDBusConnection &connection, const QString &sender);

// The identity that work for the caller `sender` (read as `identity`)
// takes on: the uid and the groups the bus recorded for its connection (the
// first group standing as primary one), or root's (uid and gid 0, no
// groups) for a root caller and outside a bus call (empty sender). False,
// with one log line, when the caller's identity could not be read.
// Services reach it through BaseService::callerFsIdentity.
bool fsIdentityOf(const CallerIdentity &identity, const QString &sender, FileAccessIdentity &id);

// Runs `work` (filesystem access on behalf of a bus caller) with `id`, the
// caller's identity as fsIdentityOf gives it: in a short-lived thread of its
// own whose filesystem uid, gid and supplementary groups are the caller's
// and which holds no effective capability, so a directory the caller cannot
// read is skipped as one the daemon cannot read. The daemon's own identity
// is never touched; the calling thread waits for `work`. Root's work runs as
// it is, in the calling thread. Returns false, without running `work`, when
// the identity cannot be taken on. Services reach it through
// BaseService::runWithCallerRights.
bool runWithFsIdentity(const FileAccessIdentity &id, const std::function<void()> &work);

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
