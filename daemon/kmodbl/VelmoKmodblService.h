#ifndef VELMO_KMODBL_SERVICE_H
#define VELMO_KMODBL_SERVICE_H

#include "BaseService.h"
#include "ServiceType.h"
#include "VelmoDbusTypes.h"
#include "VelmoKmodblModel.h"
#include "XmlStoreFile.h"

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

class QDomDocument;
class QXmlStreamReader;
struct CallerContext;

// The kmodbl service: "com.tarun.velmo.kmodbl" at "/kmodbl". Keeps the
// block list of kernel modules in its own XML store (KmodblStore below) and
// asks the scene plug-in to block or unblock modules by name. Every changing
// method runs its argument tests, then the listing test, then changes the
// store, then asks the kernel side; a kernel failure leaves the store
// changed.
class VelmoKmodblService : public BaseService
{
    Q_OBJECT
public:
    // Status of an entry: listed only, or listed and blocked.
    enum KmodblStatus { STATUS_LISTED = 1, STATUS_BLOCKED = 2 };

    explicit VelmoKmodblService(QObject *parent = nullptr);
    ~VelmoKmodblService() override;

    QString serviceName() const override { return QStringLiteral("kmodbl_service"); }
    int serviceType() const override { return SERVICE_TYPE_KMODBL; }
    QString objectPath() const override { return QStringLiteral("/kmodbl"); }

    // The store file, "/etc/velmo/kmodbl/kmodbl.xml".
    static QString defaultStorePath();
    const QString &storePath() const { return m_storePath; }
    // Tests and benchmarks that run the service in their own process point
    // it at a store of their own; the daemon never calls this.
    void setStorePath(const QString &path)
    {
        m_storePath = path;
        m_kept.drop();
    }

    // Store writers; each parses the whole store, changes it and writes it
    // back whole. 0 (or the count of the batch forms), -100, -800, -3.
    int addXmlNodeByFile(const QString &path, const QString &name, int status);
    int addMultiXmlNodeByFile(const QMap<QString, QString> &entries, int status);
    int delXmlNodeByName(const QString &name);
    int delMultiXmlNodeByName(const QStringList &names);
    int updateXmlNodeByName(const QString &name, int status);

    // The store's entries in `doc` as the writers build them (for a fresh
    // store: the bare root), and its layout on disk.
    static QDomDocument newStoreDocument();
    static void appendStoreNode(QDomDocument &doc, const QString &path, const QString &name, int status);
    static constexpr int kStoreIndent = 2;

public slots:
    int addPolicyByMultiFile(const QStringList &files, int status);
    int addPolicyByFile(const QString &file, int status);
    int delPolicyByMultiName(const QStringList &names);
    int delPolicyByName(const QString &name);
    int updatePolicyByName(const QString &name, int status);
    int getAllPolicy(VelmoKmodblPolicyDbusVec &policies);
    int getPolicyByName(const QString &name, VelmoKmodblPolicyDbus &policy);
    int checkFileInPolicy(const QString &file);
    // Not on the bus: the listing test of the changing methods, reachable
    // in-process. 1, 0, -100 or -800.
    int checkNameInPolicy(const QString &name);

protected:
    QString permissionModule() const override { return QStringLiteral("kmodbl"); }

private:
    // Permission step of a changing method (user check): 0 or the refusal.
    int permitChange(const char *func, CallerContext &caller);
    // The same followed by the status test: 0, the refusal or -801.
    int permitStatusChange(const char *func, CallerContext &caller, int status);
    // Argument tests of one file to add (absolute, existing, a module name)
    // and its module name; 0 or -101, -104, -1 (logged under `func`).
    int fileToAdd(const char *func, const QString &file, QString &name);

    // The reading scan over the store: `onNode` gets the reader at each
    // `velmo_node` start tag below a `velmo_root` and must read or skip the
    // whole node; returning true ends the scan with 1. Otherwise the result
    // is 0 at the end of the document, 0 for a missing store, `openFailure`
    // for one that cannot be opened and -800 for a malformed one.
    int scanStore(const char *func, int openFailure, const std::function<bool(QXmlStreamReader &)> &onNode);
    // Module names listed in the store, for a batch of listing tests in one
    // reading (the parsed store when it parses): `readResult` is 0, or the code every name not collected
    // before a fault would get from checkNameInPolicy (-100, -800).
    QSet<QString> listedNames(const char *func, int &readResult);
    // Listing test of one name against the result of listedNames().
    static int listingOf(const QSet<QString> &listed, int readResult, const QString &name);

    // The listing test of a single change with the store parsed once: when
    // the store parses, `doc` holds it, `parsed` is set and the test is
    // answered from the document as the reading scan answers it; otherwise
    // the reading scan (checkNameInPolicy) runs. The change then works on
    // `doc` instead of parsing the store again.
    int listingWithDocument(const QString &name, QDomDocument &doc, bool &parsed);

    // Shared steps of the writers (messages with or without brackets).
    int loadStore(const char *func, QDomDocument &doc, bool bracketed);
    int writeStore(const char *func, const QDomDocument &doc, bool bracketed);
    int createStore(const char *func);
    int appendNodes(const char *func, const QList<QPair<QString, QString>> &entries, int status);
    // The writers' changes on a parsed store, each followed by the write.
    int appendNodesTo(const char *func, QDomDocument &doc, const QList<QPair<QString, QString>> &entries,
                      int status);
    int removeFirstNode(const char *func, QDomDocument &doc, const QString &name);
    int setNodeStatus(const char *func, QDomDocument &doc, const QString &name, int status);

    VelmoKmodblModel m_model;
    QString m_storePath;
    // The store as this service last read or wrote it; a change whose file
    // is still in that state works on it instead of parsing the file again.
    XmlStoreFile::KeptDocument m_kept;
};

#endif
