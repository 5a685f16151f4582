// The daemon's one way of rewriting a file.
//
// The new content goes to a temporary file in the directory of the file it
// replaces. Where the filesystem allows it the temporary file has no name
// while it is written (O_TMPFILE): a process killed midway leaves nothing
// behind. Every write is checked, the data is synced, the temporary file gets
// the old file's owner and mode, and only then is it linked under a name of
// the writer's own, ".<file name>.velmo-tmp." and twelve random letters or
// digits (the file name cut short where the whole would pass 255 bytes), and
// renamed over the old file; the directory is synced afterwards. Elsewhere
// the temporary file is created under such a name from the start. A writer
// holds an exclusive lock (flock) on its temporary file for as long as it
// lives, so one whose writer has died is told from one in use: each rewrite
// of a file first removes the dead writers' temporary files beside it, and
// nothing else: only regular files with a name of exactly that form and no
// second name, which no writer holds. A path that is a symbolic link is
// followed: the link's final target is replaced and the link stays as it is.
//
// On any failure the old file is left exactly as it was, the temporary file is
// removed and the caller is told: the result is false and the error number
// says why (errno values, for strerror).
#ifndef VELMO_SAFE_FILE_WRITER_H
#define VELMO_SAFE_FILE_WRITER_H

#include <functional>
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

    // Replaces the content of `path` with the content of the regular file
    // open as `source`, from its start to its end, copied in fixed-size
    // blocks so that a file of any size costs the process no more memory
    // than one block; holes of a sparse source stay holes. Modes and errors
    // as above.
    static bool writeFromDescriptor(const std::string &path, int source, int *error = nullptr,
                                    mode_t newFileMode = 0666);

    // Qt form for the Qt-based stores; `errorText` receives the system's
    // error text of the failure.
    static bool writeFile(const QString &path, const QByteArray &data,
                          QString *errorText = nullptr, mode_t newFileMode = 0666);

    // The file that a rewrite of `path` replaces: `path` itself, or the final
    // target of the chain of links it starts (which may not exist yet).
    // False with an errno value for a loop or an unreadable link.
    static bool resolveTarget(const std::string &path, std::string &target, int *error = nullptr);

    static std::string errorText(int error);

private:
    // The common rewrite: `fill` writes the new content into the temporary
    // file's descriptor and answers false with errno set on failure.
    static bool replace(const std::string &path, const std::function<bool(int)> &fill, int *error,
                        mode_t newFileMode);
};

#endif
