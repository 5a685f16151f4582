#ifndef VELMO_PROC_BLACKLIST_H
#define VELMO_PROC_BLACKLIST_H

#include <QString>

// The program blacklist "/etc/velmo/proc/proc_blacklist": programs that may
// never be put on the process protection list. One entry per line; blanks
// around an entry are dropped, a line beginning with '#' (after blanks) is a
// comment, an empty line is skipped, and a line of blanks only is an empty
// entry. An entry ending in one '*' is a pattern whose text may stand
// anywhere in a path; any other entry names one path exactly.

inline constexpr const char kProcBlackListPath[] = "/etc/velmo/proc/proc_blacklist";

// The entry of one line as read (without its line end); false for a line
// that holds none.
bool procBlackListEntry(const QString &line, QString &entry);

// Whether an entry names file (case-sensitive, on the whole path string).
bool procBlackListMatches(const QString &entry, const QString &file);

#endif
