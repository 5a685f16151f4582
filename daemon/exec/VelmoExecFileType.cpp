#include "VelmoExecFileType.h"

#include "velmo_adv.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

// The canonical path of what `path` leads to, as realpath gives it; false
// when there is none (a dangling link, a loop). The kernel resolves the
// whole path at once through an O_PATH descriptor, which costs a few calls
// where realpath examines every component of both paths; realpath answers
// where procfs cannot.
bool resolvePath(const char *path, QString &out)
{
    const int fd = open(path, O_PATH | O_CLOEXEC);
    if (fd < 0)
        return false;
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
    char *real = realpath(path, nullptr);
    if (!real)
        return false;
    out = QString::fromUtf8(real);
    free(real);
    return true;
}

} // namespace

ExecFileClass classifyExecFile(const QString &path)
{
    ExecFileClass c;
    const QByteArray raw = path.toUtf8();
    c.type = parse_file_type(raw.constData());
    c.decidingType = c.type;
    if (c.type != FILE_TYPE_SYMLINK)
        return c;

    c.isLink = true;
    if (!resolvePath(raw.constData(), c.target)) {
        c.unresolved = true;
        return c;
    }
    c.decidingType = parse_file_type(c.target.toUtf8().constData());
    return c;
}
