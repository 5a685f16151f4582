#ifndef VELMO_DEV_RECORD_FILES_H
#define VELMO_DEV_RECORD_FILES_H

#include <string>
#include <sys/types.h>

// Access to the record database is the daemon's alone: its directory is
// 0700, the database and SQLite's side files beside it 0600. Anything found
// more open (group or other permissions, the owning group's entry of an
// access ACL included) is tightened. Named ACL entries are grants the system
// made on purpose (the security administrator's entry of the
// three-administrator mode) and stay as they are, with the ACL mask that lets
// them act.
namespace dev_record_files {

// What bringing one path to its private access did.
struct Tightening {
    enum Result { Kept, Tightened, Missing, Failed } result = Kept;
    // Owner, owning group and other permissions before and after, as a mode
    // (the owning group's ACL entry where an ACL carries named entries).
    mode_t before = 0;
    mode_t after = 0;
    bool namedAclEntries = false;
    int error = 0;  // errno when Failed
    std::string what;  // the failing step when Failed
};

// Creates the directory 0700 when it is missing (its parents as usual), or
// tightens the one that is there. Links are not followed.
Tightening ensurePrivateDirectory(const std::string &dir);

// Creates the file empty with 0600 when it is missing, or tightens the
// regular file that is there. Links are not followed.
Tightening ensurePrivateFile(const std::string &file);

// Tightens a regular file when it exists; Missing when it does not.
Tightening tightenExistingFile(const std::string &file);

} // namespace dev_record_files

#endif
