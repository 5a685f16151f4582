#ifndef VELMO_EXECFILETYPE_H
#define VELMO_EXECFILETYPE_H

#include <QHash>
#include <QString>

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

// Types already detected during one walk, by the exact path text that was
// examined: a link's target is usually a file of the same walk.
class FileTypeCache
{
public:
    int typeOf(const QString &path);

private:
    QHash<QString, int> m_types;
};

// Classifies `path`: parse_file_type, and for a link realpath and the
// target's type. With a cache, each path is examined once per walk.
ExecFileClass classifyExecFile(const QString &path, FileTypeCache *cache = nullptr);

// Whether a deciding type is under execution control. Scripts count only
// while `scriptsControlled` (the script sub-module switch where it applies).
inline bool isControlledFileType(int type, bool scriptsControlled)
{
    if (type < FILE_TYPE_PROGRAM || type > FILE_TYPE_KMOD)
        return false;
    return type != FILE_TYPE_SCRIPT || scriptsControlled;
}

#endif
