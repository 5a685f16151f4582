#ifndef VELMO_EXECFILETYPE_H
#define VELMO_EXECFILETYPE_H

#include "DirTreeWalk.h"

#include <QHash>
#include <QString>

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// File classification of the execution whitelist, as the platform's
// parse_file_type reports it.
enum FileType {
    FILE_TYPE_PROGRAM = 0,
    FILE_TYPE_LIBRARY = 1,
    FILE_TYPE_SCRIPT = 2,
    FILE_TYPE_KMOD = 3,
    FILE_TYPE_OTHER = 4,
    FILE_TYPE_SYMLINK = 5,
};

// One path as the exec service sees it: its own type and, for a symbolic
// link, the resolved target and the target's type.
struct ExecFileClass
{
    int type = -1;          // the path's own type (5 for a link)
    int decidingType = -1;  // the type that decides control: the target's for a link
    bool isLink = false;
    bool unresolved = false; // a link whose target cannot be resolved
    QString target;          // canonical target of a link
};

// What one walk (or one request) has learnt so far: the types already
// detected, by the exact path text that was examined (a link's target is
// usually a file of the same walk), and which devices hold a kernel pseudo
// filesystem, so that the filesystem is asked once per device.
//
// What it keeps is bounded: the types by path text hold at most about
// kPathBytes in each of two generations, and the types by file (device and
// inode; only those read from a file's content, which every path of the
// file shares) at most kFiles entries in each; the older generation is
// dropped when the newer one is full. A type no longer kept is detected
// again.
class FileTypeCache
{
public:
    static constexpr std::size_t kPathBytes = 4 * 1024 * 1024;
    static constexpr std::size_t kFiles = 65536;

    // The type of `path`, detected on first use.
    int typeOf(const QString &path);
    bool lookup(const QString &path, int &type) const;
    void insert(const QString &path, int type);
    // The type of the file with status `st` read from its content before.
    bool lookup(const struct stat &st, int &type) const;
    // Keeps the type read from the content of the file with status `st`
    // (a failure is not kept).
    void insert(const struct stat &st, int type);

    // Whether device `dev`, on which the open file `fd` (or, with fd -1,
    // the file at `path`) lies, holds a pseudo filesystem; the filesystem is
    // asked only for a device not seen yet.
    bool onPseudoFs(dev_t dev, int fd, const char *path = nullptr);

private:
    struct FileId {
        dev_t dev;
        ino_t ino;
        bool operator==(const FileId &other) const { return dev == other.dev && ino == other.ino; }
    };
    struct FileIdHash {
        std::size_t operator()(const FileId &id) const
        {
            return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(id.ino) * 0x9E3779B97F4A7C15ull ^
                                              static_cast<std::uint64_t>(id.dev));
        }
    };
    QHash<QString, int> m_types;
    QHash<QString, int> m_olderTypes;
    std::size_t m_typesBytes = 0;
    std::unordered_map<FileId, int, FileIdHash> m_files;
    std::unordered_map<FileId, int, FileIdHash> m_olderFiles;
    std::vector<std::pair<dev_t, bool>> m_devices;
};

// Classifies `path`: parse_file_type, and for a link realpath and the
// target's type. With a cache, each path is examined once per walk.
ExecFileClass classifyExecFile(const QString &path, FileTypeCache *cache = nullptr);

// The path texts of one walk of walkExecFiles: its directories kept as
// their parents and names (WalkDirTable), its files as a directory and a
// name, and the text of each made from them where it is wanted (one after
// another, in the walk's order, at the cost of the names that change).
class ExecWalkPaths
{
public:
    // The paths of the walk below `dir`, as the caller named it.
    explicit ExecWalkPaths(const QString &dir);
    ~ExecWalkPaths();
    ExecWalkPaths(const ExecWalkPaths &) = delete;
    ExecWalkPaths &operator=(const ExecWalkPaths &) = delete;

    const QString &top() const { return m_dir; }
    // The path text of the file `name` in `dir`, as walkExecFiles names it.
    QString path(WalkDirTable::Id dir, const std::string &name);
    // The path text of `dir` ending with '/'.
    QString dirText(WalkDirTable::Id dir);
    // The length of that path text as UTF-8, without making it.
    std::size_t utf8Bytes(WalkDirTable::Id dir, const std::string &name) const;
    // Lets go of the directories kept.
    void clear()
    {
        m_cursor.reset();
        dirs = WalkDirTable();
    }

    WalkDirTable dirs;

private:
    QString m_dir;
    QString m_top; // `m_dir` ending with '/'
    std::size_t m_topBytes;
    std::unique_ptr<WalkDirTable::Cursor> m_cursor;
};

// Every file at any depth below `dir` that QDirIterator lists with
// QDir::Files and QDirIterator::Subdirectories, in its order and named as it
// names them (depth first, each subdirectory walked where the listing meets
// it; hidden entries, broken links and special files left out; links to
// directories not followed), each handed to `visit` with its class as
// classifyExecFile gives it; the walk ends early once `visit` answers false
// or `stop` turns true. It reads every directory whole through one
// descriptor, classifies its files from descriptors opened through it, and
// closes it before entering any subdirectory (DirTreeWalk), so it holds a
// few descriptors at any depth; a directory whose path reaches PATH_MAX is
// not entered (the iterator cannot open one either). It does not enter
// kernel pseudo filesystems (a walk started on one lists nothing) and asks
// for the filesystem type only where the device changes.
void walkExecFiles(const QString &dir, FileTypeCache &cache,
                   const std::function<bool(const QString &path, const ExecFileClass &cls)> &visit,
                   const std::atomic<bool> *stop = nullptr);
// The same walk, each file handed on by its directory in `paths.dirs` (which
// the walk fills) and its name (valid text; the visitor may take both), as
// `paths` holds them: the walk keeps no path text that grows with the depth.
using VisitEntry = std::function<bool(WalkDirTable::Id dir, std::string &name, ExecFileClass &cls)>;
void walkExecFiles(ExecWalkPaths &paths, FileTypeCache &cache, const VisitEntry &visit,
                   const std::atomic<bool> *stop = nullptr);

// Whether a deciding type is under execution control. Scripts count only
// while `scriptsControlled` (the script sub-module switch where it applies).
inline bool isControlledFileType(int type, bool scriptsControlled)
{
    if (type < FILE_TYPE_PROGRAM || type > FILE_TYPE_KMOD)
        return false;
    return type != FILE_TYPE_SCRIPT || scriptsControlled;
}

#endif
