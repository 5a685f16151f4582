#ifndef VELMO_PEERSOCKETS_H
#define VELMO_PEERSOCKETS_H

#include <QtGlobal>

#include <utility>
#include <vector>

// The sockets a process holds, seen from outside through its "/proc/<pid>"
// directory.
struct ProcessSockets
{
    bool ok = false; // the descriptor table could be listed
    int error = 0;   // why not (an errno value)
    // Inode and descriptor number of each socket it holds, sorted by inode
    // (a socket held twice appears twice).
    std::vector<std::pair<quint64, int>> sockets;

    bool holds(quint64 inode) const;
};

// The sockets of the process whose "/proc/<pid>" directory is open as
// `procDirFd`.
ProcessSockets socketsOfProcess(int procDirFd);

// Whether descriptor `fd` of that process is marked close-on-exec (its
// fdinfo flags carry O_CLOEXEC): 1 yes, 0 no, -1 when it cannot be read
// (errno tells why; ENOENT: the descriptor was closed meanwhile).
int descriptorCloseOnExec(int procDirFd, int fd);

#endif
