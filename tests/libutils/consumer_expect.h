/* The result check of the old-style consumer programs: each program is built
 * against the installed library and headers only, and includes this file
 * from beside its source. */
#ifndef CONSUMER_EXPECT_H
#define CONSUMER_EXPECT_H

#include <stdio.h>

static int failures;

static void expect(const char *what, int rc, int want)
{
    if (rc == want)
        return;
    fprintf(stderr, "%s: %d, expected %d\n", what, rc, want);
    failures++;
}

#endif
