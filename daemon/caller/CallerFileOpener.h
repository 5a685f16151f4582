// Opening a file for reading with the rights of another user.
//
// The daemon runs as root; when it reads a file that a caller named, it must
// not read what the caller itself could not. openFileAsUser opens the file
// in a short-lived child process that takes on the user's uid, primary group
// and supplementary groups (from the account database) and hands the open
// descriptor back over a socket pair. Only regular files are handed back.
#ifndef VELMO_CALLER_FILE_OPENER_H
#define VELMO_CALLER_FILE_OPENER_H

#include <string>
#include <sys/types.h>

// A read-only descriptor (close-on-exec) of `path` as `uid` would open it,
// or -1 with `error` set to an errno value: the user's own refusal (EACCES,
// ENOENT, ...), EINVAL for something other than a regular file, or the
// failure of the helper process. A uid without an account gets the group
// 65534 and no supplementary groups.
int openFileAsUser(uid_t uid, const std::string &path, int *error = nullptr);

#endif
