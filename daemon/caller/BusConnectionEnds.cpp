#include "BusConnectionEnds.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "PeerSockets.h"
#include "ProcessDir.h"

namespace {

// Processes whose connections went are remembered up to this many.
constexpr size_t kMaxGoneOpeners = 65536;

// Called directly: the C library's declarations are not usable from C++ on
// every system this builds on.
int pidfdOpen(pid_t pid)
{
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

int pidfdGetfd(int pidfd, int target)
{
    return static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, target, 0));
}

std::string withCause(const std::string &what, int error)
{
    return what + ": " + strerror(error);
}

quint64 socketCookie(int fd)
{
    quint64 cookie = 0;
    socklen_t len = sizeof cookie;
    return getsockopt(fd, SOL_SOCKET, SO_COOKIE, &cookie, &len) == 0 ? cookie : 0;
}

// A process descriptor of `pid` when the process holds the very socket
// `cookie` (of inode `inode`) among its descriptors; -1 otherwise.
int holderPidfd(int pid, quint64 inode, quint64 cookie)
{
    const ProcessDir dir(pid);
    const ProcessSockets sockets = socketsOfProcess(dir.fd());
    if (!sockets.holds(inode))
        return -1;
    const int pidfd = pidfdOpen(pid);
    if (pidfd < 0)
        return -1;
    for (const auto &socket : sockets.sockets) {
        if (socket.first != inode)
            continue;
        const int copy = pidfdGetfd(pidfd, socket.second);
        if (copy < 0)
            continue;
        const bool same = socketCookie(copy) == cookie;
        close(copy);
        if (same)
            return pidfd;
    }
    close(pidfd);
    return -1;
}

// A process descriptor of the first process other than this one that holds
// the socket; -1 when none does. Reads only the descriptor links of each
// process (and copies of the sockets of that inode).
int searchHolder(quint64 inode, quint64 cookie, int &holder)
{
    DIR *proc = opendir("/proc");
    if (!proc)
        return -1;
    const int self = getpid();
    int pidfd = -1;
    while (pidfd < 0) {
        const dirent *entry = readdir(proc);
        if (!entry)
            break;
        char *end = nullptr;
        const long pid = strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == self)
            continue;
        pidfd = holderPidfd(static_cast<int>(pid), inode, cookie);
        if (pidfd >= 0)
            holder = static_cast<int>(pid);
    }
    closedir(proc);
    return pidfd;
}

bool intOption(int fd, int option, int &value)
{
    socklen_t len = sizeof value;
    return getsockopt(fd, SOL_SOCKET, option, &value, &len) == 0;
}

} // namespace

BusConnectionEnds::BusConnectionEnds() = default;

BusConnectionEnds::~BusConnectionEnds()
{
    forgetBus();
}

size_t BusConnectionEnds::connectionCount() const
{
    size_t n = 0;
    for (const auto &entry : m_ends)
        n += entry.second.connection ? 1 : 0;
    return n;
}

bool BusConnectionEnds::fail(int error, const std::string &what)
{
    m_failureError = error;
    m_failure = error != 0 ? withCause(what, error) : what;
    return false;
}

void BusConnectionEnds::forgetBus()
{
    if (m_fdDir)
        closedir(m_fdDir);
    if (m_pidfd >= 0)
        close(m_pidfd);
    m_fdDir = nullptr;
    m_pidfd = -1;
    m_busPid = 0;
    m_ownInode = 0;
    m_busEndCookie = 0;
    m_ends.clear();
    m_byClient.clear();
    m_goneOf.clear();
    m_validSince = m_generation + 1;
}

bool BusConnectionEnds::findBus(int ownSocket, quint64 ownInode)
{
    forgetBus();
    if (ownInode > 0xffffffffu)
        return fail(0, "this daemon's bus socket has an inode out of range");
    // The bus's end of this daemon's own connection, exactly: the socket
    // whose peer is this one.
    UnixDiag::Socket own, busEnd;
    if (!m_diag.query(static_cast<quint32>(ownInode), false, own, socketCookie(ownSocket)))
        return fail(errno, "the bus end of this daemon's connection cannot be asked for");
    if (own.peer == 0)
        return fail(0, "this daemon's bus connection has no other end");
    if (!m_diag.query(own.peer, false, busEnd) || busEnd.peer != ownInode)
        return fail(0, "the bus end of this daemon's connection cannot be told apart");
    ucred listener{};
    socklen_t len = sizeof listener;
    int pid = 0;
    int pidfd = -1;
    if (getsockopt(ownSocket, SOL_SOCKET, SO_PEERCRED, &listener, &len) == 0 && listener.pid > 0)
        pidfd = holderPidfd(listener.pid, own.peer, busEnd.cookie);
    if (pidfd >= 0)
        pid = listener.pid;
    else
        pidfd = searchHolder(own.peer, busEnd.cookie, pid);
    if (pidfd < 0)
        return fail(0, "no process holds the bus end of this daemon's connection");
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/fd", pid);
    DIR *fdDir = opendir(path);
    if (!fdDir) {
        const int error = errno;
        close(pidfd);
        return fail(error, std::string("cannot list ") + path);
    }
    m_pidfd = pidfd;
    m_fdDir = fdDir;
    m_busPid = pid;
    m_ownInode = ownInode;
    m_busEndCookie = busEnd.cookie;
    // Held through the process descriptor from here on: the read that
    // follows finds the bus's end of this daemon's connection among the
    // copies it makes, or the pid went to another process meanwhile and
    // the read fails.
    return true;
}

bool BusConnectionEnds::describe(int fd, quint64 cookie, End &end)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return false;
    end.inode = static_cast<quint64>(st.st_ino);
    int domain = 0, type = 0, listening = 0;
    if (!intOption(fd, SO_DOMAIN, domain) || !intOption(fd, SO_TYPE, type) ||
        !intOption(fd, SO_ACCEPTCONN, listening))
        return false;
    end.connection = domain == AF_UNIX && type == SOCK_STREAM && !listening;
    if (!end.connection)
        return true;
    ucred peer{};
    socklen_t len = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0)
        return false;
    end.opener = peer.pid;
    if (end.inode > 0xffffffffu)
        return false;
    // The client's socket is the one of the peer's inode whose own peer is
    // this end; anything else (closed meanwhile, or inode numbers that came
    // round again) leaves the client unknown, which no process holds. The
    // kernel's diagnostics failing otherwise fails the read (nothing is
    // remembered from it).
    auto unknownOrFail = [] { return errno == ENOENT || errno == ESTALE; };
    UnixDiag::Socket self, client;
    if (!m_diag.query(static_cast<quint32>(end.inode), false, self, cookie))
        return unknownOrFail();
    if (self.peer == 0)
        return true;
    if (!m_diag.query(self.peer, false, client))
        return unknownOrFail();
    if (client.peer == end.inode) {
        end.client = self.peer;
        end.clientCookie = client.cookie;
    }
    return true;
}

bool BusConnectionEnds::read(int ownSocket)
{
    struct stat own;
    if (ownSocket < 0 || fstat(ownSocket, &own) != 0 || !S_ISSOCK(own.st_mode))
        return fail(ownSocket < 0 ? EBADF : errno, "this daemon's bus socket cannot be examined");
    const quint64 ownInode = static_cast<quint64>(own.st_ino);
    if (m_pidfd < 0 || ownInode != m_ownInode) {
        if (!findBus(ownSocket, ownInode))
            return false;
    }
    ++m_generation;
    const std::string bus = "the bus daemon (pid " + std::to_string(m_busPid) + ")";
    bool ownSeen = false;
    rewinddir(m_fdDir);
    for (;;) {
        errno = 0;
        const dirent *entry = readdir(m_fdDir);
        if (!entry) {
            if (errno != 0) {
                const int error = errno;
                forgetBus();
                return fail(error, "cannot list the descriptors of " + bus);
            }
            break;
        }
        if (entry->d_name[0] == '.')
            continue;
        const int target = atoi(entry->d_name);
        const int fd = pidfdGetfd(m_pidfd, target);
        if (fd < 0) {
            if (errno == EBADF)
                continue; // closed meanwhile
            const int error = errno;
            if (error == ESRCH)
                forgetBus();
            return fail(error, "cannot copy descriptor " + std::to_string(target) + " of " + bus);
        }
        quint64 cookie = 0;
        socklen_t len = sizeof cookie;
        if (getsockopt(fd, SOL_SOCKET, SO_COOKIE, &cookie, &len) != 0 || cookie == 0) {
            const int error = errno;
            close(fd);
            if (error == ENOTSOCK)
                continue;
            return fail(error, "cannot identify socket " + std::to_string(target) + " of " + bus);
        }
        auto it = m_ends.find(cookie);
        if (it == m_ends.end()) {
            End end;
            if (!describe(fd, cookie, end)) {
                const int error = errno;
                close(fd);
                return fail(error, "cannot describe socket " + std::to_string(target) + " of " + bus);
            }
            it = m_ends.emplace(cookie, end).first;
            if (end.connection && end.client != 0)
                m_byClient.emplace(end.client, cookie);
        }
        close(fd);
        it->second.seen = m_generation;
        ownSeen = ownSeen || cookie == m_busEndCookie;
    }
    // Sockets the bus daemon no longer holds are never seen again.
    for (auto it = m_ends.begin(); it != m_ends.end();) {
        if (it->second.seen == m_generation) {
            ++it;
            continue;
        }
        const auto range = m_byClient.equal_range(it->second.client);
        for (auto byClient = range.first; byClient != range.second; ++byClient) {
            if (byClient->second == it->first) {
                m_byClient.erase(byClient);
                break;
            }
        }
        if (it->second.connection)
            m_goneOf[it->second.opener] = m_generation;
        it = m_ends.erase(it);
    }
    if (m_goneOf.size() > kMaxGoneOpeners) {
        // Every earlier read stops counting rather than the list growing.
        m_goneOf.clear();
        m_validSince = m_generation + 1;
    }
    if (!ownSeen) {
        forgetBus();
        return fail(0, bus + " does not hold this daemon's connection");
    }
    return true;
}

void BusConnectionEnds::judge(int pid, int pidfd, int procDirFd, const ProcessSockets &held,
                              ConnectionHolding &result)
{
    // The bus connections it holds, whoever opened them: a socket whose
    // inode number is a client's counts where the process's own descriptor
    // is that very socket (the same cookie). None may survive an exec.
    std::vector<quint64> heldClients; // cookies
    for (const auto &socket : held.sockets) {
        const auto range = m_byClient.equal_range(socket.first);
        if (range.first == range.second)
            continue;
        const int copy = pidfdGetfd(pidfd, socket.second);
        if (copy < 0) {
            result.error = errno;
            result.verdict = errno == EBADF ? ConnectionHolding::Changed : ConnectionHolding::ProcessUnreadable;
            return;
        }
        const quint64 cookie = socketCookie(copy);
        close(copy);
        End *client = nullptr;
        for (auto it = range.first; cookie != 0 && it != range.second && !client; ++it) {
            End &end = m_ends.at(it->second);
            if (end.clientCookie == cookie)
                client = &end;
        }
        if (!client)
            continue;
        client->clientFd = socket.second; // where its opener looks first next time
        heldClients.push_back(cookie);
        const int closeOnExec = descriptorCloseOnExec(procDirFd, socket.second);
        if (closeOnExec == 0) {
            result.verdict = ConnectionHolding::Inherited;
            return;
        }
        if (closeOnExec < 0) {
            result.error = errno;
            result.verdict = errno == ENOENT ? ConnectionHolding::Changed : ConnectionHolding::ProcessUnreadable;
            return;
        }
    }
    if (heldClients.empty()) {
        result.verdict = ConnectionHolding::NoneHeld;
        return;
    }

    // The connections it opened, named or not: each one held by itself.
    const auto opened = openedBy(pid);
    for (const auto &entry : opened) {
        const End &end = *entry.second;
        if (end.client != 0 &&
            std::find(heldClients.begin(), heldClients.end(), end.clientCookie) != heldClients.end())
            continue;
        // Refused either way; which of the two is asked anew, since the
        // client may have closed its end after the socket was described.
        UnixDiag::Socket now;
        const bool closed = end.client == 0 ||
            (end.inode <= 0xffffffffu && m_diag.query(static_cast<quint32>(end.inode), false, now, entry.first) &&
             now.peer == 0);
        result.verdict = closed ? ConnectionHolding::ClosedByClient : ConnectionHolding::HeldElsewhere;
        return;
    }
    result.verdict = opened.empty() ? ConnectionHolding::NoneOpened : ConnectionHolding::Own;
}

std::vector<std::pair<quint64, const BusConnectionEnds::End *>> BusConnectionEnds::openedBy(int pid) const
{
    std::vector<std::pair<quint64, const End *>> ends;
    for (const auto &entry : m_ends) {
        if (entry.second.connection && entry.second.opener == pid)
            ends.emplace_back(entry.first, &entry.second);
    }
    return ends;
}

bool BusConnectionEnds::heldWhereLastFound(int pid, int pidfd, int procDirFd) const
{
    const auto opened = openedBy(pid);
    for (const auto &entry : opened) {
        const End &end = *entry.second;
        if (end.client == 0 || end.clientFd < 0)
            return false;
        const int copy = pidfdGetfd(pidfd, end.clientFd);
        if (copy < 0)
            return false;
        const bool same = socketCookie(copy) == end.clientCookie;
        close(copy);
        if (!same || descriptorCloseOnExec(procDirFd, end.clientFd) != 1)
            return false;
    }
    return !opened.empty();
}

ConnectionHolding BusConnectionEnds::examine(int pid, int procDirFd, int ownSocket, quint64 knownSince)
{
    ConnectionHolding result;
    // The process's descriptors are copied through a descriptor of the
    // process: one that is not the process whose directory is open (its pid
    // went to another one meanwhile) gives no copies that match.
    const int pidfd = pidfdOpen(pid);
    if (pidfd < 0) {
        result.verdict = ConnectionHolding::ProcessUnreadable;
        result.error = errno;
        return result;
    }

    struct stat own;
    const auto gone = m_goneOf.find(pid);
    const bool earlier = knownSince != 0 && knownSince >= m_validSince && m_pidfd >= 0 &&
        (gone == m_goneOf.end() || gone->second <= knownSince) && fstat(ownSocket, &own) == 0 &&
        static_cast<quint64>(own.st_ino) == m_ownInode;
    if (earlier && heldWhereLastFound(pid, pidfd, procDirFd)) {
        result.verdict = ConnectionHolding::Own;
        result.scan = knownSince;
        result.fromEarlierScan = true;
        close(pidfd);
        return result;
    }

    const ProcessSockets held = socketsOfProcess(procDirFd);
    if (!held.ok) {
        result.verdict = ConnectionHolding::ProcessUnreadable;
        result.error = held.error;
    } else if (!read(ownSocket)) {
        result.verdict = ConnectionHolding::BusUnreadable;
        result.error = m_failureError;
        result.detail = m_failure;
    } else {
        judge(pid, pidfd, procDirFd, held, result);
        result.scan = m_generation;
    }
    close(pidfd);
    return result;
}
