/*
 * Keeps a list of kernel modules in an XML store and passes their blocking on to the scene plug-in
 * through m_model. A changing method checks the permission, then its arguments, then whether the
 * name is listed; it writes the store next and calls the plug-in last. Plain readers stream the
 * file through scanStore. The changing methods prefer the parsed document from m_kept and fall
 * back to streaming when that document cannot answer, so both ways must see the same names.
 */
#include "VelmoKmodblService.h"

#include "CallerContext.h"
#include "SceneCall.h"
#include "VelmoKmodblAdaptor.h"
#include "VelmoSystemUtils.h"
#include "XmlStoreFile.h"
#include "velmo_core.h"
#include "velmo_unit_log.h"

#include <QDomDocument>
#include <QFile>
#include <QXmlStreamReader>

static const velmo_log_unit log_unit = { VELMO_LOG_SRC_DAEMON, "kmodbl", "kmodbl/VelmoKmodblService" };

namespace {
const QString kRoot = QStringLiteral("velmo_root");
const QString kNode = QStringLiteral("velmo_node");
const QString kName = QStringLiteral("name");
const QString kPath = QStringLiteral("path");
const QString kStatus = QStringLiteral("status");

// Any other number ends in -801 through permitStatusChange, so no further status value reaches the
// store from the public methods.
bool validStatus(int status)
{
    return status == VelmoKmodblService::STATUS_LISTED || status == VelmoKmodblService::STATUS_BLOCKED;
}

// The returned array owns the bytes. A constData() pointer taken from the temporary lasts to the
// end of the full expression, enough for a log argument; longer uses keep the array in a local.
QByteArray utf8(const QString &text)
{
    return text.toUtf8();
}
}

VelmoKmodblService::VelmoKmodblService(QObject *parent)
    : BaseService(parent), m_storePath(defaultStorePath())
{
    // Not leaked: the adaptor becomes a child of this object, which deletes it, and QtDBus looks
    // for adaptors among an object's children.
    new VelmoKmodblAdaptor(this);
}

VelmoKmodblService::~VelmoKmodblService() = default;

QString VelmoKmodblService::defaultStorePath()
{
    return QStringLiteral("/etc/velmo/kmodbl/kmodbl.xml");
}

// ---- the changing methods --------------------------------------------------

int VelmoKmodblService::permitChange(const char *func, CallerContext &caller)
{
    const int permission = checkPermission(caller, true, false, &m_model);
    if (permission != 0)
        VELMO_LOG(VELMO_LOG_ERROR, func, "There is no permission to call this interface, permission=%d", permission);
    return permission;
}

// The permission comes first, so a refused caller gets the refusal code even when its status is
// invalid as well.
int VelmoKmodblService::permitStatusChange(const char *func, CallerContext &caller, int status)
{
    const int permission = permitChange(func, caller);
    if (permission != 0)
        return permission;
    // Refused before any path or name is looked at.
    if (!validStatus(status)) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "Invalid parameter: status");
        return -801;
    }
    return 0;
}

// Tests run from cheap to costly and each has its own code: -101 for a path that is not absolute,
// -104 for a missing file, -1 when no module name results. `name` is usable only after 0.
// addPolicyByFile returns the code to its caller, while addPolicyByMultiFile just skips the file.
int VelmoKmodblService::fileToAdd(const char *func, const QString &file, QString &name)
{
    const QByteArray raw = utf8(file);
    if (!VelmoSystemUtils::isAbsolutePath(raw.toStdString())) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "file [%s] is not absolute path", raw.constData());
        return -101;
    }
    if (path_is_exist(raw.constData()) == 0) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "file [%s] is not exist", raw.constData());
        return -104;
    }
    name = QString::fromStdString(VelmoSystemUtils::getKoNameFromPath(raw.toStdString()));
    if (name.isEmpty()) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "failed to get ko name by file [%s]", raw.constData());
        return -1;
    }
    return 0;
}

// Gives 0 when the module was added and 1 when it was listed before; in the second case the stored
// path and status stay as they were, even if the request brings others.
int VelmoKmodblService::addPolicyByFile(const QString &file, int status)
{
    CallerContext caller;
    const int permitted = permitStatusChange(__func__, caller, status);
    if (permitted != 0)
        return permitted;
    QString name;
    const int tested = fileToAdd(__func__, file, name);
    if (tested != 0)
        return tested;
    const QByteArray rawName = utf8(name);
    QDomDocument doc;
    bool parsed = false;
    const int listed = listingWithDocument(name, doc, parsed);
    if (listed < 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "failed check ko name[%s] in policy", rawName.constData());
        return -1;
    }
    if (listed == 1) {
        VELMO_LOG(VELMO_LOG_INFO, __func__, "file [%s] has been added policy", utf8(file).constData());
        return 1;
    }
    // With `parsed` set, the document that answered the listing test is edited directly, which
    // saves a second load. The other way goes through appendNodes, which can create a missing
    // store. The literal name keeps the log lines of both ways under the same function.
    const int stored = parsed ? appendNodesTo("addXmlNodeByFile", doc, {qMakePair(name, file)}, status)
                              : addXmlNodeByFile(file, name, status);
    if (stored < 0) {
        VELMO_LOG(VELMO_LOG_INFO, __func__, "failed to add kmodbl xml node");
        return -1;
    }
    // A module added as STATUS_LISTED stays in the store only. For a blocked one, the plug-in's
    // "already present" answer counts as success, since the wished state holds.
    if (status == STATUS_BLOCKED) {
        const int ret = m_model.multiAddByName(QStringList{name});
        if (ret < 0 && ret != SCENE_ALREADY_PRESENT) {
            VELMO_LOG(VELMO_LOG_INFO, __func__, "failed to add kmodbl policy by name [%s], ret=%d", rawName.constData(), ret);
            return -1;
        }
    }
    return 0;
}

// One unusable file does not fail the call: it is logged and left out, and the rest go on. A
// failing store or plug-in gives -1 for the whole request.
int VelmoKmodblService::addPolicyByMultiFile(const QStringList &files, int status)
{
    CallerContext caller;
    const int permitted = permitStatusChange(__func__, caller, status);
    if (permitted != 0)
        return permitted;
    // The store does not change while the files are tested: one reading
    // answers every file's listing test.
    int readResult = 0;
    const QSet<QString> listed = listedNames(__func__, readResult);
    // Keyed by module name, so two files that yield the same name leave one entry. The result then
    // counts 1, not 2.
    QMap<QString, QString> accepted;
    QStringList blockList;
    for (const QString &file : files) {
        QString name;
        if (fileToAdd(__func__, file, name) != 0)
            continue;
        const int inPolicy = listingOf(listed, readResult, name);
        if (inPolicy < 0) {
            VELMO_LOG(VELMO_LOG_ERROR, __func__, "failed check ko name[%s] in policy", utf8(name).constData());
            continue;
        }
        if (inPolicy == 1) {
            VELMO_LOG(VELMO_LOG_INFO, __func__, "file [%s] has been added policy", utf8(file).constData());
            continue;
        }
        accepted.insert(name, file); // a later file of the same module wins
        blockList.append(name);
    }
    // Returning here avoids rewriting the store, or creating it, for nothing.
    if (accepted.isEmpty()) {
        VELMO_LOG(VELMO_LOG_INFO, __func__, "There are no valid files to add policy");
        return 0;
    }
    const int added = addMultiXmlNodeByFile(accepted, status);
    if (added < 0) {
        VELMO_LOG(VELMO_LOG_INFO, __func__, "failed to add kmodbl xml multi node");
        return -1;
    }
    // The plug-in is asked only after the store was written, so a failed write leaves the blocking
    // untouched.
    if (status == STATUS_BLOCKED) {
        const int ret = m_model.multiAddByName(blockList);
        if (ret < 0 && ret != SCENE_ALREADY_PRESENT) {
            VELMO_LOG(VELMO_LOG_INFO, __func__, "failed to add kmodbl multi policy by name, ret=%d", ret);
            return -1;
        }
    }
    return added;
}

// Gives 0 when removed, 2 when the name was not listed and -2 for a failure of the listing test,
// the store or the plug-in.
int VelmoKmodblService::delPolicyByName(const QString &name)
{
    CallerContext caller;
    const int permission = permitChange(__func__, caller);
    if (permission != 0)
        return permission;
    const QByteArray rawName = utf8(name);
    QDomDocument doc;
    bool parsed = false;
    const int listed = listingWithDocument(name, doc, parsed);
    if (listed < 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "failed check ko name[%s] in policy", rawName.constData());
        return -2;
    }
    if (listed == 0) {
        VELMO_LOG(VELMO_LOG_INFO, __func__, "name [%s] not add policy", rawName.constData());
        return 2;
    }
    const int stored = parsed ? removeFirstNode("delXmlNodeByName", doc, name) : delXmlNodeByName(name);
    if (stored < 0) {
        VELMO_LOG(VELMO_LOG_INFO, __func__, "failed to del kmodbl xml node");
        return -2;
    }
    // Unblocked whatever the stored status was.
    const int ret = m_model.multiRemoveByName(QStringList{name});
    // An entry stored as STATUS_LISTED may never have been blocked, so "not present" is an
    // expected answer here.
    if (ret < 0 && ret != SCENE_NOT_PRESENT) {
        VELMO_LOG(VELMO_LOG_INFO, __func__, "failed to del kmodbl policy by name [%s], ret=%d", rawName.constData(), ret);
        return -2;
    }
    return 0;
}

int VelmoKmodblService::delPolicyByMultiName(const QStringList &names)
{
    CallerContext caller;
    const int permission = permitChange(__func__, caller);
    if (permission != 0)
        return permission;
    // One reading of the store serves all names of the request, as nothing is written until the
    // loop is done.
    int readResult = 0;
    const QSet<QString> listed = listedNames(__func__, readResult);
    QStringList kept;
    for (const QString &name : names) {
        const int inPolicy = listingOf(listed, readResult, name);
        if (inPolicy < 0) {
            VELMO_LOG(VELMO_LOG_ERROR, __func__, "failed check ko name[%s] in policy", utf8(name).constData());
            continue;
        }
        if (inPolicy == 0) {
            VELMO_LOG(VELMO_LOG_INFO, __func__, "name [%s] not add policy", utf8(name).constData());
            continue;
        }
        kept.append(name);
    }
    if (kept.isEmpty()) {
        VELMO_LOG(VELMO_LOG_INFO, __func__, "There are no valid names to del policy");
        return 0;
    }
    // The result counts removed store nodes, not requested names: a name sent twice but stored
    // once adds 1.
    const int removed = delMultiXmlNodeByName(kept);
    if (removed < 0) {
        VELMO_LOG(VELMO_LOG_INFO, __func__, "failed to del kmodbl xml multi node");
        return -2;
    }
    const int ret = m_model.multiRemoveByName(kept);
    if (ret < 0 && ret != SCENE_NOT_PRESENT) {
        VELMO_LOG(VELMO_LOG_INFO, __func__, "failed to del kmodbl multi policy by name, ret=%d", ret);
        return -2;
    }
    return removed;
}

// Changes only the status of an entry that exists; an unlisted name gives 2 and is not added.
// Failures after the listing test give -3, a failure of the test itself -2.
int VelmoKmodblService::updatePolicyByName(const QString &name, int status)
{
    CallerContext caller;
    const int permitted = permitStatusChange(__func__, caller, status);
    if (permitted != 0)
        return permitted;
    const QByteArray rawName = utf8(name);
    QDomDocument doc;
    bool parsed = false;
    const int listed = listingWithDocument(name, doc, parsed);
    if (listed < 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "failed check ko name[%s] in policy", rawName.constData());
        return -2;
    }
    if (listed == 0) {
        VELMO_LOG(VELMO_LOG_INFO, __func__, "name [%s] not add policy", rawName.constData());
        return 2;
    }
    const int stored = parsed ? setNodeStatus("updateXmlNodeByName", doc, name, status)
                              : updateXmlNodeByName(name, status);
    if (stored < 0) {
        VELMO_LOG(VELMO_LOG_INFO, __func__, "failed to update kmodbl xml node");
        return -3;
    }
    // The stored status is not compared first: the request is repeated.
    const bool block = status == STATUS_BLOCKED;
    const int ret = block ? m_model.multiAddByName(QStringList{name}) : m_model.multiRemoveByName(QStringList{name});
    // The tolerated code follows the direction: blocking accepts "already present", unblocking
    // accepts "not present". This is what lets an update to the current status succeed.
    if (ret < 0 && ret != (block ? SCENE_ALREADY_PRESENT : SCENE_NOT_PRESENT)) {
        VELMO_LOG(VELMO_LOG_INFO, __func__, "failed to update del kmodbl policy by name [%s], ret=%d", rawName.constData(), ret);
        return -3;
    }
    return 0;
}

// ---- the readers -----------------------------------------------------------

int VelmoKmodblService::scanStore(const char *func, int openFailure,
                                  const std::function<bool(QXmlStreamReader &)> &onNode)
{
    QFile file(m_storePath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        // A store that was never created counts as an empty list, not as an error. Only a file
        // that exists but cannot be opened gives `openFailure`, which each caller chooses: -4 or
        // -100.
        if (!file.exists())
            return 0;
        VELMO_LOG(VELMO_LOG_ERROR, func, "Cannot open XML for reading: [%s]", utf8(m_storePath).constData());
        return openFailure;
    }
    QXmlStreamReader xml(&file);
    // The token loop looks for the root element at whatever depth it occurs; walkListedNames has
    // to follow the same rule.
    while (!xml.atEnd() && !xml.hasError()) {
        xml.readNext();
        if (!xml.isStartElement() || xml.name() != kRoot)
            continue;
        // Stops at the end tag of the current root. This works only if `onNode` consumes its node
        // up to the end tag before returning false; a callback that left early would make the loop
        // take the node's children for its siblings.
        while (xml.readNextStartElement()) {
            if (xml.name() != kNode) {
                xml.skipCurrentElement();
            } else if (onNode(xml)) {
                // The callback ended the scan, so the rest of the file is not parsed and a fault
                // further down goes unnoticed.
                return 1;
            }
        }
    }
    // Nodes ahead of the fault have already been given to `onNode`, so a caller that collects may
    // hold part of the list when it gets -800.
    if (xml.hasError()) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "XML error at line [%d] : %s", static_cast<int>(xml.lineNumber()),
                     utf8(xml.errorString()).constData());
        return -800;
    }
    return 0;
}

namespace {
// Reads the children of the `velmo_node` at the reader into path and status
// (each only when the node carries it); every child is read whole as text.
void readNodeFields(QXmlStreamReader &xml, VelmoKmodblPolicyDbus &entry)
{
    while (xml.readNextStartElement()) {
        // The name is a view into the reader's data and is not to be used after the next read, so
        // both comparisons are made before the text is fetched.
        const QStringRef child = xml.name();
        const bool isPath = child == kPath;
        const bool isStatus = !isPath && child == kStatus;
        // By default an element nested in the child raises a reader error, which ends this loop
        // and then the scan.
        const QString text = xml.readElementText();
        // Other children have been read past and are ignored. A status text that is no number
        // becomes 0.
        if (isPath)
            entry.path = text;
        else if (isStatus)
            entry.status = text.toInt();
    }
}
}

int VelmoKmodblService::getAllPolicy(VelmoKmodblPolicyDbusVec &policies)
{
    policies.clear();
    const int ret = scanStore(__func__, -4, [&policies](QXmlStreamReader &xml) {
        VelmoKmodblPolicyDbus entry;
        entry.name = xml.attributes().value(kName).toString();
        readNodeFields(xml, entry);
        // A node in which the reader hit an error is not added half filled.
        if (!xml.hasError())
            policies.append(entry);
        return false;
    });
    return fitReply(__func__, ret < 0 ? ret : policies.size(), policies, -4);
}

int VelmoKmodblService::getPolicyByName(const QString &name, VelmoKmodblPolicyDbus &policy)
{
    bool found = false;
    const int ret = scanStore(__func__, -4, [&](QXmlStreamReader &xml) {
        // Other nodes must be skipped whole, so that the reader stands at their end tag when the
        // scan looks for the next one.
        if (xml.attributes().value(kName) != name) {
            xml.skipCurrentElement();
            return false;
        }
        // Every matching entry is read: the last one of a name wins.
        policy.name = name;
        readNodeFields(xml, policy);
        found = true;
        return false;
    });
    // The error outranks a match: an entry found ahead of broken XML still gives -800, unlike in
    // checkNameInPolicy, which stops at the match.
    if (ret < 0)
        return ret;
    return found ? 1 : 0;
}

namespace {
// Captures the name by value because the returned function outlives this call. On a match it
// leaves the node unread, which is fine as scanStore then returns at once.
std::function<bool(QXmlStreamReader &)> matchName(const QString &name)
{
    return [name](QXmlStreamReader &xml) {
        if (xml.attributes().value(kName) == name)
            return true;
        xml.skipCurrentElement();
        return false;
    };
}
}

// Gives 1 when the module is listed, 0 when not, -4 when no name comes from the file or the store
// cannot be opened, and -800 for broken XML.
int VelmoKmodblService::checkFileInPolicy(const QString &file)
{
    CallerContext caller;
    (void)checkPermission(caller, false, false, &m_model);
    const QByteArray raw = utf8(file);
    const QString name = QString::fromStdString(VelmoSystemUtils::getKoNameFromPath(raw.toStdString()));
    if (name.isEmpty()) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "failed to get ko name by file [%s]", raw.constData());
        return -4;
    }
    return scanStore(__func__, -4, matchName(name));
}

// Uses -100 for a store that cannot be opened; the changing methods test only for a negative
// result and map it to their own codes.
int VelmoKmodblService::checkNameInPolicy(const QString &name)
{
    return scanStore(__func__, -100, matchName(name));
}

namespace {
// The reading scan's view of a parsed store: `onName` gets the name of each
// `velmo_node` child of each `velmo_root` found (at any depth, not below
// another `velmo_root`), in document order, and ends the walk by returning
// true. 1 ended, 0 walked through, -1 when a prefixed name makes the two
// readers' views of the names differ.
int walkListedNames(const QDomNode &parent, const std::function<bool(const QString &)> &onName)
{
    // Starts from the document node, so the top element is examined like any other.
    for (QDomElement e = parent.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        const QString tag = e.tagName();
        // The stream reader's name() drops a prefix and tagName() keeps it: "a:velmo_node" is a
        // match for the one and not for the other. Giving up with -1 sends the caller to the
        // streaming scan.
        if (tag.contains(QLatin1Char(':')))
            return -1;
        if (tag != kRoot) {
            // Both 1 and -1 have to end the outer levels too; only 0 lets the walk continue with
            // the next sibling.
            const int inner = walkListedNames(e, onName);
            if (inner != 0)
                return inner;
            continue;
        }
        for (QDomElement node = e.firstChildElement(); !node.isNull(); node = node.nextSiblingElement()) {
            if (node.tagName().contains(QLatin1Char(':')))
                return -1;
            if (node.tagName() == kNode && onName(node.attribute(kName)))
                return 1;
        }
    }
    return 0;
}
}

QSet<QString> VelmoKmodblService::listedNames(const char *func, int &readResult)
{
    QSet<QString> names;
    QDomDocument doc;
    // The walk runs only on a loaded document, and only a complete walk (0) is accepted as the
    // answer.
    if (m_kept.load(m_storePath, doc) == XmlStoreFile::KeptDocument::Loaded &&
        walkListedNames(doc, [&names](const QString &name) {
            names.insert(name);
            return false;
        }) == 0) {
        readResult = 0;
        return names;
    }
    // A walk that gave up at a prefixed name may have inserted some names already; they are
    // dropped before the streaming scan fills the set anew.
    names.clear();
    readResult = scanStore(func, -100, [&names](QXmlStreamReader &xml) {
        names.insert(xml.attributes().value(kName).toString());
        xml.skipCurrentElement();
        return false;
    });
    return names;
}

int VelmoKmodblService::listingOf(const QSet<QString> &listed, int readResult, const QString &name)
{
    // A name met before a fault is listed, as the stopping scan of
    // checkNameInPolicy finds it; any other name gets the fault.
    if (listed.contains(name))
        return 1;
    // With readResult -800 and "foo" read ahead of the fault, "foo" gives 1 and an unseen "bar"
    // gives -800, because it might stand in the unread part.
    return readResult < 0 ? readResult : 0;
}

// When `parsed` comes back true, `doc` holds the store and may be edited and written by the
// caller. When it is false, `doc` is empty and the answer comes from streaming, so the caller must
// load the store itself.
int VelmoKmodblService::listingWithDocument(const QString &name, QDomDocument &doc, bool &parsed)
{
    parsed = false;
    if (m_kept.load(m_storePath, doc) == XmlStoreFile::KeptDocument::Loaded) {
        const int listed = walkListedNames(doc, [&name](const QString &listedName) { return listedName == name; });
        if (listed >= 0) {
            parsed = true;
            return listed;
        }
    }
    doc.clear();
    return checkNameInPolicy(name);
}

// ---- the writers -----------------------------------------------------------

QDomDocument VelmoKmodblService::newStoreDocument()
{
    // Holds just the root element, whose tag is the one appendNodesTo insists on.
    QDomDocument doc;
    QDomElement root = doc.createElement(kRoot);
    root.setAttribute(QStringLiteral("user_dist"), QStringLiteral("0"));
    doc.appendChild(root);
    return doc;
}

// Builds the shape that readNodeFields expects: the name as an attribute, path and status as child
// elements. Text nodes are escaped on writing, so a path with "&" or "<" stays well formed. The
// node goes to the end of the root, keeping earlier entries in order.
void VelmoKmodblService::appendStoreNode(QDomDocument &doc, const QString &path, const QString &name, int status)
{
    QDomElement node = doc.createElement(kNode);
    node.setAttribute(kName, name);
    QDomElement pathElement = doc.createElement(kPath);
    pathElement.appendChild(doc.createTextNode(path));
    node.appendChild(pathElement);
    QDomElement statusElement = doc.createElement(kStatus);
    statusElement.appendChild(doc.createTextNode(QString::number(status)));
    node.appendChild(statusElement);
    doc.documentElement().appendChild(node);
}

// Both kinds of failure give -100 and differ only in the log. `bracketed` changes nothing but the
// form of the logged path.
int VelmoKmodblService::loadStore(const char *func, QDomDocument &doc, bool bracketed)
{
    const XmlStoreFile::KeptDocument::LoadResult loaded = m_kept.load(m_storePath, doc);
    const QByteArray raw = utf8(m_storePath);
    if (loaded == XmlStoreFile::KeptDocument::CannotOpen) {
        if (bracketed)
            VELMO_LOG(VELMO_LOG_ERROR, func, "Cannot open XML for reading: [%s]", raw.constData());
        else
            VELMO_LOG(VELMO_LOG_ERROR, func, "Cannot open XML for reading: %s", raw.constData());
        return -100;
    }
    if (loaded == XmlStoreFile::KeptDocument::Malformed) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "Failed to parse XML: %s", raw.constData());
        return -100;
    }
    return 0;
}

// Gives 0 or -100. Callers edit `doc` in memory first, and nothing is stored until this step
// succeeds.
int VelmoKmodblService::writeStore(const char *func, const QDomDocument &doc, bool bracketed)
{
    QString reason;
    if (m_kept.write(m_storePath, doc, kStoreIndent, &reason))
        return 0;
    const QByteArray raw = utf8(m_storePath);
    if (bracketed)
        VELMO_LOG(VELMO_LOG_ERROR, func, "Cannot write back to file: [%s]", raw.constData());
    else
        VELMO_LOG(VELMO_LOG_ERROR, func, "Cannot write back to file: %s", raw.constData());
    VELMO_LOG(VELMO_LOG_ERROR, func, "the store is left as it was: %s", utf8(reason).constData());
    return -100;
}

int VelmoKmodblService::createStore(const char *func)
{
    QString reason;
    // Indentation 1 as for a fresh store; an empty root shows none.
    if (m_kept.write(m_storePath, newStoreDocument(), 1, &reason))
        return 0;
    VELMO_LOG(VELMO_LOG_ERROR, func, "Cannot create new XML file: %s", utf8(m_storePath).constData());
    VELMO_LOG(VELMO_LOG_ERROR, func, "the store is not created: %s", utf8(reason).constData());
    return -100;
}

namespace {
// Whether every name and path of the entries can be stored and read back;
// logs the first that cannot.
bool storable(const char *func, const QList<QPair<QString, QString>> &entries)
{
    for (const auto &entry : entries) {
        // The pair is name and path; both go into the XML, so both are tested. One unfit text
        // refuses the whole batch.
        for (const QString *text : {&entry.first, &entry.second}) {
            if (!XmlStoreFile::isStorable(*text)) {
                VELMO_LOG(VELMO_LOG_ERROR, func, "Cannot store a control character in XML: [%s]", utf8(*text).constData());
                return false;
            }
        }
    }
    return true;
}
}

int VelmoKmodblService::appendNodes(const char *func, const QList<QPair<QString, QString>> &entries, int status)
{
    // Text that XML cannot carry would make the whole store unreadable:
    // refused before a fresh store is created.
    if (!storable(func, entries))
        return -100;
    // Only the adding way creates a store; removing and updating need an entry that exists
    // already.
    if (!QFile::exists(m_storePath)) {
        const int created = createStore(func);
        if (created < 0)
            return created;
    }
    QDomDocument doc;
    const int loaded = loadStore(func, doc, false);
    if (loaded < 0)
        return loaded;
    return appendNodesTo(func, doc, entries, status);
}

int VelmoKmodblService::appendNodesTo(const char *func, QDomDocument &doc,
                                      const QList<QPair<QString, QString>> &entries, int status)
{
    // Tested here again because addPolicyByFile comes in directly with a parsed document, without
    // passing through appendNodes.
    if (!storable(func, entries))
        return -100;
    // New nodes go below the document element, and the readers look for them only below
    // `velmo_root`; under another root they would be stored but not found. An empty document fails
    // this test as well.
    if (doc.documentElement().tagName() != kRoot) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "Invalid root element");
        return -800;
    }
    for (const auto &entry : entries)
        appendStoreNode(doc, entry.second, entry.first, status);
    // All entries go out in a single write, so a batch is stored together or not at all.
    const int written = writeStore(func, doc, false);
    return written < 0 ? written : entries.size();
}

int VelmoKmodblService::addXmlNodeByFile(const QString &path, const QString &name, int status)
{
    const int ret = appendNodes(__func__, {qMakePair(name, path)}, status);
    // Turns the count of 1 into 0, the success value addPolicyByFile works with.
    return ret < 0 ? ret : 0;
}

int VelmoKmodblService::addMultiXmlNodeByFile(const QMap<QString, QString> &entries, int status)
{
    // QMap iterates in ascending key order, so a batch is appended sorted by module name, not in
    // the order of the request.
    QList<QPair<QString, QString>> list;
    list.reserve(entries.size());
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        list.append(qMakePair(it.key(), it.value()));
    return appendNodes(__func__, list, status);
}

int VelmoKmodblService::delXmlNodeByName(const QString &name)
{
    QDomDocument doc;
    const int loaded = loadStore(__func__, doc, true);
    if (loaded < 0)
        return loaded;
    return removeFirstNode(__func__, doc, name);
}

// Takes out the first entry of that name and leaves later ones. The 0 it returns means that the
// store was written; whether the name is listed is tested by the caller beforehand.
int VelmoKmodblService::removeFirstNode(const char *func, QDomDocument &doc, const QString &name)
{
    QDomElement root = doc.documentElement();
    for (QDomElement node = root.firstChildElement(kNode); !node.isNull(); node = node.nextSiblingElement(kNode)) {
        if (node.attribute(kName) == name) {
            root.removeChild(node);
            break;
        }
    }
    return writeStore(func, doc, true);
}

int VelmoKmodblService::delMultiXmlNodeByName(const QStringList &names)
{
    QDomDocument doc;
    const int loaded = loadStore(__func__, doc, true);
    if (loaded < 0)
        return loaded;
    const QSet<QString> wanted(names.cbegin(), names.cend());
    QDomElement root = doc.documentElement();
    // Nodes are collected first and removed afterwards, since a removed node has no next sibling
    // and would end the walk early. The list holds handles to the nodes in the tree, not copies.
    QList<QDomElement> doomed;
    for (QDomElement node = root.firstChildElement(kNode); !node.isNull(); node = node.nextSiblingElement(kNode)) {
        if (wanted.contains(node.attribute(kName)))
            doomed.append(node);
    }
    for (QDomElement &node : doomed)
        root.removeChild(node);
    const int written = writeStore(__func__, doc, true);
    // Counts nodes: a name stored twice adds 2.
    return written < 0 ? written : doomed.size();
}

int VelmoKmodblService::updateXmlNodeByName(const QString &name, int status)
{
    QDomDocument doc;
    const int loaded = loadStore(__func__, doc, true);
    if (loaded < 0)
        return loaded;
    return setNodeStatus(__func__, doc, name, status);
}

int VelmoKmodblService::setNodeStatus(const char *func, QDomDocument &doc, const QString &name, int status)
{
    QDomElement root = doc.documentElement();
    // Stays null when no entry matches, which the test below relies on.
    QDomElement target;
    for (QDomElement node = root.firstChildElement(kNode); !node.isNull(); node = node.nextSiblingElement(kNode)) {
        if (node.attribute(kName) == name) {
            target = node;
            break;
        }
    }
    // An unknown name and an entry without a status element end alike, with -3 and no write.
    QDomElement statusElement = target.isNull() ? QDomElement() : target.firstChildElement(kStatus);
    if (statusElement.isNull()) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "not found name [%s] node, not update", utf8(name).constData());
        return -3;
    }
    // The element may hold several child nodes, so all are removed; a leftover would be read
    // together with the new number.
    while (statusElement.hasChildNodes())
        statusElement.removeChild(statusElement.firstChild());
    statusElement.appendChild(doc.createTextNode(QString::number(status)));
    return writeStore(func, doc, true);
}
