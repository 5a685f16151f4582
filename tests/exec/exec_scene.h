// The exec tests' view of the scene plug-in manager stand-in that the daemon
// has loaded (tests/scene/SceneStandin.h): the whitelist calls in its
// journal, its scripted faults, and the script sub-module switch as the
// status service reports it.
#ifndef EXEC_SCENE_H
#define EXEC_SCENE_H

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariant>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include "SceneStandin.h"

#include <glib.h>

#include <algorithm>
#include <cstdio>

namespace scene {

inline const QString kExecPrefix = QStringLiteral("velmo_scene_plugin_exectl_");

// (function, fault) pairs that the tests have set, in order.
inline QList<QPair<QString, QString>> &faults()
{
    static QList<QPair<QString, QString>> list;
    return list;
}

inline void writeFaults()
{
    scene_standin::clearFaults();
    for (const auto &f : faults())
        scene_standin::addFault(f.first.toStdString(), f.second.toStdString());
}

// The plug-in function answers with this inner (plug-in) code.
inline void setFault(const QString &function, int inner)
{
    faults().append({function, QStringLiteral("inner %1").arg(inner)});
    writeFaults();
}

// The manager answers this outer code for the function.
inline void setOuterFault(const QString &function, int outer)
{
    faults().append({function, QStringLiteral("outer %1").arg(outer)});
    writeFaults();
}

inline void clearFaults()
{
    faults().clear();
    scene_standin::clearFaults();
}

inline void clearJournal()
{
    scene_standin::startJournal();
}

struct JournalCall
{
    QString method;
    QString params;
};

inline QList<JournalCall> journal()
{
    QList<JournalCall> out;
    for (const std::string &line : scene_standin::journal()) {
        const QStringList fields = QString::fromStdString(line).split('\t');
        if (fields.size() >= 2)
            out.append({fields[0], fields[1]});
    }
    return out;
}

// The whitelist and label calls (the exectl functions other than the
// status getters), in order.
inline QStringList calls()
{
    QStringList out;
    for (const JournalCall &c : journal()) {
        if (c.method.startsWith(kExecPrefix + "wlist_") || c.method.startsWith(kExecPrefix + "xattr_"))
            out << c.method;
    }
    return out;
}

// "param1" of every call of one whitelist function ("wlist_multi_add" ...).
inline QList<QStringList> bulkCalls(const QString &function)
{
    QList<QStringList> out;
    for (const JournalCall &c : journal()) {
        if (c.method != kExecPrefix + function)
            continue;
        const QByteArray text = c.params.toUtf8();
        GVariant *params = g_variant_parse(G_VARIANT_TYPE_VARDICT, text.constData(), nullptr, nullptr, nullptr);
        QStringList paths;
        if (params) {
            gchar **strv = nullptr;
            if (g_variant_lookup(params, "param1", "^as", &strv)) {
                for (gchar **s = strv; *s; ++s)
                    paths << QString::fromUtf8(*s);
                g_strfreev(strv);
            }
            g_variant_unref(params);
        }
        out << paths;
    }
    return out;
}

// The script sub-module (7) as the status service answers for it.
enum Switch { SwitchOff = 0, SwitchOn = 1, SwitchFailing = 2 };

inline QDBusMessage callStatus(const char *method, const QVariantList &args)
{
    QDBusMessage msg = QDBusMessage::createMethodCall(QStringLiteral("com.tarun.velmo"), QStringLiteral("/status"),
                                                      QStringLiteral("com.tarun.velmo.status"),
                                                      QString::fromLatin1(method));
    msg.setArguments(args);
    return QDBusConnection::systemBus().call(msg);
}

// Sets the switch through the status service (on and off) or a fault of
// its getter (failing), then asks the status service; false when it does
// not answer as wanted (a status service that cannot set sub-modules).
inline bool setScriptSwitch(Switch state)
{
    const QString getter = kExecPrefix + "get_scripts_status";
    auto &list = faults();
    list.erase(std::remove_if(list.begin(), list.end(), [&](const auto &f) { return f.first == getter; }), list.end());
    if (state == SwitchFailing)
        setFault(getter, -5);
    else
        writeFaults();
    if (state != SwitchFailing)
        callStatus("setSubModuleStatus", {7, state == SwitchOn ? 1 : 0, 0});

    const QDBusMessage reply = callStatus("getSubModuleStatus", {7});
    const int status = reply.arguments().value(0).toInt();
    const bool ok = reply.type() == QDBusMessage::ReplyMessage &&
                    (state == SwitchOff ? status == 0 : state == SwitchOn ? status > 0 : status < 0);
    if (!ok)
        std::printf("[   NOTE   ] the script switch cannot be set to %d (status service answers %d)\n", state, status);
    return ok;
}

} // namespace scene

#endif
