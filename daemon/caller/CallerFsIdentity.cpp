#include "CallerFsIdentity.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

#include "BusPeerCache.h"
#include "velmo_unit_log.h"

static const velmo_log_unit log_unit = { VELMO_LOG_SRC_DAEMON, "AppContext", "CallerFsIdentity" };

namespace {

// The uid and groups of the caller's connection as the bus recorded them
// when it connected (primary and supplementary groups), so that what the
// process runs now cannot lend it other groups. Asked once per connection:
// the permission step has normally asked already.
bool readConnectionIdentity(BusPeerCache &peers, QDBusConnection *connection, const QString &sender,
                            FileAccessIdentity &id)
{
    if (!connection || sender.isEmpty())
        return false;
    BusPeer peer;
    if (!peers.lookup(*connection, sender, peer) || peer.groups.empty())
        return false;
    id.uid = static_cast<uid_t>(peer.uid);
    id.groups = peer.groups;
    // Every group counts the same for access; the first stands as fs gid.
    id.gid = id.groups.front();
    return true;
}

} // namespace

bool fsIdentityOf(BusPeerCache &peers, QDBusConnection *connection, const QString &sender, long knownUid,
                  FileAccessIdentity &id)
{
    id = FileAccessIdentity();
    if (sender.isEmpty() || knownUid == 0)
        return true;
    if (!readConnectionIdentity(peers, connection, sender, id)) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Failed to read the identity of bus name [%s], nothing is read on its behalf",
                 qUtf8Printable(sender));
        return false;
    }
    if (id.uid == 0)
        id = FileAccessIdentity();
    return true;
}

bool takeOnFsIdentityInThisThread(const FileAccessIdentity &id)
{
    if (id.uid == 0)
        return true;
    // The raw system calls act per thread (the C library's setgroups would
    // change every thread of the process). Effective capabilities go last.
    if (syscall(SYS_setgroups, id.groups.size(), id.groups.empty() ? nullptr : id.groups.data()) != 0)
        return false;
    syscall(SYS_setfsgid, id.gid);
    syscall(SYS_setfsuid, id.uid);
    // Each call answers the previous value: asking again confirms the change.
    if (static_cast<uid_t>(syscall(SYS_setfsuid, static_cast<uid_t>(-1))) != id.uid ||
        static_cast<gid_t>(syscall(SYS_setfsgid, static_cast<gid_t>(-1))) != id.gid)
        return false;
    __user_cap_header_struct header;
    memset(&header, 0, sizeof header);
    header.version = _LINUX_CAPABILITY_VERSION_3;
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3];
    memset(data, 0, sizeof data);
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    for (auto &d : data)
        d.effective = 0;
    return syscall(SYS_capset, &header, data) == 0;
}

void logFsIdentityRefused(const FileAccessIdentity &id)
{
    VELMO_LOG(VELMO_LOG_ERROR, "runWithFsIdentityOf",
              "Failed to take on the filesystem identity of uid [%u], nothing is read on its behalf", id.uid);
}

bool runWithFsIdentityOf(BusPeerCache &peers, QDBusConnection *connection, const QString &sender, long knownUid,
                         const std::function<void()> &work)
{
    FileAccessIdentity id;
    if (!fsIdentityOf(peers, connection, sender, knownUid, id))
        return false;
    if (id.uid == 0) {
        work();
        return true;
    }
    bool became = false;
    std::thread worker([&] {
        became = takeOnFsIdentityInThisThread(id);
        if (became)
            work();
    });
    worker.join();
    if (!became)
        logFsIdentityRefused(id);
    return became;
}
