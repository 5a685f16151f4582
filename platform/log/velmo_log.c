#define _GNU_SOURCE
#include "velmo_log.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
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

/* One write(2) per line on an O_APPEND descriptor keeps lines of several
 * processes sharing the file whole. */
static void append_to_file(const char *line, size_t len)
{
    const char *path = getenv("VELMO_LOG_FILE");
    if (path == NULL || *path == '\0')
        return;
    int saved = errno;
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ssize_t ignored = write(fd, line, len);
        (void)ignored;
        close(fd);
    }
    errno = saved;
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

    syslog(LOG_DAEMON | syslog_priority(level), "[%s] %s: %.*s",
           module ? module : "", func ? func : "", (int)tlen, text);

    char *line = NULL;
    int n = asprintf(&line, "%s %d [%s] %s: %.*s\n", level_name(level), source_id,
                     module ? module : "", func ? func : "", (int)tlen, text);
    if (n > 0) {
        append_to_file(line, (size_t)n);
        free(line);
    }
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
