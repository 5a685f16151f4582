/*
 * Reads a process's sockets and the close-on-exec state of its descriptors through an open
 * descriptor of its /proc directory, which stays open. The links under "fd" become pairs of inode
 * and descriptor number, sorted because the lookup by inode is a binary search. A listing that
 * breaks off keeps the pairs found so far, with ok false and the errno in error.
 */
#include "PeerSockets.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Inode of a "socket:[N]" link text, or 0.
quint64 socketInode(const char *link)
{
    unsigned long long ino = 0;
    char tail = 0;
    // Both conversions must succeed: "socket:[4711]" gives 4711, while "pipe:[4711]" or a text
    // without the bracket gives 0.
    if (sscanf(link, "socket:[%llu%c", &ino, &tail) == 2 && tail == ']')
        return ino;
    return 0;
}

} // namespace

bool ProcessSockets::holds(quint64 inode) const
{
    // Descriptor numbers start at 0, so (inode, -1) sorts before every pair of that inode and the
    // search lands on the first.
    const auto it = std::lower_bound(sockets.begin(), sockets.end(), std::make_pair(inode, -1));
    return it != sockets.end() && it->first == inode;
}

ProcessSockets socketsOfProcess(int procDirFd)
{
    ProcessSockets result;
    if (procDirFd < 0) {
        result.error = EBADF;
        return result;
    }
    const int fdDir = openat(procDirFd, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdDir < 0) {
        result.error = errno;
        return result;
    }
    DIR *dir = fdopendir(fdDir);
    if (!dir) {
        result.error = errno;
        close(fdDir);
        return result;
    }
    for (;;) {
        // readdir returns null both at the end and on failure; only an errno cleared beforehand
        // tells them apart.
        errno = 0;
        const dirent *entry = readdir(dir);
        if (!entry) {
            result.error = errno;
            break;
        }
        if (entry->d_name[0] == '.')
            continue;
        char link[64];
        const ssize_t n = readlinkat(fdDir, entry->d_name, link, sizeof link - 1);
        if (n <= 0)
            continue; // closed meanwhile
        link[n] = '\0';
        const quint64 inode = socketInode(link);
        if (inode != 0)
            result.sockets.emplace_back(inode, atoi(entry->d_name));
    }
    // Closes fdDir as well, which the stream owns since fdopendir.
    closedir(dir);
    std::sort(result.sockets.begin(), result.sockets.end());
    result.ok = result.error == 0;
    return result;
}

int descriptorCloseOnExec(int procDirFd, int fd)
{
    char name[32];
    snprintf(name, sizeof name, "fdinfo/%d", fd);
    const int f = openat(procDirFd, name, O_RDONLY | O_CLOEXEC);
    if (f < 0)
        return -1;
    char buf[512];
    ssize_t n;
    do {
        n = read(f, buf, sizeof buf - 1);
    } while (n < 0 && errno == EINTR);
    // Kept because close may overwrite errno.
    const int readError = errno;
    close(f);
    if (n <= 0) {
        errno = n < 0 ? readError : EIO;
        return -1;
    }
    buf[n] = '\0';
    const char *flags = strstr(buf, "flags:");
    if (!flags) {
        errno = EIO;
        return -1;
    }
    // The kernel prints this field in octal, hence base 8; strtoul skips the tab after the colon.
    const unsigned long value = strtoul(flags + 6, nullptr, 8);
    return (value & O_CLOEXEC) != 0 ? 1 : 0;
}
