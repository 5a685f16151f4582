#include "DirTreeWalk.h"

#include "WalkLogBudget.h"
#include "velmo_pseudo_fs.h"
#include "velmo_unit_log.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

static const velmo_log_unit log_unit = { VELMO_LOG_SRC_DAEMON, "AppContext", "DirTreeWalk" };

namespace {

int byCollation(const void *a, const void *b)
{
    return strcoll((*static_cast<const ListedName *const *>(a))->name.c_str(),
                   (*static_cast<const ListedName *const *>(b))->name.c_str());
}

// Puts `names` in alphasort's order, sorted exactly as scandir sorts them
// (qsort over the listing's order), so that even names that collate alike
// come out as scandir gives them.
void sortLikeScandir(std::vector<ListedName> &names)
{
    if (names.size() < 2)
        return; // nothing to order (and no array to hand qsort)
    std::vector<ListedName *> order;
    order.reserve(names.size());
    for (ListedName &n : names)
        order.push_back(&n);
    qsort(order.data(), order.size(), sizeof(ListedName *), byCollation);
    std::vector<ListedName> sorted;
    sorted.reserve(names.size());
    for (ListedName *n : order)
        sorted.push_back(std::move(*n));
    names.swap(sorted);
}

} // namespace

bool WalkDir::names(bool sorted, std::vector<ListedName> &out) const
{
    out.clear();
    // Read straight from the descriptor, which the walk closes itself.
    alignas(struct dirent64) char buf[32768];
    bool whole = true;
    for (;;) {
        const ssize_t n = getdents64(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            whole = n == 0;
            break;
        }
        for (ssize_t at = 0; at < n;) {
            const auto *e = reinterpret_cast<const struct dirent64 *>(buf + at);
            at += e->d_reclen;
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                out.push_back(ListedName{e->d_name, e->d_type});
        }
    }
    if (sorted)
        sortLikeScandir(out);
    return whole;
}

namespace dir_walk_detail {

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;

// Whether openat2 is there to ask: unknown (0), yes (1), no (-1).
std::atomic<int> g_openat2{0};

// `rel` (below the directory open at `top`, no ".." in it) opened as a
// directory without following any link on the way; where the kernel cannot
// promise that (no openat2), without following a link at its end only, and
// the caller's check of the directory's identity is what keeps the walk in
// its tree.
int openBelow(int top, const std::string &rel)
{
#ifdef SYS_openat2
    if (g_openat2.load(std::memory_order_relaxed) >= 0) {
        struct open_how how;
        memset(&how, 0, sizeof how);
        how.flags = kDirFlags | O_NOFOLLOW;
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH;
        for (;;) {
            const long fd = syscall(SYS_openat2, top, rel.c_str(), &how, sizeof how);
            if (fd >= 0) {
                g_openat2.store(1, std::memory_order_relaxed);
                return static_cast<int>(fd);
            }
            if (errno == EAGAIN || errno == EINTR)
                continue; // a rename raced the lookup: look again
            if (errno != ENOSYS && errno != EPERM)
                return -1;
            if (errno == EPERM && g_openat2.load(std::memory_order_relaxed) > 0)
                return -1; // openat2 works: this is the file's own answer
            g_openat2.store(-1, std::memory_order_relaxed);
            break;
        }
    }
#endif
    return openat(top, rel.c_str(), kDirFlags | O_NOFOLLOW);
}

} // namespace

int openTop(const std::string &path)
{
    return open(path.c_str(), kDirFlags);
}

void closeDir(int fd)
{
    close(fd);
}

Entry::Entry(int top, const std::string &prefix)
    : m_top(top), m_prefix(prefix), m_log(new WalkLogBudget(&log_unit, "walk"))
{
}

Entry::~Entry()
{
    closeDir(m_top);
    delete m_log; // its closing lines, with no directory of the walk open
}

ListedDir Entry::listed(int dirFd, const std::string &name)
{
    ListedDir dir;
    struct stat st;
    if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return dir;
    dir.state = S_ISDIR(st.st_mode) ? ListedDir::Directory : ListedDir::NotDirectory;
    dir.dev = st.st_dev;
    dir.ino = st.st_ino;
    return dir;
}

int Entry::open(const std::string &path, const ListedDir &dir, struct stat &st)
{
    if (dir.state == ListedDir::Gone)
        return -1;
    if (dir.state == ListedDir::NotDirectory) {
        swapped(path);
        return -1;
    }
    const int fd = openBelow(m_top, path.substr(m_prefix.size()));
    if (fd < 0) {
        // A link, or something other than a directory, on the way.
        if (errno == ELOOP || errno == ENOTDIR || errno == EXDEV)
            swapped(path);
        return -1;
    }
    if (fstat(fd, &st) != 0) {
        closeDir(fd);
        return -1;
    }
    if (st.st_dev != dir.dev || st.st_ino != dir.ino) {
        closeDir(fd);
        swapped(path);
        return -1;
    }
    return fd;
}

void Entry::swapped(const std::string &path)
{
    VELMO_WALK_LOG(m_log, VELMO_LOG_WARN, "walk",
                   "Not walked below [%s]: it is no longer the directory its parent listed", path.c_str());
}

bool TooLong::fits(const std::string &prefix, const std::string &name)
{
    if (prefix.size() + name.size() < PATH_MAX)
        return true;
    if (m_count++ == 0)
        m_first = prefix + name;
    return false;
}

TooLong::~TooLong()
{
    if (m_count == 0)
        return;
    VELMO_LOG(VELMO_LOG_WARN, "walk", "Not walked below [%s]: %zu directories whose paths reach PATH_MAX (%d), the first [%s]",
              m_top.c_str(), m_count, PATH_MAX, m_first.c_str());
}

} // namespace dir_walk_detail

bool listFilesBelow(const std::string &dir, WalkedFiles &files, const std::atomic<bool> *stop)
{
    // As the platform's listing gives it: no deeper than this below `dir`.
    constexpr int kMaxDepth = 256;
    using File = WalkedFiles::File;
    using Walk = DirTreeWalk<File>;
    Walk walk(
        [&](const WalkDir &d, const File &self, std::vector<Walk::Item> &items) {
            struct statfs fs;
            if (fstatfs(d.fd, &fs) == 0 && velmo_fs_type_is_pseudo(static_cast<unsigned long>(fs.f_type)))
                return;
            std::vector<ListedName> names;
            if (!d.names(true, names))
                return; // a listing that broke off lists nothing, as scandir's
            items.reserve(names.size());
            for (ListedName &n : names) {
                if (d.stopped())
                    return;
                bool isDir = n.type == DT_DIR;
                if (n.type == DT_UNKNOWN) {
                    struct stat st;
                    isDir = fstatat(d.fd, n.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
                }
                if (!isDir) {
                    items.push_back(Walk::Item{std::string(), File{self.dir, std::move(n.name)}});
                } else if (d.depth < kMaxDepth) {
                    const WalkDirTable::Id sub = files.dirs.add(self.dir, n.name);
                    items.push_back(Walk::Item{std::move(n.name), File{sub, std::string()}});
                }
            }
        },
        [&](File &file) {
            files.files.push_back(std::move(file));
            return true;
        },
        stop);
    return walk.run(dir, File{WalkDirTable::kTop, std::string()});
}

bool listFilesBelow(const std::string &dir, std::vector<std::string> &files, const std::atomic<bool> *stop)
{
    WalkedFiles walked;
    const bool read = listFilesBelow(dir, walked, stop);
    const std::string top = !dir.empty() && dir.back() == '/' ? dir : dir + '/';
    WalkDirTable::Cursor cursor(walked.dirs);
    files.reserve(files.size() + walked.files.size());
    for (const WalkedFiles::File &file : walked.files)
        files.push_back(top + cursor.path(file.dir) + file.name);
    return read;
}
