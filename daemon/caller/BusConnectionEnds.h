#ifndef VELMO_BUSCONNECTIONENDS_H
#define VELMO_BUSCONNECTIONENDS_H

#include <dirent.h>

#include <QtGlobal>

#include <string>
#include <unordered_map>

#include "UnixDiag.h"

// What the bus connections of a process show about who holds them.
struct ConnectionHolding
{
    enum Verdict {
        Own,               // every connection the process opened is held by it; all close-on-exec
        ProcessUnreadable, // its descriptors cannot be listed (error)
        BusUnreadable,     // the bus daemon's descriptors cannot be read (error, detail)
        NoneHeld,          // it holds no bus connection
        Inherited,         // a bus connection it holds is not close-on-exec
        Changed,           // one of its bus connections went while examined
        NoneOpened,        // the bus daemon has no connection opened by it
        HeldElsewhere,     // a connection it opened is not among its own descriptors
        ClosedByClient,    // a connection it opened has been closed at its end
    };
    Verdict verdict = ProcessUnreadable;
    int error = 0;      // the errno value behind ProcessUnreadable and BusUnreadable
    std::string detail; // what could not be read, for BusUnreadable
};

// The bus daemon's end of each of its connections, read from the bus
// daemon's own descriptors (copied with pidfd_getfd, which needs the rights
// of root): for each accepted socket, the process that called connect()
// (SO_PEERCRED of the bus's end, the pid the bus reports for the
// connection) and the inode of the socket at the client's end (the kernel's
// socket diagnostics), whether the connection has a name yet or not. A
// socket's credentials and its stream peer never change: each socket is
// described once, remembered by its cookie (never reused while the system
// runs), and forgotten once the bus daemon no longer holds it.
//
// The bus daemon is the process that holds the bus's end of one of this
// process's own connections (`ownSocket`): found once (SO_PEERCRED of that
// socket names the process that listens, which is the bus daemon unless
// another process listens for it; otherwise every process's descriptors are
// searched once) and kept by a process descriptor, so that a later process
// given the same pid is never taken for it.
//
// Used from one thread at a time.
class BusConnectionEnds
{
public:
    BusConnectionEnds();
    ~BusConnectionEnds();
    BusConnectionEnds(const BusConnectionEnds &) = delete;
    BusConnectionEnds &operator=(const BusConnectionEnds &) = delete;

    // Whether every connection to the bus that process `pid` opened is held
    // by that process itself (its descriptors, read through its open
    // "/proc/<pid>" directory `procDirFd`), named or not, and every bus
    // connection it holds is close-on-exec. Its descriptors are listed
    // first, then the bus daemon's.
    ConnectionHolding examine(int pid, int procDirFd, int ownSocket);

    // Reads the bus daemon's descriptors afresh; false, with the reason in
    // failure(), when they cannot be read.
    bool read(int ownSocket);
    const std::string &failure() const { return m_failure; }
    int failureError() const { return m_failureError; }
    // The bus daemon's pid (0 while not found) and the connections it held
    // at the last read.
    int busPid() const { return m_busPid; }
    size_t connectionCount() const;

private:
    struct End {
        quint64 inode = 0;
        bool connection = false; // an accepted Unix stream socket
        int opener = 0;          // who called connect()
        quint64 client = 0;      // inode of the client's end; 0 when closed
        quint64 seen = 0;        // the read that last found it
    };

    bool fail(int error, const std::string &what);
    bool findBus(int ownSocket, quint64 ownInode);
    void forgetBus();
    bool describe(int fd, End &end);

    UnixDiag m_diag;
    int m_busPid = 0;
    int m_pidfd = -1;
    DIR *m_fdDir = nullptr;
    quint64 m_ownInode = 0; // this process's socket the bus was found through
    quint64 m_busEnd = 0;   // the bus's end of it
    quint64 m_generation = 0;
    std::unordered_map<quint64, End> m_ends;         // key: socket cookie
    std::unordered_map<quint64, quint64> m_byClient; // client inode -> cookie
    std::string m_failure;
    int m_failureError = 0;
};

#endif
