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

CallerIdentity readCallerIdentity(BusPeerCache &peers, QDBusConnection &connection, const QString &sender)
{
    CallerIdentity identity;
    BusPeer peer;
    if (sender.isEmpty() || !peers.lookup(connection, sender, peer))
        return identity;
    identity.named = true;
    identity.uid = peer.uid;
    // Root works with the daemon's rights. Any other caller's work takes on
    // the uid and groups of its connection as the bus recorded them when it
    // connected (primary and supplementary groups), so that what the
    // process runs now cannot lend it other groups.
    if (peer.uid == 0) {
        identity.fsKnown = true;
        return identity;
    }
    if (peer.groups.empty())
        return identity;
    identity.fsKnown = true;
    identity.fs.uid = static_cast<uid_t>(peer.uid);
    identity.fs.groups = std::move(peer.groups);
    // Every group counts the same for access; the first stands as fs gid.
    identity.fs.gid = identity.fs.groups.front();
    return identity;
}

bool fsIdentityOf(const CallerIdentity &identity, const QString &sender, FileAccessIdentity &id)
{
    id = FileAccessIdentity();
    if (sender.isEmpty())
        return true;
    if (!identity.fsKnown) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Failed to read the identity of bus name [%s], nothing is read on its behalf",
                 qUtf8Printable(sender));
        return false;
    }
    id = identity.fs;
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

bool runWithFsIdentity(const FileAccessIdentity &id, const std::function<void()> &work)
{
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
