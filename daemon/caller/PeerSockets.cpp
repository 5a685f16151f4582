#include "PeerSockets.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char kDefaultSystemBusSocket[] = "/run/dbus/system_bus_socket";

// One netlink socket of the kernel's socket diagnostics, for exact queries
// by inode, kept open for the life of the thread that uses it.
class UnixDiag
{
public:
    UnixDiag() : m_fd(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}
    ~UnixDiag()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    UnixDiag(const UnixDiag &) = delete;
    UnixDiag &operator=(const UnixDiag &) = delete;
    bool usable() const { return m_fd >= 0; }

    struct Socket {
        quint64 cookie = 0; // never reused while the system runs
        quint8 type = 0;    // SOCK_STREAM, SOCK_DGRAM, ...
        quint32 peer = 0;   // inode of the connected peer, 0 when none
        QByteArray name;    // bound name; a path ends without its NUL
    };

    // What the kernel knows of the Unix socket `inode`, with its bound name
    // when `withName`; false when it knows no such socket.
    bool query(quint32 inode, bool withName, Socket &out)
    {
        struct {
            nlmsghdr nlh;
            unix_diag_req req;
        } msg;
        memset(&msg, 0, sizeof msg);
        msg.nlh.nlmsg_len = sizeof msg;
        msg.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
        msg.nlh.nlmsg_flags = NLM_F_REQUEST;
        msg.nlh.nlmsg_seq = ++m_seq;
        msg.req.sdiag_family = AF_UNIX;
        msg.req.udiag_states = ~0u;
        msg.req.udiag_ino = inode;
        msg.req.udiag_show = UDIAG_SHOW_PEER | (withName ? UDIAG_SHOW_NAME : 0);
        msg.req.udiag_cookie[0] = INET_DIAG_NOCOOKIE;
        msg.req.udiag_cookie[1] = INET_DIAG_NOCOOKIE;
        sockaddr_nl kernel;
        memset(&kernel, 0, sizeof kernel);
        kernel.nl_family = AF_NETLINK;
        if (sendto(m_fd, &msg, sizeof msg, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) < 0)
            return false;

        alignas(nlmsghdr) char buf[8192];
        for (;;) {
            ssize_t n = recv(m_fd, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            for (nlmsghdr *h = reinterpret_cast<nlmsghdr *>(buf); NLMSG_OK(h, static_cast<unsigned>(n));
                 h = NLMSG_NEXT(h, n)) {
                if (h->nlmsg_seq != m_seq)
                    continue; // the answer to an earlier, abandoned query
                if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY)
                    return false; // NLMSG_ERROR: no such socket
                const auto *dm = static_cast<const unix_diag_msg *>(NLMSG_DATA(h));
                if (h->nlmsg_len < NLMSG_LENGTH(sizeof *dm) || dm->udiag_ino != inode)
                    return false;
                out.cookie = static_cast<quint64>(dm->udiag_cookie[0]) |
                    (static_cast<quint64>(dm->udiag_cookie[1]) << 32);
                out.type = dm->udiag_type;
                out.peer = 0;
                out.name.clear();
                int len = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof *dm));
                for (const rtattr *a = reinterpret_cast<const rtattr *>(dm + 1); RTA_OK(a, len);
                     a = RTA_NEXT(a, len)) {
                    const char *data = static_cast<const char *>(RTA_DATA(a));
                    const int size = static_cast<int>(RTA_PAYLOAD(a));
                    if (a->rta_type == UNIX_DIAG_PEER && size >= 4)
                        memcpy(&out.peer, data, 4);
                    else if (a->rta_type == UNIX_DIAG_NAME)
                        out.name = QByteArray(data, size);
                }
                // A path name ends with its NUL; an abstract one starts with one.
                if (!out.name.isEmpty() && out.name.at(0) != '\0') {
                    while (out.name.endsWith('\0'))
                        out.name.chop(1);
                }
                return true;
            }
        }
    }

    // The bound name of the peer of a connected Unix socket `inode`: the
    // listening address it was accepted from when the peer is the accepting
    // side. False when the socket is unknown or not connected.
    bool peerName(quint32 inode, QByteArray &name)
    {
        Socket own;
        if (!query(inode, false, own) || own.peer == 0)
            return false;
        // A connected stream or seqpacket socket keeps its peer until it is
        // closed, and its cookie is never given to another socket: the
        // peer's name found once holds for the socket's whole life. A
        // datagram socket can connect elsewhere and is asked every time.
        const bool lasting = own.type == SOCK_STREAM || own.type == SOCK_SEQPACKET;
        if (lasting) {
            const auto it = m_peerNames.find(own.cookie);
            if (it != m_peerNames.end()) {
                name = it->second;
                return true;
            }
        }
        Socket peer;
        if (!query(own.peer, true, peer))
            return false;
        name = peer.name;
        if (lasting) {
            // Entries of closed sockets are never asked for again; dropped
            // wholesale once there are many.
            if (m_peerNames.size() >= kMaxRemembered)
                m_peerNames.clear();
            m_peerNames.emplace(own.cookie, name);
        }
        return true;
    }

private:
    static constexpr size_t kMaxRemembered = 4096;
    int m_fd;
    quint32 m_seq = 0;
    std::unordered_map<quint64, QByteArray> m_peerNames; // key: socket cookie
};

// Inode of a "socket:[N]" link text, or 0.
quint64 socketInode(const char *link)
{
    unsigned long long ino = 0;
    char tail = 0;
    if (sscanf(link, "socket:[%llu%c", &ino, &tail) == 2 && tail == ']')
        return ino;
    return 0;
}

// Whether descriptor `fd` of the process is marked close-on-exec (its
// fdinfo flags carry O_CLOEXEC); false when that cannot be read.
bool closeOnExec(int fdinfoDir, const char *fd)
{
    const int f = openat(fdinfoDir, fd, O_RDONLY | O_CLOEXEC);
    if (f < 0)
        return false;
    char buf[512];
    const ssize_t n = read(f, buf, sizeof buf - 1);
    close(f);
    if (n <= 0)
        return false;
    buf[n] = '\0';
    const char *flags = strstr(buf, "flags:");
    if (!flags)
        return false;
    const unsigned long value = strtoul(flags + 6, nullptr, 8);
    return (value & O_CLOEXEC) != 0;
}

} // namespace

QByteArray systemBusSocketName()
{
    const char *env = getenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (!env || !*env)
        return QByteArray(kDefaultSystemBusSocket);
    // The first address of the list is the one a client tries first.
    QByteArray address(env);
    address = address.left(address.indexOf(';') < 0 ? address.size() : address.indexOf(';'));
    if (!address.startsWith("unix:"))
        return QByteArray();
    for (const QByteArray &part : address.mid(5).split(',')) {
        if (part.startsWith("path="))
            return QByteArray::fromPercentEncoding(part.mid(5));
        if (part.startsWith("abstract="))
            return QByteArray(1, '\0') + QByteArray::fromPercentEncoding(part.mid(9));
    }
    return QByteArray();
}

PeerBusSockets busSocketsOfProcess(int pid, const QByteArray &busName)
{
    PeerBusSockets result;
    if (pid <= 0 || busName.isEmpty())
        return result;
    thread_local UnixDiag diag;
    if (!diag.usable())
        return result;
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/fd", pid);
    DIR *dir = opendir(path);
    if (!dir)
        return result;
    snprintf(path, sizeof path, "/proc/%d/fdinfo", pid);
    const int fdinfo = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdinfo < 0) {
        closedir(dir);
        return result;
    }
    const int dfd = dirfd(dir);
    while (const dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        char link[128];
        const ssize_t n = readlinkat(dfd, entry->d_name, link, sizeof link - 1);
        if (n <= 0)
            continue; // closed meanwhile
        link[n] = '\0';
        const quint64 inode = socketInode(link);
        if (inode == 0 || inode > 0xffffffffu)
            continue;
        QByteArray peerName;
        if (!diag.peerName(static_cast<quint32>(inode), peerName) || peerName != busName)
            continue; // not a Unix socket connected to the bus
        if (!result.inodes.contains(inode))
            result.inodes.append(inode);
        if (!closeOnExec(fdinfo, entry->d_name))
            result.allCloseOnExec = false;
    }
    close(fdinfo);
    closedir(dir);
    std::sort(result.inodes.begin(), result.inodes.end());
    result.ok = true;
    return result;
}
