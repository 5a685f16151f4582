#ifndef VELMO_UNIXDIAG_H
#define VELMO_UNIXDIAG_H

#include <QByteArray>
#include <QtGlobal>

#include <sys/types.h>

#include <functional>
#include <vector>

// One netlink socket of the kernel's socket diagnostics, for the Unix
// sockets of this process's network namespace: exact queries by inode, and
// a dump of them all. Used by one thread at a time.
class UnixDiag
{
public:
    UnixDiag();
    ~UnixDiag();
    UnixDiag(const UnixDiag &) = delete;
    UnixDiag &operator=(const UnixDiag &) = delete;
    bool usable() const { return m_fd >= 0; }

    struct Socket {
        quint32 inode = 0;
        quint64 cookie = 0; // never reused while the system runs
        quint8 type = 0;    // SOCK_STREAM, SOCK_DGRAM, ...
        quint8 state = 0;   // TCP_ESTABLISHED, TCP_LISTEN, ...
        quint32 peer = 0;   // inode of the connected peer, 0 when none (or closed)
        // The file the socket is bound to (an accepted socket shares its
        // listener's), when asked for and there is one.
        bool bound = false;
        quint32 fileDevice = 0;
        quint32 fileInode = 0;
        QByteArray name; // bound name; a path ends without its NUL
    };

    // What to describe besides inode, cookie, type and state.
    enum Show : unsigned {
        Peer = 1u << 0,
        Name = 1u << 1,
        File = 1u << 2,
    };

    // What the kernel knows of the Unix socket `inode` (its peer, and what
    // `show` adds); false when it knows no such socket or cannot be asked
    // (errno tells which). With a `cookie`, only that very socket answers
    // (inode numbers can come round again; cookies never do). Each query
    // costs the kernel a search of every Unix socket.
    bool query(quint32 inode, unsigned show, Socket &out, quint64 cookie = 0);

    // Every Unix socket, each described as `show` asks, handed to `each` in
    // the kernel's order; false (errno tells why) when the dump cannot be
    // read to its end. The dump is not one instant: a socket that comes or
    // goes meanwhile may be missed, and rarely one that stays (the kernel
    // resumes each part at a position that sockets going may shift).
    bool dump(unsigned show, const std::function<void(const Socket &)> &each);

private:
    bool request(quint32 inode, unsigned show, quint64 cookie, bool all);
    // The next datagram of the kernel's into m_buffer: its length, or -1
    // (errno tells why).
    ssize_t receive();
    void reopen();

    int m_fd;
    int m_openError = 0;
    quint32 m_seq = 0;
    std::vector<char> m_buffer;
};

#endif
