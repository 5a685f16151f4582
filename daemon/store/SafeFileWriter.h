// The daemon's one way of rewriting a file.
//
// The new content goes to a temporary file created exclusively, under a random
// name, in the directory of the file it replaces. Every write is checked, the
// data is synced, the temporary file gets the old file's owner and mode, and it
// is renamed over the old file; the directory is synced afterwards. A path that
// is a symbolic link is followed: the link's final target is replaced and the
// link stays as it is.
//
// On any failure the old file is left exactly as it was, the temporary file is
// removed and the caller is told: the result is false and the error number
// says why (errno values, for strerror).
#ifndef VELMO_SAFE_FILE_WRITER_H
#define VELMO_SAFE_FILE_WRITER_H

#include <string>
#include <sys/types.h>

#include <QByteArray>
#include <QString>

class SafeFileWriter
{
public:
    // Replaces the content of `path` with exactly `data`. A missing file is
    // created with `newFileMode` less the process umask (like open(2) would);
    // an existing one keeps its mode and owner. `error` receives the errno
    // value of the failure and is left alone on success.
    static bool writeFile(const std::string &path, const std::string &data,
                          int *error = nullptr, mode_t newFileMode = 0666);
    static bool writeFile(const std::string &path, const char *data, size_t size,
                          int *error = nullptr, mode_t newFileMode = 0666);

    // Qt form for the Qt-based stores; `errorText` receives the system's
    // error text of the failure.
    static bool writeFile(const QString &path, const QByteArray &data,
                          QString *errorText = nullptr, mode_t newFileMode = 0666);

    // The file that a rewrite of `path` replaces: `path` itself, or the final
    // target of the chain of links it starts (which may not exist yet).
    // False with an errno value for a loop or an unreadable link.
    static bool resolveTarget(const std::string &path, std::string &target, int *error = nullptr);

    static std::string errorText(int error);
};

#endif
