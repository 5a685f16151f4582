/* Package-signature authorisation: the framework's tool nolt_auth, reached
 * through a request file, a child process and a result file, and its
 * service "com.nolt.auth" on the system bus. No daemon call. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gio/gio.h>

#include "nolt_auth_proto.h"
#include "velmo/velmo_pkgsign.h"
#include "velmo_unit_log.h"

static const velmo_log_unit log_unit = { VELMO_LOG_SRC_UTILS, "pkgsign", "velmo_pkgsign" };

/* A log line of `func`, written at this line of this file. */

/* The answer of an authorisation for every failure of the exchange. */
#define AUTH_FAILED 3
/* The tool's terminal argument: at most this many characters. */
#define TOOL_TTY_MAX 19

#define NOTIFY_SERVICE "com.nolt.auth"
#define NOTIFY_PATH "/daemon"
#define NOTIFY_INTERFACE "com.nolt.auth.daemon"
#define NOTIFY_METHOD "nolt_notify"

/* The device name of the first of descriptors 0, 1, 2 that is a terminal,
 * into buf; false (buf empty) when none is. */
static bool first_terminal(char *buf, size_t size)
{
    buf[0] = '\0';
    for (int fd = 0; fd <= 2; fd++) {
        if (isatty(fd) && ttyname_r(fd, buf, size) == 0)
            return true;
    }
    buf[0] = '\0';
    return false;
}

/* --- the authorisation tool ---------------------------------------------- */

typedef struct auth_args {
    char **argv; /* "nolt_auth" "--caller" "user" ["--tty" NAME] NULL */
    char *tty;   /* the terminal's name, owned */
} auth_args;

static void free_auth_args(auth_args *args)
{
    free(args->argv);
    free(args->tty);
    args->argv = NULL;
    args->tty = NULL;
}

/* Builds the tool's argument vector; -1 when its storage cannot be had. */
static int fill_auth_args(auth_args *args)
{
    args->tty = NULL;
    args->argv = calloc(6, sizeof(char *));
    if (!args->argv)
        return -1;
    args->argv[0] = NOLT_AUTH_TOOL;
    args->argv[1] = "--caller";
    args->argv[2] = "user";

    char name[256];
    if (first_terminal(name, sizeof(name))) {
        args->tty = strndup(name, TOOL_TTY_MAX);
        if (!args->tty) {
            free_auth_args(args);
            return -1;
        }
        args->argv[3] = "--tty";
        args->argv[4] = args->tty;
    }
    return 0;
}

static int write_all(int fd, const void *data, size_t size)
{
    const char *p = data;
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0) {
            errno = ENOSPC;
            return -1;
        }
        p += n;
        size -= (size_t)n;
    }
    return 0;
}

/* What a file opened in the shared directory must be to be used. */
typedef bool (*file_check)(const struct stat *st);

/* A file of the exchange as it was opened: which file it was, for its
 * removal once the call is done. */
typedef struct opened_file {
    bool known;
    struct stat st;
} opened_file;

/* Opens `path` and checks the open file; on any failure logs `fmt` (the
 * path and the reason, with the owner of what the path names when there is
 * something) for `func` and gives -1. The open never waits (a FIFO or a
 * device put in the file's place is judged, not waited on) and never
 * follows a link; nothing is read or written before the check. `opened`
 * tells the file that was opened, also when it was refused. */
static int open_checked(const char *func, const char *fmt, const char *path, int flags,
                        file_check usable, opened_file *opened)
{
    char why[160];
    struct stat st;
    opened->known = false;
    int fd = open(path, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        int err = errno;
        if (lstat(path, &st) == 0)
            snprintf(why, sizeof(why), "%s (owner %u, mode %04o, %lu links)", strerror(err),
                     (unsigned)st.st_uid, (unsigned)(st.st_mode & 07777),
                     (unsigned long)st.st_nlink);
        else
            snprintf(why, sizeof(why), "%s", strerror(err));
    } else if (fstat(fd, &st) != 0) {
        snprintf(why, sizeof(why), "%s", strerror(errno));
        close(fd);
        fd = -1;
    } else {
        opened->known = true;
        opened->st = st;
        if (!usable(&st)) {
            snprintf(why, sizeof(why), "%s (owner %u, mode %04o, %lu links)", strerror(EPERM),
                     (unsigned)st.st_uid, (unsigned)(st.st_mode & 07777),
                     (unsigned long)st.st_nlink);
            close(fd);
            fd = -1;
        }
    }
    if (fd < 0)
        VELMO_LOG(VELMO_LOG_ERROR, func, fmt, path, why);
    return fd;
}

/* Removes `path` once the call is done with it, when it still names the
 * very file that was opened (same device and inode) and that file is ours.
 * In a directory with the sticky bit, as /tmp, no one else can rename or
 * remove a file of ours, so the name looked at is the name removed. */
static void remove_own(const char *path, const opened_file *opened)
{
    struct stat now;
    if (!opened->known || opened->st.st_uid != geteuid() || lstat(path, &now) != 0)
        return;
    if (now.st_dev != opened->st.st_dev || now.st_ino != opened->st.st_ino ||
        now.st_uid != geteuid())
        return;
    if (unlink(path) != 0 && errno != ENOENT)
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "remove %s: %s\n", path, strerror(errno));
}

/* The request goes only into a regular file of our own with one link that
 * no one else may read or write: nobody else can read the cookie, or have
 * the record written through a name of theirs. */
static bool private_file(const struct stat *st)
{
    return S_ISREG(st->st_mode) && st->st_uid == geteuid() && st->st_nlink == 1 &&
           (st->st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

/* The result comes from a regular file of our own or of root that only its
 * owner may write. A planted verdict is kept out by the request's cookie,
 * which only our own request file holds; but a file that others may write
 * shows them the cookie and lets them rewrite the verdict beside it, so such
 * a file is no verdict at all. */
static bool result_file(const struct stat *st)
{
    return S_ISREG(st->st_mode) && (st->st_uid == geteuid() || st->st_uid == 0) &&
           (st->st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

/* Writes the request record. The file lies in a directory that everybody
 * may write to: no link is followed, and whatever the name leads to is
 * checked before it is truncated. */
static int write_auth_data(const nolt_auth_request *request, opened_file *written)
{
    const char *path = NOLT_AUTH_REQUEST_PATH;
    int fd = open_checked(__func__, "open %s fail: %s\n", path, O_RDWR | O_CREAT, private_file,
                          written);
    if (fd < 0) {
        written->known = false; /* not ours to write, nor to remove */
        return -1;
    }
    int rc = 0;
    if (ftruncate(fd, 0) != 0 || write_all(fd, request, sizeof(*request)) != 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "write %s: %s\n", path, strerror(errno));
        rc = -1;
    }
    if (close(fd) != 0 && rc == 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "write %s: %s\n", path, strerror(errno));
        rc = -1;
    }
    return rc;
}

/* Reads the result record (opened for reading and writing, as the tool's
 * contract has it). */
static int read_auth_result(nolt_auth_result *result, opened_file *read_from)
{
    const char *path = NOLT_AUTH_RESULT_PATH;
    int fd = open_checked(__func__, "open %s: %s\n", path, O_RDWR, result_file, read_from);
    if (fd < 0)
        return -1;
    char *p = (char *)result;
    size_t got = 0;
    int err = 0;
    while (got < sizeof(*result)) {
        ssize_t n = read(fd, p + got, sizeof(*result) - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            err = n < 0 ? errno : 0;
            break;
        }
        got += (size_t)n;
    }
    close(fd);
    if (got < sizeof(*result)) {
        char why[128];
        if (err)
            snprintf(why, sizeof(why), "%s", strerror(err));
        else
            snprintf(why, sizeof(why), "%zu of %zu bytes", got, sizeof(*result));
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "read %s: %s\n", path, why);
        return -1;
    }
    return 0;
}

static int open_pidfd(pid_t pid)
{
#ifdef SYS_pidfd_open
    return (int)syscall(SYS_pidfd_open, pid, 0);
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

static int pidfd_kill(int pidfd)
{
#ifdef SYS_pidfd_send_signal
    return (int)syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, NULL, 0);
#else
    (void)pidfd;
    errno = ENOSYS;
    return -1;
#endif
}

/* Milliseconds from now to `deadline` (CLOCK_MONOTONIC), 0 once it passed. */
static int ms_left(const struct timespec *deadline)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long ms = (long long)(deadline->tv_sec - now.tv_sec) * 1000 +
                   (deadline->tv_nsec - now.tv_nsec) / 1000000;
    return ms > 0 ? (int)ms : 0;
}

/* Reaps `child` once it has ended, waiting until `deadline` at most: true
 * when it has gone. `pidfd` (or -1) becomes readable when it ends; without
 * one the child is looked at every few milliseconds. With SIGCHLD ignored
 * the child is reaped by the kernel and the wait ends with ECHILD. */
static bool reap_until(pid_t child, int pidfd, const struct timespec *deadline)
{
    for (;;) {
        pid_t r = waitpid(child, NULL, WNOHANG);
        if (r == child || (r < 0 && errno != EINTR))
            return true;
        int left = ms_left(deadline);
        if (r == 0 && left == 0)
            return false;
        if (r == 0 && pidfd >= 0) {
            struct pollfd ended = { pidfd, POLLIN, 0 };
            (void)poll(&ended, 1, left);
        } else if (r == 0) {
            struct timespec pause = { 0, (left < 20 ? left : 20) * 1000000L };
            nanosleep(&pause, NULL);
        }
    }
}

/* Runs the tool and waits for it, NOLT_AUTH_WAIT_LIMIT_S seconds at most: a
 * tool that has not ended by then (stuck, say, on a FIFO another user put at
 * the result path) is killed and reaped, and the exchange has failed. The
 * child only replaces itself: when the tool cannot be run it ends at once,
 * without exit handlers, so no second copy of the caller ever goes on. */
static int run_auth_tool(char **argv)
{
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += NOLT_AUTH_WAIT_LIMIT_S;

    pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        execvp(argv[0], argv);
        _exit(127);
    }
    /* The descriptor stands for our child only while the pid is still our
     * unreaped child after it was opened (with SIGCHLD ignored the kernel
     * may reap it and hand the pid on). */
    int pidfd = open_pidfd(child);
    if (pidfd >= 0 && waitpid(child, NULL, WNOHANG) != 0) {
        close(pidfd);
        return 0; /* ended already (the exit status does not matter) */
    }
    if (reap_until(child, pidfd, &deadline)) {
        if (pidfd >= 0)
            close(pidfd);
        return 0;
    }

    /* A tool that dropped our user entirely cannot be killed: it is left
     * to end (unreaped) rather than waited on. */
    int err = (pidfd >= 0 ? pidfd_kill(pidfd) : kill(child, SIGKILL)) == 0 ? 0 : errno;
    bool killed = err == 0 || err == ESRCH;
    if (killed) {
        while (waitpid(child, NULL, 0) < 0 && errno == EINTR)
            ;
    }
    if (pidfd >= 0)
        close(pidfd);
    VELMO_LOG(VELMO_LOG_ERROR, __func__, "%s (pid %d) did not end within %d s: %s%s\n", argv[0],
              (int)child, NOLT_AUTH_WAIT_LIMIT_S, killed ? "killed" : "cannot kill: ",
              killed ? "" : strerror(err));
    return -1;
}

static int draw_cookie(uint64_t *cookie)
{
    for (;;) {
        ssize_t n = getrandom(cookie, sizeof(*cookie), 0);
        if (n == (ssize_t)sizeof(*cookie))
            return 0;
        if (n < 0 && errno != EINTR)
            return -1;
    }
}

/* One whole exchange with the tool for the export `func`; `request` has its
 * type and text. */
static int authorise(const char *func, nolt_auth_request *request)
{
    pid_t self = getpid();
    VELMO_LOG(VELMO_LOG_INFO, func, "current_pid=%d ppid=%d\n", (int)self, (int)getppid());

    auth_args args;
    if (fill_auth_args(&args) != 0)
        return AUTH_FAILED;

    int verdict = AUTH_FAILED;
    opened_file request_file = { false }, result_file = { false };
    request->pid = (int32_t)self;
    if (draw_cookie(&request->cookie) != 0) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "getrandom: %s\n", strerror(errno));
        goto out;
    }
    if (write_auth_data(request, &request_file) != 0 || run_auth_tool(args.argv) != 0)
        goto out;

    nolt_auth_result result;
    if (read_auth_result(&result, &result_file) == 0 && result.pid == request->pid &&
        result.cookie == request->cookie && result.result > 0)
        verdict = result.result;
out:
    /* The fixed names are everybody's: files of ours left there would make
     * the next caller's check fail. */
    remove_own(NOLT_AUTH_REQUEST_PATH, &request_file);
    remove_own(NOLT_AUTH_RESULT_PATH, &result_file);
    free_auth_args(&args);
    return verdict;
}

/* The two authorisation exports: the package text (with ";" and `extra`
 * when given) cut to `text_max` characters, judged as a package of `type`. */
static int authorise_package(const char *func, int type, const char *package, const char *extra,
                             size_t text_max)
{
    if (!package) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "params invalid");
        return 0;
    }
    nolt_auth_request *request = calloc(1, sizeof(*request));
    if (!request)
        return AUTH_FAILED;
    request->type = type;
    if (extra)
        snprintf(request->text, text_max + 1, "%s;%s", package, extra);
    else
        snprintf(request->text, text_max + 1, "%s", package);
    int verdict = authorise(func, request);
    free(request);
    return verdict;
}

int velmo_pkgsign_auth_deb(const char *package)
{
    return authorise_package(__func__, NOLT_AUTH_TYPE_DEB, package, NULL, NOLT_AUTH_TEXT_SIZE - 2);
}

int velmo_pkgsign_auth_moravel(const char *package, const char *extra)
{
    return authorise_package(__func__, NOLT_AUTH_TYPE_MORAVEL, package, extra,
                             NOLT_AUTH_TEXT_SIZE - 1);
}

/* --- the authorisation service ------------------------------------------- */

/* The unique name of the connection that holds the service's name, when
 * that connection belongs to root; NULL otherwise, logged for `func`. */
static char *root_owner(GDBusConnection *bus, const char *func)
{
    GError *err = NULL;
    GVariant *reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetNameOwner", g_variant_new("(s)", NOTIFY_SERVICE), G_VARIANT_TYPE("(s)"),
        G_DBUS_CALL_FLAGS_NONE, -1, NULL, &err);
    if (!reply) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "Method call failed: %s, err_code: %d", err->message,
                    err->code);
        g_error_free(err);
        return NULL;
    }
    char *owner = NULL;
    g_variant_get(reply, "(s)", &owner);
    g_variant_unref(reply);

    reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixUser", g_variant_new("(s)", owner), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, NULL, &err);
    if (!reply) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "Method call failed: %s, err_code: %d", err->message,
                    err->code);
        g_error_free(err);
        g_free(owner);
        return NULL;
    }
    guint32 uid = 0;
    g_variant_get(reply, "(u)", &uid);
    g_variant_unref(reply);
    if (uid != 0) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "%s is held by %s of uid %u, not by root", NOTIFY_SERVICE,
                    owner, uid);
        g_free(owner);
        return NULL;
    }
    return owner;
}

/* Calls nolt_notify with `args` (taken over) on the service's connection,
 * once the bus confirms that root holds the name; the call goes to that
 * connection's unique name, so nothing can step in between. The service's
 * "(i)" answer, or 0 for any failure. */
static int call_nolt_auth_notify_dbus_method(GVariant *args)
{
    g_variant_ref_sink(args);
    int answer = 0;
    GError *err = NULL;
    GDBusProxy *proxy = NULL;
    char *owner = NULL;

    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, NULL, &err);
    if (!bus) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Failed to create proxy: %s", err->message);
        goto out;
    }
    owner = root_owner(bus, __func__);
    if (!owner)
        goto out;
    proxy = g_dbus_proxy_new_sync(bus, G_DBUS_PROXY_FLAGS_NONE, NULL, owner, NOTIFY_PATH,
                                  NOTIFY_INTERFACE, NULL, &err);
    if (!proxy) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Failed to create proxy: %s", err->message);
        goto out;
    }
    GVariant *reply = g_dbus_proxy_call_sync(proxy, NOTIFY_METHOD, args, G_DBUS_CALL_FLAGS_NONE,
                                             G_MAXINT, NULL, &err);
    if (!reply) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Method call failed: %s, err_code: %d", err->message,
                    err->code);
        goto out;
    }
    if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(i)")))
        g_variant_get(reply, "(i)", &answer);
    else
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Method call failed: unexpected reply %s, err_code: %d",
                    g_variant_get_type_string(reply), 0);
    g_variant_unref(reply);
out:
    g_clear_error(&err);
    if (proxy)
        g_object_unref(proxy);
    if (bus)
        g_object_unref(bus);
    g_free(owner);
    g_variant_unref(args);
    return answer;
}

int velmo_pkgsign_notify_deb(const char *package)
{
    /* The bus carries only UTF-8 texts. */
    if (!package || !g_utf8_validate(package, -1, NULL)) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "params invalid");
        return 0;
    }
    char tty[256];
    first_terminal(tty, sizeof(tty));
    VELMO_LOG(VELMO_LOG_INFO, __func__, "current_pid=%d, tty_name==%s\n", (int)getpid(), tty);
    return call_nolt_auth_notify_dbus_method(g_variant_new("(sssiiuss)", "pkgnotify", tty, package,
                                                           9, 9, 0u, "", ""));
}
