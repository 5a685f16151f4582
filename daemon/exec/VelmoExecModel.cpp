/*
 * Turns whitelist and label operations into calls of scene plug-in functions and decodes the
 * GVariant replies. A single text argument goes through callWithPath, a list of paths through
 * bulkChange. For the whole whitelist, parseWhiteListArray first decodes the serialised bytes by
 * hand; if they are not in the expected form, it drops what it had appended and reads each entry
 * with readWhiteListEntry. Entries are appended to the given list, so a caller that wants only
 * fresh ones must pass it empty.
 */
#include "VelmoExecModel.h"

#include "velmo_unit_log.h"

#include <string.h>

#include <string>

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

// A value is taken only when both its key and its type match, so an "ftype" sent as a string
// leaves the field at its default. If a key occurs twice, the last one wins. A null or wrongly
// typed dictionary gives a default entry, not an error.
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
    // "&s" lends the key, which the dictionary still owns, while "v" hands out a new reference;
    // the unref that ends the body must therefore run on every pass, and a continue placed before
    // it would leak.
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

namespace {

// Whole lists are read straight from GVariant's serialised form: taking
// each entry apart through the GVariant calls costs tens of thousands of
// instructions an entry. The reader understands the normal form of
// "aa{sv}" with "s" and "i" values; anything else it meets (another
// framing, a text that is not UTF-8) makes it give up, and the list is
// read through GVariant instead, so the answer is always GVariant's.
class SerialisedReader
{
public:
    // Calls fn(begin, end) for each element of a serialised array of
    // variable-size elements with 8-byte alignment; false when the framing
    // is not the normal one.
    template <typename Fn>
    static bool forEachElement(const guchar *data, gsize size, Fn &&fn)
    {
        // An empty array serialises to zero bytes, without an offset table.
        if (size == 0)
            return true;
        const gsize width = offsetWidth(size);
        if (size < width)
            return false;
        // The last offset is the end of the last element, and so also the start of the table. With
        // size 43, width 1 and a last byte of 40, the table fills bytes 40 to 42 and holds 3
        // offsets.
        const gsize tableStart = readOffset(data + size - width, width);
        if (tableStart > size - width || (size - tableStart) % width != 0)
            return false;
        const gsize count = (size - tableStart) / width;
        gsize start = 0;
        for (gsize i = 0; i < count; ++i) {
            const gsize end = readOffset(data + tableStart + i * width, width);
            // Keeps each element inside the container before fn reads it. A padded start may lie
            // past the table's start, but then no end can pass both tests.
            if (end < start || end > tableStart || !fn(data + start, end - start))
                return false;
            // Elements start at multiples of 8: after an end of 13 the next starts at 16, after an
            // end of 16 also at 16.
            start = (end + 7) & ~gsize(7);
        }
        return true;
    }

    // One "{sv}" entry: its key and, for an "s" or "i" value, the value;
    // false when the entry is not in normal form.
    static bool readEntry(const guchar *data, gsize size, VelmoExecWhiteListDbus &entry)
    {
        // Layout: key with its nul, padding to 8, the variant, then one offset holding the key's
        // end. For "ftype" with an int32, the key ends at 6, the variant fills bytes 8 to 13 and
        // the offset is byte 14, so size is 15.
        const gsize width = offsetWidth(size);
        if (size < width + 1)
            return false;
        const gsize keyEnd = readOffset(data + size - width, width);
        const gsize valueStart = (keyEnd + 7) & ~gsize(7);
        const gsize valueEnd = size - width;
        // The range tests must come before data[keyEnd - 1] is read, and valueStart must not pass
        // valueEnd, or the unsigned subtraction below would wrap.
        if (keyEnd == 0 || keyEnd > valueEnd || valueStart > valueEnd || data[keyEnd - 1] != 0)
            return false;
        const char *key = reinterpret_cast<const char *>(data);
        if (strlen(key) != keyEnd - 1)
            return false;
        // The variant: its value, a nul, its type.
        const guchar *v = data + valueStart;
        gsize typeAt = valueEnd - valueStart;
        // A type text contains no nul, so searching from the end finds the separator even when the
        // value has zero bytes. The int32 value 2 is 02 00 00 00, nul, 'i': typeAt stops at 5 and
        // valueLen is 4.
        while (typeAt > 0 && v[typeAt - 1] != 0)
            --typeAt;
        if (typeAt == 0)
            return false;
        const gsize valueLen = typeAt - 1;
        const char *type = reinterpret_cast<const char *>(v + typeAt);
        const gsize typeLen = valueEnd - valueStart - typeAt;
        if (typeLen == 1 && type[0] == 's') {
            // The text's own nul counts as part of the value, so even an empty text has length 1.
            if (valueLen == 0 || v[valueLen - 1] != 0)
                return false;
            const char *text = reinterpret_cast<const char *>(v);
            if (strlen(text) != valueLen - 1 || !g_utf8_validate(text, gssize(valueLen - 1), nullptr))
                return false;
            if (strcmp(key, "fpath") == 0)
                entry.fpath = QString::fromUtf8(text, int(valueLen - 1));
            else if (strcmp(key, "hash") == 0)
                entry.hash = QString::fromUtf8(text, int(valueLen - 1));
            // An unknown key is no failure: readWhiteListEntry passes over it too.
            return true;
        }
        if (typeLen == 1 && type[0] == 'i') {
            if (valueLen != 4)
                return false;
            gint32 value;
            memcpy(&value, v, 4);
            value = GINT32_FROM_LE(value);
            if (strcmp(key, "ftype") == 0)
                entry.ftype = value;
            else if (strcmp(key, "dtype") == 0)
                entry.dtype = value;
            else if (strcmp(key, "status") == 0)
                entry.status = value;
            return true;
        }
        // A value of another type is skipped, as by the GVariant reader,
        // once its type is a whole, valid one.
        return typeLen > 0 && g_variant_type_string_is_valid(std::string(type, typeLen).c_str());
    }

private:
    // The width follows from the container's whole size, offsets included: 255 bytes give 1, 256
    // give 2, 65536 give 4.
    static gsize offsetWidth(gsize size)
    {
        if (size <= G_MAXUINT8)
            return 1;
        if (size <= G_MAXUINT16)
            return 2;
        if (size <= G_MAXUINT32)
            return 4;
        return 8;
    }

    // Offsets are little-endian and need no alignment: the bytes 2C 01 give 44 + 256 = 300.
    static gsize readOffset(const guchar *at, gsize width)
    {
        guint64 value = 0;
        for (gsize i = 0; i < width; ++i)
            value |= guint64(at[i]) << (8 * i);
        return gsize(value);
    }
};

// The whole array from its serialised form; false (the list as it was) when
// the reader gives up.
bool parseSerialisedArray(GVariant *array, VelmoExecWhiteListDbusVec &list)
{
    // GVariant holds integers in host order, while readEntry takes them as little-endian.
    if (G_BYTE_ORDER != G_LITTLE_ENDIAN)
        return false;
    const int before = list.size();
    const auto *data = static_cast<const guchar *>(g_variant_get_data(array));
    const gsize size = g_variant_get_size(array);
    // The outer pass meets dictionaries, the inner one their entries. An empty dictionary has zero
    // bytes and still adds a default entry.
    const bool ok = data && SerialisedReader::forEachElement(data, size, [&](const guchar *dict, gsize dictSize) {
        VelmoExecWhiteListDbus entry;
        const bool read = SerialisedReader::forEachElement(dict, dictSize, [&](const guchar *kv, gsize kvSize) {
            return SerialisedReader::readEntry(kv, kvSize, entry);
        });
        if (read)
            list.append(entry);
        return read;
    });
    if (!ok)
        list.resize(before);
    return ok;
}

} // namespace

int parseWhiteListArray(GVariant *array, VelmoExecWhiteListDbusVec &list)
{
    const gsize count = array ? g_variant_n_children(array) : 0;
    list.reserve(list.size() + static_cast<int>(count));
    if (count > 0 && g_variant_is_of_type(array, G_VARIANT_TYPE("aa{sv}"))) {
        const int before = list.size();
        // Both ways of counting must agree, or the quick result is dropped and the list read
        // again.
        if (parseSerialisedArray(array, list) && gsize(list.size() - before) == count)
            return 0;
        list.resize(before);
    }
    for (gsize i = 0; i < count; ++i) {
        SceneVariant dict(g_variant_get_child_value(array, i));
        list.append(readWhiteListEntry(dict.get()));
    }
    return 0;
}

// The pointer tells "no parameter" (null) from an empty text, which is still sent.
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
    // The fields are copied one by one, so whatever else the caller's entry holds keeps its value.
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
    // A reply without data counts as an empty whitelist, not as a failure.
    if (!data) {
        VELMO_LOG(VELMO_LOG_INFO, __func__, "velmo_scene_plugin_exectl_wlist_load_all get NULL");
        return 0;
    }
    // Checked here because parseWhiteListArray answers 0 whatever it is given.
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

// Only the reply's status is read; unlike the loads, the reply is not logged here.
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
