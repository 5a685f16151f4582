#include "VelmoExecFileType.h"

#include "CallerFileOpener.h"
#include "DirTreeWalk.h"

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

// What the walk hands on: a file with its class, or a subdirectory by its
// path text.
struct ExecNode {
    QString path;
    ExecFileClass cls;
};
using ExecWalk = DirTreeWalk<ExecNode>;

// Reads each directory of the walk: lists its files in the iterator's
// order and classifies each through the open directory, before the
// directory is closed.
class Reader
{
public:
    // `exact` tells whether path texts below the walk's directory encode to
    // the bytes the walk opens (else each file is examined by its path
    // text, as the service always examined it).
    Reader(FileTypeCache &cache, bool exact) : m_cache(cache), m_exact(exact) {}

    void read(const WalkDir &dir, const ExecNode &self, std::vector<ExecWalk::Item> &items);

private:
    using Items = std::vector<ExecWalk::Item>;
    void regular(const WalkDir &dir, const char *name, const QString &path, Items &items);
    void link(const WalkDir &dir, const char *name, const QString &path, Items &items);
    void byPath(const WalkDir &dir, const char *name, const QString &path, Items &items);
    static void file(Items &items, const QString &path, ExecFileClass cls)
    {
        items.push_back(ExecWalk::Item{std::string(), ExecNode{path, std::move(cls)}});
    }
    static void subdir(Items &items, const std::string &name, const QString &path)
    {
        items.push_back(ExecWalk::Item{name, ExecNode{path, ExecFileClass()}});
    }

    FileTypeCache &m_cache;
    const bool m_exact;
};

void Reader::read(const WalkDir &dir, const ExecNode &self, Items &items)
{
    // A pseudo filesystem is mounted on a device of its own: only where the
    // device changes can one begin.
    if ((dir.depth == 0 || dir.st.st_dev != dir.parentDev) && m_cache.onPseudoFs(dir.st.st_dev, dir.fd))
        return;
    const QString prefix = self.path.endsWith(QLatin1Char('/')) ? self.path : self.path + QLatin1Char('/');
    std::vector<ListedName> names;
    dir.names(false, names);
    items.reserve(names.size());
    for (const ListedName &n : names) {
        if (dir.stopped())
            return;
        const char *name = n.name.c_str();
        if (name[0] == '.')
            continue; // hidden entries
        const QString text = QFile::decodeName(name);
        if (!decodable(name, text))
            continue;
        const QString path = prefix + text;
        if (!m_exact) {
            byPath(dir, name, path, items);
            continue;
        }
        switch (n.type) {
        case DT_DIR:
            subdir(items, n.name, path);
            break;
        case DT_REG:
            regular(dir, name, path, items);
            break;
        case DT_LNK:
            link(dir, name, path, items);
            break;
        case DT_UNKNOWN:
            byPath(dir, name, path, items);
            break;
        default:
            break; // FIFOs, devices, sockets are not listed
        }
    }
}

void Reader::regular(const WalkDir &dir, const char *name, const QString &path, Items &items)
{
    ExecFileClass c;
    if (m_cache.lookup(path, c.type)) {
        c.decidingType = c.type;
        file(items, path, c);
        return;
    }
    const dev_t dirDev = dir.st.st_dev;
    const int fd = openat(dir.fd, name, kReadFlags);
    if (fd < 0) {
        const int err = errno;
        struct stat st;
        if (err == ELOOP || fstatat(dir.fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
            // Replaced meanwhile, or not to be examined from here: as before.
            byPath(dir, name, path, items);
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
            byPath(dir, name, path, items);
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
    file(items, path, c);
}

void Reader::link(const WalkDir &dir, const char *name, const QString &path, Items &items)
{
    // One descriptor on what the link leads to tells whether it leads
    // anywhere, whether that is a directory, where it is and what it is.
    const int fd = openat(dir.fd, name, O_PATH | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOMEM)
            byPath(dir, name, path, items);
        return; // broken, looping or out of reach: not listed
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        byPath(dir, name, path, items);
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
        file(items, path, c);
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
    file(items, path, c);
}

// The entry examined by its path text alone, as the walk always did: listed
// when it is a regular file or a link to anything but a directory, entered
// when it is a directory.
void Reader::byPath(const WalkDir &dir, const char *name, const QString &path, Items &items)
{
    struct stat st;
    if (fstatat(dir.fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        subdir(items, name, path);
        return;
    }
    if (S_ISLNK(st.st_mode)) {
        if (fstatat(dir.fd, name, &st, 0) != 0 || S_ISDIR(st.st_mode))
            return;
    } else if (!S_ISREG(st.st_mode)) {
        return;
    }
    file(items, path, classifyWith(path, m_cache));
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

void walkExecFiles(const QString &dir, FileTypeCache &cache, const Visit &visit, const std::atomic<bool> *stop)
{
    const QByteArray native = QFile::encodeName(dir);
    Reader reader(cache, native == dir.toUtf8());
    ExecWalk walk([&](const WalkDir &d, const ExecNode &self,
                      std::vector<ExecWalk::Item> &items) { reader.read(d, self, items); },
                  [&](ExecNode &node) { return visit(node.path, node.cls); }, stop);
    walk.run(native.toStdString(), ExecNode{dir, ExecFileClass()});
}
