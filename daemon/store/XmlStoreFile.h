// Whole-file XML stores of the daemon: a store is parsed into a DOM document,
// changed in memory and written back whole through SafeFileWriter, so that a
// failed write leaves the old file as it was.
#ifndef VELMO_XML_STORE_FILE_H
#define VELMO_XML_STORE_FILE_H

#include <QByteArray>
#include <QDomDocument>
#include <QIODevice>
#include <QString>

#include <sys/types.h>
#include <time.h>

namespace XmlStoreFile {

// The document as the stores lay it out: `indent` spaces per level, each line
// ended by a line feed, no XML declaration unless the document holds one.
// The text is UTF-8 (or the encoding that a declaration in the document
// names); the process locale plays no part.
QByteArray serialise(const QDomDocument &doc, int indent);

// Serialises `doc` and replaces `path` with it through SafeFileWriter. False
// with the system's error text when the file could not be replaced; the old
// file then stays whole.
bool write(const QString &path, const QDomDocument &doc, int indent, QString *errorText = nullptr);

// Parses the whole of an open store file into `doc` (no namespace
// processing; text of white space only is dropped). False when it is not
// well-formed.
bool parse(QIODevice &file, QDomDocument &doc);

// Whether XML 1.0 can carry `text` as element text or attribute value and a
// reader gets back exactly the same text: no control character other than
// tab and line feed (a carriage return would come back as a line feed), no
// unpaired surrogate and no U+FFFE or U+FFFF.
bool isStorable(const QString &text);

// What tells one state of a file from another without reading it: device,
// inode, size, and modification and change time to the nanosecond.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    timespec modified{};
    timespec changed{};
    // Set when the file had changed so shortly before the identity was taken
    // that a later change could still carry the same times (file times move
    // in clock ticks): then only the content tells.
    bool recent = false;
    bool valid = false;

    static FileIdentity ofDescriptor(int fd);
    static FileIdentity ofPath(const QString &path);
    bool sameFileState(const FileIdentity &other) const;
};

// A store's parsed document kept between changes together with the identity
// and the bytes of the file it stands for, so that a change finds it without
// parsing the file again. Whatever else changed the file (an edit by hand, a
// restored copy) shows in its identity, and the file is then parsed afresh;
// while its times are too recent to tell, its content is compared.
//
// The document handed out shares its tree with the kept one: a change made
// to it must be followed by keepWritten() (or drop() when it is not written).
class KeptDocument
{
public:
    enum LoadResult { Loaded, CannotOpen, Malformed };

    // The store at `path` in `doc`: the kept document when the file is still
    // the one it was kept for, else the file parsed (as parse() does) and
    // kept. Nothing is logged.
    LoadResult load(const QString &path, QDomDocument &doc);
    // Serialises `doc` and replaces `path` with it (as write() does); on
    // success `doc` is kept as the new file's content, on failure nothing
    // is kept.
    bool write(const QString &path, const QDomDocument &doc, int indent, QString *errorText = nullptr);
    void drop();

private:
    bool stillMatches(const QString &path) const;

    QString m_path;
    QDomDocument m_doc;
    QByteArray m_bytes;
    FileIdentity m_identity;
};

} // namespace XmlStoreFile

#endif
