#ifndef VELMO_BUSCONNECTIONENDS_H
#define VELMO_BUSCONNECTIONENDS_H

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
// What the bus daemon holds under each descriptor number is remembered too,
// so that a read copies only what may have changed. A socket the bus
// accepted on its own listening address (it shares the listener's bound
// file) is held by the bus daemon alone, under the number it was accepted
// at, for as long as the socket exists: one dump of the kernel's Unix
// sockets tells which of those are still there. Every other descriptor
// remembered (the listener, pipes and files, sockets passed through the bus,
// sockets of another network namespace) is copied again at each read; the
// numbers below the highest one held that hold nothing known are copied
// (the bus accepts into the lowest free number), and the numbers above it
// are listed. Every descriptor the bus daemon holds throughout a read is
// thus found, as a read of them all would find it. New ends are described
// with two exact questions to the kernel each, or, where many are new (the
// first read), from one dump with peers.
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

    // What the last read did: descriptors of the bus daemon it copied,
    // sockets it described, exact questions and dumps it asked the kernel's
    // socket diagnostics.
    struct ReadCounts {
        size_t copies = 0;
        size_t described = 0;
        size_t queries = 0;
        size_t dumps = 0;
    };
    const ReadCounts &lastRead() const { return m_lastRead; }

private:
    struct End {
        quint64 inode = 0;
        bool connection = false; // an accepted Unix stream socket
        int opener = 0;          // who called connect()
        quint64 client = 0;      // inode of the client's end; 0 when closed (or not known for sure)
        quint64 clientCookie = 0;
        int clientFd = -1;       // where its opener last held the client's end
        quint64 seen = 0;        // the read that last found it (the others than accepted ones)
        int fd = -1;             // its number in the bus daemon
        bool accepted = false;   // accepted on the bus's address: there while the socket exists
        bool described = false;  // its client end asked for
    };
    // What a descriptor number of the bus daemon held at the last read.
    struct Slot {
        quint64 cookie = 0;     // a socket's cookie, kNotSocket, or 0 for nothing
        bool accepted = false;  // an end accepted on the bus's address (its End's flag)
        quint64 seen = 0;       // the read whose dump found that end
    };

    bool fail(int error, const std::string &what);
    bool findBus(int ownSocket, quint64 ownInode);
    void forgetBus();
    // Every end and descriptor number forgotten: the next read reads all.
    void forgetEnds();
    // An end the bus daemon no longer holds.
    void forget(quint64 cookie);
    // The descriptors of the bus daemon read into m_ends and m_slots.
    bool readDescriptors(const std::string &bus);
    // The accepted ends remembered that the kernel still knows.
    bool markAcceptedStillThere();
    // Descriptor `number` of the bus daemon copied and remembered for what
    // it holds now; a new socket is described (its client end is asked for
    // later, the cookie added to `fresh`).
    bool readSlot(int number, std::vector<quint64> &fresh, const std::string &bus);
    // The numbers the bus daemon holds from `first` up.
    bool listFrom(int first, std::vector<int> &numbers, const std::string &bus);
    // What a copy of a new socket tells of itself.
    bool describe(int fd, End &end);
    // The client end of each new connection (and whether the bus accepted
    // it on its own address).
    bool describeClients(const std::vector<quint64> &fresh);
    bool describeClient(quint64 cookie, End &end);
    bool acceptedByBus(const UnixDiag::Socket &socket) const;
    Slot &slot(int number);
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
    int m_fdDir = -1;           // the bus daemon's "/proc/<pid>/fd"
    quint64 m_ownInode = 0;     // this process's socket the bus was found through
    quint64 m_busEndCookie = 0; // the bus's end of it
    // The bus's listening address, as its accepted sockets show it: the
    // bound file, else the name (none: nothing counts as accepted by it).
    bool m_busBound = false;
    quint32 m_busFileDevice = 0;
    quint32 m_busFileInode = 0;
    QByteArray m_busName;
    std::vector<Slot> m_slots;              // by descriptor number
    std::vector<quint64> m_others;          // cookies of the ends not accepted on the bus's address
    std::vector<std::pair<quint64, int>> m_acceptedIndex; // cookie -> number, open addressing
    ReadCounts m_lastRead;
    quint64 m_generation = 0; // reads so far
    quint64 m_validSince = 1; // the first read whose ends are all still remembered
    std::unordered_map<quint64, End> m_ends;              // key: socket cookie
    std::unordered_multimap<quint64, quint64> m_byClient; // client inode -> cookie
    std::unordered_multimap<int, quint64> m_byOpener;     // opener -> cookie (connections)
    // The last read that found a connection opened by a process gone.
    std::unordered_map<int, quint64> m_goneOf;
    std::string m_failure;
    int m_failureError = 0;
};

#endif
