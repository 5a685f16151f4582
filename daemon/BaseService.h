#ifndef VELMO_BASESERVICE_H
#define VELMO_BASESERVICE_H

#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include "CallRecord.h"
#include "ReplyGate.h"
#include "ReplySize.h"
#include "SenderOrder.h"

#include <functional>
#include <memory>
#include <vector>

class BaseModel;
struct CallerContext;
struct CallerIdentity;
struct FileAccessIdentity;
class QDBusConnection;
class HostContext;

// Base of every service object on the bus.
class BaseService : public QObject, protected QDBusContext
{
    Q_OBJECT
public:
    explicit BaseService(QObject *parent = nullptr) : QObject(parent) {}
    ~BaseService() override = default;

    virtual QString serviceName() const { return QString(); }
    virtual QString connectionName() const { return QStringLiteral("com.tarun.velmo.connection"); }
    virtual int serviceType() const { return 0; }
    virtual QString objectPath() const { return QString(); }

    void setHostContext(HostContext *host) { m_host = host; }
    void attachHostContext(HostContext *host) { m_host = host; }
    HostContext *hostContext() const { return m_host; }

    // The two steps every bus call of the service passes in its adaptor
    // (see DbusAdaptorForward.h).
    // On arrival of a call of `method` with the in-arguments `in`, which
    // `make` makes (returning the reply's arguments: its code, then its
    // out-values): the reply's arguments when the call was made now; empty
    // when the call is answered at once with `code` (an argument over its
    // bound, or a sender with too many calls waiting: one log line each), or
    // waits behind its sender's earlier calls (its reply is deferred; it is
    // made later, from its record, and replied to from there). A reply made
    // now has passed the reply gate (ReplyGate), which lets Qt send it or
    // keeps it back and sends it itself later.
    QVariantList arrive(const char *method, QVariantList in, std::function<QVariantList()> make, int &code);

    // Two parts of arrive(): the bounds of the arguments (ArgumentBounds;
    // the method's code for a bad argument, else 0) and the reply gate for a
    // reply Qt is about to send.
    int refusedArguments(const char *method, const QVariantList &in);
    void replyLeaving(const char *method, const QVariantList &reply);

    // The caller's uid as callerUid() gives it, for the log lines of those
    // steps.
    long callingUid() const { return callerUid(); }

    // The record of the bus call the service runs for (the call being made,
    // or the call whose answer is being made), or null.
    const std::shared_ptr<CallRecord> &currentRecord() const;
    // `record` is the current one while a scope lives (for answers made
    // after the method returned).
    class RecordScope
    {
    public:
        RecordScope(BaseService &service, std::shared_ptr<CallRecord> record) : m_service(service)
        {
            recordsInScope().push_back(record.get());
            m_service.m_records.push_back(std::move(record));
        }
        ~RecordScope()
        {
            m_service.m_records.pop_back();
            recordsInScope().pop_back();
        }
        RecordScope(const RecordScope &) = delete;
        RecordScope &operator=(const RecordScope &) = delete;

    private:
        BaseService &m_service;
    };

    // Each sender's calls to this service, one after another.
    SenderOrder &senderOrder() { return m_order; }

    // Runs `work` (filesystem access for the caller, such as listing a
    // directory tree it named) with the caller's own filesystem rights: the
    // caller of `caller` when its permission step named one, else of the
    // call this one runs in, else of the running bus call. Root callers and
    // work outside a bus call keep the daemon's rights. The caller's
    // identity is the one its call's record took on arrival (CallRecord::
    // identity), also after the caller left. False, without running `work`,
    // when the caller's identity cannot be taken on.
    bool runWithCallerRights(const CallerContext *caller, const std::function<void()> &work) const;

    // The identity that runWithCallerRights takes on for the same caller,
    // for work done elsewhere (a walk thread, CallerFileOpener). False when
    // the caller's identity cannot be read.
    bool callerFsIdentity(const CallerContext *caller, FileAccessIdentity &id) const;

    // The scene tag that a caller's classification gives a model.
    static QString sceneTagOf(const CallerContext &caller);

protected:
    // The permission step that every service method runs first: fills
    // `caller` with this service's module tag and ids and the two flags,
    // asks the host context, then sets the scene tag of `model` (when one is
    // given) from the caller's classification. Returns 0 or -500 to -505.
    int checkPermission(CallerContext &caller, bool checkUser, bool checkAuth, BaseModel *model);

    // The wallpaper service's form of the step: always asks for both the user
    // and the authorisation check, takes the sender from the current bus
    // message (empty when not serving a bus call) and sets no scene tag.
    int checkBothPermissions(CallerContext &caller);

    // The permission steps (check the user, check the authorisation) that
    // `method` runs, so that the verdicts of a call that waits are decided
    // when it arrives; services whose calls can wait override.
    struct PermissionStep {
        bool checkUser;
        bool checkAuth;
    };
    virtual std::vector<PermissionStep> permissionStepsOf(const char *method) const
    {
        (void)method;
        return {};
    }

    // What a service names to the permission check (module tag, permission
    // id, module id); services override.
    virtual QString permissionModule() const { return QString(); }
    virtual int permissionId() const { return -1; }
    virtual int permissionModuleId() const { return -1; }

    // The last step of a method whose reply holds a list: `code` when the
    // reply (`code`, then `out`) fits the bus and the caller's uid has room
    // for it among the replies its callers have not read (ReplyGate);
    // otherwise `failCode` with `out` emptied (let go at once), after one log
    // line naming `method`, the caller's uid and the size (see ReplySize),
    // or one per caller connection that has no room.
    template <typename Out>
    int fitReply(const char *method, int code, Out &out, int failCode) const
    {
        ReplySize size;
        size << code << out;
        if ((size.fits() || replyFits(method, callerUid(), size)) &&
            ReplyGate::instance().roomFor(connectionName(), busSender(), callerUid(), method, size.bytes()))
            return code;
        out = Out();
        return failCode;
    }

    // The uid of the caller the service runs for (as runWithCallerRights
    // chooses it; the daemon's own outside a bus call), -1 when the bus
    // cannot name it.
    long callerUid() const;

    // Unique bus name of the caller of the running D-Bus method (or of the
    // walk whose answer is being made), or empty when the service is not
    // running for a bus call.
    QString busSender() const
    {
        if (!m_records.empty() && m_records.back())
            return m_records.back()->sender;
        return calledFromDBus() ? message().service() : QString();
    }

    HostContext *m_host = nullptr;

private:
    // Whose rights work for `caller` runs with: the daemon's connection it
    // came on, its sender (empty outside a bus call) and the uid already
    // known for it (-1 when none).
    struct RightsHolder {
        QString connection;
        QString sender;
        long knownUid = -1;
    };
    RightsHolder rightsHolder(const CallerContext *caller) const;
    // The identity of the caller `holder` names: as the record of its call
    // keeps it (the innermost record in scope of that sender, in any
    // service); else, for a caller with no record in scope, as the peer
    // cache gives it now.
    std::shared_ptr<const CallerIdentity> identityOf(const RightsHolder &holder) const;
    // Reads the identity of the caller of `record`, once: it is read while
    // the call arrives.
    static void readArrivalIdentity(CallRecord &record);
    // The records of every service's calls being made or answered, innermost
    // last (main thread only).
    static std::vector<CallRecord *> &recordsInScope();

    int runPermissionStep(CallerContext &caller, bool checkUser, bool checkAuth, bool senderFromOuter,
                          BaseModel *model);

    // Makes the call of `record` (as its current record): the reply's
    // arguments.
    QVariantList makeCall(const std::shared_ptr<CallRecord> &record);
    // A call that waited, made from its record.
    void makeWaitingCall(const std::shared_ptr<CallRecord> &record);

    // The records of the calls the service runs for, innermost last.
    std::vector<std::shared_ptr<CallRecord>> m_records;
    SenderOrder m_order{[this](const std::shared_ptr<CallRecord> &record) { makeWaitingCall(record); }};
    bool m_departuresHeard = false;
};

#endif
