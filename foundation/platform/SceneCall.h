#ifndef VELMO_SCENECALL_H
#define VELMO_SCENECALL_H

// Building blocks of a scene call, shared by the bridge's four standard forms
// and by every model function with several parameters or a list result.
//
//   SceneParams params;
//   params.addInt(type).addString(resource);
//   SceneVariant reply = sceneCall("velmo_scene_plugin_..._add", params.build(),
//                                  scene(), value());
//   return readStatusReply(reply.get());
//
// Reply mapping: a negative outer "code" N gives N - 1000; else a negative
// inner "code" M gives M - 1100; a missing code counts as 0.

#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

#include <glib.h>

#include "velmo_unit_log.h"

class NativeSecurity;

enum SceneResultCode {
    // The manager gave no reply at all, or a reply that is not a dictionary.
    // The call is a failure; this code of the manager's range reports it.
    SCENE_NO_REPLY = -1001,
    // The reply's value is not of the type the reader expects.
    SCENE_WRONG_TYPE = -1011,
    // Inner code -2: the entry is already present.
    SCENE_ALREADY_PRESENT = -1102,
    // Inner code -3: the entry is not present.
    SCENE_NOT_PRESENT = -1103,
};

// Owns one GVariant reference; releases it on destruction.
class SceneVariant
{
public:
    explicit SceneVariant(GVariant *value = nullptr) : m_value(value) {}
    ~SceneVariant() { reset(); }
    SceneVariant(SceneVariant &&other) noexcept : m_value(other.release()) {}
    SceneVariant &operator=(SceneVariant &&other) noexcept
    {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    SceneVariant(const SceneVariant &) = delete;
    SceneVariant &operator=(const SceneVariant &) = delete;

    GVariant *get() const { return m_value; }
    GVariant *release()
    {
        GVariant *value = m_value;
        m_value = nullptr;
        return value;
    }
    void reset(GVariant *value = nullptr)
    {
        if (m_value) {
            g_variant_unref(m_value);
        }
        m_value = value;
    }
    explicit operator bool() const { return m_value != nullptr; }

private:
    GVariant *m_value;
};

// Builds the "a{sv}" parameter dictionary: each add call fills the next key,
// "param1", "param2", ... in call order.
class SceneParams
{
public:
    SceneParams() = default;
    ~SceneParams();
    SceneParams(const SceneParams &) = delete;
    SceneParams &operator=(const SceneParams &) = delete;

    SceneParams &addInt(int value);                   // "i"
    SceneParams &addUint(uint value);                 // "u"
    SceneParams &addString(const QString &value);     // "s", UTF-8
    SceneParams &addStringList(const QStringList &values); // "as", UTF-8, in order
    SceneParams &addIntList(const QVector<int> &values);   // "ai", in order
    // Any other value (a floating or owned reference, which is taken).
    SceneParams &addVariant(GVariant *value);

    int count() const { return m_values.size(); }
    // The dictionary as a new, non-floating reference; the builder is emptied.
    GVariant *build();

private:
    QVector<GVariant *> m_values;
};

// Values for parameters and records.
GVariant *sceneStringVariant(const QString &value);          // floating "s"
GVariant *sceneStringListVariant(const QStringList &values); // floating "as"

// One scene call: builds the add-on information from scene and value, invokes
// the method and releases params (which it takes; may be null) and the add-on
// information. The first form uses the process-wide bridge. A missing bridge
// or a missing reply is logged and gives an empty SceneVariant.
SceneVariant sceneCall(const QString &method, GVariant *params, const QString &scene, int value);
SceneVariant sceneCall(NativeSecurity *bridge, const QString &method, GVariant *params,
                       const QString &scene, int value);

// The bridge's string and string-list forms of invokeNativeMethod on the
// process-wide bridge; SCENE_NO_REPLY (logged) when there is none.
int sceneInvokeNative(const QString &method, const QString &param1, const QString &scene, int value);
int sceneInvokeNative(const QString &method, const QStringList &param1, const QString &scene, int value);

// Gives freed memory back to the system half a second from now, when what a
// bulk reply or a large call took has been freed too; several in a row give
// it back once. Any thread; nothing without an application object.
void giveBackMemoryLater();

// The reply in GVariant text form with type annotations ("(null)" for none).
QString scenePrint(GVariant *value);

// The debug line "<function> result[<reply>]---" of a model (its log unit,
// calling operation and line), the reply printed straight to UTF-8: a whole
// list can be megabytes.
void sceneLogReply(const velmo_log_unit &unit, const char *func, int line, const char *function, GVariant *reply);

// The code step of every reply: the mapped negative code, or 0. On 0 and when
// value is given, *value receives the inner "data" as a new reference (null
// when absent). A null reply, or one that is not "a{sv}", gives SCENE_NO_REPLY.
int sceneReplyCodes(GVariant *reply, GVariant **value = nullptr);

// Value form: the inner "data" when it is an int32, else 0.
int readIntReply(GVariant *reply);
// Status form: 0 on success; the inner "data" is ignored.
int readStatusReply(GVariant *reply);
// A string value: 0; out is replaced only when the value is an "s".
int readStringReply(GVariant *reply, QString &out);
// A string list: 0 without a value (out unchanged), SCENE_WRONG_TYPE when the
// value is not "as" (out unchanged), else the strings are appended in order
// and the size of out afterwards is returned.
int readStringListReply(GVariant *reply, QStringList &out);
// One record: the value as an "a{sv}" is handed to record; a missing value or
// one of another type leaves everything untouched. 0 or a mapped code.
int readRecordReply(GVariant *reply, const std::function<void(GVariant *dict)> &record);
// A record list: 0 without a value, SCENE_WRONG_TYPE when the value is not
// "aa{sv}", else record is called for each dictionary in order and the number
// of records it accepted (returned true) is the result.
int readRecordListReply(GVariant *reply, const std::function<bool(GVariant *dict)> &record);

// Typed lookups in a record dictionary; false when the key is missing or of
// another type (out untouched).
bool sceneLookupInt(GVariant *dict, const char *key, int &out);
bool sceneLookupUint(GVariant *dict, const char *key, uint &out);
bool sceneLookupString(GVariant *dict, const char *key, QString &out);
bool sceneLookupStringList(GVariant *dict, const char *key, QStringList &out);

#endif
