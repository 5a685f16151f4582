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
bool decodable(const char *name)
{
    for (const char *p = name; *p; ++p) {
        if (static_cast<unsigned char>(*p) >= 0x80)
            return QFile::decodeName(name).toUtf8() == QByteArray(name);
    }
    return true;
}

// What the walk hands on: a file by its directory and name, with its class;
// or a subdirectory, by its entry in the walk's table.
struct ExecNode {
    WalkDirTable::Id dir = WalkDirTable::kTop;
    std::string name;
    ExecFileClass cls;
};
using ExecWalk = DirTreeWalk<ExecNode>;

// Reads each directory of the walk: lists its files in the iterator's
// order and classifies each through the open directory, before the
// directory is closed. Path text is made only for what is examined by its
// path.
class Reader
{
public:
    // `exact` tells whether path texts below the walk's directory encode to
    // the bytes the walk opens (else each file is examined by its path
    // text, as the service always examined it).
    Reader(FileTypeCache &cache, ExecWalkPaths &paths, bool exact)
        : m_cache(cache), m_paths(paths), m_exact(exact)
    {
    }

    void read(const WalkDir &dir, const ExecNode &self, std::vector<ExecWalk::Item> &items);

private:
    using Items = std::vector<ExecWalk::Item>;
    void regular(const WalkDir &dir, const std::string &name, Items &items);
    void link(const WalkDir &dir, const std::string &name, Items &items);
    void byPath(const WalkDir &dir, const std::string &name, Items &items);
    void file(Items &items, const std::string &name, ExecFileClass cls)
    {
        items.push_back(ExecWalk::Item{std::string(), ExecNode{m_dir, name, std::move(cls)}});
    }
    void subdir(Items &items, const std::string &name)
    {
        items.push_back(ExecWalk::Item{name, ExecNode{m_paths.dirs.add(m_dir, name), std::string(), {}}});
    }
    // The path text of `name` in the directory being read.
    QString pathOf(const std::string &name)
    {
        if (!m_prefixMade) {
            m_prefix = m_paths.dirText(m_dir);
            m_prefixMade = true;
        }
        return m_prefix + QFile::decodeName(name.c_str());
    }

    FileTypeCache &m_cache;
    ExecWalkPaths &m_paths;
    const bool m_exact;
    WalkDirTable::Id m_dir = WalkDirTable::kTop;
    QString m_prefix;
    bool m_prefixMade = false;
};

void Reader::read(const WalkDir &dir, const ExecNode &self, Items &items)
{
    // A pseudo filesystem is mounted on a device of its own: only where the
    // device changes can one begin.
    if ((dir.depth == 0 || dir.st.st_dev != dir.parentDev) && m_cache.onPseudoFs(dir.st.st_dev, dir.fd))
        return;
    m_dir = self.dir;
    m_prefixMade = false;
    std::vector<ListedName> names;
    dir.names(false, names);
    items.reserve(names.size());
    for (const ListedName &n : names) {
        if (dir.stopped())
            return;
        const char *name = n.name.c_str();
        if (name[0] == '.')
            continue; // hidden entries
        if (!decodable(name))
            continue;
        if (!m_exact) {
            byPath(dir, n.name, items);
            continue;
        }
        switch (n.type) {
        case DT_DIR:
            subdir(items, n.name);
            break;
        case DT_REG:
            regular(dir, n.name, items);
            break;
        case DT_LNK:
            link(dir, n.name, items);
            break;
        case DT_UNKNOWN:
            byPath(dir, n.name, items);
            break;
        default:
            break; // FIFOs, devices, sockets are not listed
        }
    }
}

void Reader::regular(const WalkDir &dir, const std::string &name, Items &items)
{
    ExecFileClass c;
    const dev_t dirDev = dir.st.st_dev;
    const int fd = openat(dir.fd, name.c_str(), kReadFlags);
    if (fd < 0) {
        const int err = errno;
        struct stat st;
        if (err == ELOOP || fstatat(dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
            // Replaced meanwhile, or not to be examined from here: as before.
            byPath(dir, name, items);
            return;
        }
        const bool pseudo = st.st_dev != dirDev && m_cache.onPseudoFs(st.st_dev, -1, pathOf(name).toUtf8().constData());
        c.type = pseudo ? FILE_TYPE_OTHER : -err;
    } else {
        struct stat st;
        if (fstat(fd, &st) != 0) {
            c.type = -errno;
        } else if (!S_ISREG(st.st_mode)) {
            close(fd);
            byPath(dir, name, items);
            return;
        } else if (m_cache.lookup(st, c.type)) {
            // The same file met before (another link to it, or its own
            // path): its content gave its type.
        } else {
            // The directory was entered, so its device holds no pseudo
            // filesystem.
            c.type = st.st_dev == dirDev ? parse_file_type_fd(fd, &st) : typeOfOpenFile(fd, st, m_cache);
            m_cache.insert(st, c.type);
        }
        close(fd);
    }
    c.decidingType = c.type;
    file(items, name, c);
}

void Reader::link(const WalkDir &dir, const std::string &name, Items &items)
{
    // One descriptor on what the link leads to tells whether it leads
    // anywhere, whether that is a directory, where it is and what it is.
    const int fd = openat(dir.fd, name.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOMEM)
            byPath(dir, name, items);
        return; // broken, looping or out of reach: not listed
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        byPath(dir, name, items);
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        close(fd);
        return; // links to directories are neither listed nor followed
    }
    ExecFileClass c;
    c.type = FILE_TYPE_SYMLINK;
    c.isLink = true;
    if (!canonicalOf(fd, pathOf(name).toUtf8().constData(), c.target)) {
        close(fd);
        c.unresolved = true;
        file(items, name, c);
        return;
    }
    if (!m_cache.lookup(st, c.decidingType)) {
        // The target is named by its canonical path, which holds no link.
        if (!S_ISREG(st.st_mode) || m_cache.onPseudoFs(st.st_dev, fd))
            c.decidingType = FILE_TYPE_OTHER;
        else
            c.decidingType = typeOfPlainFile(c.target.toUtf8().constData(), m_cache);
        m_cache.insert(st, c.decidingType);
    }
    close(fd);
    file(items, name, c);
}

// The entry examined by its path text alone, as the walk always did: listed
// when it is a regular file or a link to anything but a directory, entered
// when it is a directory.
void Reader::byPath(const WalkDir &dir, const std::string &name, Items &items)
{
    struct stat st;
    if (fstatat(dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        subdir(items, name);
        return;
    }
    if (S_ISLNK(st.st_mode)) {
        if (fstatat(dir.fd, name.c_str(), &st, 0) != 0 || S_ISDIR(st.st_mode))
            return;
    } else if (!S_ISREG(st.st_mode)) {
        return;
    }
    file(items, name, classifyWith(pathOf(name), m_cache));
}

} // namespace

int FileTypeCache::typeOf(const QString &path)
{
    int type = 0;
    if (lookup(path, type))
        return type;
    type = detectType(path, *this);
    insert(path, type);
    return type;
}

bool FileTypeCache::lookup(const QString &path, int &type) const
{
    for (const QHash<QString, int> *types : {&m_types, &m_olderTypes}) {
        const auto hit = types->constFind(path);
        if (hit != types->constEnd()) {
            type = hit.value();
            return true;
        }
    }
    return false;
}

void FileTypeCache::insert(const QString &path, int type)
{
    // Each entry counted with what its node and key take besides the text.
    m_typesBytes += 2 * static_cast<std::size_t>(path.size()) + 64;
    if (m_typesBytes > kPathBytes) {
        m_olderTypes = std::move(m_types);
        m_types = QHash<QString, int>();
        m_typesBytes = 0;
    }
    m_types.insert(path, type);
}

bool FileTypeCache::lookup(const struct stat &st, int &type) const
{
    for (const auto *files : {&m_files, &m_olderFiles}) {
        const auto hit = files->find(FileId{st.st_dev, st.st_ino});
        if (hit != files->end()) {
            type = hit->second;
            return true;
        }
    }
    return false;
}

void FileTypeCache::insert(const struct stat &st, int type)
{
    if (type < 0)
        return; // a failure to read it may be this path's own
    if (m_files.size() >= kFiles) {
        m_olderFiles = std::move(m_files);
        m_files.clear();
    }
    m_files.emplace(FileId{st.st_dev, st.st_ino}, type);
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

ExecWalkPaths::ExecWalkPaths(const QString &dir)
    : m_dir(dir), m_top(dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/')),
      m_topBytes(static_cast<std::size_t>(m_top.toUtf8().size()))
{
}

ExecWalkPaths::~ExecWalkPaths() = default;

QString ExecWalkPaths::dirText(WalkDirTable::Id dir)
{
    if (!m_cursor)
        m_cursor = std::make_unique<WalkDirTable::Cursor>(dirs);
    const std::string &below = m_cursor->path(dir);
    return below.empty() ? m_top : m_top + QFile::decodeName(QByteArray::fromRawData(below.data(), int(below.size())));
}

QString ExecWalkPaths::path(WalkDirTable::Id dir, const std::string &name)
{
    if (!m_cursor)
        m_cursor = std::make_unique<WalkDirTable::Cursor>(dirs);
    std::string below = m_cursor->path(dir);
    below += name;
    return m_top + QFile::decodeName(QByteArray::fromRawData(below.data(), int(below.size())));
}

std::size_t ExecWalkPaths::utf8Bytes(WalkDirTable::Id dir, const std::string &name) const
{
    // Every name kept is valid text whose UTF-8 form is its own bytes.
    return m_topBytes + dirs.length(dir) + name.size();
}

void walkExecFiles(ExecWalkPaths &paths, FileTypeCache &cache, const VisitEntry &visit, const std::atomic<bool> *stop)
{
    const QByteArray native = QFile::encodeName(paths.top());
    Reader reader(cache, paths, native == paths.top().toUtf8());
    ExecWalk walk([&](const WalkDir &d, const ExecNode &self,
                      std::vector<ExecWalk::Item> &items) { reader.read(d, self, items); },
                  [&](ExecNode &node) { return visit(node.dir, node.name, node.cls); }, stop);
    walk.run(native.toStdString(), ExecNode{WalkDirTable::kTop, std::string(), ExecFileClass()});
}

void walkExecFiles(const QString &dir, FileTypeCache &cache, const Visit &visit, const std::atomic<bool> *stop)
{
    ExecWalkPaths paths(dir);
    walkExecFiles(
        paths, cache,
        [&](WalkDirTable::Id at, std::string &name, ExecFileClass &cls) { return visit(paths.path(at, name), cls); },
        stop);
}
