#ifndef VELMO_EXECFILETYPE_H
#define VELMO_EXECFILETYPE_H

#include <QHash>
#include <QString>

#include <sys/types.h>

#include <atomic>
#include <functional>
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
class FileTypeCache
{
public:
    // The type of `path`, detected on first use.
    int typeOf(const QString &path);
    bool lookup(const QString &path, int &type) const;
    void insert(const QString &path, int type) { m_types.insert(path, type); }

    // Whether device `dev`, on which the open file `fd` (or, with fd -1,
    // the file at `path`) lies, holds a pseudo filesystem; the filesystem is
    // asked only for a device not seen yet.
    bool onPseudoFs(dev_t dev, int fd, const char *path = nullptr);

private:
    QHash<QString, int> m_types;
    std::vector<std::pair<dev_t, bool>> m_devices;
};

// Classifies `path`: parse_file_type, and for a link realpath and the
// target's type. With a cache, each path is examined once per walk.
ExecFileClass classifyExecFile(const QString &path, FileTypeCache *cache = nullptr);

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

// Whether a deciding type is under execution control. Scripts count only
// while `scriptsControlled` (the script sub-module switch where it applies).
inline bool isControlledFileType(int type, bool scriptsControlled)
{
    if (type < FILE_TYPE_PROGRAM || type > FILE_TYPE_KMOD)
        return false;
    return type != FILE_TYPE_SCRIPT || scriptsControlled;
}

#endif
