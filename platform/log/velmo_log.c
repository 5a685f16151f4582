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

static void log_wait_line(const char *line, size_t len)
{
    char *grown = log_waiting_len + len <= LOG_WAITING_MAX ? realloc(log_waiting, log_waiting_len + len) : NULL;
    if (grown == NULL) {
        log_waiting_dropped++;
        return;
    }
    log_waiting = grown;
    memcpy(log_waiting + log_waiting_len, line, len);
    log_waiting_len += len;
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

/* A line of a thread without the process's rights: it goes to the file
 * already open for path, also when that file has moved since (its lines stay
 * with the file that was the log), else it waits. moved is the one answer
 * of this line to whether the file may have moved. Never opens a file.
 * Called with log_lock held. */
static void log_line_without_rights(const char *path, int moved, const char *line, size_t len)
{
    int fd = -1;
    if (log_fd >= 0 && strcmp(log_path, path) == 0) {
        struct stat st;
        if (!moved || (fstat(log_fd, &st) == 0 && st.st_nlink > 0))
            fd = log_fd;
    }
    if (fd < 0 || write(fd, line, len) < 0)
        log_wait_line(line, len);
}

/* A line of a thread with the process's rights: the file is opened afresh
 * when it is not the one open, or when it moved and path no longer names
 * it. Called with log_lock held. */
static void log_line_with_rights(const char *path, int moved, const char *line, size_t len)
{
    int fd = -1;
    if (log_fd >= 0 && strcmp(log_path, path) == 0 && !moved) {
        fd = log_fd;
    } else if (log_fd >= 0 && strcmp(log_path, path) == 0 && log_file_current(path)) {
        log_watch_arm();
        fd = log_fd;
    } else if (log_file_open(path) == 0) {
        fd = log_fd;
    }
    if (fd < 0)
        return;
    if (log_waiting != NULL || log_waiting_dropped > 0)
        log_flush_waiting(fd);
    if (write(fd, line, len) < 0 && errno == EBADF) {
        /* Someone closed our descriptor: open the file again. */
        log_fd = -1;
        if (log_file_open(path) == 0) {
            ssize_t n = write(log_fd, line, len);
            (void)n;
        }
    }
}

/* One write(2) per line on an O_APPEND descriptor keeps lines of several
 * processes sharing the file whole. Whether this thread may open the file
 * and whether the file may have moved are asked once per line, under the
 * lock, and every step of the line follows those two answers: a thread
 * without the process's rights can never reach the open, whatever happens
 * to the file meanwhile. */
static void append_to_file(const char *line, size_t len)
{
    const char *path = getenv("VELMO_LOG_FILE");
    if (path == NULL || *path == '\0')
        return;
    int saved = errno;
    pthread_mutex_lock(&log_lock);
    const int may_open = thread_has_process_rights();
    const int moved = log_fd < 0 || log_watch_changed();
    if (may_open)
        log_line_with_rights(path, moved, line, len);
    else
        log_line_without_rights(path, moved, line, len);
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

/* Every line holds at most LOG_LINE_MAX bytes, its line break included,
 * in the file and in the system log alike, whatever length of text a caller
 * hands the daemon: the message is formatted into a buffer of that size
 * (vsnprintf still tells its full length), and one too long for its room is
 * cut at a character boundary and ends with a mark of the length in bytes
 * the whole line would have had, escapes and line break included:
 * "… [cut: 31457349 bytes in all]". The module and the function name take
 * at most LOG_MODULE_MAX and LOG_FUNC_MAX bytes (a longer one is cut and
 * ends with "…"), so a message always has room for a PATH_MAX path and the
 * words around it. */
#define LOG_LINE_MAX 8192
#define LOG_MODULE_MAX 128
#define LOG_FUNC_MAX 1024
#define LOG_MARK_MAX 64 /* "… [cut: <size_t> bytes in all]" and its NUL */

static const char log_ellipsis[] = "\xe2\x80\xa6"; /* "…" */

/* Control characters are written as escapes: a message is one line whatever
 * texts of callers it carries, and no terminal control and nothing that
 * reorders what a reader sees reaches the log. C0 and DEL are written
 * "\\n", "\\t", "\\r", else "\\xHH"; the characters of escaped_char as
 * "\\uHHHH". The message texts themselves hold none of them, so they pass
 * unchanged. Bytes that are not part of a well-formed sequence pass as they
 * are. */
#define ESCAPE_BYTE_WIDTH 4 /* "\\xHH" */
#define ESCAPE_CHAR_WIDTH 6 /* "\\uHHHH" */

/* The characters of two and three bytes in UTF-8 written as escapes: the C1
 * controls, which 8-bit terminals obey (U+009B opens a control sequence as
 * ESC [ does); the bidirectional marks, embeddings, overrides and isolates,
 * which make a line read otherwise than it is written; and the line and
 * paragraph separators, which some readers show as a line break. */
static int escaped_char(unsigned int c)
{
    return (c >= 0x80 && c <= 0x9f) || c == 0x61c || c == 0x200e || c == 0x200f || c == 0x2028 ||
           c == 0x2029 || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

static int continuation(unsigned char c)
{
    return (c & 0xc0) == 0x80;
}

/* The length of the sequence at s[0, avail) written as an escape, else 0. */
static size_t escaped_sequence(const unsigned char *s, size_t avail, unsigned int *code)
{
    if (avail >= 2 && (s[0] & 0xe0) == 0xc0 && continuation(s[1])) {
        *code = ((s[0] & 0x1fu) << 6) | (s[1] & 0x3fu);
        return escaped_char(*code) ? 2 : 0;
    }
    if (avail >= 3 && (s[0] & 0xf0) == 0xe0 && continuation(s[1]) && continuation(s[2])) {
        *code = ((s[0] & 0x0fu) << 12) | ((s[1] & 0x3fu) << 6) | (s[2] & 0x3fu);
        return escaped_char(*code) ? 3 : 0;
    }
    return 0;
}

static size_t escaped_width(unsigned char c)
{
    if (c >= 0x20 && c != 0x7f)
        return 1;
    return c == '\n' || c == '\t' || c == '\r' ? 2 : ESCAPE_BYTE_WIDTH;
}

/* Counts the escaped size of a text handed over in pieces (an escaped
 * sequence may span two of them): each byte counts its own width, and a
 * sequence that escaped_sequence takes, seen once its last byte is there,
 * counts the escape instead of its bytes. Sequences taken never overlap, as
 * each starts with a lead byte and holds no other. Line breaks at the end
 * are counted apart, as the line drops them. */
struct escaped_count {
    unsigned long long size;
    unsigned long long trailing_breaks;
    unsigned char last[2]; /* the two bytes before the next, newest last */
};

static void count_escaped(struct escaped_count *count, const char *text, size_t len)
{
    for (size_t i = 0; i < len; i++) {
        const unsigned char c = (unsigned char)text[i];
        count->size += escaped_width(c);
        count->trailing_breaks = c == '\n' ? count->trailing_breaks + 1 : 0;
        /* Only a continuation byte ends a sequence. */
        size_t taken = 0;
        if (continuation(c)) {
            const unsigned char seq[3] = {count->last[0], count->last[1], c};
            unsigned int code;
            taken = escaped_sequence(seq + 1, 2, &code) == 2 ? 2 : escaped_sequence(seq, 3, &code);
        }
        if (taken > 0) {
            count->size += ESCAPE_CHAR_WIDTH - taken;
            count->last[0] = count->last[1] = 0;
        } else {
            count->last[0] = count->last[1];
            count->last[1] = c;
        }
    }
}

static size_t escaped_size(const char *text, size_t len)
{
    struct escaped_count count = {0, 0, {0, 0}};
    count_escaped(&count, text, len);
    return (size_t)count.size;
}

static ssize_t count_escaped_write(void *cookie, const char *text, size_t len)
{
    count_escaped(cookie, text, len);
    return (ssize_t)len;
}

/* The escaped size of the whole message fmt makes, without its line breaks
 * at the end, counted as it is formatted: nothing of it is kept. 0 when it
 * cannot be counted. */
static unsigned long long escaped_message_size(const char *fmt, va_list ap)
{
    struct escaped_count count = {0, 0, {0, 0}};
    const cookie_io_functions_t io = {NULL, count_escaped_write, NULL, NULL};
    FILE *stream = fopencookie(&count, "w", io);
    if (stream == NULL)
        return 0;
    const int written = vfprintf(stream, fmt, ap);
    if (fclose(stream) != 0 || written < 0)
        return 0;
    return count.size - 2 * count.trailing_breaks;
}

/* Appends text to out at *pos, escaped, as long as each next byte or
 * escape fits whole before end. 1 when all of text went in. */
static int put_escaped(char *out, size_t *pos, size_t end, const char *text, size_t len)
{
    static const char hex[] = "0123456789abcdef";
    size_t p = *pos;
    size_t i = 0;
    while (i < len) {
        const unsigned char c = (unsigned char)text[i];
        unsigned int code = 0;
        const size_t taken = escaped_sequence((const unsigned char *)text + i, len - i, &code);
        const size_t width = taken > 0 ? ESCAPE_CHAR_WIDTH : escaped_width(c);
        if (p + width > end)
            break;
        i += taken > 0 ? taken : 1;
        if (width == 1) {
            out[p++] = (char)c;
            continue;
        }
        out[p++] = '\\';
        if (taken > 0) {
            out[p++] = 'u';
            for (int shift = 12; shift >= 0; shift -= 4)
                out[p++] = hex[(code >> shift) & 0xf];
        } else if (width == 2) {
            out[p++] = c == '\n' ? 'n' : c == '\t' ? 't' : 'r';
        } else {
            out[p++] = 'x';
            out[p++] = hex[c >> 4];
            out[p++] = hex[c & 0xf];
        }
    }
    *pos = p;
    return i == len;
}

/* The length of the longest start of s[0, len) that does not end inside a
 * multi-byte UTF-8 sequence: a cut text loses the part of the character it
 * was cut in. */
static size_t utf8_boundary(const char *s, size_t len)
{
    size_t lead = len;
    while (lead > 0 && len - lead < 4 && ((unsigned char)s[lead - 1] & 0xc0) == 0x80)
        lead--;
    if (lead == 0 || len - lead >= 4)
        return len; /* no lead byte where one belongs: not a cut sequence */
    lead--;
    const unsigned char c = (unsigned char)s[lead];
    const size_t need = c >= 0xf0 && c < 0xf8 ? 4 : c >= 0xe0 && c < 0xf0 ? 3 : c >= 0xc0 && c < 0xe0 ? 2 : 1;
    return len - lead < need ? lead : len;
}

/* Appends a module or function name of at most bound bytes once escaped;
 * a longer one is cut and ends with "…". */
static void put_name(char *out, size_t *pos, const char *name, size_t bound)
{
    const size_t len = strnlen(name, bound + 1);
    const size_t start = *pos;
    if (put_escaped(out, pos, start + bound, name, len))
        return;
    *pos = start;
    put_escaped(out, pos, start + bound - (sizeof log_ellipsis - 1), name, len);
    *pos = start + utf8_boundary(out + start, *pos - start);
    memcpy(out + *pos, log_ellipsis, sizeof log_ellipsis - 1);
    *pos += sizeof log_ellipsis - 1;
}

static void emit(int level, int source_id, const char *module, const char *func,
                 const char *fmt, va_list ap)
{
    if (!level_enabled(level))
        return;
    int saved = errno;
    char text[LOG_LINE_MAX];
    va_list again;
    va_copy(again, ap);
    const int full = vsnprintf(text, sizeof text, fmt ? fmt : "", ap);
    const char *message = text;
    size_t mlen;
    int truncated = 0;
    if (full < 0) {
        message = "(the message could not be formatted)";
        mlen = strlen(message);
    } else if ((size_t)full >= sizeof text) {
        mlen = sizeof text - 1;
        truncated = 1;
    } else {
        mlen = (size_t)full;
        /* Messages that already end with a line break keep just that one. */
        while (mlen > 0 && message[mlen - 1] == '\n')
            mlen--;
    }

    /* "<level> <source id> [<module>] <function>: <message>\n"; the system
     * log gets it from the module on, without the line break. */
    char line[LOG_LINE_MAX];
    size_t pos = (size_t)snprintf(line, 32, "%s %d ", level_name(level), source_id);
    const size_t tag = pos;
    line[pos++] = '[';
    put_name(line, &pos, module ? module : "", LOG_MODULE_MAX);
    line[pos++] = ']';
    line[pos++] = ' ';
    put_name(line, &pos, func ? func : "", LOG_FUNC_MAX);
    line[pos++] = ':';
    line[pos++] = ' ';
    const size_t end = sizeof line - 1; /* the line break's byte */
    unsigned long long escaped = truncated ? escaped_message_size(fmt ? fmt : "", again) : escaped_size(message, mlen);
    va_end(again);
    if (escaped == 0)
        escaped = (unsigned long long)full; /* could not be counted: its bytes as formatted */
    if (escaped > end - pos) {
        const unsigned long long whole = pos + escaped + 1;
        const size_t start = pos;
        put_escaped(line, &pos, end - (LOG_MARK_MAX - 1), message, mlen);
        pos = start + utf8_boundary(line + start, pos - start);
        memcpy(line + pos, log_ellipsis, sizeof log_ellipsis - 1);
        pos += sizeof log_ellipsis - 1;
        pos += (size_t)snprintf(line + pos, LOG_MARK_MAX - (sizeof log_ellipsis - 1), " [cut: %llu bytes in all]",
                                whole);
    } else {
        put_escaped(line, &pos, end, message, mlen);
    }

    if (syslog_available())
        syslog(LOG_DAEMON | syslog_priority(level), "%.*s", (int)(pos - tag), line + tag);

    if (getenv("VELMO_LOG_FILE") != NULL) {
        line[pos++] = '\n';
        append_to_file(line, pos);
    }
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
