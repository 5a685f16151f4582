#include "CallerFileOpener.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace {

const gid_t kNoGroup = 65534;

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
    ResultMessage(const ResultMessage &) = delete;
    ResultMessage &operator=(const ResultMessage &) = delete;
};

struct Identity {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
};

Identity identityOf(uid_t uid)
{
    Identity id{uid, kNoGroup, {}};
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(static_cast<size_t>(size > 16384 ? size : 16384));
    struct passwd pw;
    struct passwd *found = nullptr;
    while (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == ERANGE && buf.size() < (1u << 24))
        buf.resize(buf.size() * 2);
    if (!found)
        return id;
    id.gid = pw.pw_gid;
    int count = 32;
    id.groups.resize(static_cast<size_t>(count));
    while (getgrouplist(pw.pw_name, pw.pw_gid, id.groups.data(), &count) < 0 && count < 65536) {
        // count now holds the number needed.
        id.groups.resize(static_cast<size_t>(count > static_cast<int>(id.groups.size()) ? count : count * 2));
    }
    id.groups.resize(static_cast<size_t>(count > 0 ? count : 0));
    return id;
}

// In the child: only async-signal-safe calls. Sends {errno} and, on
// success, the descriptor.
[[noreturn]] void childOpen(int sock, const Identity &id, const char *path)
{
    int result = 0;
    int fd = -1;
    if (setgroups(id.groups.size(), id.groups.data()) != 0 || setresgid(id.gid, id.gid, id.gid) != 0 ||
        setresuid(id.uid, id.uid, id.uid) != 0) {
        result = errno ? errno : EPERM;
    } else {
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

int openFileAsUser(uid_t uid, const std::string &path, int *error)
{
    auto fail = [error](int e) {
        if (error)
            *error = e;
        return -1;
    };
    const Identity id = identityOf(uid);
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
