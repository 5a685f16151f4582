#ifndef VELMO_PEERSOCKETS_H
#define VELMO_PEERSOCKETS_H

#include <QByteArray>
#include <QList>
#include <QVector>

// The bus connections a process holds, seen from outside: its Unix sockets
// whose other end is a socket of the bus daemon (an accepted socket carries
// the address of the bus's listening socket), found through procfs and the
// kernel's socket diagnostics.
struct PeerBusSockets
{
    bool ok = false;            // the process's descriptors could be examined
    QVector<quint64> inodes;    // socket inodes of its bus connections, sorted
    bool allCloseOnExec = true; // every one of them is marked close-on-exec
};

// The Unix socket address of the system bus as the daemon reaches it
// (DBUS_SYSTEM_BUS_ADDRESS "unix:path=..." or "unix:abstract=...", else the
// standard path); an abstract name starts with a NUL byte. Empty when the
// address names no Unix socket.
QByteArray systemBusSocketName();

// The bus connections of process `pid` to the bus listening at `busName`.
PeerBusSockets busSocketsOfProcess(int pid, const QByteArray &busName);

#endif
