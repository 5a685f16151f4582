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

UnixDiag::UnixDiag()
    : m_fd(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG))
{
    if (m_fd < 0)
        m_openError = errno;
}

UnixDiag::~UnixDiag()
{
    if (m_fd >= 0)
        close(m_fd);
}

bool UnixDiag::query(quint32 inode, bool withName, Socket &out, quint64 cookie)
{
    if (m_fd < 0) {
        errno = m_openError;
        return false;
    }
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
    msg.req.udiag_cookie[0] = cookie != 0 ? static_cast<quint32>(cookie) : INET_DIAG_NOCOOKIE;
    msg.req.udiag_cookie[1] = cookie != 0 ? static_cast<quint32>(cookie >> 32) : INET_DIAG_NOCOOKIE;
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
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        for (nlmsghdr *h = reinterpret_cast<nlmsghdr *>(buf); NLMSG_OK(h, static_cast<unsigned>(n));
             h = NLMSG_NEXT(h, n)) {
            if (h->nlmsg_seq != m_seq)
                continue; // the answer to an earlier, abandoned query
            if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) {
                // NLMSG_ERROR: ENOENT for no such socket, ESTALE for another
                // socket than the cookie's under that inode number.
                const auto *err = static_cast<const nlmsgerr *>(NLMSG_DATA(h));
                errno = h->nlmsg_type == NLMSG_ERROR && h->nlmsg_len >= NLMSG_LENGTH(sizeof *err) && err->error < 0
                    ? -err->error
                    : ENOENT;
                return false;
            }
            const auto *dm = static_cast<const unix_diag_msg *>(NLMSG_DATA(h));
            if (h->nlmsg_len < NLMSG_LENGTH(sizeof *dm) || dm->udiag_ino != inode) {
                errno = ENOENT;
                return false;
            }
            out.cookie = static_cast<quint64>(dm->udiag_cookie[0]) | (static_cast<quint64>(dm->udiag_cookie[1]) << 32);
            out.type = dm->udiag_type;
            out.state = dm->udiag_state;
            out.peer = 0;
            out.name.clear();
            int len = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof *dm));
            for (const rtattr *a = reinterpret_cast<const rtattr *>(dm + 1); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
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
