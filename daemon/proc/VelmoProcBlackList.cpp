/*
 * Turns blacklist lines into entries and tests a path against one entry.
 */
#include "VelmoProcBlackList.h"

bool procBlackListEntry(const QString &line, QString &entry)
{
    if (line.isEmpty())
        return false;
    const QString trimmed = line.trimmed();
    if (trimmed.startsWith(QLatin1Char('#')))
        return false;
    entry = trimmed;
    return true;
}

bool procBlackListMatches(const QString &entry, const QString &file)
{
    QString text = entry;
    if (text.endsWith(QLatin1Char('*'))) {
        // With "/opt/a*" the text "/opt/a" also matches "/srv/opt/ab"; a lone '*' matches
        // everything.
        text.chop(1);
        if (file.contains(text, Qt::CaseSensitive))
            return true;
    }
    return file == text;
}
