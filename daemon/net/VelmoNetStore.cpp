// The network policy files: loading, the user element, reading an entry,
// creation and the writers of both files. Every rewrite replaces the whole
// file through SafeFileWriter, so a failed write leaves the old file whole.

#include "VelmoNetService.h"
#include "velmo_unit_log.h"
#include "VelmoNetStore.h"

#include "SafeFileWriter.h"
#include "XmlStoreFile.h"

#include <QDomDocument>
#include <QDomElement>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <climits>

static const velmo_log_unit log_unit = { VELMO_LOG_SRC_DAEMON, "net", "net/VelmoNetService" };

namespace {

const char kRoot[] = "velmo_root";
const char kUser[] = "velmo_user";
const char kNode[] = "velmo_node";
const char kUserId[] = "userID";

// appendEntry writes the children of a new entry in this order. A tag that childText does not know
// is written with empty text, as happens for hash and name, so a new tag here also needs a branch
// there.
const char *const kProgramChildren[] = {"hash", "type", "name", "ico", "desktop", "server_type"};
const char *const kPackageChildren[] = {"type", "ico", "desktop", "server_type"};

// Codes of the readers, and of the list writers, for every loading failure.
const NetLoadCodes kReadCodes = {-4, -4, -4};

// The text stored for one child of a new entry.
QString childText(const char *tag, const NetEntry &entry)
{
    const QLatin1String name(tag);
    if (name == QLatin1String("type"))
        return QString::number(entry.type);
    if (name == QLatin1String("ico"))
        return entry.ico;
    if (name == QLatin1String("desktop"))
        return entry.desktop;
    if (name == QLatin1String("server_type"))
        return QString::number(entry.serverType);
    return QString(); // hash, name
}

// Decimal integer of a child's text: 0 when empty or not a number.
int childNumber(const QString &text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

// A userID: only ASCII digits, at most 2^32 - 1.
bool parseUid(const QString &text, uint &out)
{
    if (text.isEmpty())
        return false;
    quint64 value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        // The limit is tested after each digit, so the 64-bit value cannot overflow however long
        // the text is. For "4294967296" the first nine digits give 429496729, the last makes
        // 4294967296, one above UINT_MAX, and the text is refused. Leading zeros are harmless:
        // "007" gives 7.
        value = value * 10 + static_cast<quint64>(c.unicode() - '0');
        if (value > UINT_MAX)
            return false;
    }
    out = static_cast<uint>(value);
    return true;
}

// True when every character of text may stand in an XML 1.0 document. The
// serialiser writes any other (a control character, U+FFFE) as it is, and
// the file would no longer parse: every later call would fail on it.
bool xmlSafe(const QString &text)
{
    for (const QChar c : text) {
        const ushort u = c.unicode();
        // Tab (0x9), line feed (0xA) and carriage return (0xD) are the control characters below
        // 0x20 that pass; 0x1B, for example, is refused.
        if ((u < 0x20 && u != 0x9 && u != 0xA && u != 0xD) || u == 0xFFFE || u == 0xFFFF)
            return false;
    }
    return true;
}

// Tests the three texts that come from the entry; type and server_type are written from integers
// and can only yield digits and a sign. Adders and the updater call it before they touch the file,
// so one bad entry cannot spoil the whole store.
bool entrySafe(const char *func, const NetEntry &entry)
{
    if (xmlSafe(entry.key) && xmlSafe(entry.ico) && xmlSafe(entry.desktop))
        return true;
    VELMO_LOG(VELMO_LOG_ERROR, func, "policy entry [%s] holds a character that XML cannot keep", entry.key.toUtf8().constData());
    return false;
}

// Turns one stored node into an entry. Children may come in any order, unknown tags such as hash
// and name are passed over, and if a tag is repeated the last one wins. A missing or non-numeric
// type or server_type reads as 0. The key is empty when the attribute is absent, which is why
// readEntries skips such nodes first.
NetEntry readEntry(const QDomElement &node, const NetStoreFile &kind)
{
    NetEntry entry;
    entry.key = node.attribute(QLatin1String(kind.keyAttr));
    QString type, serverType;
    for (QDomElement child = node.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        const QString tag = child.tagName();
        if (tag == QLatin1String("type"))
            type = child.text();
        else if (tag == QLatin1String("ico"))
            entry.ico = child.text();
        else if (tag == QLatin1String("desktop"))
            entry.desktop = child.text();
        else if (tag == QLatin1String("server_type"))
            serverType = child.text();
    }
    entry.type = childNumber(type);
    entry.serverType = childNumber(serverType);
    return entry;
}

// Replaces the text of a child element; a child without a text node gets one.
void setChildText(QDomDocument &doc, QDomElement &child, const QString &text)
{
    for (QDomNode n = child.firstChild(); !n.isNull(); n = n.nextSibling()) {
        if (n.isText()) {
            n.toText().setData(text);
            return;
        }
    }
    // An element saved with empty text comes back from parsing without a text node, so an icon
    // that was empty when the entry was added is filled in here.
    child.appendChild(doc.createTextNode(text));
}

// Adds a new node at the end of the user element without looking for an equal key; addEntries has
// to filter out the keys already stored.
void appendEntry(QDomDocument &doc, QDomElement &user, const NetStoreFile &kind, const NetEntry &entry)
{
    QDomElement node = doc.createElement(QLatin1String(kNode));
    node.setAttribute(QLatin1String(kind.keyAttr), entry.key);
    user.appendChild(node);
    for (int i = 0; i < kind.childCount; ++i)
        appendTextElement(doc, node, QLatin1String(kind.children[i]), childText(kind.children[i], entry));
}

} // namespace

// Always appends, even if a child of that name exists. To change an existing child use
// setChildText, or the entry would end up with two of them.
void appendTextElement(QDomDocument &doc, QDomElement &entry, const QString &name, const QString &text)
{
    QDomElement element = doc.createElement(name);
    element.appendChild(doc.createTextNode(text));
    entry.appendChild(element);
}

// Describes the program file: its key attribute and the children of a new entry. The object is
// built on first use and lives until the program ends, so callers may keep the reference. The
// child count is computed from the array and follows it when a tag is added.
const NetStoreFile &NetStoreFile::program()
{
    static const NetStoreFile file = {true, "path", kProgramChildren,
                                      int(sizeof(kProgramChildren) / sizeof(kProgramChildren[0]))};
    return file;
}

const NetStoreFile &NetStoreFile::package()
{
    static const NetStoreFile file = {false, "pkg", kPackageChildren,
                                      int(sizeof(kPackageChildren) / sizeof(kPackageChildren[0]))};
    return file;
}

QByteArray serializeNetStore(const QDomDocument &doc)
{
    return XmlStoreFile::serialise(doc, 4);
}

// ---- shared steps ------------------------------------------------------------

const QString &VelmoNetService::storePath(const NetStoreFile &kind) const
{
    // The path is looked up on each operation, so a call to setStorePaths takes effect with the
    // next read or write; nothing from the old file is cached.
    return kind.programFile ? m_fileStore : m_pkgStore;
}

int VelmoNetService::loadStore(const char *func, const NetStoreFile &kind, const NetLoadCodes &codes,
                               QDomDocument &doc)
{
    const QString &path = storePath(kind);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "open file %s failed", path.toUtf8().constData());
        return codes.open;
    }
    QString message;
    int line = 0;
    int column = 0;
    if (!doc.setContent(&file, &message, &line, &column)) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "Failed to parse XML at line %d, col %d: %s\n", line, column,
                  message.toLocal8Bit().constData());
        file.close();
        return codes.parse;
    }
    file.close();
    // Well-formed XML with another root is refused here, before a writer could add policy nodes to
    // a foreign document and save it back.
    if (doc.documentElement().tagName() != QLatin1String(kRoot)) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "document of the wrong type, root node != velmo_root");
        return codes.root;
    }
    return 0;
}

int VelmoNetService::saveStore(const char *func, const QString &path, const QDomDocument &doc)
{
    QString error;
    if (!SafeFileWriter::writeFile(path, serializeNetStore(doc), &error)) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "Failed to open config for writing:%s", path.toUtf8().constData());
        // The second message adds the writer's own reason, since the first one reads the same
        // whatever went wrong.
        VELMO_LOG(VELMO_LOG_ERROR, func, "%s: %s", path.toUtf8().constData(), error.toUtf8().constData());
        return -100;
    }
    return 0;
}

int VelmoNetService::ensureStore(const NetStoreFile &kind)
{
    const QString &path = storePath(kind);
    // An existing file is left alone even if its content is broken; the loadStore call that
    // follows in addEntries reports that. A missing file is first written as an empty store, so
    // the first add to a new path writes the file twice.
    if (QFileInfo::exists(path))
        return 0;
    return createNetXmlFile(path) != 0 ? -100 : 0;
}

// An element without a userID, or with one that parseUid refuses, is never eligible, not even for
// uid 0. Past that test, uid 0 matches any user, and while user_dist is 0 so does every other uid.
bool VelmoNetService::isEligibleUser(const QDomElement &user, uint uid) const
{
    if (!user.hasAttribute(QLatin1String(kUserId)))
        return false;
    uint number = 0;
    if (!parseUid(user.attribute(QLatin1String(kUserId)), number))
        return false;
    return uid == 0 || uid == number || user_dist == 0;
}

// Takes the first match in document order. With user_dist at 0 this means that all callers share
// one element: if the file starts with a user whose userID is 0, a call for uid 1000 reads and
// changes that one, even if an element for 1000 follows. A null result makes readers and removers
// report nothing found, and makes addEntries create an element.
QDomElement VelmoNetService::chosenUser(const QDomElement &root, uint uid) const
{
    for (QDomElement user = root.firstChildElement(QLatin1String(kUser)); !user.isNull();
         user = user.nextSiblingElement(QLatin1String(kUser))) {
        if (isEligibleUser(user, uid))
            return user;
    }
    return QDomElement();
}

// The new file holds the XML declaration and a root that records user_dist, but no user element.
// Reading it therefore gives 0 entries rather than an error, and the first add creates the user
// element.
int VelmoNetService::createNetXmlFile(const QString &path)
{
    QDomDocument doc;
    doc.appendChild(doc.createProcessingInstruction(QStringLiteral("xml"),
                                                    QStringLiteral("version=\"1.0\" encoding=\"utf-8\"")));
    QDomElement root = doc.createElement(QLatin1String(kRoot));
    root.setAttribute(QStringLiteral("user_dist"), QString::number(user_dist));
    doc.appendChild(root);
    return saveStore(__func__, path, doc);
}

// ---- bodies written once for both files ------------------------------------------

int VelmoNetService::readEntries(const char *func, const NetStoreFile &kind, uint uid, const QString *key,
                                 const char *noUserMsg, const std::function<void(const NetEntry &)> &read)
{
    QDomDocument doc;
    // Readers do not create a missing file: they return -4, which differs from the 0 given for a
    // store without a user element.
    const int ret = loadStore(func, kind, kReadCodes, doc);
    if (ret != 0)
        return ret;
    const QDomElement user = chosenUser(doc.documentElement(), uid);
    if (user.isNull()) {
        VELMO_LOG(VELMO_LOG_INFO, func, noUserMsg, uid);
        return 0;
    }
    const QLatin1String keyAttr(kind.keyAttr);
    int count = 0;
    for (QDomElement node = user.firstChildElement(QLatin1String(kNode)); !node.isNull();
         node = node.nextSiblingElement(QLatin1String(kNode))) {
        // A node without the key attribute is neither counted nor passed on. Without this test it
        // would reach the callback with an empty key.
        if (!node.hasAttribute(keyAttr))
            continue;
        if (key && node.attribute(keyAttr) != *key)
            continue;
        read(readEntry(node, kind));
        ++count;
        // Keys are not forced to be unique in the file, so a keyed read stops at the first match
        // and returns at most 1.
        if (key)
            break;
    }
    return count;
}

int VelmoNetService::addEntries(const char *func, const NetStoreFile &kind, const NetLoadCodes &codes, uint uid,
                                const QVector<NetEntry> &want, QVector<NetEntry> &added, int existLevel,
                                const char *existMsg)
{
    // All entries are checked before ensureStore runs, so a single bad one refuses the whole list
    // with -801 and neither creates nor changes a file.
    for (const NetEntry &entry : want) {
        if (!entrySafe(func, entry))
            return -801;
    }
    int ret = ensureStore(kind);
    if (ret != 0)
        return ret;
    QDomDocument doc;
    ret = loadStore(func, kind, codes, doc);
    if (ret != 0)
        return ret;

    QDomElement root = doc.documentElement();
    QDomElement user = chosenUser(root, uid);
    // Sets are used so that repeats in the request or in the file count once. For a request of A,
    // B, A against a file holding A, wanted has 2 keys and present has 1, so the call goes on and
    // B alone is added.
    QSet<QString> wanted;
    for (const NetEntry &entry : want)
        wanted.insert(entry.key);
    QSet<QString> present;
    if (!user.isNull()) {
        const QLatin1String keyAttr(kind.keyAttr);
        for (QDomElement node = user.firstChildElement(QLatin1String(kNode)); !node.isNull();
             node = node.nextSiblingElement(QLatin1String(kNode))) {
            if (!node.hasAttribute(keyAttr))
                continue;
            const QString key = node.attribute(keyAttr);
            if (wanted.contains(key))
                present.insert(key);
        }
    }
    // Present is a subset of wanted, so equal sizes mean that every requested key is stored
    // already; the file is then not rewritten, and stored values stay even if the request carries
    // others. The request must not be empty: two empty sets would compare equal and first() would
    // have no element to return. The list writers refuse empty lists for this reason.
    if (present.size() == wanted.size()) {
        VELMO_LOG(existLevel, func, existMsg, want.first().key.toUtf8().constData());
        return 1;
    }

    // The out-list may already hold entries of the caller. Remembering its old length keeps those
    // from being written to the file in the loop below.
    const int firstAdded = added.size();
    for (const NetEntry &entry : want) {
        if (!present.contains(entry.key))
            added.append(entry);
    }
    // Reached when no user element was eligible. The new one gets the caller's uid, and later
    // calls find it through chosenUser. It is made only now, so a call that ends early leaves the
    // document alone.
    if (user.isNull()) {
        user = doc.createElement(QLatin1String(kUser));
        user.setAttribute(QLatin1String(kUserId), QString::number(uid));
        root.appendChild(user);
    }
    for (int i = firstAdded; i < added.size(); ++i)
        appendEntry(doc, user, kind, added.at(i));
    // The added list is filled before this write. On -100 it names entries that did not reach the
    // file, so callers must look at the result before they use the list.
    return saveStore(func, storePath(kind), doc);
}

int VelmoNetService::removeEntries(const char *func, const NetStoreFile &kind, const NetLoadCodes &codes, uint uid,
                                   const QStringList &keys, bool firstOnly, QStringList &removed,
                                   const NetMissMessages &miss)
{
    QDomDocument doc;
    int ret = loadStore(func, kind, codes, doc);
    if (ret != 0)
        return ret;
    QDomElement user = chosenUser(doc.documentElement(), uid);
    if (user.isNull()) {
        VELMO_LOG(miss.noUserLevel, func, "not found uid[%u] xml node", uid);
        return 2;
    }

    // A set makes each look-up independent of the number of keys and merges repeated ones.
    const QSet<QString> wanted(keys.begin(), keys.end());
    const QLatin1String keyAttr(kind.keyAttr);
    const int before = removed.size();
    QDomElement node = user.firstChildElement(QLatin1String(kNode));
    while (!node.isNull()) {
        // The next node is fetched first because removeChild detaches the current one, which then
        // has no sibling to go on from.
        const QDomElement next = node.nextSiblingElement(QLatin1String(kNode));
        if (node.hasAttribute(keyAttr)) {
            const QString key = node.attribute(keyAttr);
            if (wanted.contains(key)) {
                user.removeChild(node);
                removed.append(key);
                // A single removal ends at the first match, while a list removal goes on and drops
                // every node with a wanted key. A key stored twice is then reported twice in the
                // removed list.
                if (firstOnly)
                    break;
            }
        }
        node = next;
    }
    // Compares with the old length, not with zero, because the caller's list may not have been
    // empty. If nothing was removed, the file is not rewritten.
    if (removed.size() == before) {
        if (miss.noEntryMsg)
            VELMO_LOG(miss.noEntryLevel, func, miss.noEntryMsg, keys.value(0).toUtf8().constData());
        return 2;
    }
    return saveStore(func, storePath(kind), doc);
}

int VelmoNetService::updateEntry(const char *func, const NetStoreFile &kind, const NetLoadCodes &codes, uint uid,
                                 const NetEntry &values, const NetMissMessages &miss)
{
    if (!entrySafe(func, values))
        return -801;
    QDomDocument doc;
    int ret = loadStore(func, kind, codes, doc);
    if (ret != 0)
        return ret;
    QDomElement user = chosenUser(doc.documentElement(), uid);
    if (user.isNull()) {
        VELMO_LOG(miss.noUserLevel, func, "not found uid[%u] xml node", uid);
        return 2;
    }
    const QLatin1String keyAttr(kind.keyAttr);
    QDomElement node = user.firstChildElement(QLatin1String(kNode));
    for (; !node.isNull(); node = node.nextSiblingElement(QLatin1String(kNode))) {
        if (node.hasAttribute(keyAttr) && node.attribute(keyAttr) == values.key)
            break;
    }
    // An update never adds an entry: an unknown key gives 2 and leaves the file as it was.
    if (node.isNull()) {
        if (miss.noEntryMsg)
            VELMO_LOG(miss.noEntryLevel, func, miss.noEntryMsg, values.key.toUtf8().constData());
        return 2;
    }
    // Zero numbers and empty texts mean "keep the stored value". An update with type 3,
    // server_type 0 and no icon changes the type child alone. It follows that an update cannot
    // clear a text or set a number to 0, and a child missing from the node is not created.
    for (QDomElement child = node.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        const QString tag = child.tagName();
        if (tag == QLatin1String("type") && values.type != 0)
            setChildText(doc, child, QString::number(values.type));
        else if (tag == QLatin1String("ico") && !values.ico.isEmpty())
            setChildText(doc, child, values.ico);
        else if (tag == QLatin1String("desktop") && !values.desktop.isEmpty())
            setChildText(doc, child, values.desktop);
        else if (tag == QLatin1String("server_type") && values.serverType != 0)
            setChildText(doc, child, QString::number(values.serverType));
    }
    return saveStore(func, storePath(kind), doc);
}

// ---- the writers ------------------------------------------------------------------

namespace {

QVector<NetEntry> entriesOf(const VelmoNetFileDbusVec &records)
{
    QVector<NetEntry> out;
    out.reserve(records.size());
    for (const VelmoNetFileDbus &rec : records)
        out.append(NetEntry::of(rec));
    return out;
}

QVector<NetEntry> entriesOf(const VelmoNetPkgDbusVec &records)
{
    QVector<NetEntry> out;
    out.reserve(records.size());
    for (const VelmoNetPkgDbus &rec : records)
        out.append(NetEntry::of(rec));
    return out;
}

// No user element and no entry, as each writer reports them.
const NetMissMessages kDelFileMiss = {VELMO_LOG_ERROR, VELMO_LOG_INFO, "not found path[%s] xml node"};
// The text has no %s because a list has no single key to name; removeEntries still passes the
// first key along.
const NetMissMessages kDelMultiFileMiss = {VELMO_LOG_INFO, VELMO_LOG_INFO, "not found path xml node"};
const NetMissMessages kUpdateFileMiss = {VELMO_LOG_INFO, VELMO_LOG_INFO, nullptr};
// A null message keeps removeEntries silent about a missing entry. The result is 2 all the same,
// so the caller still learns of it.
const NetMissMessages kDelPkgMiss = {VELMO_LOG_ERROR, VELMO_LOG_ERROR, nullptr};
const NetMissMessages kDelMultiPkgMiss = {VELMO_LOG_ERROR, VELMO_LOG_ERROR, "not found pkg xml node"};
const NetMissMessages kUpdatePkgMiss = {VELMO_LOG_ERROR, VELMO_LOG_ERROR, "pkg[%s] unadded in policy"};

} // namespace

int VelmoNetService::addNetFileXmlNode(uint uid, const VelmoNetFileDbus &fileInfo)
{
    // The list of added entries is dropped here, because for one entry the result alone tells what
    // happened: 0 for added, 1 for already present.
    QVector<NetEntry> added;
    return addEntries(__func__, NetStoreFile::program(), {-100, -100, -100}, uid, {NetEntry::of(fileInfo)}, added,
                      VELMO_LOG_INFO, "document has exist velmo_node[%s]");
}

int VelmoNetService::addMultiNetFileXmlNode(uint uid, const VelmoNetFileDbusVec &wantFileInfoVec,
                                            VelmoNetFileDbusVec &addedFileInfoVec)
{
    if (wantFileInfoVec.isEmpty()) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "wantFileInfoVec size is empty");
        return -801;
    }
    QVector<NetEntry> added;
    const int ret = addEntries(__func__, NetStoreFile::program(), kReadCodes, uid, entriesOf(wantFileInfoVec), added,
                               VELMO_LOG_INFO, "document has exist wantFileInfoVec");
    // Copies the new entries whatever the result was. After a refusal, a loading failure or a
    // result of 1 the list is empty and nothing is appended; after a failed write it is not.
    for (const NetEntry &entry : added)
        addedFileInfoVec.append(entry.toFile());
    return ret;
}

int VelmoNetService::addNetPkgXmlNode(uint uid, const VelmoNetPkgDbus &pkgInfo)
{
    if (pkgInfo.pkg.isEmpty()) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "pkg is empty");
        return -801;
    }
    // As with a single program, the result says enough and the list is dropped. Loading failures
    // give -100 here, while the list version answers -4.
    QVector<NetEntry> added;
    return addEntries(__func__, NetStoreFile::package(), {-100, -100, -100}, uid, {NetEntry::of(pkgInfo)}, added,
                      VELMO_LOG_ERROR, "document has exist velmo_node[%s]");
}

int VelmoNetService::addMultiNetPkgXmlNode(uint uid, const VelmoNetPkgDbusVec &wantPkgInfoVec,
                                           VelmoNetPkgDbusVec &addedPkgInfoVec)
{
    if (wantPkgInfoVec.isEmpty()) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "wantPkgInfoVec size is empty");
        return -801;
    }
    QVector<NetEntry> added;
    const int ret = addEntries(__func__, NetStoreFile::package(), kReadCodes, uid, entriesOf(wantPkgInfoVec), added,
                               VELMO_LOG_ERROR, "document has exist wantPkgInfoVec");
    // Entries that were already stored are left out, so with a result of 0 the caller gets exactly
    // the packages that are new in the file.
    for (const NetEntry &entry : added)
        addedPkgInfoVec.append(entry.toPkg());
    return ret;
}

int VelmoNetService::delNetFileXmlNode(uint uid, const QString &path)
{
    QStringList removed;
    // The path is compared as text with the stored attribute, so it has to be spelled as it was
    // when added. Just the first matching node goes.
    return removeEntries(__func__, NetStoreFile::program(), {-100, -100, -2}, uid, {path}, true, removed,
                         kDelFileMiss);
}

int VelmoNetService::delMultiNetFileXmlNode(uint uid, const QStringList &wantFileInfoList,
                                            QStringList &removedFileInfoList)
{
    if (wantFileInfoList.isEmpty()) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "wantFileInfoVec size is empty");
        return -801;
    }
    // Paths that are not in the file are passed over. The result is 0 as soon as one was removed
    // and the file was saved, so the out-list is the way to see which ones they were.
    return removeEntries(__func__, NetStoreFile::program(), kReadCodes, uid, wantFileInfoList, false,
                         removedFileInfoList, kDelMultiFileMiss);
}

int VelmoNetService::updateNetFileXmlNode(uint uid, const VelmoNetFileDbus &fileInfo)
{
    // The path in the record selects the entry and is itself never changed; giving a program
    // another path takes a removal and an add.
    return updateEntry(__func__, NetStoreFile::program(), {-100, -100, -2}, uid, NetEntry::of(fileInfo),
                       kUpdateFileMiss);
}

int VelmoNetService::delNetPkgXmlNode(uint uid, const QString &pkg)
{
    if (pkg.isEmpty()) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "pkg is empty");
        return -801;
    }
    QStringList removed;
    return removeEntries(__func__, NetStoreFile::package(), {-100, -100, -100}, uid, {pkg}, true, removed,
                         kDelPkgMiss);
}

int VelmoNetService::delMultiNetPkgXmlNode(uint uid, const QStringList &wantPkgInfoList,
                                           QStringList &removedPkgInfoList)
{
    // An empty list is refused before the file is opened, which keeps "nothing asked" (-801) apart
    // from "nothing found" (2).
    if (wantPkgInfoList.isEmpty()) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "wantPkgInfoList size is empty");
        return -801;
    }
    return removeEntries(__func__, NetStoreFile::package(), kReadCodes, uid, wantPkgInfoList, false,
                         removedPkgInfoList, kDelMultiPkgMiss);
}

int VelmoNetService::updateNetPkgXmlNode(uint uid, const VelmoNetPkgDbus &pkgInfo)
{
    if (pkgInfo.pkg.isEmpty()) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "pkg is empty");
        return -801;
    }
    return updateEntry(__func__, NetStoreFile::package(), {-100, -100, -2}, uid, NetEntry::of(pkgInfo),
                       kUpdatePkgMiss);
}

// ---- the getters ------------------------------------------------------------------

int VelmoNetService::getAllFilePolicy(uint uid, VelmoNetFileDbusVec &fileInfo)
{
    // Cleared first so that old records do not mix with the new ones, and so that a loading
    // failure hands back an empty list.
    fileInfo.clear();
    const int ret = readEntries(__func__, NetStoreFile::program(), uid, nullptr, "not found uid[%u] xml node",
                                [&fileInfo](const NetEntry &entry) { fileInfo.append(entry.toFile()); });
    return fitReply(__func__, ret, fileInfo, -4);
}

int VelmoNetService::getAllPkgPolicy(uint uid, VelmoNetPkgDbusVec &pkgInfo)
{
    pkgInfo.clear();
    const int ret = readEntries(__func__, NetStoreFile::package(), uid, nullptr, "not found uid[%u] xml node",
                                [&pkgInfo](const NetEntry &entry) { pkgInfo.append(entry.toPkg()); });
    return fitReply(__func__, ret, pkgInfo, -4);
}

int VelmoNetService::getPolicyByFile(uint uid, const QString &file, VelmoNetFileDbus &fileInfo)
{
    // The record is reset first because the callback does not run when the path is unknown. The
    // caller then gets a default record with a result of 0, and a filled one with a result of 1.
    fileInfo = VelmoNetFileDbus();
    return readEntries(__func__, NetStoreFile::program(), uid, &file, "not found uid[%u] xml node",
                       [&fileInfo](const NetEntry &entry) { fileInfo = entry.toFile(); });
}

int VelmoNetService::getPolicyByPkg(uint uid, const QString &pkg, VelmoNetPkgDbus &pkgInfo)
{
    // Reset for the same reason as in getPolicyByFile: on 0 or -4 no data from an earlier call may
    // remain in the caller's record.
    pkgInfo = VelmoNetPkgDbus();
    return readEntries(__func__, NetStoreFile::package(), uid, &pkg, "not found uid[%u] pkg xml node",
                       [&pkgInfo](const NetEntry &entry) { pkgInfo = entry.toPkg(); });
}
