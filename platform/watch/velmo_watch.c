/*
 * Tells callers through an inotify queue whether watched paths may have changed since the last
 * check. A reset opens an empty watch, adds register paths on it, and each check drains the queue.
 * When the queue cannot give an answer, the check reports a change.
 */
#define _GNU_SOURCE
#include "velmo_watch.h"

#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <string.h>
#include <sys/inotify.h>
#include <unistd.h>

/* Bumped in every child of fork(): a watch armed before the fork shares its
 * queue with the parent, so the child must not read from it. */
static unsigned fork_generation;

static void watch_forked(void) { fork_generation++; }

__attribute__((constructor)) static void watch_init(void)
{
    pthread_atfork(NULL, NULL, watch_forked);
}

void velmo_watch_close(struct velmo_watch *w)
{
    if (w->fd >= 0)
        close(w->fd); /* in a child only its own copy: the parent's watch stays */
    w->fd = -1;
    w->broken = 1;
    w->count = 0;
}

void velmo_watch_reset(struct velmo_watch *w)
{
    /* Reads the old fd, so a new struct must hold -1 there before its first reset. */
    velmo_watch_close(w);
    w->generation = fork_generation;
    w->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    w->broken = 0;
}

int velmo_watch_add(struct velmo_watch *w, const char *path, uint32_t mask, const char *name)
{
    if (w->fd < 0 || w->broken || w->count >= VELMO_WATCH_MAX) {
        errno = EINVAL;
        return -1;
    }
    /* Adding the same path twice yields the same wd; IN_MASK_ADD merges the masks instead of
       replacing the first. */
    int wd = inotify_add_watch(w->fd, path, mask | IN_MASK_ADD);
    if (wd < 0)
        return -1;
    w->wd[w->count] = wd;
    /* Only the pointer is kept, so the string must outlive the watch. */
    w->name[w->count] = name;
    w->count++;
    return 0;
}

static int event_counts(const struct velmo_watch *w, const struct inotify_event *ev)
{
    if (ev->mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_UNMOUNT))
        return 1;
    int known = 0;
    for (int i = 0; i < w->count; i++) {
        if (w->wd[i] != ev->wd)
            continue;
        /* Keeps looking after a name mismatch, since several slots can share one wd. */
        known = 1;
        if (w->name[i] == NULL || ev->len == 0 || strcmp(ev->name, w->name[i]) == 0)
            return 1;
    }
    return !known;
}

int velmo_watch_changed(struct velmo_watch *w)
{
    if (w->fd < 0 || w->broken || w->count == 0 || w->generation != fork_generation)
        return 1;
    int saved = errno;
    int changed = 0;
    char buf[4096] __attribute__((aligned(__alignof__(struct inotify_event))));
    /* Reads on after a match until EAGAIN, so old events do not count again next time. */
    for (;;) {
        ssize_t n = read(w->fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN)
                changed = 1;
            break;
        }
        if (n == 0)
            break;
        for (char *p = buf; p < buf + n;) {
            const struct inotify_event *ev = (const struct inotify_event *)p;
            if (event_counts(w, ev))
                changed = 1;
            p += sizeof *ev + ev->len;
        }
    }
    errno = saved;
    return changed;
}
