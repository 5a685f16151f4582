/*
 * Forks a child that switches to the given ids, opens the path and passes the descriptor back over
 * a socket pair as SCM_RIGHTS data. Both sides use the same message layout: one int holding an
 * errno value, with optional room for a descriptor. The child sends one message and exits; the
 * parent reads it, reaps the child and returns a descriptor only if the result is 0 and a
 * descriptor came with it. The path functions are separate from this exchange and ask procfs about
 * a descriptor already open.
 */
#include "CallerFileOpener.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace {

// One message of the helper: its result (an errno value, 0 on success) and
// room for one descriptor.
struct ResultMessage {
    int result = 0;
    struct iovec iov;
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    struct msghdr msg;

    // withControl: room for (or carrying) a descriptor.
    explicit ResultMessage(bool withControl)
    {
        iov.iov_base = &result;
        iov.iov_len = sizeof(result);
        memset(&control, 0, sizeof(control));
        memset(&msg, 0, sizeof(msg));
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        if (withControl) {
            msg.msg_control = control;
            msg.msg_controllen = sizeof(control);
        }
    }
    // A copy's msg would still point at the iov and control buffer of the original.
    ResultMessage(const ResultMessage &) = delete;
    ResultMessage &operator=(const ResultMessage &) = delete;
};

// In the child: only async-signal-safe calls. Sends {errno} and, on
// success, the descriptor.
[[noreturn]] void childOpen(int sock, const FileAccessIdentity &id, const char *path)
{
    int result = 0;
    int fd = -1;
    // Groups and gid change before the uid, since giving up root also gives up the right to change
    // them. Setting the real, effective and saved ids together leaves no root id to return to.
    if (setgroups(id.groups.size(), id.groups.data()) != 0 || setresgid(id.gid, id.gid, id.gid) != 0 ||
        setresuid(id.uid, id.uid, id.uid) != 0) {
        result = errno ? errno : EPERM;
    } else {
        // O_NONBLOCK keeps a FIFO without a writer from blocking the open; the file type check
        // below then turns it into EINVAL.
        fd = open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        struct stat st;
        if (fd < 0)
            result = errno;
        else if (fstat(fd, &st) != 0)
            result = errno;
        else if (!S_ISREG(st.st_mode))
            result = EINVAL;
    }

    ResultMessage out(result == 0);
    out.result = result;
    if (result == 0) {
        struct cmsghdr *cmsg = CMSG_FIRSTHDR(&out.msg);
        cmsg->cmsg_level = SOL_SOCKET;
        cmsg->cmsg_type = SCM_RIGHTS;
        cmsg->cmsg_len = CMSG_LEN(sizeof(int));
        memcpy(CMSG_DATA(cmsg), &fd, sizeof(int));
    }
    while (sendmsg(sock, &out.msg, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
    _exit(0);
}

} // namespace

int openFileAs(const FileAccessIdentity &id, const std::string &path, int *error)
{
    auto fail = [error](int e) {
        if (error)
            *error = e;
        return -1;
    };
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return fail(errno);
    const pid_t pid = fork();
    if (pid < 0) {
        const int e = errno;
        close(sv[0]);
        close(sv[1]);
        return fail(e);
    }
    if (pid == 0) {
        close(sv[0]);
        childOpen(sv[1], id, path.c_str());
    }
    // While the parent held this end, a child that died without sending would leave recvmsg
    // waiting instead of returning 0.
    close(sv[1]);

    ResultMessage in(true);
    in.result = EIO;
    ssize_t n;
    while ((n = recvmsg(sv[0], &in.msg, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    int fd = -1;
    for (struct cmsghdr *cmsg = n > 0 ? CMSG_FIRSTHDR(&in.msg) : nullptr; cmsg; cmsg = CMSG_NXTHDR(&in.msg, cmsg)) {
        if (cmsg->cmsg_level == SOL_SOCKET && cmsg->cmsg_type == SCM_RIGHTS)
            memcpy(&fd, CMSG_DATA(cmsg), sizeof(int));
    }
    close(sv[0]);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    int result = in.result;
    // A child killed before it sends gives n = 0, hence EIO.
    if (n != static_cast<ssize_t>(sizeof(result)))
        result = EIO;
    if (result != 0 || fd < 0) {
        if (fd >= 0)
            close(fd);
        return fail(result != 0 ? result : EIO);
    }
    // Reads of a regular file never block; later readers expect a plain descriptor.
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

std::string openedPath(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_nlink == 0)
        return std::string();
    return descriptorPath(fd);
}

std::string descriptorPath(int fd)
{
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    std::vector<char> resolved(PATH_MAX + 1);
    const ssize_t n = readlink(link, resolved.data(), resolved.size() - 1);
    // With PATH_MAX 4096, readlink may fill 4096 bytes; a result that long may be cut off, so it
    // counts as unknown. Names such as "pipe:[123]" fail the slash test.
    if (n <= 0 || n >= static_cast<ssize_t>(resolved.size()) - 1 || resolved[0] != '/')
        return std::string();
    return std::string(resolved.data(), static_cast<size_t>(n));
}
