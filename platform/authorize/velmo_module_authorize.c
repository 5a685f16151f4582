#define _GNU_SOURCE
#include "velmo_module_authorize.h"
#include "velmo_watch.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

/* Kinds of line of the settings file. */
enum rule_kind { RULE_GRANT, RULE_GRANT_PID, RULE_THIRD_PARTY };

struct rule {
    enum rule_kind kind;
    int any_permission;
    int permission_id;
    char *subject; /* program path or decimal pid */
};

struct settings {
    int sm_enable;
    struct rule *rules;
    size_t count;
};

static const char *settings_path(void)
{
    const char *p = secure_getenv("VELMO_AUTHORIZE_CONF");
    return (p != NULL && p[0] != '\0') ? p : LPX_AUTHORIZE_CONF;
}

static void settings_free(struct settings *s)
{
    for (size_t i = 0; i < s->count; i++)
        free(s->rules[i].subject);
    free(s->rules);
    s->rules = NULL;
    s->count = 0;
}

static char *trim(char *s)
{
    while (isspace((unsigned char)*s))
        s++;
    size_t n = strlen(s);
    while (n > 0 && isspace((unsigned char)s[n - 1]))
        s[--n] = '\0';
    return s;
}

/* "<id>:<subject>" with id a decimal number or "*". */
static int parse_rule(enum rule_kind kind, char *value, struct rule *out)
{
    char *colon = strchr(value, ':');
    if (colon == NULL)
        return -1;
    *colon = '\0';
    char *id = trim(value);
    char *subject = trim(colon + 1);
    if (subject[0] == '\0')
        return -1;
    out->kind = kind;
    out->any_permission = strcmp(id, "*") == 0;
    out->permission_id = -1;
    if (!out->any_permission) {
        char *end = NULL;
        errno = 0;
        long v = strtol(id, &end, 10);
        if (id[0] == '\0' || *end != '\0' || errno != 0 || v < 0 || v > INT_MAX)
            return -1;
        out->permission_id = (int)v;
    }
    out->subject = strdup(subject);
    return out->subject != NULL ? 0 : -1;
}

/* Reads the settings from path. 0: read (a missing file reads as empty
 * settings; *loaded then has st_ino 0); -EPERM: the file is not
 * trustworthy; other negative values: read error. *loaded gets the file's
 * status as it was opened. */
static int settings_read(const char *path, struct settings *s, struct stat *loaded)
{
    memset(s, 0, sizeof *s);
    memset(loaded, 0, sizeof *loaded);
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? 0 : -errno;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int e = -errno;
        close(fd);
        return e;
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        syslog(LOG_AUTHPRIV | LOG_WARNING,
               "velmo_module_authorize: ignoring %s: not a root-owned file closed to group and others",
               path);
        close(fd);
        return -EPERM;
    }
    *loaded = st;
    FILE *f = fdopen(fd, "r");
    if (f == NULL) {
        int e = -errno;
        close(fd);
        return e;
    }
    char *line = NULL;
    size_t cap = 0;
    int rc = 0;
    while (rc == 0 && getline(&line, &cap, f) >= 0) {
        char *text = trim(line);
        if (text[0] == '\0' || text[0] == '#')
            continue;
        char *eq = strchr(text, '=');
        if (eq == NULL)
            continue;
        *eq = '\0';
        char *key = trim(text);
        char *value = trim(eq + 1);
        if (strcmp(key, "sm_enable") == 0) {
            s->sm_enable = strcmp(value, "1") == 0;
            continue;
        }
        enum rule_kind kind;
        if (strcmp(key, "grant") == 0)
            kind = RULE_GRANT;
        else if (strcmp(key, "grant_pid") == 0)
            kind = RULE_GRANT_PID;
        else if (strcmp(key, "third_party") == 0)
            kind = RULE_THIRD_PARTY;
        else
            continue;
        struct rule r;
        if (parse_rule(kind, value, &r) != 0)
            continue;
        struct rule *grown = realloc(s->rules, (s->count + 1) * sizeof *grown);
        if (grown == NULL) {
            free(r.subject);
            rc = -ENOMEM;
            break;
        }
        s->rules = grown;
        s->rules[s->count++] = r;
    }
    free(line);
    fclose(f);
    if (rc != 0)
        settings_free(s);
    return rc;
}

/* The settings last read (or that the file is missing), kept while an
 * inotify watch on the file and on the entry of its name in its directory
 * (or, while that is missing, in the nearest existing ancestor) shows no
 * change: one read(2) per call. Without a working watch, one lstat(2) of
 * the path decides instead: same path, device, inode, size, mode, owner,
 * change and modification times; a file changed less than a second before
 * it was read is then read again on the next call, since a second change
 * within the same clock tick could leave its times as they were. */
static pthread_mutex_t cache_lock = PTHREAD_MUTEX_INITIALIZER;
static struct settings cached;
static struct stat cached_st;
static char *cached_path;
static int cache_valid;
static int cache_missing;
static struct velmo_watch cache_watch = VELMO_WATCH_INIT;
static char *watch_names; /* the path cut into the names cache_watch filters on */

/* Arms cache_watch for path before it is looked at; 1 when armed. */
static int cache_watch_arm(const char *path)
{
    velmo_watch_close(&cache_watch);
    free(watch_names);
    watch_names = strdup(path);
    if (watch_names == NULL)
        return 0;
    velmo_watch_reset(&cache_watch);
    const uint32_t dir_mask = IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_MODIFY | IN_ATTRIB |
                              IN_CLOSE_WRITE | IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR;
    for (;;) {
        char *slash = strrchr(watch_names, '/');
        const char *dir = ".";
        const char *name = watch_names;
        if (slash != NULL) {
            *slash = '\0';
            dir = slash == watch_names ? "/" : watch_names;
            name = slash + 1;
        }
        if (velmo_watch_add(&cache_watch, dir, dir_mask, name) == 0)
            break;
        if (errno != ENOENT || slash == NULL || slash == watch_names) {
            velmo_watch_close(&cache_watch);
            return 0;
        }
    }
    /* The file itself too (a change through another link); missing is fine. */
    velmo_watch_add(&cache_watch, path,
                    IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVE_SELF | IN_DELETE_SELF | IN_DONT_FOLLOW,
                    NULL);
    return 1;
}

static int same_time(const struct timespec *a, const struct timespec *b)
{
    return a->tv_sec == b->tv_sec && a->tv_nsec == b->tv_nsec;
}

static int same_file(const struct stat *a, const struct stat *b)
{
    return a->st_dev == b->st_dev && a->st_ino == b->st_ino && a->st_size == b->st_size &&
           a->st_mode == b->st_mode && a->st_uid == b->st_uid && same_time(&a->st_mtim, &b->st_mtim) &&
           same_time(&a->st_ctim, &b->st_ctim);
}

static int settled(const struct stat *st)
{
    struct timespec now;
    if (clock_gettime(CLOCK_REALTIME, &now) != 0)
        return 0;
    const struct timespec *newest =
        (st->st_ctim.tv_sec > st->st_mtim.tv_sec ||
         (st->st_ctim.tv_sec == st->st_mtim.tv_sec && st->st_ctim.tv_nsec > st->st_mtim.tv_nsec))
            ? &st->st_ctim
            : &st->st_mtim;
    return newest->tv_sec + 1 < now.tv_sec ||
           (newest->tv_sec + 1 == now.tv_sec && newest->tv_nsec < now.tv_nsec);
}

static void cache_drop(void)
{
    settings_free(&cached);
    free(cached_path);
    cached_path = NULL;
    cache_valid = 0;
    cache_missing = 0;
}

/* The current settings, as settings_read answers them, in *s; *from_cache
 * tells whether *s is the shared copy (used under cache_lock, not freed) or
 * the caller's own (freed with settings_free). Takes cache_lock; release it
 * with settings_release. */
static int settings_load(struct settings *s, int *from_cache)
{
    const char *path = settings_path();
    pthread_mutex_lock(&cache_lock);
    *from_cache = 0;
    if ((cache_valid || cache_missing) && strcmp(cached_path, path) == 0 &&
        !velmo_watch_changed(&cache_watch)) {
        if (cache_missing) {
            memset(s, 0, sizeof *s);
            return 0;
        }
        *s = cached;
        *from_cache = 1;
        return 0;
    }
    const int watched = cache_watch_arm(path);
    struct stat now;
    if (lstat(path, &now) != 0 && errno == ENOENT) {
        /* Missing: empty settings. */
        cache_drop();
        if (watched && (cached_path = strdup(path)) != NULL)
            cache_missing = 1;
        memset(s, 0, sizeof *s);
        return 0;
    }
    if (cache_valid && strcmp(cached_path, path) == 0 && S_ISREG(now.st_mode) && same_file(&now, &cached_st)) {
        *s = cached;
        *from_cache = 1;
        return 0;
    }
    cache_drop();
    struct stat loaded;
    int rc = settings_read(path, s, &loaded);
    if (rc == 0 && loaded.st_ino != 0 && (watched || settled(&loaded)) && (cached_path = strdup(path)) != NULL) {
        cached = *s;
        cached_st = loaded;
        cache_valid = 1;
        *from_cache = 1;
    }
    return rc;
}

static void settings_release(struct settings *s, int from_cache)
{
    if (!from_cache)
        settings_free(s);
    pthread_mutex_unlock(&cache_lock);
}

static void cache_lock_prepare(void) { pthread_mutex_lock(&cache_lock); }
static void cache_lock_release(void) { pthread_mutex_unlock(&cache_lock); }

__attribute__((constructor)) static void cache_init(void)
{
    pthread_atfork(cache_lock_prepare, cache_lock_release, cache_lock_release);
}

static int rule_covers(const struct rule *r, int permission_id)
{
    return r->any_permission || r->permission_id == permission_id;
}

int lpx_check_sm_enable(void)
{
    struct settings s;
    int from_cache;
    int on = settings_load(&s, &from_cache) == 0 && s.sm_enable;
    settings_release(&s, from_cache);
    return on;
}

int lpx_get_permission_bypid(int pid, int permission_id, int *result, int permission_arg,
                             int module_id, int *caller_type)
{
    (void)permission_arg;
    (void)module_id;
    (void)caller_type;
    if (pid <= 0 || result == NULL)
        return -EINVAL;

    char link[64];
    char exe[PATH_MAX + 1];
    snprintf(link, sizeof link, "/proc/%d/exe", pid);
    ssize_t n = readlink(link, exe, sizeof exe);
    if (n < 0)
        return -errno;
    if ((size_t)n >= sizeof exe)
        return -ENAMETOOLONG;
    exe[n] = '\0';

    struct settings s;
    int from_cache;
    int rc = settings_load(&s, &from_cache);
    if (rc != 0) {
        settings_release(&s, from_cache);
        return rc;
    }
    char pid_text[16];
    snprintf(pid_text, sizeof pid_text, "%d", pid);
    int held = 0;
    for (size_t i = 0; i < s.count && !held; i++) {
        const struct rule *r = &s.rules[i];
        if (!rule_covers(r, permission_id))
            continue;
        if (r->kind == RULE_GRANT && strcmp(r->subject, exe) == 0)
            held = 1;
        else if (r->kind == RULE_GRANT_PID && strcmp(r->subject, pid_text) == 0)
            held = 1;
    }
    settings_release(&s, from_cache);
    *result = held;
    return 0;
}

int lpx_get_third_party_permission(int permission_id, lpx_program_list **list)
{
    if (list == NULL)
        return -EINVAL;
    *list = NULL;
    struct settings s;
    int from_cache;
    int rc = settings_load(&s, &from_cache);
    if (rc != 0) {
        settings_release(&s, from_cache);
        return rc;
    }
    lpx_program_list **tail = list;
    for (size_t i = 0; i < s.count; i++) {
        const struct rule *r = &s.rules[i];
        if (r->kind != RULE_THIRD_PARTY || !rule_covers(r, permission_id))
            continue;
        lpx_program_list *node = calloc(1, sizeof *node);
        if (node == NULL || (node->path = strdup(r->subject)) == NULL) {
            free(node);
            lpx_free_program_list(*list);
            *list = NULL;
            rc = -ENOMEM;
            break;
        }
        node->permission_id = permission_id;
        *tail = node;
        tail = &node->next;
    }
    settings_release(&s, from_cache);
    return rc;
}

void lpx_free_program_list(lpx_program_list *list)
{
    while (list != NULL) {
        lpx_program_list *next = list->next;
        free(list->path);
        free(list);
        list = next;
    }
}
