#ifndef VELMO_APPCONTEXT_H
#define VELMO_APPCONTEXT_H

#include <QHash>
#include <QMetaMethod>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

#include "HostContext.h"

// The daemon's one permission context: caller table, built-in program lists,
// the caller stack and the checks run at the start of every service method.
// What tells who is on the other end of a call's connection is
// ConnectionCheck's (daemon/caller).
class ConnectionCheck;
class ProcessDir;

class AppContext : public HostContext
{
    Q_OBJECT
public:
    static AppContext *instance();

    // A context that reads its caller table from `callerTablePath`; the daemon
    // itself uses instance(), which reads the production table.
    explicit AppContext(const QString &callerTablePath);
    ~AppContext() override;

    int checkInterfacePermission(CallerContext &caller) override;
    int checkInterfaceUserPermission(unsigned int uid, const QString &program) override;
    bool mayChangePolicy(unsigned int uid, const QString &program) override;
    int checkInterfaceAuthPermission(int pid, int permissionId, int permissionArg, int moduleId,
                                     int *callerType) override;
    bool invokeServiceMethod(int serviceType, const char *method, QGenericReturnArgument ret,
                             QGenericArgument val0 = QGenericArgument(nullptr),
                             QGenericArgument val1 = QGenericArgument(),
                             QGenericArgument val2 = QGenericArgument(),
                             QGenericArgument val3 = QGenericArgument(),
                             QGenericArgument val4 = QGenericArgument(),
                             QGenericArgument val5 = QGenericArgument(),
                             QGenericArgument val6 = QGenericArgument(),
                             QGenericArgument val7 = QGenericArgument(),
                             QGenericArgument val8 = QGenericArgument(),
                             QGenericArgument val9 = QGenericArgument()) override;
    CallerContext *currentCaller() override;
    int pushCaller(CallerContext *caller) override;
    void popCaller(CallerContext *caller) override;
    int isSmEnabled() override;

    int initSceneCallerProgram();
    static QString getProcessNamespace(int pid, const QString &name);
    static bool checkProcessInIsolatedNamespace(int pid);
    // The same for the process whose "/proc/<pid>" directory is open.
    static bool checkProcessInIsolatedNamespace(const ProcessDir &dir, int pid);
    static int defaultPermissionId(int moduleId);

    int getAdm3ModuleStatus();
    int getVelmoModuleStatus();

    int callerTypeOfProgram(const QString &program) const;
    const QSet<QString> &smToolPrograms() const { return m_smToolPrograms; }
    const QSet<QString> &commonToolPrograms() const { return m_commonToolPrograms; }
    const QSet<QString> &exemptPrograms() const { return m_exemptPrograms; }
    // How many bus peers are remembered.
    int cachedPeerCount() const;

private:
    // The verdict of checkInterfaceUserPermission, with its log lines or
    // without.
    int userPermission(unsigned int uid, const QString &program, bool log);
    // Whether the record's connection is held by the program that opened
    // it (ConnectionCheck::connectionHeldByCaller), asked at most once per
    // record (and taken over from an outer record of the same process).
    // `callerDir` is the caller's "/proc/<pid>" directory where it is open
    // already.
    bool identityBound(CallerContext &caller, const ProcessDir *callerDir = nullptr);
    // checkInterfaceAuthPermission for the record, keeping a class it grants
    // only for a caller whose identity is bound; its result.
    int classifyByAuthorisation(CallerContext &caller);

    QString m_callerTablePath;
    QSet<QString> m_exemptPrograms;
    QSet<int> m_commonToolModules;
    QSet<QString> m_smToolPrograms;
    QSet<QString> m_commonToolPrograms;
    QVector<CallerContext *> m_callerStack;
    QVector<QString> m_riskyEnvNames;

    // What the bus and the kernel tell about a call's connection.
    std::unique_ptr<ConnectionCheck> m_connections;
    // Services' slots called in-process, by class and signature.
    struct SlotKey {
        const QMetaObject *meta;
        QByteArray signature;
        bool operator==(const SlotKey &other) const { return meta == other.meta && signature == other.signature; }
    };
    friend uint qHash(const SlotKey &key, uint seed) { return qHash(key.signature, seed) ^ qHash(key.meta, seed); }
    QHash<SlotKey, QMetaMethod> m_slots;
};

#endif
