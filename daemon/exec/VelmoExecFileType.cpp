#include "VelmoExecFileType.h"

#include "velmo_adv.h"
#include "velmo_pseudo_fs.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The canonical path of what `path` leads to, as realpath gives it; false
// when there is none (a dangling link, a loop). The kernel resolves the
// whole path at once through an O_PATH descriptor, which costs a few calls
// where realpath examines every component of both paths; realpath answers
// where the descriptor or procfs cannot (no descriptor left, no procfs), so
// the answer is always the one realpath would give.
bool resolvePath(const char *path, QString &out)
{
    const int fd = open(path, O_PATH | O_CLOEXEC);
    if (fd >= 0) {
        char link[64];
        char resolved[PATH_MAX];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t n = readlink(link, resolved, sizeof resolved - 1);
        close(fd);
        if (n > 0 && n < static_cast<ssize_t>(sizeof resolved) - 1 && resolved[0] == '/') {
            resolved[n] = '\0';
            out = QString::fromUtf8(resolved, static_cast<int>(n));
            return true;
        }
    } else if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) {
        // Dangling, looping or broken: realpath fails the same way.
        return false;
    }
    char *real = realpath(path, nullptr);
    if (!real)
        return false;
    out = QString::fromUtf8(real);
    free(real);
    return true;
}

int detectType(const QString &path)
{
    const QByteArray raw = path.toUtf8();
    // A file of a kernel pseudo filesystem is not examined: reading it may
    // consume kernel state or block. A link keeps its own type and is
    // judged by its target.
    struct stat st;
    if (lstat(raw.constData(), &st) == 0 && !S_ISLNK(st.st_mode) && velmo_path_on_pseudo_fs(raw.constData()))
        return FILE_TYPE_OTHER;
    return parse_file_type(raw.constData());
}

} // namespace

int FileTypeCache::typeOf(const QString &path)
{
    const auto hit = m_types.constFind(path);
    if (hit != m_types.constEnd())
        return hit.value();
    const int type = detectType(path);
    m_types.insert(path, type);
    return type;
}

ExecFileClass classifyExecFile(const QString &path, FileTypeCache *cache)
{
    ExecFileClass c;
    const QByteArray raw = path.toUtf8();
    c.type = cache ? cache->typeOf(path) : detectType(path);
    c.decidingType = c.type;
    if (c.type != FILE_TYPE_SYMLINK)
        return c;

    c.isLink = true;
    if (!resolvePath(raw.constData(), c.target)) {
        c.unresolved = true;
        return c;
    }
    c.decidingType = cache ? cache->typeOf(c.target) : detectType(c.target);
    return c;
}
