// Shared pieces of the execban, kmod and kmodbl world tests: calls on the
// daemon's objects (as root, or as uid 65534 through dbus-send), the scene
// stand-in's journal, the daemon's log and small file helpers.
#ifndef VELMO_TESTS_KMOD_WORLD_H
#define VELMO_TESTS_KMOD_WORLD_H

#include "SceneStandin.h"
#include "WorldBus.h"
#include "WorldFiles.h"
#include "WorldShell.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <gtest/gtest.h>

#include <glib.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>

namespace kw {

using velmo_test::exists;
using velmo_test::LogTail;
using velmo_test::readFile;
using velmo_test::run;
using velmo_test::writeFile;

// ---- the bus ---------------------------------------------------------------

// The daemon object of a service word ("kmod" is "/kmod", "com.tarun.velmo.kmod").
inline WorldObject object(const QString &word)
{
    return WorldObject(("/" + word).toLatin1().constData(), ("com.tarun.velmo." + word).toLatin1().constData());
}

inline QDBusMessage call(const QString &word, const QString &method, const QVariantList &args)
{
    return object(word).call(method.toLatin1().constData(), args);
}

// The int result; INT_MIN (with a test failure) for a bus error.
inline int callInt(const QString &word, const QString &method, const QVariantList &args = {})
{
    return object(word).callInt(method.toLatin1().constData(), args);
}

template <typename T>
int callOut(const QString &word, const QString &method, const QVariantList &args, T &out)
{
    return object(word).callOut(method.toLatin1().constData(), args, out);
}

inline QVariant str(const QString &s) { return QVariant(s); }
inline QVariant strs(const QStringList &l) { return QVariant::fromValue(l); }

// The int result of a method called by uid 65534 through dbus-send; args in
// dbus-send's form ("string:/x", "int32:2", "array:string:a,b").
inline int callAsNobody(const std::string &word, const std::string &method, const std::vector<std::string> &args)
{
    std::string quoted;
    for (const std::string &a : args)
        quoted += (quoted.empty() ? "'" : " '") + a + "'";
    return object(QString::fromStdString(word)).callAsNobody(method, quoted);
}

// ---- the scene stand-in ------------------------------------------------------

struct SceneCallRecord {
    QString function; // without the "velmo_scene_plugin_" prefix
    QString params;
};

// The calls so far whose function starts with "velmo_scene_plugin_" + domain.
inline QList<SceneCallRecord> sceneCalls(const QString &domain)
{
    const QString prefix = QStringLiteral("velmo_scene_plugin_");
    QList<SceneCallRecord> out;
    for (const std::string &line : scene_standin::journal()) {
        const QStringList fields = QString::fromStdString(line).split('\t');
        if (fields.size() >= 2 && fields[0].startsWith(prefix + domain))
            out.append({fields[0].mid(prefix.size()), fields[1]});
    }
    return out;
}

inline QStringList sceneFunctions(const QString &domain)
{
    QStringList out;
    for (const SceneCallRecord &c : sceneCalls(domain))
        out << c.function;
    return out;
}

// "param1" of a call as a string list ("as") or a one-string list ("s").
inline QStringList param1(const QString &params)
{
    QStringList out;
    const QByteArray text = params.toUtf8();
    GVariant *dict = g_variant_parse(G_VARIANT_TYPE_VARDICT, text.constData(), nullptr, nullptr, nullptr);
    if (!dict)
        return out;
    GVariant *value = g_variant_lookup_value(dict, "param1", nullptr);
    if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING_ARRAY)) {
        for (gsize i = 0; i < g_variant_n_children(value); ++i) {
            const gchar *s = nullptr;
            g_variant_get_child(value, i, "&s", &s);
            out << QString::fromUtf8(s);
        }
    } else if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
        out << QString::fromUtf8(g_variant_get_string(value, nullptr));
    }
    if (value)
        g_variant_unref(value);
    g_variant_unref(dict);
    return out;
}

} // namespace kw

#endif
