#ifndef VELMO_NET_SERVICE_H
#define VELMO_NET_SERVICE_H

#include "BaseService.h"
#include "ServiceType.h"
#include "VelmoDbusTypes.h"
#include "VelmoNetModel.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

struct CallerContext;
class QDomDocument;
class QDomElement;
class VelmoPackageQuery;
struct NetStoreFile;
struct NetLoadCodes;
struct NetEntry;
struct NetMissMessages;

// The net service: "com.tarun.velmo.net" at "/net". It keeps which programs
// and packages have a network policy in two XML files of its own (the program
// policy file and the package policy file) and hands every change to the
// scene plug-in manager through its model; a program that belongs to an
// installed package is handled as its package.
class VelmoNetService : public BaseService
{
    Q_OBJECT
public:
    static const char kFileStorePath[]; // "/etc/velmo/netctl/netctl.xml"
    static const char kPkgStorePath[];  // "/etc/velmo/netctl/netctl_pkg.xml"

    explicit VelmoNetService(QObject *parent = nullptr);
    ~VelmoNetService() override;

    QString serviceName() const override { return QStringLiteral("net_service"); }
    int serviceType() const override { return SERVICE_TYPE_NET; }
    QString objectPath() const override { return QStringLiteral("/net"); }

    // Writes a new, empty policy file at `path` (replacing one that exists):
    // 0, or -100 when it cannot be written.
    int createNetXmlFile(const QString &path);

    // Writers of the program policy file. Out-lists are appended to, never
    // cleared. Results as the callers rely on them: negative nothing changed,
    // 0 the file holds the change, 1 already present, 2 nothing to do.
    int addNetFileXmlNode(uint uid, const VelmoNetFileDbus &fileInfo);
    int addMultiNetFileXmlNode(uint uid, const VelmoNetFileDbusVec &wantFileInfoVec,
                               VelmoNetFileDbusVec &addedFileInfoVec);
    int delNetFileXmlNode(uint uid, const QString &path);
    int delMultiNetFileXmlNode(uint uid, const QStringList &wantFileInfoList, QStringList &removedFileInfoList);
    int updateNetFileXmlNode(uint uid, const VelmoNetFileDbus &fileInfo);

    // Writers of the package policy file, the same results.
    int addNetPkgXmlNode(uint uid, const VelmoNetPkgDbus &pkgInfo);
    int addMultiNetPkgXmlNode(uint uid, const VelmoNetPkgDbusVec &wantPkgInfoVec,
                              VelmoNetPkgDbusVec &addedPkgInfoVec);
    int delNetPkgXmlNode(uint uid, const QString &pkg);
    int delMultiNetPkgXmlNode(uint uid, const QStringList &wantPkgInfoList, QStringList &removedPkgInfoList);
    int updateNetPkgXmlNode(uint uid, const VelmoNetPkgDbus &pkgInfo);

    // Where the two policy files are; the built-in paths unless a test or a
    // benchmark points the service at scratch files.
    void setStorePaths(const QString &fileStore, const QString &pkgStore);
    const QString &fileStorePath() const { return m_fileStore; }
    const QString &pkgStorePath() const { return m_pkgStore; }

public slots:
    int addPolicyByMultiFile(uint uid, const QStringList &files, int status);
    int addPolicyByFile(uint uid, const QString &file, int status);
    int addPolicyByMultiPkg(uint uid, const QStringList &pkgs, int status);
    int addPolicyByPkg(uint uid, const QString &pkg, int status);
    int delPolicyByMultiFile(uint uid, const QStringList &files);
    int delPolicyByFile(uint uid, const QString &file);
    int delPolicyByMultiPkg(uint uid, const QStringList &pkgs);
    int delPolicyByPkg(uint uid, const QString &pkg);
    int updatePolicyByFile(uint uid, const QString &file, int status);
    int updatePolicyByPkg(uint uid, const QString &pkg, int status);
    int getPolicyByFile(uint uid, const QString &file, VelmoNetFileDbus &fileInfo);
    int getPolicyByPkg(uint uid, const QString &pkg, VelmoNetPkgDbus &pkgInfo);
    int getAllFilePolicy(uint uid, VelmoNetFileDbusVec &fileInfo);
    int getAllPkgPolicy(uint uid, VelmoNetPkgDbusVec &pkgInfo);
    int addContainerPolicyByFile(const QString &file);
    int delContainerPolicyByFile(const QString &file);

protected:
    QString permissionModule() const override { return QStringLiteral("net"); }
    int permissionId() const override { return PERMISSION_ID_NET; }
    int permissionModuleId() const override { return MODULE_ID_NET; }

private:
    // The permission step of a changing method (user check only); a refusal
    // is logged under `func` and returned.
    int permitChange(const char *func, CallerContext &caller);
    // Path, name and status checks of the changing methods, logged under `func`.
    static int checkPath(const char *func, const QString &file);
    static int checkStatus(const char *func, int status);
    // The opening of every single method: the permission step, the path
    // (or the package name), then the status when one is given.
    int beginChange(const char *func, CallerContext &caller, const QString &key, bool isPkg, const int *status);
    int containerCall(const char *func, const QString &file, bool add);

    // The package that owns a program ("" for none); with `packages`, asked
    // in that run of look-ups (one per list).
    static QString packageOf(const QString &file);
    static QString packageOf(const QString &file, VelmoPackageQuery &packages);
    // Absolute paths into plain programs and package programs with their
    // package names (in order, repeats kept); relative ones are logged and
    // skipped.
    static void sortPrograms(const char *func, const QStringList &files, QStringList &plain,
                             QStringList &pkgPrograms, QStringList &pkgNames);
    // The plug-in step of an update: status 1 removes, 2 adds, 3 nothing;
    // 0, or the failing plug-in code (logged).
    int applyStatus(const char *func, int status, const QString &key, bool package);
    // Shared tails of the single and list methods on packages.
    int removePackagePolicy(const char *func, uint uid, const QString &pkg);
    int updatePackagePolicy(const char *func, uint uid, const QString &pkg, int status,
                            const VelmoNetPkgDbus &stored);
    int removePackageList(const char *func, uint uid, const QStringList &pkgNames);

    // The records that the changing methods store.
    static VelmoNetFileDbus newFilePolicy(const QString &path, int status);
    static VelmoNetPkgDbus newPkgPolicy(const QString &pkg, int status);
    static VelmoNetPkgDbus newPkgPolicy(const QString &pkg, int status, VelmoPackageQuery &packages);

    // Store steps written once for both files.
    const QString &storePath(const NetStoreFile &kind) const;
    // Loads a policy file; on failure logs and answers the operation's code
    // for the cause (codes.open, codes.parse, codes.root); 0 on success.
    int loadStore(const char *func, const NetStoreFile &kind, const NetLoadCodes &codes, QDomDocument &doc);
    // Makes sure that a policy file exists before an adder loads it; -100
    // when it cannot be created.
    int ensureStore(const NetStoreFile &kind);
    // Serialises `doc` and replaces the file through SafeFileWriter: 0, or
    // -100 after "Failed to open config for writing:%s".
    int saveStore(const char *func, const QString &path, const QDomDocument &doc);
    // The one user element of every reader and writer: the first eligible
    // `velmo_user` child of the root (null when there is none).
    QDomElement chosenUser(const QDomElement &root, uint uid) const;
    bool isEligibleUser(const QDomElement &user, uint uid) const;

    // The writers' bodies, each written once for both files; every caller
    // gives its own codes and messages.
    int addEntries(const char *func, const NetStoreFile &kind, const NetLoadCodes &codes, uint uid,
                   const QVector<NetEntry> &want, QVector<NetEntry> &added, int existLevel,
                   const char *existMsg);
    int removeEntries(const char *func, const NetStoreFile &kind, const NetLoadCodes &codes, uint uid,
                      const QStringList &keys, bool firstOnly, QStringList &removed,
                      const NetMissMessages &miss);
    int updateEntry(const char *func, const NetStoreFile &kind, const NetLoadCodes &codes, uint uid,
                    const NetEntry &values, const NetMissMessages &miss);
    // The readers' body: every entry of the chosen user element (only the
    // first whose key equals *key when key is given) to `read`; the number
    // read, 0 without a user element, -4 when the file cannot be loaded.
    int readEntries(const char *func, const NetStoreFile &kind, uint uid, const QString *key,
                    const char *noUserMsg, const std::function<void(const NetEntry &)> &read);

    BaseModel *model() { return m_model; }
    int user_dist = 0; // per-user distinction of the policy files; never changed
    VelmoNetModel *m_model = nullptr;
    QString m_fileStore;
    QString m_pkgStore;
};

#endif
