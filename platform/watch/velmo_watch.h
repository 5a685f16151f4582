/* A cheap "has anything changed here since I last looked?" for files the
 * stand-ins re-read between calls.
 *
 * Watches are armed with velmo_watch_add on an inotify descriptor of their
 * own; velmo_watch_changed then costs one non-blocking read(2) while nothing
 * happened. The kernel queues an event before the changing system call
 * returns, so a change made before a call is seen by that call.
 *
 * Whenever no watch is armed (no inotify, velmo_watch_close), after a queue overflow and in a child of fork() (which shares the
 * descriptor with its parent), velmo_watch_changed answers 1: callers then
 * look at the file itself as they would without a watch. Not thread-safe:
 * callers hold their own lock. */
#ifndef VELMO_WATCH_H
#define VELMO_WATCH_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VELMO_WATCH_MAX 2

struct velmo_watch {
    int fd;                               /* -1: nothing armed */
    int broken;                           /* an add failed: always "changed" */
    unsigned generation;                  /* fork generation at velmo_watch_reset */
    int count;
    int wd[VELMO_WATCH_MAX];
    const char *name[VELMO_WATCH_MAX];    /* NULL: every event counts */
};

#define VELMO_WATCH_INIT {-1, 1, 0, 0, {-1, -1}, {NULL, NULL}}

/* Drops every watch and starts afresh with none (velmo_watch_changed answers
 * 1 until a watch is added). */
void velmo_watch_reset(struct velmo_watch *w);

/* Adds a watch on path for mask (IN_* flags). With name set (path then being
 * a directory), only events about the entry of that name count, plus those
 * about the directory itself; one directory may be added once per name.
 * name must outlive the watch. 0, or -1 with errno set (the watches added
 * before stay; velmo_watch_close makes the watch answer "changed" for
 * good). */
int velmo_watch_add(struct velmo_watch *w, const char *path, uint32_t mask, const char *name);

/* 1 when a counted event came in since the watches were added (events are
 * consumed), or when the watch cannot tell; 0 otherwise. */
int velmo_watch_changed(struct velmo_watch *w);

void velmo_watch_close(struct velmo_watch *w);

#ifdef __cplusplus
}
#endif

#endif
