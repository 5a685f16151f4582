#include "DirTreeWalk.h"

#include "velmo_pseudo_fs.h"
#include "velmo_unit_log.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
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

int openDir(const std::string &path, bool followLink)
{
    return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
}

void closeDir(int fd)
{
    close(fd);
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

bool listFilesBelow(const std::string &dir, std::vector<std::string> &files, const std::atomic<bool> *stop)
{
    // As the platform's listing gives it: no deeper than this below `dir`.
    constexpr int kMaxDepth = 256;
    using Walk = DirTreeWalk<std::string>;
    Walk walk(
        [&](const WalkDir &d, const std::string &, std::vector<Walk::Item> &items) {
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
                if (!isDir)
                    items.push_back(Walk::Item{std::string(), d.path + n.name});
                else if (d.depth < kMaxDepth)
                    items.push_back(Walk::Item{std::move(n.name), std::string()});
            }
        },
        [&](std::string &path) {
            files.push_back(std::move(path));
            return true;
        },
        stop);
    return walk.run(dir, std::string());
}
