// Whole-file reads and writes of the net tests.
#ifndef NET_TEST_FILES_H
#define NET_TEST_FILES_H

#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <string>

#include "WorldFiles.h"

// A file that cannot be opened reads as "<missing>", which a comparison can tell from an empty
// file.
inline std::string readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "<missing>";
    return f.readAll().toStdString();
}

inline void writeAll(const QString &path, const std::string &data)
{
    // A failed assertion here leaves only this function; the calling test runs on.
    ASSERT_TRUE(velmo_test::writeFile(path.toStdString(), data)) << path.toStdString();
}

#endif
