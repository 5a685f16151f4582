#include "VelmoExecModel.h"

#include "velmo_unit_log.h"

#include <string.h>

static const velmo_log_unit log_unit = { VELMO_LOG_SRC_DAEMON, "exec_model", "exec/VelmoExecModel" };

namespace {

// Debug line "<function> result[<reply>]---".
void logReply(const char *func, int line, const char *function, GVariant *reply)
{
    sceneLogReply(log_unit, func, line, function, reply);
}

const char kMultiAdd[] = "velmo_scene_plugin_exectl_wlist_multi_add";
const char kMultiDelete[] = "velmo_scene_plugin_exectl_wlist_multi_delete";
const char kMultiUpdate[] = "velmo_scene_plugin_exectl_wlist_multi_update";
const char kLoadByPath[] = "velmo_scene_plugin_exectl_wlist_load_by_path";
const char kLoad[] = "velmo_scene_plugin_exectl_wlist_load";
const char kLoadAll[] = "velmo_scene_plugin_exectl_wlist_load_all";
const char kXattrGet[] = "velmo_scene_plugin_exectl_xattr_get";
const char kXattrSet[] = "velmo_scene_plugin_exectl_xattr_set";
const char kXattrClear[] = "velmo_scene_plugin_exectl_xattr_clear";
const char kXattrSetDir[] = "velmo_scene_plugin_exectl_xattr_set_for_dir";
const char kXattrClearDir[] = "velmo_scene_plugin_exectl_xattr_clear_for_dir";
}

VelmoExecWhiteListDbus readWhiteListEntry(GVariant *dict)
{
    // One pass over the dictionary: whole lists hold thousands of entries.
    VelmoExecWhiteListDbus entry;
    if (!dict || !g_variant_is_of_type(dict, G_VARIANT_TYPE_VARDICT))
        return entry;
    GVariantIter iter;
    g_variant_iter_init(&iter, dict);
    const gchar *key = nullptr;
    GVariant *value = nullptr;
    while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
        const bool isString = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING);
        const bool isInt = g_variant_is_of_type(value, G_VARIANT_TYPE_INT32);
        if (isString && strcmp(key, "fpath") == 0)
            entry.fpath = QString::fromUtf8(g_variant_get_string(value, nullptr));
        else if (isString && strcmp(key, "hash") == 0)
            entry.hash = QString::fromUtf8(g_variant_get_string(value, nullptr));
        else if (isInt && strcmp(key, "ftype") == 0)
            entry.ftype = g_variant_get_int32(value);
        else if (isInt && strcmp(key, "dtype") == 0)
            entry.dtype = g_variant_get_int32(value);
        else if (isInt && strcmp(key, "status") == 0)
            entry.status = g_variant_get_int32(value);
        g_variant_unref(value);
    }
    return entry;
}

int parseWhiteListArray(GVariant *array, VelmoExecWhiteListDbusVec &list)
{
    const gsize count = array ? g_variant_n_children(array) : 0;
    list.reserve(list.size() + static_cast<int>(count));
    for (gsize i = 0; i < count; ++i) {
        SceneVariant dict(g_variant_get_child_value(array, i));
        list.append(readWhiteListEntry(dict.get()));
    }
    return 0;
}

SceneVariant VelmoExecModel::callWithPath(const char *method, const QString *path)
{
    GVariant *params = nullptr;
    if (path) {
        SceneParams builder;
        params = builder.addString(*path).build();
    }
    return sceneCall(QString::fromLatin1(method), params, scene(), value());
}

int VelmoExecModel::bulkChange(const char *method, const QStringList &paths)
{
    return sceneInvokeNative(QString::fromLatin1(method), paths, scene(), value());
}

int VelmoExecModel::multiAdd(const QStringList &paths)
{
    return bulkChange(kMultiAdd, paths);
}

int VelmoExecModel::multiDelete(const QStringList &paths)
{
    return bulkChange(kMultiDelete, paths);
}

int VelmoExecModel::multiUpdate(const QStringList &paths)
{
    return bulkChange(kMultiUpdate, paths);
}

int VelmoExecModel::loadByPath(const QString &path, VelmoExecWhiteListDbus &entry)
{
    SceneVariant reply = callWithPath(kLoadByPath, &path);
    logReply(__func__, __LINE__, kLoadByPath, reply.get());
    return readRecordReply(reply.get(), [&entry](GVariant *dict) {
        const VelmoExecWhiteListDbus read = readWhiteListEntry(dict);
        entry.fpath = read.fpath;
        entry.hash = read.hash;
        entry.ftype = read.ftype;
        entry.dtype = read.dtype;
        entry.status = read.status;
    });
}

int VelmoExecModel::loadByKey(const QString &key, VelmoExecWhiteListDbusVec &list)
{
    SceneVariant reply = callWithPath(kLoad, &key);
    logReply(__func__, __LINE__, kLoad, reply.get());
    const int ret = readRecordListReply(reply.get(), [&list](GVariant *dict) {
        list.append(readWhiteListEntry(dict));
        return true;
    });
    return ret < 0 ? ret : 0;
}

int VelmoExecModel::loadAll(VelmoExecWhiteListDbusVec &list)
{
    SceneVariant reply = callWithPath(kLoadAll, nullptr);
    logReply(__func__, __LINE__, kLoadAll, reply.get());
    GVariant *raw = nullptr;
    const int code = sceneReplyCodes(reply.get(), &raw);
    SceneVariant data(raw);
    if (code < 0)
        return code;
    if (!data) {
        VELMO_LOG(VELMO_LOG_INFO, __func__, "velmo_scene_plugin_exectl_wlist_load_all get NULL");
        return 0;
    }
    if (!g_variant_is_of_type(data.get(), G_VARIANT_TYPE("aa{sv}")))
        return SCENE_WRONG_TYPE;
    parseWhiteListArray(data.get(), list);
    return list.size();
}

int VelmoExecModel::getFileXattr(const QString &path, QString &label)
{
    SceneVariant reply = callWithPath(kXattrGet, &path);
    logReply(__func__, __LINE__, kXattrGet, reply.get());
    return readStringReply(reply.get(), label);
}

int VelmoExecModel::labelWrite(const char *method, const QString &path)
{
    SceneVariant reply = callWithPath(method, &path);
    return readStatusReply(reply.get());
}

int VelmoExecModel::setFileXattr(const QString &path)
{
    return labelWrite(kXattrSet, path);
}

int VelmoExecModel::removeFileXattr(const QString &path)
{
    return labelWrite(kXattrClear, path);
}

int VelmoExecModel::setDirXattr(const QString &dir)
{
    return labelWrite(kXattrSetDir, dir);
}

int VelmoExecModel::removeDirXattr(const QString &dir)
{
    return labelWrite(kXattrClearDir, dir);
}
