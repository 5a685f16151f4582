// Calls of one daemon object from a test in the test world (the daemon's log
// as the test sees it grow: LogTail of WorldFiles.h).
//
//   const WorldObject file("/file", "com.tarun.velmo.file");
//   EXPECT_EQ(file.callInt("addPolicyByFile", {QString("/tmp/a")}), 0);
//   QStringList files;
//   EXPECT_EQ(file.callOut("getAllFilePolicy", {}, files), 1);
//   LogTail log;  ...;  EXPECT_TRUE(log.has("E 10 [file] addPolicyByFile: ..."));
//
// Header-only; needs Qt DBus and GoogleTest.
#ifndef VELMO_TESTS_WORLDBUS_H
#define VELMO_TESTS_WORLDBUS_H

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "WorldFiles.h"
#include "WorldShell.h"

class WorldObject
{
public:
    WorldObject(const char *path, const char *iface) : m_path(QString::fromLatin1(path)), m_iface(QString::fromLatin1(iface)) {}

    QDBusMessage call(const char *method, const QVariantList &args) const
    {
        QDBusMessage msg = QDBusMessage::createMethodCall(QStringLiteral("com.tarun.velmo"), m_path, m_iface,
                                                          QString::fromLatin1(method));
        msg.setArguments(args);
        return QDBusConnection::systemBus().call(msg, QDBus::Block, 300000);
    }

    // The int result; INT_MIN (with a test failure) for a bus error.
    int callInt(const char *method, const QVariantList &args = {}) const
    {
        const QDBusMessage reply = call(method, args);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            ADD_FAILURE() << method << ": " << reply.errorMessage().toStdString();
            return INT_MIN;
        }
        return reply.arguments().at(0).toInt();
    }

    // The int result and the one out value.
    template <typename T>
    int callOut(const char *method, const QVariantList &args, T &out) const
    {
        const QDBusMessage reply = call(method, args);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) {
            ADD_FAILURE() << method << ": " << reply.errorMessage().toStdString();
            return INT_MIN;
        }
        const QVariant value = reply.arguments().at(1);
        if (value.canConvert<QDBusArgument>())
            out = qdbus_cast<T>(value.value<QDBusArgument>());
        else
            out = value.value<T>();
        return reply.arguments().at(0).toInt();
    }

    // The int result of a call made as uid/gid 65534 through dbus-send;
    // args in dbus-send's form ("string:/a", "int32:1"). The whole reply
    // (with what dbus-send wrote to standard error) goes to `reply` when
    // one is given.
    int callAsNobody(const std::string &method, const std::string &args, std::string *reply = nullptr) const
    {
        const velmo_test::ShellResult r =
            velmo_test::sh(velmo_test::asUser(65534) + "dbus-send --system --print-reply --dest=com.tarun.velmo " +
                           m_path.toStdString() + " " + m_iface.toStdString() + "." + method + " " + args);
        if (reply)
            *reply = r.out;
        const size_t at = r.out.find("int32 ");
        if (at == std::string::npos) {
            ADD_FAILURE() << method << ": " << r.out;
            return INT_MIN;
        }
        return std::atoi(r.out.c_str() + at + 6);
    }

private:
    QString m_path;
    QString m_iface;
};

using velmo_test::LogTail;

#endif
