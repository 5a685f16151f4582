#ifndef VELMO_DEV_RECORD_FILES_H
#define VELMO_DEV_RECORD_FILES_H

#include <string>
#include <vector>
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

// Where the database `file` is to be opened, made private on the way.
//
// The database is opened only where no one but root can change it: every
// directory from "/" down to the database's directory (and, where the file
// is a symbolic link, to the directory of what it leads to) root's and
// writable by no one else (a sticky one above the database's directory
// excepted), and the file and SQLite's side files beside it, those that are
// there, regular files of root's. Anything short of that refuses the open,
// before anything is created or changed. A missing database directory is
// created 0700 (its parents as usual) only below a directory that passes
// the same check.
//
// With no link on the way the place is `file` itself, as it always was.
// Where the directory or the file is a link (SQLite would follow it), it is
// the canonical path of what the links lead to. The database's directory
// (the one `file` names, through links) is then made 0700, the file
// (created here when missing, with O_NOFOLLOW) and its side files 0600; a
// directory that only a linked file lies in is checked but not changed,
// being no one's database directory. Behind a link a failure to make a path
// private refuses the open too; at its own path it is logged and the open
// goes on.
struct DatabasePlace {
    // The path SQLite is to open; empty when refused.
    std::string file;
    // Why the database must not be opened; empty when it may.
    std::string refusal;
    // What making each path private did, in order.
    struct Step {
        std::string path;
        Tightening tightening;
        bool directory = false;
    };
    std::vector<Step> steps;
};
DatabasePlace prepareDatabase(const std::string &file);

} // namespace dev_record_files

#endif
