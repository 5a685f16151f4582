#define _GNU_SOURCE
#include "velmo_log.h"
#include "velmo_watch.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

static const char *level_name(int level)
{
    switch (level) {
    case VELMO_LOG_DEBUG: return "D";
    case VELMO_LOG_INFO: return "I";
    case VELMO_LOG_WARN: return "W";
    case VELMO_LOG_ERROR: return "E";
    default: return "?";
    }
}

static int syslog_priority(int level)
{
    switch (level) {
    case VELMO_LOG_DEBUG: return LOG_DEBUG;
    case VELMO_LOG_INFO: return LOG_INFO;
    case VELMO_LOG_WARN: return LOG_WARNING;
    default: return LOG_ERR;
    }
}

static int level_enabled(int level)
{
    const char *min = getenv("VELMO_LOG_LEVEL");
    if (min == NULL || *min == '\0')
        return 1;
    return level >= atoi(min);
}

int velmo_log_enabled(int level)
{
    return level_enabled(level);
}

/* The log file stays open between lines. An inotify watch on the file we
 * hold and on its directory (for the entry of its name) tells whether it may
 * have been removed, renamed or replaced; only then one stat(2) of the
 * configured path tells whether it still names the file we hold (same device
 * and inode: while we keep it open its inode number cannot be given to
 * another file). A new path, a removed, renamed or replaced file makes us
 * open the path afresh, so no line goes to a file nobody can find. Without a
 * working watch every line stats the path.
 *
 * Only a thread with the process's own rights opens the file. A thread
 * working with another filesystem identity writes to the file already open,
 * also when it has been renamed (its line stays with the file that was the
 * log), and where there is none, or the open one has been removed, its line
 * waits for the next line of a thread that may open the file. */
static pthread_mutex_t log_lock = PTHREAD_MUTEX_INITIALIZER;
static int log_fd = -1;
static char *log_path;
static dev_t log_dev;
static ino_t log_ino;
static struct velmo_watch log_watch = VELMO_WATCH_INIT;
/* A change the watch told of that no thread with the process's rights has
 * looked into yet (the watch tells each change once). */
static int log_change_seen;

static int log_watch_changed(void)
{
    if (!log_change_seen && velmo_watch_changed(&log_watch))
        log_change_seen = 1;
    return log_change_seen;
}

static void log_file_close(void)
{
    velmo_watch_close(&log_watch);
    if (log_fd >= 0)
        close(log_fd);
    log_fd = -1;
    free(log_path);
    log_path = NULL;
}

/* Whether path still names the file we hold. */
static int log_file_current(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && st.st_dev == log_dev && st.st_ino == log_ino;
}

/* Watches log_path (already set) and its directory; the watch is dropped
 * when the path no longer names our file once armed. */
static void log_watch_arm(void)
{
    log_change_seen = 0;
    velmo_watch_reset(&log_watch);
    const char *slash = strrchr(log_path, '/');
    char *dir = NULL;
    if (slash == NULL)
        dir = strdup(".");
    else if (slash == log_path)
        dir = strdup("/");
    else
        dir = strndup(log_path, (size_t)(slash - log_path));
    const char *name = slash ? slash + 1 : log_path;
    if (dir == NULL ||
        velmo_watch_add(&log_watch, log_path, IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF, NULL) != 0 ||
        velmo_watch_add(&log_watch, dir,
                        IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_MOVE_SELF | IN_DELETE_SELF,
                        name) != 0 ||
        !log_file_current(log_path))
        velmo_watch_close(&log_watch);
    free(dir);
}

static int log_file_open(const char *path)
{
    log_file_close();
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    struct stat st;
    char *copy = strdup(path);
    if (copy == NULL || fstat(fd, &st) != 0) {
        free(copy);
        close(fd);
        return -1;
    }
    log_fd = fd;
    log_path = copy;
    log_dev = st.st_dev;
    log_ino = st.st_ino;
    log_watch_arm();
    return 0;
}

/* Whether the calling thread works with the process's own rights. A thread
 * that has taken on another filesystem identity (the daemon's walks run
 * with their caller's) never opens the log file: a file it created would be
 * the caller's own, and one it cannot open would cost the line. The raw
 * system calls answer for this thread alone; setfsuid and setfsgid with an
 * invalid id change nothing and answer the current one. */
static int thread_has_process_rights(void)
{
    const uid_t fsuid = (uid_t)syscall(SYS_setfsuid, (uid_t)-1);
    const gid_t fsgid = (gid_t)syscall(SYS_setfsgid, (gid_t)-1);
    return fsuid == (uid_t)syscall(SYS_geteuid) && fsgid == (gid_t)syscall(SYS_getegid);
}

/* Lines of threads without the process's rights that found no file to go
 * to (none open yet, or the open one removed): they wait, up to a bound,
 * for the next line of a thread that may open the file. Guarded by
 * log_lock. */
#define LOG_WAITING_MAX (64 * 1024)
static char *log_waiting;
static size_t log_waiting_len;
static unsigned long log_waiting_dropped;

static void log_wait_line(const struct iovec *iov, int count)
{
    size_t len = 0;
    for (int i = 0; i < count; i++)
        len += iov[i].iov_len;
    char *grown = log_waiting_len + len <= LOG_WAITING_MAX ? realloc(log_waiting, log_waiting_len + len) : NULL;
    if (grown == NULL) {
        log_waiting_dropped++;
        return;
    }
    log_waiting = grown;
    for (int i = 0; i < count; i++) {
        memcpy(log_waiting + log_waiting_len, iov[i].iov_base, iov[i].iov_len);
        log_waiting_len += iov[i].iov_len;
    }
}

/* Writes the waiting lines to fd, ahead of the line that opened it. */
static void log_flush_waiting(int fd)
{
    if (log_waiting_len > 0) {
        ssize_t n = write(fd, log_waiting, log_waiting_len);
        (void)n;
    }
    if (log_waiting_dropped > 0) {
        char note[160];
        int len = snprintf(note, sizeof note,
                           "W 0 [log] velmo_log: %lu lines of threads working with other rights were lost\n",
                           log_waiting_dropped);
        if (len > 0 && (size_t)len < sizeof note) {
            ssize_t n = write(fd, note, (size_t)len);
            (void)n;
        }
    }
    free(log_waiting);
    log_waiting = NULL;
    log_waiting_len = 0;
    log_waiting_dropped = 0;
}

/* For a thread without the process's rights: the descriptor of the file
 * already open for path, also when the file has moved since (its lines stay
 * with the file that was the log); -1 when none is open or the open one has
 * no name left. Called with log_lock held. */
static int log_file_held(const char *path)
{
    if (log_fd < 0 || strcmp(log_path, path) != 0)
        return -1;
    if (!log_watch_changed())
        return log_fd;
    struct stat st;
    return fstat(log_fd, &st) == 0 && st.st_nlink > 0 ? log_fd : -1;
}

/* The descriptor to write to for path, reopened when needed; -1 when the
 * file cannot be opened. Called with log_lock held. */
static int log_file_for(const char *path)
{
    if (log_fd >= 0 && strcmp(log_path, path) == 0) {
        if (!log_watch_changed())
            return log_fd;
        if (log_file_current(path)) {
            log_watch_arm();
            return log_fd;
        }
    }
    return log_file_open(path) == 0 ? log_fd : -1;
}

/* One writev(2) per line on an O_APPEND descriptor keeps lines of several
 * processes sharing the file whole. */
static void append_to_file(const struct iovec *iov, int count)
{
    const char *path = getenv("VELMO_LOG_FILE");
    if (path == NULL || *path == '\0')
        return;
    int saved = errno;
    pthread_mutex_lock(&log_lock);
    const int settled = log_fd >= 0 && strcmp(log_path, path) == 0 && !log_watch_changed() &&
                        log_waiting == NULL && log_waiting_dropped == 0;
    if (!settled && !thread_has_process_rights()) {
        int fd = log_file_held(path);
        if (fd < 0 || writev(fd, iov, count) < 0)
            log_wait_line(iov, count);
        pthread_mutex_unlock(&log_lock);
        errno = saved;
        return;
    }
    int fd = log_file_for(path);
    if (fd >= 0 && (log_waiting != NULL || log_waiting_dropped > 0))
        log_flush_waiting(fd);
    if (fd >= 0) {
        ssize_t n = writev(fd, iov, count);
        if (n < 0 && errno == EBADF) {
            /* Someone closed our descriptor: open the file again. */
            log_fd = -1;
            if (log_file_open(path) == 0) {
                n = writev(log_fd, iov, count);
                (void)n;
            }
        }
    }
    pthread_mutex_unlock(&log_lock);
    errno = saved;
}

/* A child of fork() gets the lock in a known state. */
static void log_lock_prepare(void) { pthread_mutex_lock(&log_lock); }
static void log_lock_release(void) { pthread_mutex_unlock(&log_lock); }

__attribute__((constructor)) static void log_init(void)
{
    pthread_atfork(log_lock_prepare, log_lock_release, log_lock_release);
}

/* Without a log socket every syslog(3) call would try to connect and fail.
 * Whether /dev/log is there is asked again at most once a second. */
#define LOG_SOCKET_PATH "/dev/log"
static pthread_mutex_t syslog_lock = PTHREAD_MUTEX_INITIALIZER;
static int syslog_present;
static int syslog_probed;
static struct timespec syslog_next_probe;

static int syslog_available(void)
{
    struct timespec now;
    if (clock_gettime(CLOCK_MONOTONIC_COARSE, &now) != 0)
        return 1;
    pthread_mutex_lock(&syslog_lock);
    if (!syslog_probed || now.tv_sec > syslog_next_probe.tv_sec ||
        (now.tv_sec == syslog_next_probe.tv_sec && now.tv_nsec >= syslog_next_probe.tv_nsec)) {
        struct stat st;
        syslog_present = stat(LOG_SOCKET_PATH, &st) == 0 && S_ISSOCK(st.st_mode);
        syslog_probed = 1;
        syslog_next_probe = now;
        syslog_next_probe.tv_sec += 1;
    }
    int present = syslog_present;
    pthread_mutex_unlock(&syslog_lock);
    return present;
}

/* Control characters (C0 and DEL) of a message as escapes ("\\n", "\\t",
 * "\\r", else "\\xHH"): a message is one line whatever texts of callers it
 * carries, and no terminal control reaches the log. The message texts
 * themselves hold no control characters, so they pass unchanged. NULL when
 * memory runs out. */
static int has_controls(const char *text, size_t len)
{
    for (size_t i = 0; i < len; i++) {
        const unsigned char c = (unsigned char)text[i];
        if (c < 0x20 || c == 0x7f)
            return 1;
    }
    return 0;
}

static char *escape_controls(const char *text, size_t len)
{
    size_t need = 0;
    for (size_t i = 0; i < len; i++) {
        const unsigned char c = (unsigned char)text[i];
        need += (c < 0x20 || c == 0x7f) ? 4 : 1;
    }
    char *out = malloc(need + 1);
    if (out == NULL)
        return NULL;
    static const char hex[] = "0123456789abcdef";
    char *o = out;
    for (size_t i = 0; i < len; i++) {
        const unsigned char c = (unsigned char)text[i];
        if (c >= 0x20 && c != 0x7f) {
            *o++ = (char)c;
            continue;
        }
        *o++ = '\\';
        if (c == '\n' || c == '\t' || c == '\r') {
            *o++ = c == '\n' ? 'n' : c == '\t' ? 't' : 'r';
        } else {
            *o++ = 'x';
            *o++ = hex[c >> 4];
            *o++ = hex[c & 0xf];
        }
    }
    *o = '\0';
    return out;
}

static void emit(int level, int source_id, const char *module, const char *func,
                 const char *fmt, va_list ap)
{
    if (!level_enabled(level))
        return;
    int saved = errno;
    /* The message is formatted once, on the stack when it fits. */
    char small[1024];
    char *heap = NULL;
    const char *text = small;
    va_list copy;
    va_copy(copy, ap);
    int len = vsnprintf(small, sizeof small, fmt ? fmt : "", copy);
    va_end(copy);
    if (len < 0) {
        small[0] = '\0';
        len = 0;
    } else if ((size_t)len >= sizeof small) {
        if (vasprintf(&heap, fmt, ap) >= 0)
            text = heap;
        else
            len = (int)strlen(small);
    }
    size_t tlen = (size_t)len;
    /* Messages that already end with a line break keep just that one. */
    while (tlen > 0 && text[tlen - 1] == '\n')
        tlen--;
    /* Escaped only when there is something to escape: most messages pass
     * as they are, without a copy. */
    char *escaped = NULL;
    if (has_controls(text, tlen)) {
        escaped = escape_controls(text, tlen);
        if (escaped != NULL) {
            text = escaped;
            tlen = strlen(escaped);
        } else {
            tlen = 0; /* out of memory: the line goes out without its message */
        }
    }
    if (!module)
        module = "";
    if (!func)
        func = "";

    if (syslog_available())
        syslog(LOG_DAEMON | syslog_priority(level), "[%s] %s: %.*s", module, func, (int)tlen, text);

    if (getenv("VELMO_LOG_FILE") != NULL) {
        char head_small[256];
        char *head = head_small;
        int hlen = snprintf(head_small, sizeof head_small, "%s %d [%s] %s: ", level_name(level), source_id,
                            module, func);
        if (hlen >= (int)sizeof head_small &&
            asprintf(&head, "%s %d [%s] %s: ", level_name(level), source_id, module, func) < 0)
            head = NULL;
        if (hlen > 0 && head != NULL) {
            struct iovec iov[3] = {{head, (size_t)hlen}, {(void *)text, tlen}, {(void *)"\n", 1}};
            append_to_file(iov, 3);
        }
        if (head != head_small)
            free(head);
    }
    free(escaped);
    free(heap);
    errno = saved;
}

void velmo_log_v2(int level, int source_id, const char *module, const char *func,
                  const char *file, int line, const char *fmt, ...)
{
    (void)file;
    (void)line;
    va_list ap;
    va_start(ap, fmt);
    emit(level, source_id, module, func, fmt, ap);
    va_end(ap);
}

void velmo_log(int source_id, int flags, const char *func, const char *fmt, ...)
{
    (void)flags;
    va_list ap;
    va_start(ap, fmt);
    emit(VELMO_LOG_INFO, source_id, "", func, fmt, ap);
    va_end(ap);
}
