// Whole-file XML stores of the daemon: a store is parsed into a DOM document,
// changed in memory and written back whole through SafeFileWriter, so that a
// failed write leaves the old file as it was.
#ifndef VELMO_XML_STORE_FILE_H
#define VELMO_XML_STORE_FILE_H

#include <QByteArray>
#include <QDomDocument>
#include <QIODevice>
#include <QString>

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

} // namespace XmlStoreFile

#endif
