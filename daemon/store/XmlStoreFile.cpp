#include "XmlStoreFile.h"

#include "SafeFileWriter.h"

#include <QBuffer>
#include <QTextCodec>
#include <QTextStream>

namespace XmlStoreFile {

QByteArray serialise(const QDomDocument &doc, int indent)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QTextStream stream(&buffer);
    // UTF-8 whatever the locale says; a declaration naming another encoding
    // in the document switches the stream to that one.
    stream.setCodec(QTextCodec::codecForName("UTF-8"));
    doc.save(stream, indent, QDomNode::EncodingFromDocument);
    stream.flush();
    return out;
}

bool write(const QString &path, const QDomDocument &doc, int indent, QString *errorText)
{
    return SafeFileWriter::writeFile(path, serialise(doc, indent), errorText);
}

bool parse(QIODevice &file, QDomDocument &doc)
{
    const QByteArray data = file.readAll();
    // Without a declaration the text is UTF-8: decoded in one pass, which
    // parses markedly faster than the parser's own decoding. A declaration
    // (which may name another encoding), a byte-order mark or anything else
    // goes to the parser as bytes.
    if (data.startsWith('<') && !data.startsWith("<?xml"))
        return doc.setContent(QString::fromUtf8(data), false);
    return doc.setContent(data, false);
}

bool isStorable(const QString &text)
{
    const int size = text.size();
    for (int i = 0; i < size; ++i) {
        const ushort c = text.at(i).unicode();
        if (c < 0x20) {
            if (c != '\t' && c != '\n')
                return false;
        } else if (QChar::isHighSurrogate(c)) {
            if (i + 1 >= size || !QChar::isLowSurrogate(text.at(i + 1).unicode()))
                return false;
            ++i;
        } else if (QChar::isLowSurrogate(c) || c == 0xFFFE || c == 0xFFFF) {
            return false;
        }
    }
    return true;
}

} // namespace XmlStoreFile
