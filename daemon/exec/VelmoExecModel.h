#ifndef VELMO_EXEC_MODEL_H
#define VELMO_EXEC_MODEL_H

#include "BaseModel.h"
#include "SceneCall.h"
#include "VelmoDbusTypes.h"

#include <QString>
#include <QStringList>

#include <glib.h>

// Scene plug-in calls of the exec service: the execution whitelist and the
// execution-control labels of files. Each operation is one call of an
// "exectl" plug-in function; it returns 0 or a count, or the mapped negative
// code of a failing reply.
class VelmoExecModel : public BaseModel
{
public:
    VelmoExecModel() = default;
    ~VelmoExecModel() override = default;

    // Bulk changes: the paths in list order; the plug-in's count.
    int multiAdd(const QStringList &paths);
    int multiDelete(const QStringList &paths);
    int multiUpdate(const QStringList &paths);

    // The entry of one path; entry stays untouched when the plug-in sends none.
    int loadByPath(const QString &path, VelmoExecWhiteListDbus &entry);
    // The entries that match a key, appended; 0 (not the count).
    int loadByKey(const QString &key, VelmoExecWhiteListDbusVec &list);
    // The whole whitelist, appended; the list's size afterwards.
    int loadAll(VelmoExecWhiteListDbusVec &list);

    int getFileXattr(const QString &path, QString &label);
    int setFileXattr(const QString &path);
    int removeFileXattr(const QString &path);
    int setDirXattr(const QString &dir);
    int removeDirXattr(const QString &dir);

private:
    // One call with {"param1": s} (or no parameters when path is null).
    SceneVariant callWithPath(const char *method, const QString *path);
    int bulkChange(const char *method, const QStringList &paths);
    int labelWrite(const char *method, const QString &path);
};

// Reads one entry dictionary of the plug-in: missing keys give empty texts
// and zeros; `reserved` is never filled.
VelmoExecWhiteListDbus readWhiteListEntry(GVariant *dict);
// Appends one entry per dictionary of an "aa{sv}" array, in order; 0.
int parseWhiteListArray(GVariant *array, VelmoExecWhiteListDbusVec &list);

#endif
