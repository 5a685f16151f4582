#include "BaseService.h"

#include "BaseModel.h"
#include "BusPeerCache.h"
#include "CallerContext.h"
#include "CallerFsIdentity.h"
#include "CallerWalkQueue.h"
#include "DbusManager.h"
#include "HostContext.h"
#include "velmo_unit_log.h"

#include <QMetaObject>

#include <unistd.h>

static const velmo_log_unit log_unit = { VELMO_LOG_SRC_DAEMON, "BaseService", "BaseService" };

namespace {

// The answer to a walk that the walk queue refused or gave up: the view
// could not be made.
constexpr int kWalkRefusedCode = -4;

QString sceneTagOf(const CallerContext &caller)
{
    return caller.callerType == 2 ? QStringLiteral("sm") : QStringLiteral("ty");
}

} // namespace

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
    const int r = m_host->checkInterfacePermission(caller);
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

void BaseService::rightsHolder(const CallerContext *caller, QDBusConnection *&bus, QString &sender,
                               long &knownUid) const
{
    const CallerContext *who = caller;
    if ((!who || who->sender.isEmpty()) && m_host)
        who = m_host->currentCaller();
    QString connection = connectionName();
    knownUid = -1;
    if (who && !who->sender.isEmpty()) {
        // A record whose step named the caller carries its uid already.
        connection = who->connection;
        sender = who->sender;
        knownUid = who->pid > 0 ? static_cast<long>(who->uid) : -1;
    } else {
        sender = busSender();
    }
    // The bus is asked only about a caller not known to be root.
    bus = (sender.isEmpty() || knownUid == 0) ? nullptr : DbusManager::instance()->getConnection(connection);
}

long BaseService::callerUid() const
{
    QDBusConnection *bus = nullptr;
    QString sender;
    long knownUid = -1;
    rightsHolder(nullptr, bus, sender, knownUid);
    if (knownUid >= 0)
        return knownUid;
    if (sender.isEmpty())
        return static_cast<long>(getuid());
    BusPeer peer;
    return bus && BusPeerCache::instance()->lookup(*bus, sender, peer) ? static_cast<long>(peer.uid) : -1;
}

bool BaseService::runWithCallerRights(const CallerContext *caller, const std::function<void()> &work) const
{
    QDBusConnection *bus = nullptr;
    QString sender;
    long knownUid = -1;
    rightsHolder(caller, bus, sender, knownUid);
    return runWithFsIdentityOf(*BusPeerCache::instance(), bus, sender, knownUid, work);
}

bool BaseService::callerFsIdentity(const CallerContext *caller, FileAccessIdentity &id) const
{
    QDBusConnection *bus = nullptr;
    QString sender;
    long knownUid = -1;
    rightsHolder(caller, bus, sender, knownUid);
    return fsIdentityOf(*BusPeerCache::instance(), bus, sender, knownUid, id);
}

bool BaseService::servesBusCallOf(const char *method) const
{
    return m_host && m_answeringFor.isEmpty() && calledFromDBus() &&
           message().type() == QDBusMessage::MethodCallMessage && message().member() == QLatin1String(method);
}

namespace {

// How long one slice of an answer runs before other calls are served.
constexpr std::chrono::milliseconds kAnswerSlice(5);

} // namespace

struct BaseService::PendingAnswer {
    std::shared_ptr<CallerContext> record;
    BaseModel *model = nullptr;
    std::shared_ptr<SlicedAnswer> answer;
    QDBusMessage call;
    QDBusConnection bus{QString()};
    CallerWalkQueue::Left left;
};

bool BaseService::queueWalk(std::unique_ptr<CallerContext> caller, BaseModel *model, WalkStep walk,
                            std::shared_ptr<SlicedAnswer> answer, const QVariantList &refused)
{
    // Nothing would be sent for a call that wants no reply: no walk either.
    if (!message().isReplyRequired())
        return true;
    FileAccessIdentity id;
    if (!callerFsIdentity(caller.get(), id))
        return false;

    auto pending = std::make_shared<PendingAnswer>();
    pending->model = model;
    pending->answer = std::move(answer);
    pending->call = message();
    pending->bus = connection();
    setDelayedReply(true);
    // While the walk runs, other calls are served: the record must not look
    // like the outer call of theirs.
    pending->record.reset(caller.release());
    if (pending->record && pending->record->host)
        pending->record->host->popCaller(pending->record.get());

    auto done = [this, pending, refused, id](CallerWalkQueue::Outcome outcome, CallerWalkQueue::Left left) {
        if (outcome != CallerWalkQueue::Outcome::Walked) {
            QVariantList args = refused;
            if (outcome == CallerWalkQueue::Outcome::Refused)
                args[0] = kWalkRefusedCode;
            else
                logFsIdentityRefused(id);
            if (pending->call.isReplyRequired())
                pending->bus.send(pending->call.createReply(args));
            return;
        }
        pending->left = std::move(left);
        answerSlice(pending);
    };
    CallerWalkQueue::instance()->enqueue(pending->bus, pending->call.service(), id, std::move(walk), done);
    return true;
}

void BaseService::answerSlice(const std::shared_ptr<PendingAnswer> &pending)
{
    // A caller that has left gets nothing more made.
    if (pending->left && *pending->left)
        return;

    const QString outerSender = m_answeringFor;
    m_answeringFor = pending->call.service();
    CallerContext *record = pending->record.get();
    HostContext *host = record ? record->host : nullptr;
    if (host) {
        host->pushCaller(record);
        if (pending->model)
            pending->model->setScene(sceneTagOf(*record));
    }
    const bool complete = pending->answer->runUntil(SliceClock::now() + kAnswerSlice);
    if (host)
        host->popCaller(record);
    m_answeringFor = outerSender;

    if (!complete) {
        QMetaObject::invokeMethod(this, [this, pending] { answerSlice(pending); }, Qt::QueuedConnection);
        return;
    }
    if (pending->call.isReplyRequired())
        pending->bus.send(pending->call.createReply(
            fittedReply(pending->call, pending->bus, pending->answer->replyArguments(), kWalkRefusedCode)));
}
