#include "XmlStoreFile.h"

#include "SafeFileWriter.h"

#include <QBuffer>
#include <QFile>
#include <QTextCodec>
#include <QTextStream>

#include <algorithm>
#include <sys/stat.h>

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

namespace {

bool parseBytes(const QByteArray &data, QDomDocument &doc)
{
    // Without a declaration the text is UTF-8: decoded in one pass, which
    // parses markedly faster than the parser's own decoding. A declaration
    // (which may name another encoding), a byte-order mark or anything else
    // goes to the parser as bytes.
    if (data.startsWith('<') && !data.startsWith("<?xml"))
        return doc.setContent(QString::fromUtf8(data), false);
    return doc.setContent(data, false);
}

} // namespace

bool parse(QIODevice &file, QDomDocument &doc)
{
    return parseBytes(file.readAll(), doc);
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

namespace {

// A change this close to the moment the identity is taken may be followed by
// another in the same tick of the file times; two seconds covers any
// filesystem's granularity that matters here.
const time_t kRecentSeconds = 2;

FileIdentity identityOf(const struct stat &st)
{
    FileIdentity id;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = st.st_size;
    id.modified = st.st_mtim;
    id.changed = st.st_ctim;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const time_t latest = std::max(st.st_mtim.tv_sec, st.st_ctim.tv_sec);
    id.recent = latest + kRecentSeconds >= now.tv_sec;
    id.valid = true;
    return id;
}

bool sameTime(const timespec &a, const timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

} // namespace

FileIdentity FileIdentity::ofDescriptor(int fd)
{
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0)
        return FileIdentity();
    return identityOf(st);
}

FileIdentity FileIdentity::ofPath(const QString &path)
{
    struct stat st;
    if (stat(QFile::encodeName(path).constData(), &st) != 0)
        return FileIdentity();
    return identityOf(st);
}

bool FileIdentity::sameFileState(const FileIdentity &other) const
{
    return valid && other.valid && device == other.device && inode == other.inode && size == other.size &&
           sameTime(modified, other.modified) && sameTime(changed, other.changed);
}

bool KeptDocument::stillMatches(const QString &path) const
{
    if (!m_identity.valid || path != m_path)
        return false;
    if (!FileIdentity::ofPath(path).sameFileState(m_identity))
        return false;
    if (!m_identity.recent)
        return true;
    // Times too recent to tell a later change in the same tick: the bytes do.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.readAll() == m_bytes;
}

KeptDocument::LoadResult KeptDocument::load(const QString &path, QDomDocument &doc)
{
    if (stillMatches(path)) {
        doc = m_doc;
        return Loaded;
    }
    drop();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return CannotOpen;
    // Taken before reading: a change made while the file is read shows as a
    // different identity next time.
    const FileIdentity identity = FileIdentity::ofDescriptor(file.handle());
    QByteArray bytes = file.readAll();
    if (!parseBytes(bytes, doc))
        return Malformed;
    if (identity.valid) {
        m_path = path;
        m_doc = doc;
        m_bytes = std::move(bytes);
        m_identity = identity;
    }
    return Loaded;
}

bool KeptDocument::write(const QString &path, const QDomDocument &doc, int indent, QString *errorText)
{
    drop();
    QByteArray bytes = serialise(doc, indent);
    if (!SafeFileWriter::writeFile(path, bytes, errorText))
        return false;
    const FileIdentity identity = FileIdentity::ofPath(path);
    if (identity.valid && identity.size == bytes.size()) {
        m_path = path;
        m_doc = doc;
        m_bytes = std::move(bytes);
        m_identity = identity;
    }
    return true;
}

void KeptDocument::drop()
{
    m_identity = FileIdentity();
    m_doc = QDomDocument();
    m_bytes.clear();
    m_path.clear();
}

} // namespace XmlStoreFile
