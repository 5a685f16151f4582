/* Linked into tests whose library objects use -Wl,--wrap=velmo_log_v2: every
 * log call's level, source id, source file and line are kept for the test to
 * read, and the message goes on to the logging library as before. */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "log_sites.h"

void __real_velmo_log_v2(int level, int source_id, const char *module, const char *func,
                         const char *file, int line, const char *fmt, ...);

velmo_log_site velmo_test_last_log_site;

void __wrap_velmo_log_v2(int level, int source_id, const char *module, const char *func,
                         const char *file, int line, const char *fmt, ...)
{
    velmo_log_site *site = &velmo_test_last_log_site;
    site->level = level;
    site->source_id = source_id;
    snprintf(site->file, sizeof(site->file), "%s", file ? file : "");
    site->line = line;

    char message[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(message, sizeof(message), fmt, ap);
    va_end(ap);
    __real_velmo_log_v2(level, source_id, module, func, file, line, "%s", message);
}
