#include "BusConnectionEnds.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/tcp.h>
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

// A descriptor number of the bus daemon that holds something other than a
// socket (no socket has this cookie).
constexpr quint64 kNotSocket = ~quint64(0);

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
    if (m_fdDir >= 0)
        close(m_fdDir);
    if (m_pidfd >= 0)
        close(m_pidfd);
    m_fdDir = -1;
    m_pidfd = -1;
    m_busPid = 0;
    m_ownInode = 0;
    m_busEndCookie = 0;
    m_busBound = false;
    m_busFileDevice = 0;
    m_busFileInode = 0;
    m_busName.clear();
    forgetEnds();
}

void BusConnectionEnds::forgetEnds()
{
    m_ends.clear();
    m_byClient.clear();
    m_byOpener.clear();
    m_goneOf.clear();
    m_slots.clear();
    m_others.clear();
    m_validSince = m_generation + 1;
}

void BusConnectionEnds::forget(quint64 cookie)
{
    const auto it = m_ends.find(cookie);
    if (it == m_ends.end())
        return;
    const End &end = it->second;
    if (end.fd >= 0 && static_cast<size_t>(end.fd) < m_slots.size() && m_slots[static_cast<size_t>(end.fd)].cookie == cookie)
        m_slots[static_cast<size_t>(end.fd)] = Slot();
    auto drop = [cookie](auto &index, const auto &key) {
        const auto range = index.equal_range(key);
        for (auto at = range.first; at != range.second; ++at) {
            if (at->second == cookie) {
                index.erase(at);
                return;
            }
        }
    };
    if (end.client != 0)
        drop(m_byClient, end.client);
    if (end.connection) {
        drop(m_byOpener, end.opener);
        m_goneOf[end.opener] = m_generation;
    }
    m_ends.erase(it);
}

bool BusConnectionEnds::findBus(int ownSocket, quint64 ownInode)
{
    forgetBus();
    if (ownInode > 0xffffffffu)
        return fail(0, "this daemon's bus socket has an inode out of range");
    // The bus's end of this daemon's own connection, exactly: the socket
    // whose peer is this one. It shows the bus's listening address.
    UnixDiag::Socket own, busEnd;
    if (!m_diag.query(static_cast<quint32>(ownInode), 0, own, socketCookie(ownSocket)))
        return fail(errno, "the bus end of this daemon's connection cannot be asked for");
    if (own.peer == 0)
        return fail(0, "this daemon's bus connection has no other end");
    if (!m_diag.query(own.peer, UnixDiag::File | UnixDiag::Name, busEnd) || busEnd.peer != ownInode)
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
    const int fdDir = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdDir < 0) {
        const int error = errno;
        close(pidfd);
        return fail(error, std::string("cannot list ") + path);
    }
    m_pidfd = pidfd;
    m_fdDir = fdDir;
    m_busPid = pid;
    m_ownInode = ownInode;
    m_busEndCookie = busEnd.cookie;
    m_busBound = busEnd.bound;
    m_busFileDevice = busEnd.fileDevice;
    m_busFileInode = busEnd.fileInode;
    m_busName = busEnd.name;
    // Held through the process descriptor from here on: the read that
    // follows finds the bus's end of this daemon's connection among the
    // copies it makes, or the pid went to another process meanwhile and
    // the read fails.
    return true;
}

bool BusConnectionEnds::acceptedByBus(const UnixDiag::Socket &socket) const
{
    if (socket.type != SOCK_STREAM || socket.state != TCP_ESTABLISHED)
        return false;
    if (m_busBound)
        return socket.bound && socket.fileDevice == m_busFileDevice && socket.fileInode == m_busFileInode;
    return !m_busName.isEmpty() && socket.name == m_busName;
}

BusConnectionEnds::Slot &BusConnectionEnds::slot(int number)
{
    const size_t at = static_cast<size_t>(number);
    if (at >= m_slots.size())
        m_slots.resize(at + 1);
    return m_slots[at];
}

bool BusConnectionEnds::describe(int fd, End &end)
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
    end.described = !end.connection;
    if (!end.connection)
        return true;
    ucred peer{};
    socklen_t len = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0)
        return false;
    end.opener = peer.pid;
    if (end.inode > 0xffffffffu) {
        errno = EOVERFLOW;
        return false;
    }
    return true;
}

bool BusConnectionEnds::describeClient(quint64 cookie, End &end)
{
    // The client's socket is the one of the peer's inode whose own peer is
    // this end; anything else (closed meanwhile, or inode numbers that came
    // round again) leaves the client unknown, which no process holds. A
    // socket the kernel's diagnostics do not know (of another network
    // namespace) is never taken for accepted by the bus. The diagnostics
    // failing otherwise fails the read (nothing is remembered from it).
    auto unknownOrFail = [&end] {
        end.described = errno == ENOENT || errno == ESTALE;
        return end.described;
    };
    UnixDiag::Socket self, client;
    ++m_lastRead.queries;
    if (!m_diag.query(static_cast<quint32>(end.inode), UnixDiag::File | (m_busBound ? 0 : UnixDiag::Name), self,
                      cookie))
        return unknownOrFail();
    end.accepted = acceptedByBus(self);
    end.described = true;
    if (self.peer == 0)
        return true;
    ++m_lastRead.queries;
    if (!m_diag.query(self.peer, 0, client))
        return unknownOrFail();
    if (client.peer == end.inode) {
        end.client = self.peer;
        end.clientCookie = client.cookie;
    }
    return true;
}

bool BusConnectionEnds::describeClients(const std::vector<quint64> &fresh)
{
    // A few are asked for one at a time; many (the first read) from one
    // dump of every Unix socket with its peer, in which a socket that was
    // missed is asked for on its own.
    constexpr size_t kAskedOneByOne = 8;
    std::vector<End *> ends;
    for (const quint64 cookie : fresh) {
        End &end = m_ends.at(cookie);
        if (!end.described)
            ends.push_back(&end);
    }
    if (ends.size() > kAskedOneByOne) {
        std::vector<UnixDiag::Socket> all;
        ++m_lastRead.dumps;
        if (!m_diag.dump(UnixDiag::Peer | UnixDiag::File | (m_busBound ? 0 : UnixDiag::Name),
                         [&all](const UnixDiag::Socket &s) { all.push_back(s); }))
            return false;
        std::sort(all.begin(), all.end(), [](const UnixDiag::Socket &a, const UnixDiag::Socket &b) {
            return a.inode < b.inode;
        });
        auto withInode = [&all](quint32 inode) {
            UnixDiag::Socket key;
            key.inode = inode;
            return std::equal_range(all.begin(), all.end(), key, [](const UnixDiag::Socket &a,
                                                                    const UnixDiag::Socket &b) {
                return a.inode < b.inode;
            });
        };
        for (const quint64 cookie : fresh) {
            End &end = m_ends.at(cookie);
            if (end.described)
                continue;
            const auto self = withInode(static_cast<quint32>(end.inode));
            const auto it = std::find_if(self.first, self.second,
                                         [cookie](const UnixDiag::Socket &s) { return s.cookie == cookie; });
            if (it == self.second)
                continue; // asked for below
            if (it->peer == 0) {
                end.accepted = acceptedByBus(*it);
                end.described = true;
                continue;
            }
            const auto peers = withInode(it->peer);
            if (peers.first == peers.second)
                continue;
            end.accepted = acceptedByBus(*it);
            end.described = true;
            for (auto peer = peers.first; peer != peers.second; ++peer) {
                if (peer->peer == end.inode) {
                    end.client = it->peer;
                    end.clientCookie = peer->cookie;
                    break;
                }
            }
        }
    }
    for (const quint64 cookie : fresh) {
        End &end = m_ends.at(cookie);
        if (!end.described && !describeClient(cookie, end))
            return false;
    }
    return true;
}

bool BusConnectionEnds::listFrom(int first, std::vector<int> &numbers, const std::string &bus)
{
    struct Entry {
        quint64 ino;
        qint64 off;
        unsigned short reclen;
        unsigned char type;
        char name[1];
    };
    // The directory's position of descriptor N is N + 2 (after "." and "..").
    if (lseek(m_fdDir, static_cast<off_t>(first) + 2, SEEK_SET) < 0)
        return fail(errno, "cannot list the descriptors of " + bus);
    alignas(8) char buf[8192];
    for (;;) {
        const long n = syscall(SYS_getdents64, m_fdDir, buf, sizeof buf);
        if (n < 0) {
            const int error = errno;
            forgetBus();
            return fail(error, "cannot list the descriptors of " + bus);
        }
        if (n == 0)
            return true;
        for (long at = 0; at < n;) {
            const auto *entry = reinterpret_cast<const Entry *>(buf + at);
            at += entry->reclen;
            if (entry->name[0] < '0' || entry->name[0] > '9')
                continue;
            const int number = atoi(entry->name);
            if (number >= first)
                numbers.push_back(number);
        }
    }
}

bool BusConnectionEnds::readSlot(int number, std::vector<quint64> &fresh, const std::string &bus)
{
    ++m_lastRead.copies;
    const int fd = pidfdGetfd(m_pidfd, number);
    if (fd < 0) {
        if (errno == EBADF) {
            slot(number) = Slot(); // closed (meanwhile)
            return true;
        }
        const int error = errno;
        if (error == ESRCH)
            forgetBus();
        return fail(error, "cannot copy descriptor " + std::to_string(number) + " of " + bus);
    }
    quint64 cookie = 0;
    socklen_t len = sizeof cookie;
    if (getsockopt(fd, SOL_SOCKET, SO_COOKIE, &cookie, &len) != 0 || cookie == 0) {
        const int error = errno;
        close(fd);
        if (error == ENOTSOCK) {
            slot(number) = Slot{kNotSocket, false, 0};
            return true;
        }
        return fail(error, "cannot identify socket " + std::to_string(number) + " of " + bus);
    }
    Slot &held = slot(number);
    held = Slot{cookie, false, 0};
    const auto it = m_ends.find(cookie);
    if (it != m_ends.end()) {
        End &known = it->second;
        if (known.accepted) {
            // Found where it was accepted, by a copy rather than the dump;
            // held under a second number, it is copied at every read from
            // now on.
            if (known.fd == number) {
                held.accepted = true;
                held.seen = m_generation;
            } else {
                known.accepted = false;
                if (known.fd >= 0 && static_cast<size_t>(known.fd) < m_slots.size() &&
                    m_slots[static_cast<size_t>(known.fd)].cookie == cookie)
                    m_slots[static_cast<size_t>(known.fd)].accepted = false;
                m_others.push_back(cookie);
            }
        } else if (known.seen != m_generation) {
            known.fd = number;
        }
        known.seen = m_generation;
        close(fd);
        return true;
    }
    End end;
    end.fd = number;
    end.seen = m_generation;
    ++m_lastRead.described;
    if (!describe(fd, end)) {
        const int error = errno;
        close(fd);
        return fail(error, "cannot describe socket " + std::to_string(number) + " of " + bus);
    }
    close(fd);
    m_ends.emplace(cookie, end);
    fresh.push_back(cookie);
    return true;
}

bool BusConnectionEnds::markAcceptedStillThere()
{
    // An index of their cookies for the dump to look them up in (open
    // addressing: a dump holds every Unix socket of the system).
    size_t count = 0;
    for (const Slot &s : m_slots)
        count += s.accepted ? 1 : 0;
    if (count == 0)
        return true;
    unsigned bits = 4;
    while ((size_t(1) << bits) < 2 * count)
        ++bits;
    const size_t mask = (size_t(1) << bits) - 1;
    auto home = [bits](quint64 cookie) { return static_cast<size_t>((cookie * 0x9E3779B97F4A7C15ull) >> (64 - bits)); };
    m_acceptedIndex.assign(mask + 1, std::make_pair(quint64(0), -1));
    for (size_t number = 0; number < m_slots.size(); ++number) {
        if (!m_slots[number].accepted)
            continue;
        size_t at = home(m_slots[number].cookie);
        while (m_acceptedIndex[at].first != 0)
            at = (at + 1) & mask;
        m_acceptedIndex[at] = std::make_pair(m_slots[number].cookie, static_cast<int>(number));
    }
    ++m_lastRead.dumps;
    return m_diag.dump(0, [this, &home, mask](const UnixDiag::Socket &s) {
        for (size_t at = home(s.cookie); m_acceptedIndex[at].first != 0; at = (at + 1) & mask) {
            if (m_acceptedIndex[at].first == s.cookie) {
                m_slots[static_cast<size_t>(m_acceptedIndex[at].second)].seen = m_generation;
                return;
            }
        }
    });
}

bool BusConnectionEnds::readDescriptors(const std::string &bus)
{
    // The ends the bus accepted on its own address, remembered: still held
    // where the socket still exists; the others went.
    if (!markAcceptedStillThere())
        return fail(errno, "the kernel's Unix sockets cannot be listed");
    std::vector<quint64> gone;
    for (const Slot &s : m_slots) {
        if (s.accepted && s.seen != m_generation)
            gone.push_back(s.cookie);
    }
    for (const quint64 cookie : gone)
        forget(cookie); // the number may hold another one now

    // Every number below the highest one held, but those of accepted ends
    // still there, lowest first: the other descriptors remembered, and the
    // numbers that held nothing (where the bus accepts new connections).
    // Then the numbers above it, as the bus daemon's descriptor directory
    // lists them (all of them at the first read). Where most numbers below
    // it hold nothing (many connections went), listing them is cheaper
    // than copying each one.
    size_t top = m_slots.size();
    while (top > 0 && m_slots[top - 1].cookie == 0)
        --top;
    m_slots.resize(top);
    auto stillThere = [this](size_t number) {
        return m_slots[number].accepted && m_slots[number].seen == m_generation;
    };
    std::vector<int> toCopy;
    size_t first = top;
    for (size_t number = 0; number < top; ++number) {
        if (stillThere(number))
            continue;
        if (toCopy.empty())
            first = number;
        toCopy.push_back(static_cast<int>(number));
    }
    constexpr size_t kCopiedAtMost = 64;
    const size_t there = top - first - toCopy.size(); // accepted ends still there from `first` up
    std::vector<int> listed;
    if (toCopy.size() > kCopiedAtMost && toCopy.size() > there) {
        if (!listFrom(static_cast<int>(first), listed, bus))
            return false;
        toCopy.clear();
        // A number not listed holds nothing now, whatever it held.
        auto nothingAt = [this](size_t number) {
            if (m_slots[number].accepted)
                forget(m_slots[number].cookie);
            m_slots[number] = Slot();
        };
        size_t number = first;
        for (const int n : listed) {
            for (; number < top && number < static_cast<size_t>(n); ++number)
                nothingAt(number);
            if (static_cast<size_t>(n) >= top || !stillThere(static_cast<size_t>(n)))
                toCopy.push_back(n);
            number = std::max(number, static_cast<size_t>(n) + 1);
        }
        for (; number < top; ++number)
            nothingAt(number);
    } else {
        if (!listFrom(static_cast<int>(top), listed, bus))
            return false;
        toCopy.insert(toCopy.end(), listed.begin(), listed.end());
    }
    std::vector<quint64> fresh;
    for (const int number : toCopy) {
        if (!readSlot(number, fresh, bus))
            return false;
    }

    if (!describeClients(fresh))
        return fail(errno, "cannot describe the new sockets of " + bus);
    for (const quint64 cookie : fresh) {
        End &end = m_ends.at(cookie);
        if (end.connection && end.client != 0)
            m_byClient.emplace(end.client, cookie);
        if (end.connection)
            m_byOpener.emplace(end.opener, cookie);
        Slot &held = m_slots[static_cast<size_t>(end.fd)];
        if (end.accepted && held.cookie == cookie) {
            held.accepted = true;
            held.seen = m_generation;
        } else {
            end.accepted = false;
            m_others.push_back(cookie);
        }
    }
    // The other ends are there where a copy found them.
    std::vector<quint64> others;
    others.swap(m_others);
    for (const quint64 cookie : others) {
        const auto it = m_ends.find(cookie);
        if (it == m_ends.end() || it->second.accepted)
            continue;
        if (it->second.seen == m_generation)
            m_others.push_back(cookie);
        else
            forget(cookie);
    }
    std::sort(m_others.begin(), m_others.end());
    m_others.erase(std::unique(m_others.begin(), m_others.end()), m_others.end());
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
    m_lastRead = ReadCounts();
    const std::string bus = "the bus daemon (pid " + std::to_string(m_busPid) + ")";
    if (!readDescriptors(bus)) {
        // Half a read is not kept: the next one reads every descriptor.
        forgetEnds();
        return false;
    }
    if (m_goneOf.size() > kMaxGoneOpeners) {
        // Every earlier read stops counting rather than the list growing.
        m_goneOf.clear();
        m_validSince = m_generation + 1;
    }
    const auto ownEnd = m_ends.find(m_busEndCookie);
    if (ownEnd == m_ends.end()) {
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
            (end.inode <= 0xffffffffu && m_diag.query(static_cast<quint32>(end.inode), 0, now, entry.first) &&
             now.peer == 0);
        result.verdict = closed ? ConnectionHolding::ClosedByClient : ConnectionHolding::HeldElsewhere;
        return;
    }
    result.verdict = opened.empty() ? ConnectionHolding::NoneOpened : ConnectionHolding::Own;
}

std::vector<std::pair<quint64, const BusConnectionEnds::End *>> BusConnectionEnds::openedBy(int pid) const
{
    std::vector<std::pair<quint64, const End *>> ends;
    const auto range = m_byOpener.equal_range(pid);
    for (auto it = range.first; it != range.second; ++it)
        ends.emplace_back(it->second, &m_ends.at(it->second));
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
