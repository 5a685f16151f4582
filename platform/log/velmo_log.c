#define _GNU_SOURCE
#include "velmo_log.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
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

/* The log file stays open between lines. Before each line one stat(2) of
 * the configured path tells whether it still names the file we hold (same
 * device and inode: while we keep it open its inode number cannot be given
 * to another file); a new path, a removed, renamed or replaced file makes us
 * open the path afresh, so no line goes to a file nobody can find. */
static pthread_mutex_t log_lock = PTHREAD_MUTEX_INITIALIZER;
static int log_fd = -1;
static char *log_path;
static dev_t log_dev;
static ino_t log_ino;

static void log_file_close(void)
{
    if (log_fd >= 0)
        close(log_fd);
    log_fd = -1;
    free(log_path);
    log_path = NULL;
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
    return 0;
}

/* The descriptor to write to for path, reopened when needed; -1 when the
 * file cannot be opened. Called with log_lock held. */
static int log_file_for(const char *path)
{
    if (log_fd >= 0 && strcmp(log_path, path) == 0) {
        struct stat st;
        if (stat(path, &st) == 0 && st.st_dev == log_dev && st.st_ino == log_ino)
            return log_fd;
    }
    return log_file_open(path) == 0 ? log_fd : -1;
}

/* One write(2) per line on an O_APPEND descriptor keeps lines of several
 * processes sharing the file whole. */
static void append_to_file(const char *line, size_t len)
{
    const char *path = getenv("VELMO_LOG_FILE");
    if (path == NULL || *path == '\0')
        return;
    int saved = errno;
    pthread_mutex_lock(&log_lock);
    int fd = log_file_for(path);
    if (fd >= 0) {
        ssize_t n = write(fd, line, len);
        if (n < 0 && errno == EBADF) {
            /* Someone closed our descriptor: open the file again. */
            log_fd = -1;
            if (log_file_open(path) == 0) {
                n = write(log_fd, line, len);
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
    char *msg = NULL;
    if (vasprintf(&msg, fmt ? fmt : "", ap) < 0)
        msg = NULL;
    const char *text = msg ? msg : "";
    size_t tlen = strlen(text);
    /* Messages that already end with a line break keep just that one. */
    while (tlen > 0 && text[tlen - 1] == '\n')
        tlen--;
    char *escaped = escape_controls(text, tlen);
    if (escaped != NULL) {
        text = escaped;
        tlen = strlen(escaped);
    } else {
        tlen = 0; /* out of memory: the line goes out without its message */
    }

    if (syslog_available())
        syslog(LOG_DAEMON | syslog_priority(level), "[%s] %s: %.*s",
               module ? module : "", func ? func : "", (int)tlen, text);

    char *line = NULL;
    int n = asprintf(&line, "%s %d [%s] %s: %.*s\n", level_name(level), source_id,
                     module ? module : "", func ? func : "", (int)tlen, text);
    if (n > 0) {
        append_to_file(line, (size_t)n);
        free(line);
    }
    free(escaped);
    free(msg);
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
