/*
 * Answers questions about paths and builds absolute ones. The simple tests are one stat or lstat
 * each, the choice deciding whether links are followed. path_is_mount_bind combines the kernel's
 * mount table with path_is_same, and get_absolute_path prefers realpath, falling back to
 * lexical_absolute for paths that do not exist. Returned paths are heap strings owned by the
 * caller, while ltrim_anyway edits the caller's own buffer.
 */
#define _GNU_SOURCE
#include "velmo_core.h"

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int usable(const char *path)
{
    return path != NULL && path[0] != '\0';
}

int path_is_exist(const char *path)
{
    struct stat st;
    return usable(path) && lstat(path, &st) == 0 ? 1 : 0;
}

int path_is_dir(const char *path)
{
    struct stat st;
    return usable(path) && stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

int path_is_link(const char *path)
{
    struct stat st;
    return usable(path) && lstat(path, &st) == 0 && S_ISLNK(st.st_mode) ? 1 : 0;
}

int path_is_same(const char *a, const char *b)
{
    struct stat sa, sb;
    if (!usable(a) || !usable(b))
        return -1;
    /* Both calls follow links, so a link and its target are the same file. Callers must compare
       with 1, as -1 would also pass for true. */
    if (stat(a, &sa) != 0 || stat(b, &sb) != 0)
        return -1;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino ? 1 : 0;
}

/* Undoes the octal escapes (\040 and the like) of a mountinfo field. */
static void unescape_mount_field(char *s)
{
    /* Works in place, since four characters shrink to one and out never overtakes in. */
    char *out = s;
    for (char *in = s; *in != '\0'; ) {
        /* The tests run left to right and stop at the NUL, so a backslash near the end is not read
           past. For \040 the digits give 0 + 4 * 8 + 0 = 32, a space. */
        if (in[0] == '\\' && in[1] >= '0' && in[1] <= '7' && in[2] >= '0' && in[2] <= '7' &&
            in[3] >= '0' && in[3] <= '7') {
            *out++ = (char)(((in[1] - '0') << 6) | ((in[2] - '0') << 3) | (in[3] - '0'));
            in += 4;
        } else {
            *out++ = *in++;
        }
    }
    *out = '\0';
}

/* Compares text exactly, so dir must be absolute and without trailing slashes. An unreadable mount
   table counts as "not a mount point". */
static int is_mount_point(const char *dir)
{
    FILE *f = fopen("/proc/self/mountinfo", "re");
    if (f == NULL)
        return 0;
    char *line = NULL;
    size_t cap = 0;
    int found = 0;
    while (!found && getline(&line, &cap, f) > 0) {
        /* id parent major:minor root mount-point ... */
        char *save = NULL;
        char *field = strtok_r(line, " ", &save);
        /* The first token is the id; four more steps pass parent, major:minor and root and stop at
           the mount point. */
        for (int i = 0; field != NULL && i < 4; i++)
            field = strtok_r(NULL, " ", &save);
        if (field == NULL)
            continue;
        /* Decoding has to wait until after the split, as a decoded space would otherwise act as a
           separator. */
        unescape_mount_field(field);
        found = strcmp(field, dir) == 0;
    }
    free(line);
    fclose(f);
    return found;
}

int path_is_mount_bind(const char *target, const char *directory)
{
    if (!usable(target) || !usable(directory) || directory[0] != '/')
        return -1;
    char *dir = strdup(directory);
    if (dir == NULL)
        return -1;
    /* "/home//" becomes "/home" to match the mount table, while a lone "/" is kept. */
    size_t len = strlen(dir);
    while (len > 1 && dir[len - 1] == '/')
        dir[--len] = '\0';
    /* Trailing slashes of target are left out through the length, so "/data/" and "/home" join to
       "/data/home". */
    size_t tlen = strlen(target);
    while (tlen > 0 && target[tlen - 1] == '/')
        tlen--;
    char *source = NULL;
    int rc = 0;
    if (asprintf(&source, "%.*s%s", (int)tlen, target, dir) < 0)
        source = NULL;
    /* Both tests are needed: the mount table shows that something is mounted on dir, and the equal
       device and inode show that it is the directory under target. */
    if (source != NULL && is_mount_point(dir) && path_is_same(source, dir) == 1)
        rc = 1;
    free(source);
    free(dir);
    return rc;
}

/* Absolute form of path without touching the file system: the working
 * directory in front of a relative path, "." and empty parts dropped, ".."
 * taking back one part. */
static char *lexical_absolute(const char *path)
{
    char *joined = NULL;
    if (path[0] == '/') {
        joined = strdup(path);
    } else {
        char *cwd = getcwd(NULL, 0);
        if (cwd == NULL)
            return NULL;
        if (asprintf(&joined, "%s/%s", cwd, path) < 0)
            joined = NULL;
        free(cwd);
    }
    if (joined == NULL) {
        errno = ENOMEM;
        return NULL;
    }
    size_t n = strlen(joined);
    /* Folding never lengthens the text, so this also leaves room for the NUL. */
    char *out = malloc(n + 2);
    if (out == NULL) {
        free(joined);
        errno = ENOMEM;
        return NULL;
    }
    size_t o = 0;
    char *save = NULL;
    for (char *part = strtok_r(joined, "/", &save); part != NULL;
         part = strtok_r(NULL, "/", &save)) {
        if (strcmp(part, ".") == 0)
            continue;
        /* Steps back over the last part and then its slash: "/a/b" becomes "/a". At the root o is
           already 0 and stays there, so "/../x" gives "/x". */
        if (strcmp(part, "..") == 0) {
            while (o > 0 && out[o - 1] != '/')
                o--;
            if (o > 0)
                o--;
            continue;
        }
        out[o++] = '/';
        size_t plen = strlen(part);
        memcpy(out + o, part, plen);
        o += plen;
    }
    /* Everything was folded away, which leaves the root. */
    if (o == 0)
        out[o++] = '/';
    out[o] = '\0';
    free(joined);
    return out;
}

char *get_absolute_path(const char *path)
{
    if (path == NULL) {
        errno = EINVAL;
        return NULL;
    }
    if (path[0] == '\0') {
        errno = ENOENT;
        return NULL;
    }
    if (strlen(path) >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return NULL;
    }
    char *resolved = realpath(path, NULL);
    if (resolved != NULL)
        return resolved;
    /* Only a missing path goes on to the fallback; other failures return NULL with the errno of
       realpath. */
    if (errno != ENOENT)
        return NULL;

    /* A path that does not exist (yet): resolve its directory when that
     * exists, keep the last part as written. */
    char *lexical = lexical_absolute(path);
    if (lexical == NULL)
        return NULL;
    char *slash = strrchr(lexical, '/');
    /* When the only slash is the first character the parent is the root, and lexical is already
       the answer. Otherwise the text is cut at the slash for a moment to resolve the parent: if
       /srv/link points to /data, "/srv/link/new" gives "/data/new". */
    if (slash != NULL && slash != lexical) {
        *slash = '\0';
        char *parent = realpath(lexical, NULL);
        *slash = '/';
        if (parent != NULL) {
            char *out = NULL;
            /* A parent of "/" is dropped because slash already supplies the separator. */
            int n = asprintf(&out, "%s%s", strcmp(parent, "/") == 0 ? "" : parent, slash);
            free(parent);
            if (n >= 0) {
                free(lexical);
                return out;
            }
        }
    }
    /* Reached when the parent could not be resolved either; links in the path are then left as
       written. */
    return lexical;
}

char *ltrim_anyway(char *line)
{
    if (line == NULL)
        return NULL;
    size_t skip = 0;
    while (line[skip] != '\0' && isspace((unsigned char)line[skip]))
        skip++;
    /* The ranges overlap, hence memmove; the extra byte carries the NUL along. */
    if (skip > 0)
        memmove(line, line + skip, strlen(line + skip) + 1);
    return line;
}
