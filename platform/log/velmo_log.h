/* Platform logging library (libvelmo_log).
 *
 * velmo_log_v2 is the one call shape of the whole system:
 *   level (0 debug, 1 information, 3 error), source id (10 daemon, 20 client
 *   library, 1 velmo_sync), module tag, function name, source file, line and
 *   a printf-style message.
 * velmo_log is the older, shorter call: source id, a second integer (0),
 *   function name and message.
 *
 * Messages go to the system log. When the environment variable
 * VELMO_LOG_FILE names a file, every message is also appended to it as one
 * UTF-8 line:  "<level> <source id> [<module>] <function>: <message>".
 * Control characters of a message are written as escapes ("\n", "\x1b"),
 * and so are the C1 controls, the bidirectional marks, embeddings, overrides
 * and isolates and the line and paragraph separators ("\u009b", "\u202e").
 * A line holds at most 8 KiB (the module at most 128 bytes, the function
 * name 1024), in the file and in the system log: a longer message is cut at
 * a character boundary and ends with "… [cut: <n> bytes in all]", n being
 * the length in bytes the whole line would have had, escapes and its line
 * break included. A PATH_MAX path with its words always fits whole.
 * VELMO_LOG_LEVEL (0..3) drops messages below that level from both outputs;
 * the default keeps every level.
 */
#ifndef VELMO_LOG_H
#define VELMO_LOG_H

#ifdef __cplusplus
extern "C" {
#endif

enum {
    VELMO_LOG_DEBUG = 0,
    VELMO_LOG_INFO = 1,
    VELMO_LOG_WARN = 2,
    VELMO_LOG_ERROR = 3
};

enum {
    VELMO_LOG_SRC_SYNC = 1,
    VELMO_LOG_SRC_DAEMON = 10,
    VELMO_LOG_SRC_UTILS = 20
};

void velmo_log_v2(int level, int source_id, const char *module, const char *func,
                  const char *file, int line, const char *fmt, ...)
    __attribute__((format(printf, 7, 8)));

/* Whether a message of this level would be kept (VELMO_LOG_LEVEL): callers
 * that build costly message parts (a printed reply) ask first. */
int velmo_log_enabled(int level);

/* velmo_log_v2 for a message whose arguments are only worked out when the
 * level is kept. */
#define VELMO_LOG_IF(level, ...)                 \
    do {                                         \
        if (velmo_log_enabled(level))            \
            velmo_log_v2((level), __VA_ARGS__);  \
    } while (0)

void velmo_log(int source_id, int flags, const char *func, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));

#ifdef __cplusplus
}
#endif

#endif
