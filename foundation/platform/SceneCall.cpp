/*
 * Builds scene call parameters, makes the call through a bridge and takes replies apart.
 * SceneParams gathers values and build() hands them over as one dictionary, which sceneCall
 * consumes; the reply it returns goes to one of the read functions. These all go through
 * sceneReplyCodes, which folds the outer and inner codes into one result, and then check the type
 * of the inner value. The sceneLookup functions read single fields of a record. Very large replies
 * also schedule a delayed return of freed memory to the system.
 */
#include "SceneCall.h"

#include "NativeSecurity.h"
#include "NativeSecurityManager.h"

#include "velmo_unit_log.h"

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <malloc.h>
#include <string.h>

static const velmo_log_unit log_unit = { VELMO_LOG_SRC_DAEMON, "native_security", "foundation/platform/NativeSecurity" };

// Releases only values that were added but never built; build() empties the list.
SceneParams::~SceneParams()
{
    for (GVariant *value : m_values) {
        g_variant_unref(value);
    }
}

SceneParams &SceneParams::addVariant(GVariant *value)
{
    // A floating value is sunk and an already owned one has its reference taken over, so the
    // caller must not release it in either case. The position in the list later decides the key.
    m_values.append(g_variant_take_ref(value));
    return *this;
}

SceneParams &SceneParams::addInt(int value)
{
    return addVariant(g_variant_new_int32(value));
}

SceneParams &SceneParams::addUint(uint value)
{
    return addVariant(g_variant_new_uint32(value));
}

SceneParams &SceneParams::addString(const QString &value)
{
    return addVariant(sceneStringVariant(value));
}

SceneParams &SceneParams::addStringList(const QStringList &values)
{
    return addVariant(sceneStringListVariant(values));
}

SceneParams &SceneParams::addIntList(const QVector<int> &values)
{
    GVariantBuilder builder;
    // The explicit type lets an empty list end as a valid empty array, as there is no element to
    // infer it from.
    g_variant_builder_init(&builder, G_VARIANT_TYPE("ai"));
    for (int value : values) {
        g_variant_builder_add(&builder, "i", value);
    }
    return addVariant(g_variant_builder_end(&builder));
}

// Names the values by position, so adding 5 and then "x" gives {"param1": 5, "param2": "x"}; with
// no values the dictionary is empty. The result is a full reference, not a floating one, and the
// builder is left empty for reuse.
GVariant *SceneParams::build()
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    for (int i = 0; i < m_values.size(); ++i) {
        // Sixteen bytes hold "param", the ten digits of the largest int and the terminating null.
        char key[16];
        g_snprintf(key, sizeof key, "param%d", i + 1);
        g_variant_builder_add(&builder, "{sv}", key, m_values[i]);
        // The dictionary builder holds its own reference by now, so this one is given up; the
        // clear below keeps the destructor from releasing it again.
        g_variant_unref(m_values[i]);
    }
    m_values.clear();
    return g_variant_ref_sink(g_variant_builder_end(&builder));
}

GVariant *sceneStringVariant(const QString &value)
{
    const QByteArray utf8 = value.toUtf8();
    // The variant copies the bytes, so the temporary UTF-8 buffer may go. The result is floating,
    // for addVariant or a container to sink.
    return g_variant_new_string(utf8.constData());
}

GVariant *sceneStringListVariant(const QStringList &values)
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_STRING_ARRAY);
    for (const QString &value : values) {
        const QByteArray utf8 = value.toUtf8();
        g_variant_builder_add(&builder, "s", utf8.constData());
    }
    return g_variant_builder_end(&builder);
}

namespace {

// A reply this large (a whole list) leaves megabytes of freed copies behind
// once it has been answered: the allocator keeps them unless told otherwise.
constexpr gsize kBulkReplyBytes = 1 << 20;
// The delay gives the caller time to answer and drop the reply, as memory still in use cannot be
// given back.
constexpr int kGiveBackDelayMs = 500;
std::atomic<bool> g_giveBackPending{false};

} // namespace

// Merges requests: three bulk replies within the delay lead to one trim. It may be called from any
// thread, since the flag is atomic and the timer is set up elsewhere.
void giveBackMemoryLater()
{
    QCoreApplication *app = QCoreApplication::instance();
    // The application is tested first, so the flag is not left set when there is no event loop
    // object to clear it.
    if (!app || g_giveBackPending.exchange(true))
        return;
    // Queued to the application object so that the timer starts in that object's thread, whose
    // event loop runs it; the calling thread may have no loop.
    QMetaObject::invokeMethod(
        app,
        [app] {
            QTimer::singleShot(kGiveBackDelayMs, app, [] {
                // Cleared before the trim, so a bulk reply that arrives during it can schedule
                // another.
                g_giveBackPending = false;
                malloc_trim(0);
            });
        },
        Qt::QueuedConnection);
}

// Uses the process-wide bridge. A null one is passed on, as the other form logs it and releases
// params.
SceneVariant sceneCall(const QString &method, GVariant *params, const QString &scene, int value)
{
    NativeSecurityManager *manager = NativeSecurityManager::instance();
    return sceneCall(manager->nativeSecurity(), method, params, scene, value);
}

SceneVariant sceneCall(NativeSecurity *bridge, const QString &method, GVariant *params,
                       const QString &scene, int value)
{
    // Ownership is taken before anything can return, so params are released on every path, also
    // when there is no bridge. A floating variant and the full reference from build() are both
    // accepted.
    SceneVariant ownedParams(params ? g_variant_take_ref(params) : nullptr);
    const QByteArray methodUtf8 = method.toUtf8();
    if (!bridge) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "%s: scene plug-in bridge is not set up", methodUtf8.constData());
        return SceneVariant();
    }
    const QByteArray sceneUtf8 = scene.toUtf8();
    SceneVariant addon(bridge->buildAddonInfo(sceneUtf8.constData(), value));
    SceneVariant reply(bridge->invokeMethod(methodUtf8.constData(), ownedParams.get(), addon.get()));
    if (!reply) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "%s: no reply from the scene plug-in manager, answer %d",
                  methodUtf8.constData(), SCENE_NO_REPLY);
    } else if (g_variant_get_size(reply.get()) >= kBulkReplyBytes) {
        // Reached from 1048576 bytes upwards; smaller replies leave the allocator alone.
        giveBackMemoryLater();
    }
    return reply;
}

// Logs the missing bridge once for the sceneInvokeNative forms, which then answer SCENE_NO_REPLY
// without building parameters.
static NativeSecurity *processBridge(const QString &method)
{
    NativeSecurity *bridge = NativeSecurityManager::instance()->nativeSecurity();
    if (!bridge) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "%s: scene plug-in bridge is not set up", method.toUtf8().constData());
    }
    return bridge;
}

int sceneInvokeNative(const QString &method, const QString &param1, const QString &scene, int value)
{
    NativeSecurity *bridge = processBridge(method);
    return bridge ? bridge->invokeNativeMethod(method, param1, scene, value) : SCENE_NO_REPLY;
}

int sceneInvokeNative(const QString &method, const QStringList &param1, const QString &scene, int value)
{
    NativeSecurity *bridge = processBridge(method);
    return bridge ? bridge->invokeNativeMethod(method, param1, scene, value) : SCENE_NO_REPLY;
}

QString scenePrint(GVariant *value)
{
    if (!value) {
        return QStringLiteral("(null)");
    }
    gchar *text = g_variant_print(value, TRUE);
    const QString printed = QString::fromUtf8(text);
    g_free(text);
    return printed;
}

// The level is tested before printing, because the text is made outside the log macro and would
// otherwise be built even for a dropped line.
void sceneLogReply(const velmo_log_unit &unit, const char *func, int line, const char *function, GVariant *reply)
{
    if (!velmo_log_enabled(VELMO_LOG_DEBUG))
        return;
    gchar *text = reply ? g_variant_print(reply, TRUE) : nullptr;
    VELMO_LOG_FOR(&unit, VELMO_LOG_DEBUG, func, line, "%s result[%s]---", function, text ? text : "(null)");
    g_free(text);
}

// The "code" of a reply dictionary (0 when missing or not an int32) and,
// when data is given, its "data" value (nullptr when missing or not of
// dataType; any type when dataType is null). One pass over the entries: a
// lookup by key would walk them again, and on a reply still in tree form it
// first flattens the whole of it, which for a whole list is megabytes. As
// with a lookup, the first entry of a key counts.
static int codeAndData(GVariant *dict, GVariant **data, const GVariantType *dataType)
{
    if (data) {
        *data = nullptr;
    }
    gint32 code = 0;
    bool codeSeen = false;
    // Starts as true when no data is wanted, so the loop can stop at the first "code".
    bool dataSeen = !data;
    const gsize n = g_variant_n_children(dict);
    for (gsize i = 0; i < n && !(codeSeen && dataSeen); ++i) {
        SceneVariant entry(g_variant_get_child_value(dict, i));
        SceneVariant key(g_variant_get_child_value(entry.get(), 0));
        const char *name = g_variant_get_string(key.get(), nullptr);
        const bool isCode = !codeSeen && strcmp(name, "code") == 0;
        const bool isData = !dataSeen && strcmp(name, "data") == 0;
        if (!isCode && !isData) {
            continue;
        }
        SceneVariant boxed(g_variant_get_child_value(entry.get(), 1));
        // This is a new reference: it is either handed to the caller through data or released
        // below.
        GVariant *value = g_variant_get_variant(boxed.get());
        if (isCode) {
            // Set even when the type is wrong, so a later "code" entry cannot replace the first;
            // the result then stays 0.
            codeSeen = true;
            if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) {
                code = g_variant_get_int32(value);
            }
            g_variant_unref(value);
        } else {
            dataSeen = true;
            if (!dataType || g_variant_is_of_type(value, dataType)) {
                *data = value;
            } else {
                g_variant_unref(value);
            }
        }
    }
    return code;
}

// Returns 0 or a negative code that tells the level of the failure: an outer -5 becomes -1005, an
// inner -5 becomes -1105. Codes of zero and above count as success. On success the caller owns
// *value, which is null when the reply carries none; on failure it is null as well.
int sceneReplyCodes(GVariant *reply, GVariant **value)
{
    if (value) {
        *value = nullptr;
    }
    if (!reply) {
        return SCENE_NO_REPLY;
    }
    if (!g_variant_is_of_type(reply, G_VARIANT_TYPE_VARDICT)) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "scene reply is not a dictionary: %s",
                  scenePrint(reply).toUtf8().constData());
        return SCENE_NO_REPLY;
    }
    GVariant *rawInner = nullptr;
    const int outer = codeAndData(reply, &rawInner, G_VARIANT_TYPE_VARDICT);
    // Wrapped before the outer code is tested, so that the early return releases it too.
    SceneVariant inner(rawInner);
    if (outer < 0) {
        return outer - 1000;
    }
    // No inner dictionary, or "data" of another type, still counts as success, but without a
    // value.
    if (!inner) {
        return 0;
    }
    GVariant *rawValue = nullptr;
    const int code = codeAndData(inner.get(), value ? &rawValue : nullptr, nullptr);
    SceneVariant data(rawValue);
    if (code < 0) {
        return code - 1100;
    }
    if (value) {
        *value = data.release();
    }
    return 0;
}

// The code step, keeping the inner value.
static int replyValue(GVariant *reply, SceneVariant &value)
{
    GVariant *raw = nullptr;
    const int code = sceneReplyCodes(reply, &raw);
    value.reset(raw);
    return code;
}

// The code step for a list reader: SCENE_WRONG_TYPE when a value is present
// but not of the given type; value stays empty when there is none.
static int listValue(GVariant *reply, const GVariantType *type, SceneVariant &value)
{
    const int code = replyValue(reply, value);
    if (code < 0) {
        return code;
    }
    // An absent value passes as success, so list readers test for it themselves before using it.
    if (value && !g_variant_is_of_type(value.get(), type)) {
        return SCENE_WRONG_TYPE;
    }
    return 0;
}

// For {"code": 0, "data": {"code": 0, "data": 7}} this gives 7. A missing value or one that is not
// an int32 gives 0.
int readIntReply(GVariant *reply)
{
    SceneVariant value;
    const int code = replyValue(reply, value);
    if (code < 0) {
        return code;
    }
    if (value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_INT32)) {
        return g_variant_get_int32(value.get());
    }
    return 0;
}

// Only the codes count here; an inner value is neither fetched nor type-checked.
int readStatusReply(GVariant *reply)
{
    return sceneReplyCodes(reply);
}

// The text goes into out and the return value is just the status. If the value is missing or not a
// string, the result is 0 and out keeps what it had.
int readStringReply(GVariant *reply, QString &out)
{
    SceneVariant value;
    const int code = replyValue(reply, value);
    if (code < 0) {
        return code;
    }
    if (value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)) {
        out = QString::fromUtf8(g_variant_get_string(value.get(), nullptr));
    }
    return 0;
}

static void appendStrings(GVariant *array, QStringList &out)
{
    gsize count = 0;
    // Only the pointer array is allocated; the strings belong to the variant. Hence they are
    // copied into QStrings and just the array is freed.
    const gchar **strings = g_variant_get_strv(array, &count);
    out.reserve(out.size() + int(count));
    for (gsize i = 0; i < count; ++i) {
        out.append(QString::fromUtf8(strings[i]));
    }
    g_free(strings);
}

int readStringListReply(GVariant *reply, QStringList &out)
{
    SceneVariant value;
    const int code = listValue(reply, G_VARIANT_TYPE_STRING_ARRAY, value);
    if (code < 0 || !value) {
        return code;
    }
    appendStrings(value.get(), out);
    // Counts the whole of out, including what it held before: two earlier strings and three new
    // ones give 5. Without a list the result is 0 and out is unchanged.
    return out.size();
}

// Calls record at most once, and not at all when the value is missing or is no dictionary, which
// still returns 0. The dictionary is borrowed, so record must take a reference to keep it.
int readRecordReply(GVariant *reply, const std::function<void(GVariant *)> &record)
{
    SceneVariant value;
    const int code = replyValue(reply, value);
    if (code < 0) {
        return code;
    }
    if (value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_VARDICT)) {
        record(value.get());
    }
    return 0;
}

// Returns how many records the callback accepted: three records with one refused give 2. A refusal
// does not stop the walk.
int readRecordListReply(GVariant *reply, const std::function<bool(GVariant *)> &record)
{
    SceneVariant value;
    const int code = listValue(reply, G_VARIANT_TYPE("aa{sv}"), value);
    if (code < 0 || !value) {
        return code;
    }
    int accepted = 0;
    const gsize count = g_variant_n_children(value.get());
    for (gsize i = 0; i < count; ++i) {
        // Released at the end of each round, so the callback must copy what it wants to keep.
        SceneVariant dict(g_variant_get_child_value(value.get(), i));
        if (record(dict.get())) {
            ++accepted;
        }
    }
    return accepted;
}

template <typename Raw, typename Out>
static bool lookupScalar(GVariant *dict, const char *key, const char *format, Out &out)
{
    // Raw must be the exact type that format makes GLib write, such as gint32 for "i"; it is
    // converted to Out only after a hit. On a miss or another type, out keeps its value, so
    // callers can preset a default.
    Raw value{};
    if (!dict || !g_variant_lookup(dict, key, format, &value)) {
        return false;
    }
    out = value;
    return true;
}

bool sceneLookupInt(GVariant *dict, const char *key, int &out)
{
    return lookupScalar<gint32>(dict, key, "i", out);
}

bool sceneLookupUint(GVariant *dict, const char *key, uint &out)
{
    return lookupScalar<guint32>(dict, key, "u", out);
}

bool sceneLookupString(GVariant *dict, const char *key, QString &out)
{
    const gchar *value = nullptr;
    // "&s" gives a pointer into dict instead of a copy: nothing to free, but the text must be
    // converted while dict is alive.
    if (!dict || !g_variant_lookup(dict, key, "&s", &value)) {
        return false;
    }
    out = QString::fromUtf8(value);
    return true;
}

bool sceneLookupStringList(GVariant *dict, const char *key, QStringList &out)
{
    if (!dict) {
        return false;
    }
    SceneVariant value(g_variant_lookup_value(dict, key, G_VARIANT_TYPE_STRING_ARRAY));
    if (!value) {
        return false;
    }
    // Collected separately because appendStrings adds to its target, whereas a successful lookup
    // replaces out. A failed one has returned already and left out as it was.
    QStringList strings;
    appendStrings(value.get(), strings);
    out = strings;
    return true;
}
