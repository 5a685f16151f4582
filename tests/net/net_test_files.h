// Whole-file reads and writes of the net tests.
#ifndef NET_TEST_FILES_H
#define NET_TEST_FILES_H

#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <string>

inline std::string readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "<missing>";
    return f.readAll().toStdString();
}

inline void writeAll(const QString &path, const std::string &data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(data.data(), static_cast<qint64>(data.size()));
}

#endif
