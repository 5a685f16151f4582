#ifndef VELMO_APPCONTEXT_H
#define VELMO_APPCONTEXT_H

#include <QHash>
#include <QMetaMethod>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include "HostContext.h"

// The daemon's one permission context: caller table, built-in program lists,
// the caller stack and the checks run at the start of every service method.
class ProcessDir;
class QDBusConnection;
struct BusPeer;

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
    int cachedPeerCount() const;

private slots:
    void onNameOwnerChanged(const QString &name, const QString &oldOwner, const QString &newOwner);

private:
    // The caller's uid, pid and groups as the bus recorded them for its
    // connection (asked once per connection) and that connection in `bus`.
    bool lookupPeer(const QString &connectionName, const QString &sender, BusPeer &peer, QDBusConnection *&bus);
    // Whether the call's connection is held by the process the bus names,
    // running the program that opened it: the sender still owns its name,
    // the process holds bus sockets opened by its current program (none
    // inherited across exec) and its program did not change meanwhile. With
    // `allConnections`, also every connection the bus credits to that
    // process is one the process itself holds (none kept by a child or
    // passed on). The reason of a refusal is logged.
    bool connectionHeldByCaller(const CallerContext &caller, bool allConnections);
    // The bus questions of that check, asked on the quick private
    // connection and, when it cannot ask, on the call's own connection.
    bool senderOwnsName(QDBusConnection &connection, const QString &sender, bool &owned);
    bool listBusNames(QDBusConnection &connection, QStringList &names);
    // The process id the bus recorded for each of `names` (-1 for none).
    void processIdsOf(QDBusConnection &connection, const QString &connectionName, const QStringList &names,
                      QVector<long> &pids);
    // connectionHeldByCaller, asked at most once per record (and taken over
    // from an outer record); the full form where the identity grants more
    // than the caller's uid would.
    bool identityBound(CallerContext &caller, bool allConnections);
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

    // Connections whose departing names are watched (for m_namePids).
    QSet<QString> m_watchedConnections;
    // Services' slots called in-process, by class and signature.
    struct SlotKey {
        const QMetaObject *meta;
        QByteArray signature;
        bool operator==(const SlotKey &other) const { return meta == other.meta && signature == other.signature; }
    };
    friend uint qHash(const SlotKey &key, uint seed) { return qHash(key.signature, seed) ^ qHash(key.meta, seed); }
    QHash<SlotKey, QMetaMethod> m_slots;
    // The process of each unique bus name asked about so far.
    static constexpr int kMaxRememberedNames = 65536;
    QHash<QString, long> m_namePids;
    quint64 m_namePidsGeneration = 0;
};

#endif
