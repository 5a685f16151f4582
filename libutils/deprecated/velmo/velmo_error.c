/* Older interface: the process-wide last-error record. */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "velmo/deprecated/velmo_error.h"

/* Holds one record of the latest error for the whole process. The setter replaces it as a whole,
   and the getter hands out its address, not a copy, so a pointer fetched once also shows the
   errors set later. */
static velmo_error_record last_error;

void velmo_set_error(int code, const char *subject, const char *format, ...)
{
    /* Built aside first: subject and arguments may point into the record. */
    velmo_error_record record;
    /* Clearing first leaves the subject or message an empty text when its argument is NULL. */
    memset(&record, 0, sizeof(record));
    record.code = code;
    if (subject != NULL)
        snprintf(record.subject, sizeof(record.subject), "%.255s", subject);
    if (format != NULL) {
        va_list args;
        va_start(args, format);
        (void)vsnprintf(record.message, sizeof(record.message), format, args);
        va_end(args);
        /* One trailing line end is dropped: "failed\n" is kept as "failed", while "failed\n\n"
           keeps its first newline. */
        size_t len = strlen(record.message);
        if (len > 0 && record.message[len - 1] == '\n')
            record.message[len - 1] = '\0';
    }
    memcpy(&last_error, &record, sizeof(last_error));
}

velmo_error_record *velmo_get_error(void)
{
    return &last_error;
}
