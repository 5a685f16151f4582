/*
 * Asks the kernel's socket diagnostics about Unix sockets over one netlink descriptor and turns
 * the binary answers into Socket records. A request takes the next sequence number, and the
 * readers skip messages that carry another one, so a late answer is not taken for the current one.
 * An exact query ends at its first matching answer, while a dump reads datagrams until the
 * kernel's end mark. Descriptor, sequence number and receive buffer are shared by these calls
 * without a lock.
 */
#include "UnixDiag.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Room for the largest part of a dump the kernel makes (32 KiB).
constexpr size_t kReceiveBuffer = 64 * 1024;

int openDiag()
{
    return socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
}

unsigned kernelShow(unsigned show)
{
    return ((show & UnixDiag::Peer) ? UDIAG_SHOW_PEER : 0) | ((show & UnixDiag::Name) ? UDIAG_SHOW_NAME : 0) |
        ((show & UnixDiag::File) ? UDIAG_SHOW_VFS : 0);
}

// One answer of the kernel's; false when it is too short to be one.
bool parse(const nlmsghdr *h, UnixDiag::Socket &out)
{
    const auto *dm = static_cast<const unix_diag_msg *>(NLMSG_DATA(h));
    // The length is checked before a field is read. An answer with just the fixed part and no
    // attributes still passes.
    if (h->nlmsg_len < NLMSG_LENGTH(sizeof *dm))
        return false;
    // dump hands in the same Socket for each answer, so a peer, name or file left from the one
    // before has to be cleared first.
    out = UnixDiag::Socket();
    out.inode = dm->udiag_ino;
    // The cookie comes as two 32-bit halves, low half first: 7 and 5 give 0x500000007, which
    // request splits again in the same order.
    out.cookie = static_cast<quint64>(dm->udiag_cookie[0]) | (static_cast<quint64>(dm->udiag_cookie[1]) << 32);
    out.type = dm->udiag_type;
    out.state = dm->udiag_state;
    int len = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof *dm));
    for (const rtattr *a = reinterpret_cast<const rtattr *>(dm + 1); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
        const char *data = static_cast<const char *>(RTA_DATA(a));
        const int size = static_cast<int>(RTA_PAYLOAD(a));
        if (a->rta_type == UNIX_DIAG_PEER && size >= 4) {
            memcpy(&out.peer, data, 4);
        } else if (a->rta_type == UNIX_DIAG_NAME) {
            // Copied with its length, since an abstract name may hold NUL bytes and the next
            // receive overwrites the buffer.
            out.name = QByteArray(data, size);
        } else if (a->rta_type == UNIX_DIAG_VFS && size >= static_cast<int>(sizeof(unix_diag_vfs))) {
            unix_diag_vfs vfs;
            memcpy(&vfs, data, sizeof vfs);
            out.bound = true;
            out.fileDevice = vfs.udiag_vfs_dev;
            out.fileInode = vfs.udiag_vfs_ino;
        }
    }
    // A path name ends with its NUL; an abstract one starts with one.
    if (!out.name.isEmpty() && out.name.at(0) != '\0') {
        // The bytes of "/run/a" and a NUL become the bare path. An abstract name skips this,
        // because NULs at its end are part of the name.
        while (out.name.endsWith('\0'))
            out.name.chop(1);
    }
    return true;
}

// The error an NLMSG_ERROR (or any other unexpected) message stands for.
int errorOf(const nlmsghdr *h)
{
    const auto *err = static_cast<const nlmsgerr *>(NLMSG_DATA(h));
    // The kernel sends the errno negated, so -ESTALE gives ESTALE. An error of 0, a short message
    // or one of another type gives ENOENT.
    return h->nlmsg_type == NLMSG_ERROR && h->nlmsg_len >= NLMSG_LENGTH(sizeof *err) && err->error < 0 ? -err->error
                                                                                                       : ENOENT;
}

} // namespace

UnixDiag::UnixDiag()
    : m_fd(openDiag())
{
    if (m_fd < 0)
        m_openError = errno;
}

UnixDiag::~UnixDiag()
{
    if (m_fd >= 0)
        close(m_fd);
}

void UnixDiag::reopen()
{
    // A dump left unread would keep the kernel from starting another one on
    // this socket.
    if (m_fd >= 0)
        close(m_fd);
    m_fd = openDiag();
    m_openError = m_fd < 0 ? errno : 0;
}

bool UnixDiag::request(quint32 inode, unsigned show, quint64 cookie, bool all)
{
    if (m_fd < 0) {
        // The failed open's errno is set again here, because other calls may have changed it
        // since.
        errno = m_openError;
        return false;
    }
    if (m_buffer.empty())
        m_buffer.resize(kReceiveBuffer);
    struct {
        nlmsghdr nlh;
        unix_diag_req req;
    } msg;
    memset(&msg, 0, sizeof msg);
    msg.nlh.nlmsg_len = sizeof msg;
    msg.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    msg.nlh.nlmsg_flags = NLM_F_REQUEST | (all ? NLM_F_DUMP : 0);
    msg.nlh.nlmsg_seq = ++m_seq;
    msg.req.sdiag_family = AF_UNIX;
    msg.req.udiag_states = ~0u;
    msg.req.udiag_ino = inode;
    msg.req.udiag_show = kernelShow(show);
    // Cookie 0 stands for none: INET_DIAG_NOCOOKIE in both halves makes the kernel match by inode
    // alone.
    msg.req.udiag_cookie[0] = cookie != 0 ? static_cast<quint32>(cookie) : INET_DIAG_NOCOOKIE;
    msg.req.udiag_cookie[1] = cookie != 0 ? static_cast<quint32>(cookie >> 32) : INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel;
    memset(&kernel, 0, sizeof kernel);
    // The port id stays 0 from the memset, and 0 is the kernel's address.
    kernel.nl_family = AF_NETLINK;
    return sendto(m_fd, &msg, sizeof msg, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) >= 0;
}

ssize_t UnixDiag::receive()
{
    for (;;) {
        const ssize_t n = recv(m_fd, m_buffer.data(), m_buffer.size(), 0);
        if (n == 0) {
            errno = EIO;
            return -1;
        }
        if (n > 0 || errno != EINTR)
            return n;
    }
}

bool UnixDiag::query(quint32 inode, unsigned show, Socket &out, quint64 cookie)
{
    if (!request(inode, show | Peer, cookie, false))
        return false;
    for (;;) {
        // A failed read needs no reopen here, unlike in dump: a single answer that comes late
        // carries an old sequence number, and the next call skips it.
        ssize_t n = receive();
        if (n < 0)
            return false;
        for (nlmsghdr *h = reinterpret_cast<nlmsghdr *>(m_buffer.data()); NLMSG_OK(h, static_cast<unsigned>(n));
             h = NLMSG_NEXT(h, n)) {
            if (h->nlmsg_seq != m_seq)
                continue; // the answer to an earlier, abandoned query
            if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) {
                // NLMSG_ERROR: ENOENT for no such socket, ESTALE for another
                // socket than the cookie's under that inode number.
                errno = errorOf(h);
                return false;
            }
            if (!parse(h, out) || out.inode != inode) {
                errno = ENOENT;
                return false;
            }
            return true;
        }
    }
}

bool UnixDiag::dump(unsigned show, const std::function<void(const Socket &)> &each)
{
    if (!request(0, show, 0, true))
        return false;
    Socket socket;
    for (;;) {
        ssize_t n = receive();
        if (n < 0) {
            // reopen closes and opens a descriptor, which can change errno, so the read's error is
            // kept for the caller.
            const int error = errno;
            reopen();
            errno = error;
            return false;
        }
        for (nlmsghdr *h = reinterpret_cast<nlmsghdr *>(m_buffer.data()); NLMSG_OK(h, static_cast<unsigned>(n));
             h = NLMSG_NEXT(h, n)) {
            if (h->nlmsg_seq != m_seq)
                continue;
            if (h->nlmsg_type == NLMSG_DONE)
                return true;
            if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) {
                // Refused before it began: nothing more comes.
                errno = errorOf(h);
                return false;
            }
            // An answer too short to parse is passed over, and the dump goes on with the next.
            if (parse(h, socket))
                each(socket);
        }
    }
}
