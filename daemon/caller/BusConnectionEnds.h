#ifndef VELMO_BUSCONNECTIONENDS_H
#define VELMO_BUSCONNECTIONENDS_H

#include <dirent.h>

#include <QtGlobal>

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "UnixDiag.h"

struct ProcessSockets;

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
    // The read of the bus daemon's descriptors the verdict rests on, and
    // whether it was an earlier one (see BusConnectionEnds::examine).
    quint64 scan = 0;
    bool fromEarlierScan = false;
};

// The bus daemon's end of each of its connections, read from the bus
// daemon's own descriptors (copied with pidfd_getfd, which needs the rights
// of root): for each accepted socket, the process that called connect()
// (SO_PEERCRED of the bus's end, the pid the bus reports for the
// connection) and the socket at the client's end (the kernel's socket
// diagnostics give its inode and cookie), whether the connection has a name
// yet or not. A socket's credentials and its stream peer never change: each
// socket is described once, remembered by its cookie (never reused while
// the system runs, unlike inode numbers), and forgotten once the bus daemon
// no longer holds it. A client's socket counts as held by a process only
// where a copy of the process's own descriptor has that cookie.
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
    // by that process itself (its descriptors, listed through its open
    // "/proc/<pid>" directory `procDirFd` and copied through a process
    // descriptor), named or not, and every bus connection it holds is
    // close-on-exec. Its descriptors are listed first, then the bus
    // daemon's are read.
    //
    // `knownSince` is the read of an earlier verdict Own for the same
    // connection of the process (0 for none). The connection was among the
    // bus daemon's then; while no connection that process opened has gone
    // from the bus daemon's descriptors since, it is still among the ends
    // remembered. Where the process still holds each end it opened under
    // the descriptor number it was last found at, close-on-exec, the
    // connection is tied without listing the process's descriptors or a new
    // read (fromEarlierScan). Any other verdict is given on a new read.
    ConnectionHolding examine(int pid, int procDirFd, int ownSocket, quint64 knownSince = 0);

    // Reads the bus daemon's descriptors afresh; false, with the reason in
    // failure(), when they cannot be read.
    bool read(int ownSocket);
    const std::string &failure() const { return m_failure; }
    // The bus daemon's pid (0 while not found) and the connections it held
    // at the last read.
    int busPid() const { return m_busPid; }
    size_t connectionCount() const;

private:
    struct End {
        quint64 inode = 0;
        bool connection = false; // an accepted Unix stream socket
        int opener = 0;          // who called connect()
        quint64 client = 0;      // inode of the client's end; 0 when closed (or not known for sure)
        quint64 clientCookie = 0;
        int clientFd = -1;       // where its opener last held the client's end
        quint64 seen = 0;        // the read that last found it
    };

    bool fail(int error, const std::string &what);
    bool findBus(int ownSocket, quint64 ownInode);
    void forgetBus();
    bool describe(int fd, quint64 cookie, End &end);
    // The connections `pid` opened (cookie and end).
    std::vector<std::pair<quint64, const End *>> openedBy(int pid) const;
    // Whether every end opened by `pid` is still held by it where it was
    // last found (and close-on-exec), and there is one.
    bool heldWhereLastFound(int pid, int pidfd, int procDirFd) const;
    // The verdict on the ends remembered now; `pidfd` is the process's.
    void judge(int pid, int pidfd, int procDirFd, const ProcessSockets &held, ConnectionHolding &result);

    UnixDiag m_diag;
    int m_busPid = 0;
    int m_pidfd = -1;
    DIR *m_fdDir = nullptr;
    quint64 m_ownInode = 0;     // this process's socket the bus was found through
    quint64 m_busEndCookie = 0; // the bus's end of it
    quint64 m_generation = 0; // reads so far
    quint64 m_validSince = 1; // the first read whose ends are all still remembered
    std::unordered_map<quint64, End> m_ends;              // key: socket cookie
    std::unordered_multimap<quint64, quint64> m_byClient; // client inode -> cookie
    // The last read that found a connection opened by a process gone.
    std::unordered_map<int, quint64> m_goneOf;
    std::string m_failure;
    int m_failureError = 0;
};

#endif
