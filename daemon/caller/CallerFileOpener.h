// Opening a file for reading with the rights of another user.
//
// The daemon runs as root; when it reads a file that a caller named, it must
// not read what the caller itself could not. openFileAs opens the file in a
// short-lived child process that takes on the caller's uid and groups (those
// the bus recorded for the caller's connection, see CallerFsIdentity) and
// hands the open descriptor back over a socket pair. Only regular files are
// handed back.
#ifndef VELMO_CALLER_FILE_OPENER_H
#define VELMO_CALLER_FILE_OPENER_H

#include <string>
#include <sys/types.h>
#include <vector>

// Who a file is accessed as: a uid, the group that stands as its primary
// group and every group that counts for access.
struct FileAccessIdentity {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

// A read-only descriptor (close-on-exec) of `path` as `id` would open it,
// or -1 with `error` set to an errno value: the user's own refusal (EACCES,
// ENOENT, ...), EINVAL for something other than a regular file, or the
// failure of the helper process.
int openFileAs(const FileAccessIdentity &id, const std::string &path, int *error = nullptr);

// The path of the file open as `fd` as the kernel resolved it when it was
// opened (no ".." and no links left); empty when it is not known, such as
// for a file removed since.
std::string openedPath(int fd);

// The path that /proc/self/fd names for the descriptor `fd`, as it is now;
// empty when procfs gives no absolute path. Unlike openedPath, a removed
// file is not told apart.
std::string descriptorPath(int fd);

#endif
