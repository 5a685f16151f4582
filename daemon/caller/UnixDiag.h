#ifndef VELMO_UNIXDIAG_H
#define VELMO_UNIXDIAG_H

#include <QByteArray>
#include <QtGlobal>

// One netlink socket of the kernel's socket diagnostics, for exact queries
// of Unix sockets by inode. Used by one thread at a time.
class UnixDiag
{
public:
    UnixDiag();
    ~UnixDiag();
    UnixDiag(const UnixDiag &) = delete;
    UnixDiag &operator=(const UnixDiag &) = delete;
    bool usable() const { return m_fd >= 0; }

    struct Socket {
        quint64 cookie = 0; // never reused while the system runs
        quint8 type = 0;    // SOCK_STREAM, SOCK_DGRAM, ...
        quint8 state = 0;   // TCP_ESTABLISHED, TCP_LISTEN, ...
        quint32 peer = 0;   // inode of the connected peer, 0 when none (or closed)
        QByteArray name;    // bound name; a path ends without its NUL
    };

    // What the kernel knows of the Unix socket `inode`, with its bound name
    // when `withName`; false when it knows no such socket or cannot be asked
    // (errno tells which). With a `cookie`, only that very socket answers
    // (inode numbers can come round again; cookies never do).
    bool query(quint32 inode, bool withName, Socket &out, quint64 cookie = 0);

private:
    int m_fd;
    int m_openError = 0;
    quint32 m_seq = 0;
};

#endif
