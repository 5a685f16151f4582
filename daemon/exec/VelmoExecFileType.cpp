#include "VelmoExecFileType.h"

#include "CallerFileOpener.h"

#include "velmo_adv.h"
#include "velmo_pseudo_fs.h"

#include <QFile>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How a file is opened to read its type: never through a link, and without
// waiting on a FIFO or device that was put in its place.
constexpr int kReadFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// realpath's answer for `path`; false when it has none.
bool realpathOf(const char *path, QString &out)
{
    char *real = realpath(path, nullptr);
    if (!real)
        return false;
    out = QString::fromUtf8(real);
    free(real);
    return true;
}

// The canonical path of the file that the O_PATH descriptor `fd` (opened on
// `path`) refers to, as realpath gives it; false when there is none. The
// kernel names the file in /proc/self/fd; realpath answers where procfs
// cannot.
bool canonicalOf(int fd, const char *path, QString &out)
{
    const std::string named = descriptorPath(fd);
    if (!named.empty()) {
        out = QString::fromStdString(named);
        return true;
    }
    return realpathOf(path, out);
}

// The canonical path of what `path` leads to, as realpath gives it; false
// when there is none (a dangling link, a loop). The kernel resolves the
// whole path at once through an O_PATH descriptor, which costs a few calls
// where realpath examines every component of both paths; realpath answers
// where the descriptor cannot (no descriptor left), so the answer is always
// the one realpath would give.
bool resolvePath(const char *path, QString &out)
{
    const int fd = open(path, O_PATH | O_CLOEXEC);
    if (fd >= 0) {
        const bool ok = canonicalOf(fd, path, out);
        close(fd);
        return ok;
    }
    if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR)
        return false; // dangling, looping or broken: realpath fails the same way
    return realpathOf(path, out);
}

// The type of the file open at `fd` with status `st`, as parse_file_type
// gives it for its path: a file of a kernel pseudo filesystem is not read
// (reading it may consume kernel state or block).
int typeOfOpenFile(int fd, const struct stat &st, FileTypeCache &cache)
{
    if (!S_ISREG(st.st_mode) || cache.onPseudoFs(st.st_dev, fd))
        return FILE_TYPE_OTHER;
    return parse_file_type_fd(fd, &st);
}

// The type of `path`, a regular file outside any pseudo filesystem when it
// was last looked at, from one descriptor on it.
int typeOfPlainFile(const char *path, FileTypeCache &cache)
{
    const int fd = open(path, kReadFlags);
    if (fd < 0) {
        const int err = errno;
        return err == ELOOP ? parse_file_type(path) : -err; // a link put in its place
    }
    struct stat st;
    const int type = fstat(fd, &st) == 0 ? typeOfOpenFile(fd, st, cache) : -errno;
    close(fd);
    return type;
}

// The type of a path as parse_file_type gives it, where a file of a kernel
// pseudo filesystem counts as type 4 without being read. A link keeps its
// own type and is judged by its target.
int detectType(const QString &path, FileTypeCache &cache)
{
    const QByteArray raw = path.toUtf8();
    struct stat st;
    if (lstat(raw.constData(), &st) != 0)
        return errno ? -errno : -EIO;
    if (S_ISLNK(st.st_mode))
        return FILE_TYPE_SYMLINK;
    if (!S_ISREG(st.st_mode) || cache.onPseudoFs(st.st_dev, -1, raw.constData()))
        return FILE_TYPE_OTHER;
    return typeOfPlainFile(raw.constData(), cache);
}

ExecFileClass classifyWith(const QString &path, FileTypeCache &cache)
{
    ExecFileClass c;
    c.type = cache.typeOf(path);
    c.decidingType = c.type;
    if (c.type != FILE_TYPE_SYMLINK)
        return c;

    c.isLink = true;
    if (!resolvePath(path.toUtf8().constData(), c.target)) {
        c.unresolved = true;
        return c;
    }
    c.decidingType = cache.typeOf(c.target);
    return c;
}

// ---- the walk ------------------------------------------------------------

using Visit = std::function<bool(const QString &, const ExecFileClass &)>;

// Whether a name is valid text: the iterator leaves out entries whose names
// cannot be decoded (and does not descend into such directories).
bool decodable(const char *name, const QString &text)
{
    for (const char *p = name; *p; ++p) {
        if (static_cast<unsigned char>(*p) >= 0x80)
            return text.toUtf8() == QByteArray(name);
    }
    return true;
}

class Walker
{
public:
    Walker(FileTypeCache &cache, const Visit &visit) : m_cache(cache), m_visit(visit) {}

    // Lists the directory open at `fd` (which it takes over); `prefix` is its
    // path text with a closing '/'; `exact` tells whether path texts below it
    // encode to the bytes the walk opens (else each file is examined by its
    // path text, as the service always examined it).
    void listDir(int fd, dev_t dev, const QString &prefix, bool exact);

private:
    void enterDir(int parent, const char *name, dev_t parentDev, const QString &path, bool exact);
    void visitRegular(int dir, const char *name, dev_t dirDev, const QString &path);
    void visitLink(int dir, const char *name, const QString &path);
    void visitByPath(int dir, const char *name, dev_t dirDev, const QString &path, bool exact);
    void hand(const QString &path, const ExecFileClass &cls)
    {
        if (!m_visit(path, cls))
            m_stopped = true;
    }

    FileTypeCache &m_cache;
    const Visit &m_visit;
    bool m_stopped = false;
};

void Walker::listDir(int fd, dev_t dev, const QString &prefix, bool exact)
{
    DIR *d = fdopendir(fd);
    if (!d) {
        close(fd);
        return;
    }
    const struct dirent *e = nullptr;
    while (!m_stopped && (e = readdir(d)) != nullptr) {
        const char *name = e->d_name;
        if (name[0] == '.')
            continue; // hidden entries, "." and ".."
        const QString text = QFile::decodeName(name);
        if (!decodable(name, text))
            continue;
        const QString path = prefix + text;
        if (!exact) {
            visitByPath(fd, name, dev, path, false);
            continue;
        }
        switch (e->d_type) {
        case DT_DIR:
            enterDir(fd, name, dev, path, true);
            break;
        case DT_REG:
            visitRegular(fd, name, dev, path);
            break;
        case DT_LNK:
            visitLink(fd, name, path);
            break;
        case DT_UNKNOWN:
            visitByPath(fd, name, dev, path, true);
            break;
        default:
            break; // FIFOs, devices, sockets are not listed
        }
    }
    closedir(d);
}

void Walker::enterDir(int parent, const char *name, dev_t parentDev, const QString &path, bool exact)
{
    const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return; // a directory that cannot be read lists nothing
    struct stat st;
    // A pseudo filesystem is mounted on a device of its own: only where the
    // device changes can one begin.
    if (fstat(fd, &st) != 0 || (st.st_dev != parentDev && m_cache.onPseudoFs(st.st_dev, fd))) {
        close(fd);
        return;
    }
    listDir(fd, st.st_dev, path + QLatin1Char('/'), exact);
}

void Walker::visitRegular(int dir, const char *name, dev_t dirDev, const QString &path)
{
    ExecFileClass c;
    if (m_cache.lookup(path, c.type)) {
        c.decidingType = c.type;
        hand(path, c);
        return;
    }
    const int fd = openat(dir, name, kReadFlags);
    if (fd < 0) {
        const int err = errno;
        struct stat st;
        if (err == ELOOP || fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
            // Replaced meanwhile, or not to be examined from here: as before.
            visitByPath(dir, name, dirDev, path, true);
            return;
        }
        const bool pseudo = st.st_dev != dirDev && m_cache.onPseudoFs(st.st_dev, -1, path.toUtf8().constData());
        c.type = pseudo ? FILE_TYPE_OTHER : -err;
    } else {
        struct stat st;
        if (fstat(fd, &st) != 0) {
            c.type = -errno;
        } else if (!S_ISREG(st.st_mode)) {
            close(fd);
            visitByPath(dir, name, dirDev, path, true);
            return;
        } else if (st.st_dev == dirDev) {
            // The directory was entered, so its device holds no pseudo
            // filesystem.
            c.type = parse_file_type_fd(fd, &st);
        } else {
            c.type = typeOfOpenFile(fd, st, m_cache);
        }
        close(fd);
    }
    c.decidingType = c.type;
    m_cache.insert(path, c.type);
    hand(path, c);
}

void Walker::visitLink(int dir, const char *name, const QString &path)
{
    // One descriptor on what the link leads to tells whether it leads
    // anywhere, whether that is a directory, where it is and what it is.
    const int fd = openat(dir, name, O_PATH | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOMEM)
            visitByPath(dir, name, 0, path, true);
        return; // broken, looping or out of reach: not listed
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        visitByPath(dir, name, 0, path, true);
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        close(fd);
        return; // links to directories are neither listed nor followed
    }
    ExecFileClass c;
    c.type = FILE_TYPE_SYMLINK;
    c.isLink = true;
    if (!canonicalOf(fd, path.toUtf8().constData(), c.target)) {
        close(fd);
        c.unresolved = true;
        hand(path, c);
        return;
    }
    if (!m_cache.lookup(c.target, c.decidingType)) {
        // The target is named by its canonical path, which holds no link.
        if (!S_ISREG(st.st_mode) || m_cache.onPseudoFs(st.st_dev, fd))
            c.decidingType = FILE_TYPE_OTHER;
        else
            c.decidingType = typeOfPlainFile(c.target.toUtf8().constData(), m_cache);
        m_cache.insert(c.target, c.decidingType);
    }
    close(fd);
    hand(path, c);
}

// The entry examined by its path text alone, as the walk always did: listed
// when it is a regular file or a link to anything but a directory, entered
// when it is a directory.
void Walker::visitByPath(int dir, const char *name, dev_t dirDev, const QString &path, bool exact)
{
    struct stat st;
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        enterDir(dir, name, dirDev, path, exact);
        return;
    }
    if (S_ISLNK(st.st_mode)) {
        if (fstatat(dir, name, &st, 0) != 0 || S_ISDIR(st.st_mode))
            return;
    } else if (!S_ISREG(st.st_mode)) {
        return;
    }
    hand(path, classifyWith(path, m_cache));
}

} // namespace

int FileTypeCache::typeOf(const QString &path)
{
    int type = 0;
    if (lookup(path, type))
        return type;
    type = detectType(path, *this);
    m_types.insert(path, type);
    return type;
}

bool FileTypeCache::lookup(const QString &path, int &type) const
{
    const auto hit = m_types.constFind(path);
    if (hit == m_types.constEnd())
        return false;
    type = hit.value();
    return true;
}

bool FileTypeCache::onPseudoFs(dev_t dev, int fd, const char *path)
{
    for (const auto &known : m_devices) {
        if (known.first == dev)
            return known.second;
    }
    struct statfs st;
    if ((fd >= 0 ? fstatfs(fd, &st) : statfs(path, &st)) != 0)
        return false; // not remembered: the next file of the device asks again
    const bool pseudo = velmo_fs_type_is_pseudo(static_cast<unsigned long>(st.f_type));
    m_devices.emplace_back(dev, pseudo);
    return pseudo;
}

ExecFileClass classifyExecFile(const QString &path, FileTypeCache *cache)
{
    if (cache)
        return classifyWith(path, *cache);
    FileTypeCache once;
    return classifyWith(path, once);
}

void walkExecFiles(const QString &dir, FileTypeCache &cache, const Visit &visit)
{
    const QByteArray native = QFile::encodeName(dir);
    const int fd = open(native.constData(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st;
    if (fstat(fd, &st) != 0 || cache.onPseudoFs(st.st_dev, fd)) {
        close(fd);
        return;
    }
    const QString prefix = dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/');
    Walker(cache, visit).listDir(fd, st.st_dev, prefix, native == dir.toUtf8());
}
