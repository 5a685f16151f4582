// The program blacklist's line syntax and matching, over lines in memory.
#include "VelmoProcBlackList.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

// What a file of these lines answers for path: the first matching entry wins.
bool listed(const QStringList &lines, const QString &path)
{
    QString entry;
    for (const QString &line : lines) {
        if (procBlackListEntry(line, entry) && procBlackListMatches(entry, path))
            return true;
    }
    return false;
}

} // namespace

TEST(ProcBlackList, LineSyntax)
{
    const struct { const char *line; bool isEntry; const char *entry; } cases[] = {
        {"", false, ""},
        {"# comment", false, ""},
        {"   # comment after blanks", false, ""},
        {"  /usr/bin/a  ", true, "/usr/bin/a"},
        {"\t/usr/bin/b\r", true, "/usr/bin/b"},   // a CR left by a CRLF line end is a blank
        {"   ", true, ""},                        // blanks only: an empty entry
        {"/usr/bin/x # not a comment", true, "/usr/bin/x # not a comment"},
        {"/opt/*", true, "/opt/*"},
    };
    for (const auto &c : cases) {
        QString entry = QStringLiteral("untouched");
        EXPECT_EQ(procBlackListEntry(QString::fromUtf8(c.line), entry), c.isEntry) << c.line;
        if (c.isEntry)
            EXPECT_EQ(entry, QString::fromUtf8(c.entry)) << c.line;
    }
}

TEST(ProcBlackList, Matching)
{
    const struct { const char *entry; const char *path; bool match; } cases[] = {
        {"/usr/bin/a", "/usr/bin/a", true},
        {"/usr/bin/a", "/usr/bin/ab", false},
        {"/usr/bin/a", "/usr/bin/a/", false},
        {"/usr/bin/a", "/USR/BIN/A", false},          // letter case counts
        {"/opt/app/*", "/opt/app/bin/x", true},
        {"/opt/app/*", "/srv/opt/app/y", true},       // the text anywhere in the path
        {"/opt/app/*", "/opt/ap", false},
        {"*", "/anything", true},
        {"*", "", true},
        {"/usr/b*n/a", "/usr/bin/a", false},          // a '*' inside is an ordinary character
        {"/usr/b*n/a", "/usr/b*n/a", true},
        {"/x**", "/x*/y", true},                      // two '*': a pattern ending in a literal '*'
        {"/x**", "/x/y", false},
        {"", "", true},                               // an empty entry names only the empty path
        {"", "/usr/bin/a", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(procBlackListMatches(QString::fromUtf8(c.entry), QString::fromUtf8(c.path)), c.match)
            << c.entry << " vs " << c.path;
}

TEST(ProcBlackList, AFileOfLines)
{
    const QStringList lines = {"# programs that may not be protected", "", "  /usr/sbin/sshd  ", "/opt/untrusted/*"};
    EXPECT_TRUE(listed(lines, "/usr/sbin/sshd"));
    EXPECT_TRUE(listed(lines, "/opt/untrusted/bin/tool"));
    EXPECT_FALSE(listed(lines, "/usr/sbin/sshd2"));
    EXPECT_FALSE(listed(lines, "# programs that may not be protected"));
}
