#include "BaseService.h"

#include "ArgumentBounds.h"
#include "BaseModel.h"
#include "BusPeerCache.h"
#include "CallerContext.h"
#include "CallerFsIdentity.h"
#include "DbusManager.h"
#include "HostContext.h"
#include "ReplyGate.h"
#include "velmo_unit_log.h"

#include <unistd.h>

static const velmo_log_unit log_unit = { VELMO_LOG_SRC_DAEMON, "BaseService", "BaseService" };

namespace {

// Arguments of a call beyond which its message counts for much of what the
// daemon reads ahead (1 MiB).
constexpr qint64 kLargeCall = 64 * 1024;

// Whether `uid` may change policy (root, a listed member of wheel, the
// security administrator in three-administrator mode): the callers no other
// uid may refuse or hold through what it holds of the daemon.
bool mayChangePolicy(HostContext *host, long uid)
{
    return host && uid >= 0 && host->checkInterfaceUserPermission(static_cast<unsigned int>(uid), QString()) == 0;
}

} // namespace

QString BaseService::sceneTagOf(const CallerContext &caller)
{
    return caller.callerType == 2 ? QStringLiteral("sm") : QStringLiteral("ty");
}

int BaseService::runPermissionStep(CallerContext &caller, bool checkUser, bool checkAuth, bool senderFromOuter,
                                   BaseModel *model)
{
    if (!m_host) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "%s: no permission context, call refused",
                  qUtf8Printable(serviceName()));
        caller.result = -503;
        return -503;
    }
    const QString module = permissionModule();
    CallerContext *outer = m_host->currentCaller();
    // A nested call into the module whose outer call already passed: nothing
    // more to check, and the record stays off the stack.
    if (outer && outer->module == module && outer->result == 0)
        return 0;

    caller.checkUser = checkUser;
    caller.checkAuth = checkAuth;
    caller.permissionId = permissionId();
    caller.moduleId = permissionModuleId();
    caller.module = module;
    caller.connection = connectionName();
    caller.sender = (senderFromOuter && outer) ? outer->sender : busSender();

    // The step of a bus call is decided once: its later steps (and a call
    // made after waiting) read the verdict of its record.
    CallRecord *record = !outer && !m_records.empty() ? m_records.back().get() : nullptr;
    if (record && record->sender != caller.sender)
        record = nullptr;
    int r = 0;
    if (record && record->verdicts[CallRecord::verdictIndex(checkUser, checkAuth)].decided) {
        const CallRecord::Verdict &v = record->verdicts[CallRecord::verdictIndex(checkUser, checkAuth)];
        caller.result = v.result;
        caller.uid = v.uid;
        caller.pid = v.pid;
        caller.callerType = v.callerType;
        caller.program = v.program;
        caller.identityBound = v.identityBound;
        if (v.onStack) {
            m_host->pushCaller(&caller);
            caller.host = m_host;
        }
        r = v.result;
    } else {
        r = m_host->checkInterfacePermission(caller);
        if (record) {
            CallRecord::Verdict &v = record->verdicts[CallRecord::verdictIndex(checkUser, checkAuth)];
            v.decided = true;
            v.onStack = caller.host != nullptr;
            v.result = r;
            v.uid = caller.uid;
            v.pid = caller.pid;
            v.callerType = caller.callerType;
            v.program = caller.program;
            v.identityBound = caller.identityBound;
        }
    }
    if (record && (checkUser || checkAuth))
        record->change = true;
    if (model)
        model->setScene(sceneTagOf(caller));
    return r;
}

int BaseService::checkPermission(CallerContext &caller, bool checkUser, bool checkAuth, BaseModel *model)
{
    return runPermissionStep(caller, checkUser, checkAuth, true, model);
}

int BaseService::checkBothPermissions(CallerContext &caller)
{
    return runPermissionStep(caller, true, true, false, nullptr);
}

BaseService::RightsHolder BaseService::rightsHolder(const CallerContext *caller) const
{
    const CallerContext *who = caller;
    if ((!who || who->sender.isEmpty()) && m_host)
        who = m_host->currentCaller();
    RightsHolder holder;
    if (who && !who->sender.isEmpty()) {
        // A record whose step named the caller carries its uid already.
        holder.connection = who->connection;
        holder.sender = who->sender;
        holder.knownUid = who->pid > 0 ? static_cast<long>(who->uid) : -1;
    } else {
        holder.connection = connectionName();
        holder.sender = busSender();
    }
    return holder;
}

std::vector<CallRecord *> &BaseService::recordsInScope()
{
    static std::vector<CallRecord *> records;
    return records;
}

void BaseService::readArrivalIdentity(CallRecord &record)
{
    if (record.identity)
        return;
    // A caller its permission step found to be root needs no more: its work
    // keeps the daemon's rights.
    static const std::shared_ptr<const CallerIdentity> root = [] {
        CallerIdentity identity;
        identity.named = true;
        identity.fsKnown = true;
        return std::make_shared<const CallerIdentity>(std::move(identity));
    }();
    for (const CallRecord::Verdict &verdict : record.verdicts) {
        if (verdict.decided && verdict.pid > 0 && verdict.uid == 0) {
            record.identity = root;
            return;
        }
    }
    record.identity = std::make_shared<const CallerIdentity>(
        readCallerIdentity(*BusPeerCache::instance(), record.bus, record.sender));
}

std::shared_ptr<const CallerIdentity> BaseService::identityOf(const RightsHolder &holder) const
{
    // Unique names are unique on the bus, whichever of the daemon's
    // connections a call came on.
    const std::vector<CallRecord *> &records = recordsInScope();
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        if (*it && (*it)->sender == holder.sender) {
            readArrivalIdentity(**it);
            return (*it)->identity;
        }
    }
    QDBusConnection *bus = DbusManager::instance()->getConnection(holder.connection);
    return std::make_shared<const CallerIdentity>(
        bus ? readCallerIdentity(*BusPeerCache::instance(), *bus, holder.sender) : CallerIdentity());
}

long BaseService::callerUid() const
{
    const RightsHolder holder = rightsHolder(nullptr);
    if (holder.knownUid >= 0)
        return holder.knownUid;
    if (holder.sender.isEmpty())
        return static_cast<long>(getuid());
    const std::shared_ptr<const CallerIdentity> identity = identityOf(holder);
    return identity->named ? static_cast<long>(identity->uid) : -1;
}

bool BaseService::runWithCallerRights(const CallerContext *caller, const std::function<void()> &work) const
{
    FileAccessIdentity id;
    return callerFsIdentity(caller, id) && runWithFsIdentity(id, work);
}

bool BaseService::callerFsIdentity(const CallerContext *caller, FileAccessIdentity &id) const
{
    const RightsHolder holder = rightsHolder(caller);
    // A caller known to be root, and work outside a bus call, keep the
    // daemon's rights.
    if (holder.sender.isEmpty() || holder.knownUid == 0) {
        id = FileAccessIdentity();
        return true;
    }
    return fsIdentityOf(*identityOf(holder), holder.sender, id);
}

const std::shared_ptr<CallRecord> &BaseService::currentRecord() const
{
    static const std::shared_ptr<CallRecord> none;
    return m_records.empty() ? none : m_records.back();
}

int BaseService::refusedArguments(const char *method, const QVariantList &in)
{
    return ArgumentBounds::refused(*this, method, in);
}

QVariantList BaseService::arrive(const char *method, QVariantList in, std::function<QVariantList()> make, int &code)
{
    code = refusedArguments(method, in);
    if (code != 0)
        return {};
    auto record = std::make_shared<CallRecord>();
    record->method = method;
    record->make = std::move(make);
    if (calledFromDBus()) {
        record->call = message();
        record->bus = connection();
        record->sender = record->call.service();
        record->replyWanted = record->call.isReplyRequired();
    }
    qint64 counted = -1;
    const auto bytes = [&in, &counted] {
        if (counted < 0) {
            ReplySize size;
            for (const QVariant &value : qAsConst(in))
                size.add(value);
            counted = size.bytes();
        }
        return counted;
    };
    if (m_host) {
        // The reply gate asks the same question of the callers it would
        // hold or refuse for what other uids hold.
        static const bool told = [host = m_host] {
            ReplyGate::instance().judgeAdministrators([host](uid_t uid) { return mayChangePolicy(host, uid); });
            return true;
        }();
        (void)told;
    }
    long uid = -2;
    const auto uidOf = [this, &uid] {
        if (uid == -2)
            uid = callerUid();
        return uid;
    };
    const SenderOrder::Caller caller{uidOf, [this, &uidOf] { return mayChangePolicy(m_host, uidOf()); }};
    switch (m_order.arrive(record, bytes, caller)) {
    case SenderOrder::Arrival::Now: {
        const QVariantList reply = makeCall(record);
        if (record->deferred) {
            // Answered later: its caller is known from now on as it came.
            readArrivalIdentity(*record);
            setDelayedReply(true); // sent after its walk, from its record
            (void)record->keepReplyTargetOnly(bytes() > kLargeCall);
        } else
            replyLeaving(method, reply);
        return reply;
    }
    case SenderOrder::Arrival::Waits: {
        if (!m_departuresHeard) {
            // A sender that leaves loses its waiting views and lookups.
            m_departuresHeard = true;
            connect(BusPeerCache::instance(), &BusPeerCache::peerLeft, this,
                    [this](const QString &, const QString &name) { m_order.senderLeft(name); });
        }
        // Decided now, while the caller is there to be looked at, and who it
        // is kept for the call's walks.
        RecordScope scope(*this, record);
        for (const PermissionStep &step : permissionStepsOf(method)) {
            CallerContext caller;
            (void)runPermissionStep(caller, step.checkUser, step.checkAuth, false, nullptr);
        }
        readArrivalIdentity(*record);
        (void)record->keepReplyTargetOnly(bytes() > kLargeCall);
        setDelayedReply(true);
        return {};
    }
    case SenderOrder::Arrival::Refused:
        break;
    }
    VELMO_LOG(VELMO_LOG_ERROR, method, "uid [%ld]: too many calls of this caller wait for its earlier ones, call refused",
              uidOf());
    code = -4;
    return {};
}

void BaseService::replyLeaving(const char *method, const QVariantList &reply)
{
    if (!calledFromDBus())
        return;
    const QDBusMessage call = message();
    if (call.isDelayedReply() || !call.isReplyRequired())
        return;
    if (!ReplyGate::instance().admit(connection(), call, method, reply))
        setDelayedReply(true);
}

QVariantList BaseService::makeCall(const std::shared_ptr<CallRecord> &record)
{
    QVariantList reply;
    {
        RecordScope scope(*this, record);
        reply = record->make();
    }
    // A record kept for an answer after a walk keeps nothing of the
    // arguments: the walk and the answer hold what they need.
    record->make = nullptr;
    return reply;
}

void BaseService::makeWaitingCall(const std::shared_ptr<CallRecord> &record)
{
    record->waited = true;
    const QVariantList reply = makeCall(record);
    if (!record->deferred && record->replyWanted &&
        ReplyGate::instance().admit(record->bus, record->call, record->method, reply))
        record->bus.send(record->call.createReply(reply));
}
