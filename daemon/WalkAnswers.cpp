#include "WalkAnswers.h"

#include "BaseModel.h"
#include "BaseService.h"
#include "CallerContext.h"
#include "CallerFsIdentity.h"
#include "CallerWalkQueue.h"
#include "HostContext.h"

#include <QMetaObject>

namespace {

// The answer to a walk that the walk queue refused or gave up: the view
// could not be made.
constexpr int kWalkRefusedCode = -4;

// How long one slice of an answer runs before other calls are served.
constexpr std::chrono::milliseconds kAnswerSlice(5);

} // namespace

WalkAnswers::WalkAnswers(BaseService &service) : m_service(service)
{
    service.m_answers = this;
}

struct WalkAnswers::PendingAnswer {
    std::shared_ptr<CallerContext> record;
    BaseModel *model = nullptr;
    std::shared_ptr<SlicedAnswer> answer;
    QDBusMessage call;
    QDBusConnection bus{QString()};
    CallerWalkQueue::Left left;
};

bool WalkAnswers::servesBusCallOf(const char *method) const
{
    return m_service.m_host && m_answeringFor.isEmpty() && m_service.calledFromDBus() &&
           m_service.message().type() == QDBusMessage::MethodCallMessage &&
           m_service.message().member() == QLatin1String(method);
}

bool WalkAnswers::runWalkAtOnce(const CallerContext *caller, const WalkStep &walk,
                                const std::atomic<bool> &stop) const
{
    return m_service.runWithCallerRights(caller, [&] { walk(stop); });
}

bool WalkAnswers::queueWalk(std::unique_ptr<CallerContext> caller, BaseModel *model, WalkStep walk,
                            std::shared_ptr<SlicedAnswer> answer, const QVariantList &refused)
{
    // Nothing would be sent for a call that wants no reply: no walk either.
    if (!m_service.message().isReplyRequired())
        return true;
    FileAccessIdentity id;
    if (!m_service.callerFsIdentity(caller.get(), id))
        return false;

    auto pending = std::make_shared<PendingAnswer>();
    pending->model = model;
    pending->answer = std::move(answer);
    pending->call = m_service.message();
    pending->bus = m_service.connection();
    m_service.setDelayedReply(true);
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

void WalkAnswers::answerSlice(const std::shared_ptr<PendingAnswer> &pending)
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
            pending->model->setScene(BaseService::sceneTagOf(*record));
    }
    const bool complete = pending->answer->runUntil(SliceClock::now() + kAnswerSlice);
    if (host)
        host->popCaller(record);
    m_answeringFor = outerSender;

    if (!complete) {
        QMetaObject::invokeMethod(&m_service, [this, pending] { answerSlice(pending); }, Qt::QueuedConnection);
        return;
    }
    if (pending->call.isReplyRequired())
        pending->bus.send(pending->call.createReply(pending->answer->replyArguments()));
}
