// Walks over directory trees that callers name, with few descriptors and a
// fixed stack at any depth.
//
// A tree is an attacker's input: it may be tens of thousands of directories
// deep. The walk therefore does not recurse and does not keep a directory
// open while it is below it: directories are taken depth first from a stack
// of its own, each one is read whole (its names and the types its listing
// gives) through one descriptor and closed before any of its subdirectories
// is entered. A directory whose path text would reach PATH_MAX is not
// entered; one log line per walk tells how many were not. So a walk holds
// the descriptor of the directory it started at and one more directory
// descriptor at a time, plus what its reader opens for a moment, however
// deep the tree.
//
// A walk stays in its tree while others change it: a subdirectory is opened
// from the descriptor of the walk's first directory, along its path below
// it, so that no component of that path may be a link, and it is entered
// only when it is the very directory (device and inode) that its parent's
// listing named. A directory swapped meanwhile (for a link, a file, another
// directory) is skipped with one log line, within the walk's budget of lines
// (WalkLogBudget).
#ifndef VELMO_DIRTREEWALK_H
#define VELMO_DIRTREEWALK_H

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace dir_walk_detail {
inline bool stopped(const std::atomic<bool> *stop)
{
    return stop && stop->load(std::memory_order_relaxed);
}
} // namespace dir_walk_detail

// One name of a directory listing with the type the listing gives it
// (DT_DIR, DT_REG, DT_LNK, ...; DT_UNKNOWN where the filesystem tells none).
struct ListedName {
    std::string name;
    unsigned char type;
};

// A directory that a walk has open while it is read.
struct WalkDir {
    int fd;                  // open for reading; the walk closes it afterwards
    struct stat st;          // its status
    dev_t parentDev;         // the device of the directory it was met in (its own for the first)
    const std::string &path; // its path text, ending with '/'
    int depth;               // 0 for the directory the walk starts at
    const std::atomic<bool> *stop; // turns true when the walk is to end

    bool stopped() const { return dir_walk_detail::stopped(stop); }

    // Its names but "." and "..", in the listing's order, or in the order
    // of alphasort (strcoll of the names) when `sorted`. False when the
    // listing broke off; `names` then holds what was read before.
    bool names(bool sorted, std::vector<ListedName> &names) const;
};

class WalkLogBudget;

namespace dir_walk_detail {

// The directory `path` opened for reading (close-on-exec, without waiting),
// a link at its end followed; -1 when it cannot be.
int openTop(const std::string &path);
void closeDir(int fd);

// What a listing named as a subdirectory, as it was when its parent was read.
struct ListedDir {
    enum State { Directory, Gone, NotDirectory } state = Gone;
    dev_t dev = 0;
    ino_t ino = 0;
};

// Entering the subdirectories of one walk, all from the descriptor of the
// directory it started at, which stays open for the walk. Swapped
// directories are logged one line each, within the walk's own budget.
class Entry
{
public:
    // `top`: the open first directory, whose path text is `prefix` (ending
    // with '/'); closed with this.
    Entry(int top, const std::string &prefix);
    ~Entry();
    Entry(const Entry &) = delete;
    Entry &operator=(const Entry &) = delete;

    int top() const { return m_top; }
    // What the directory open at `dirFd` holds under `name`, now.
    static ListedDir listed(int dirFd, const std::string &name);
    // The subdirectory whose path text is `path` (below the prefix) opened
    // for reading, with its status in `st`, when it is still the directory
    // `dir` that its parent listed; -1 when it is not, or cannot be opened.
    int open(const std::string &path, const ListedDir &dir, struct stat &st);

private:
    void swapped(const std::string &path);

    int m_top;
    const std::string &m_prefix;
    WalkLogBudget *m_log;
};

// The directories of one walk left out because their path text would reach
// PATH_MAX: counted, and logged in one line when the walk ends.
class TooLong
{
public:
    explicit TooLong(const std::string &top) : m_top(top) {}
    ~TooLong();
    TooLong(const TooLong &) = delete;
    TooLong &operator=(const TooLong &) = delete;

    // Whether a directory with the path text `prefix` + `name` can be
    // entered; counts it when not.
    bool fits(const std::string &prefix, const std::string &name);

private:
    const std::string &m_top;
    std::string m_first;
    std::size_t m_count = 0;
};

} // namespace dir_walk_detail

// A walk of one tree whose caller's own nodes are `Node`s. The caller's
// reader gets each directory open and gives, in the order the walk is to
// take them, its subdirectories to enter and its nodes to hand on; the walk
// hands the nodes to the caller's visitor in that order, each directory's
// contents where the directory stands in its parent's order.
template <class Node>
class DirTreeWalk
{
public:
    // One step of a directory's contents: a subdirectory to enter, by its
    // name, or (with an empty `subdir`) a node to hand on. A subdirectory's
    // node goes with it to the reader of the subdirectory.
    struct Item {
        std::string subdir;
        Node node;
    };
    // Reads `dir`, which the walk closes once this returns, into `items`;
    // `self` is the node that named the directory (the walk's first node
    // for the directory it starts at).
    using Read = std::function<void(const WalkDir &dir, const Node &self, std::vector<Item> &items)>;
    // A node handed on; false ends the walk.
    using Visit = std::function<bool(Node &node)>;

    DirTreeWalk(Read read, Visit visit, const std::atomic<bool> *stop = nullptr)
        : m_read(std::move(read)), m_visit(std::move(visit)), m_stop(stop)
    {
    }

    // Walks the tree below the directory whose path text is `top` (a link
    // there is followed), with `first` as its node. False when `top` cannot
    // be opened as a directory.
    bool run(const std::string &top, Node first)
    {
        const int fd = dir_walk_detail::openTop(top);
        if (fd < 0)
            return false;
        dir_walk_detail::TooLong tooLong(top);
        const std::string prefix = !top.empty() && top.back() == '/' ? top : top + '/';
        // Closed before the lines about the walk as a whole are written.
        dir_walk_detail::Entry entry(fd, prefix);
        struct stat st;
        if (fstat(fd, &st) != 0)
            return true;
        std::vector<Frame> stack;
        push(stack, entry, fd, st, prefix, -1, first);
        while (!stack.empty() && !dir_walk_detail::stopped(m_stop)) {
            Frame &frame = stack.back();
            if (frame.next == frame.items.size()) {
                stack.pop_back();
                continue;
            }
            Item &item = frame.items[frame.next++];
            if (item.subdir.empty()) {
                if (!m_visit(item.node))
                    break;
                continue;
            }
            if (!tooLong.fits(frame.path, item.subdir))
                continue;
            std::string path = frame.path + item.subdir;
            struct stat sub;
            const int fd = entry.open(path, frame.listed[frame.next - 1], sub);
            if (fd < 0)
                continue; // a directory that cannot be read lists nothing
            path += '/';
            // `frame` is not used past this point: pushing may move it.
            const Node node = std::move(item.node);
            push(stack, entry, fd, sub, path, static_cast<int>(stack.size()) - 1, node);
        }
        return true;
    }

private:
    struct Frame {
        std::string path;
        dev_t dev;
        int depth;
        std::vector<Item> items;
        // For each subdirectory among `items`, what the listing named.
        std::vector<dir_walk_detail::ListedDir> listed;
        std::size_t next = 0;
    };

    // Reads the directory open at `fd`, with status `st`, into a new frame
    // on top of the stack's frame `parent` (-1: none), and closes it unless
    // it is the walk's first.
    void push(std::vector<Frame> &stack, const dir_walk_detail::Entry &entry, int fd, const struct stat &st,
              const std::string &path, int parent, const Node &self)
    {
        const dev_t parentDev = parent < 0 ? st.st_dev : stack[parent].dev;
        const int depth = parent < 0 ? 0 : stack[parent].depth + 1;
        std::vector<Item> items;
        m_read(WalkDir{fd, st, parentDev, path, depth, m_stop}, self, items);
        std::vector<dir_walk_detail::ListedDir> listed(items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (!items[i].subdir.empty())
                listed[i] = dir_walk_detail::Entry::listed(fd, items[i].subdir);
        }
        if (fd != entry.top())
            dir_walk_detail::closeDir(fd);
        if (!items.empty())
            stack.push_back(Frame{path, st.st_dev, depth, std::move(items), std::move(listed)});
    }

    Read m_read;
    Visit m_visit;
    const std::atomic<bool> *m_stop;
};

// The directories of one walk, each kept as its parent and its own name, so
// that what a walk keeps of the paths it met grows with the number of
// directories and files and not with their depth; a file is kept as its
// directory and its name. Path text (below the walk's first directory, as
// the bytes the walk read) is made only where it is wanted, by a Cursor.
class WalkDirTable
{
public:
    using Id = std::uint32_t;
    // The walk's first directory, whose path text below itself is empty.
    static constexpr Id kTop = 0;

    WalkDirTable() : m_dirs(1) {}

    // A directory named `name` in `parent`.
    Id add(Id parent, std::string name)
    {
        const Dir &up = m_dirs[parent];
        m_dirs.push_back(Dir{parent, up.depth + 1, up.length + name.size() + 1, std::move(name)});
        return static_cast<Id>(m_dirs.size() - 1);
    }
    std::size_t size() const { return m_dirs.size(); }
    // The length of the path text of `dir` below the first directory
    // (ending with '/'; 0 for the first).
    std::size_t length(Id dir) const { return m_dirs[dir].length; }

    // Makes the path texts of a walk's directories, one after another: each
    // from the last one where they share their upper directories, so that
    // directories taken in the walk's order cost the length of their names.
    class Cursor
    {
    public:
        explicit Cursor(const WalkDirTable &table) : m_table(table), m_chain(1, kTop) {}
        // The path text of `dir` below the first directory, ending with '/'
        // (empty for the first); valid until the next call.
        const std::string &path(Id dir)
        {
            const std::vector<Dir> &dirs = m_table.m_dirs;
            m_up.clear();
            Id at = dir;
            while (dirs[at].depth >= m_chain.size() || m_chain[dirs[at].depth] != at) {
                m_up.push_back(at);
                at = dirs[at].parent;
            }
            m_chain.resize(dirs[at].depth + 1);
            m_path.resize(dirs[at].length);
            for (auto it = m_up.rbegin(); it != m_up.rend(); ++it) {
                m_chain.push_back(*it);
                m_path += dirs[*it].name;
                m_path += '/';
            }
            return m_path;
        }

    private:
        const WalkDirTable &m_table;
        std::vector<Id> m_chain; // the directories of `m_path`, by depth
        std::vector<Id> m_up;
        std::string m_path;
    };

private:
    struct Dir {
        Id parent = kTop;
        std::uint32_t depth = 0;
        std::size_t length = 0;
        std::string name;
    };
    std::vector<Dir> m_dirs;
};

// The files a listing kept, each by its directory and its name.
struct WalkedFiles {
    struct File {
        WalkDirTable::Id dir;
        std::string name;
    };
    WalkDirTable dirs;
    std::vector<File> files;
};

// Every entry below the directory `dir` that is not a directory, as path
// text (`dir` joined to the names with a '/' unless it ends with one), at any
// depth up to 256 directories below `dir`: each directory in alphasort's
// order, depth first, hidden entries included, links listed and not followed
// (a link at `dir` itself is). Pseudo filesystems are not entered (a walk
// started on one lists nothing), and a directory that cannot be read lists
// nothing. Ends early, with what it has, once `stop` turns true. False when
// `dir` cannot be read as a directory.
bool listFilesBelow(const std::string &dir, std::vector<std::string> &files,
                    const std::atomic<bool> *stop = nullptr);
// The same listing kept by directory and name: the path text of a file is
// `dir` (joined with a '/' unless it ends with one) followed by its
// directory's path in `files.dirs` and its name.
bool listFilesBelow(const std::string &dir, WalkedFiles &files, const std::atomic<bool> *stop = nullptr);

#endif
