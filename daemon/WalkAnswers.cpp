#include "WalkAnswers.h"

#include "AnswerTurns.h"
#include "BaseModel.h"
#include "BaseService.h"
#include "CallerContext.h"
#include "CallerFsIdentity.h"
#include "CallerWalkQueue.h"
#include "HostContext.h"
#include "ReplyGate.h"
#include "ReplySender.h"

#include <cstring>
#include <mutex>

namespace {

// The answer to a walk that the walk queue refused or gave up: the view
// could not be made.
constexpr int kWalkRefusedCode = ReplySender::kFailedCode;

// How long one slice of an answer runs before other calls are served.
constexpr std::chrono::milliseconds kAnswerSlice(5);

} // namespace

WalkAnswers::WalkAnswers(BaseService &service) : m_service(service) {}

struct WalkAnswers::PendingAnswer {
    // The bus call: its record is let go once the reply has left (or the
    // answer ended without one), which lets its sender's next call be made.
    std::shared_ptr<CallRecord> call;
    std::shared_ptr<CallerContext> caller;
    BaseModel *model = nullptr;
    std::shared_ptr<SlicedAnswer> answer;
    CallerWalkQueue::Left left;
    FileAccessIdentity id;
    QVariantList refused;
    // A view: whether it was refused at its turn, and its token while it is
    // answered (ReplyGate). The walk thread puts the token in when the walk
    // starts; the main thread takes it out when the answer ends, which may
    // be while the walk still runs (given up at the time limit): the slot is
    // then closed, and a token the walk makes later is let go at once.
    class ViewTurn
    {
    public:
        std::atomic<bool> refused{false};

        // The walk thread, once.
        void put(std::shared_ptr<void> token)
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_closed)
                return; // `token` is let go after the lock
            m_answering = std::move(token);
        }
        // The main thread, once.
        std::shared_ptr<void> take()
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_closed = true;
            return std::move(m_answering);
        }

    private:
        std::mutex m_lock;
        bool m_closed = false;
        std::shared_ptr<void> m_answering;
    };
    bool view = false;
    std::shared_ptr<ViewTurn> turn;
};

bool WalkAnswers::viewRefused(const CallRecord &call)
{
    return call.replyWanted && ReplyGate::instance().refusesView(call.bus, call.sender, call.method, false);
}

std::shared_ptr<CallRecord> WalkAnswers::busCallOf(const char *method) const
{
    // A record already deferred is being answered: calls made inside its
    // answer are made at once.
    const std::shared_ptr<CallRecord> &call = m_service.currentRecord();
    if (!m_service.hostContext() || !call || call->deferred || m_running ||
        call->call.type() != QDBusMessage::MethodCallMessage || std::strcmp(call->method, method) != 0)
        return nullptr;
    return call;
}

void WalkAnswers::walkFirst(Walk walk)
{
    if (m_running)
        m_running->asked = std::make_unique<Walk>(std::move(walk));
}

WalkAnswers::Next WalkAnswers::runAnswer(SlicedAnswer &answer, SliceClock::time_point until)
{
    SlicedAnswer *const outer = m_running;
    m_running = &answer;
    const Next next = answer.runUntil(until);
    m_running = outer;
    return next;
}

bool WalkAnswers::answerAtOnce(const CallerContext *caller, Walk walk, SlicedAnswer &answer)
{
    const std::atomic<bool> never{false};
    for (;;) {
        if (walk.rights == Rights::Daemon)
            walk.step(never);
        else if (!m_service.runWithCallerRights(caller, [&] { walk.step(never); }))
            return false;
        if (runAnswer(answer, SliceClock::time_point::max()) != Next::Walk)
            return true;
        walk = std::move(*answer.asked);
        answer.asked.reset();
    }
}

bool WalkAnswers::queueWalk(const std::shared_ptr<CallRecord> &call, std::unique_ptr<CallerContext> caller,
                            BaseModel *model, Walk walk, std::shared_ptr<SlicedAnswer> answer,
                            const QVariantList &refused, bool view)
{
    // Nothing would be sent for a call that wants no reply: no walk either,
    // unless it is a change.
    if (!call->change && !call->replyWanted)
        return true;
    FileAccessIdentity id;
    if (!m_service.callerFsIdentity(caller.get(), id))
        return false;

    auto pending = std::make_shared<PendingAnswer>();
    pending->call = call;
    pending->model = model;
    pending->answer = std::move(answer);
    pending->id = id;
    pending->refused = refused;
    pending->view = view;
    // The reply leaves after the answer; the sender's later calls to the
    // service wait for it.
    m_service.senderOrder().holdFor(*call);
    walk.change = call->change;
    // While the walk runs, other calls are served: the caller's record must
    // not look like the outer call of theirs.
    pending->caller.reset(caller.release());
    if (pending->caller && pending->caller->host)
        pending->caller->host->popCaller(pending->caller.get());
    startWalk(pending, std::move(walk), false);
    return true;
}

void WalkAnswers::startWalk(const std::shared_ptr<PendingAnswer> &pending, Walk walk, bool continuation)
{
    const CallRecord &call = *pending->call;
    if (pending->view && !continuation) {
        // At its turn, a view whose caller's uid has no room left for its
        // reply is not walked: no answer is made for nothing.
        auto turn = std::make_shared<PendingAnswer::ViewTurn>();
        pending->turn = turn;
        walk.step = [step = std::move(walk.step), turn, bus = call.bus, sender = call.sender,
                     method = call.method](const std::atomic<bool> &stop) {
            ReplyGate &gate = ReplyGate::instance();
            if (gate.refusesView(bus, sender, method, true)) {
                turn->refused = true;
                return;
            }
            turn->put(gate.viewAnswering(bus, sender));
            step(stop);
        };
    }
    auto done = [this, pending](CallerWalkQueue::Outcome outcome, CallerWalkQueue::Left left) {
        const bool refusedAtTurn = pending->turn && pending->turn->refused;
        if (outcome != CallerWalkQueue::Outcome::Walked || refusedAtTurn) {
            QVariantList args = pending->refused;
            if (outcome == CallerWalkQueue::Outcome::Refused || refusedAtTurn)
                args[0] = kWalkRefusedCode;
            else
                logFsIdentityRefused(pending->id);
            end(*pending, args);
            return;
        }
        pending->left = std::move(left);
        AnswerTurns::instance().add(pending->id.uid, [this, pending] { return answerSlice(pending); });
    };
    CallerWalkQueue::Options options;
    options.daemonRights = walk.rights == Rights::Daemon;
    options.progress = walk.progress;
    options.continuation = continuation;
    options.change = walk.change;
    options.administrator = walk.administrator;
    CallerWalkQueue::instance()->enqueue(call.bus, call.sender, pending->id, std::move(walk.step), done, options);
}

void WalkAnswers::end(PendingAnswer &pending, const QVariantList &args, std::shared_ptr<void> keep)
{
    std::shared_ptr<CallRecord> call = std::move(pending.call);
    pending.answer.reset();
    pending.caller.reset();
    if (!call || !call->replyWanted)
        return;
    std::shared_ptr<void> view = pending.turn ? pending.turn->take() : nullptr;
    QDBusMessage reply = call->call.createReply(args);
    const QDBusMessage asked = call->call;
    const QDBusConnection bus = call->bus;
    ReplySender::instance().send(bus, std::move(reply), std::move(keep), asked, std::move(view), std::move(call));
}

bool WalkAnswers::answerSlice(const std::shared_ptr<PendingAnswer> &pending)
{
    // A caller that has left gets nothing more made.
    if (pending->left && *pending->left) {
        pending->answer.reset();
        pending->caller.reset();
        pending->call.reset();
        return true;
    }

    BaseService::RecordScope scope(m_service, pending->call);
    CallerContext *caller = pending->caller.get();
    HostContext *host = caller ? caller->host : nullptr;
    if (host) {
        host->pushCaller(caller);
        if (pending->model)
            pending->model->setScene(BaseService::sceneTagOf(*caller));
    }
    const Next next = runAnswer(*pending->answer, SliceClock::now() + kAnswerSlice);
    if (host)
        host->popCaller(caller);

    if (next == Next::More)
        return false;
    if (next == Next::Walk) {
        // The answer leaves the turns until its walk is done; the walk goes
        // before the user's other waiting walks.
        Walk walk = std::move(*pending->answer->asked);
        pending->answer->asked.reset();
        walk.change = pending->call->change;
        startWalk(pending, std::move(walk), true);
        return true;
    }
    // The reply is marshalled and sent off the main thread; the answer's
    // data goes with it, and is let go there (a single lookup's here).
    const QVariantList args = pending->answer->replyArguments();
    std::shared_ptr<void> data = pending->answer->hadItems() ? std::shared_ptr<void>(pending->answer) : nullptr;
    end(*pending, args, std::move(data));
    return true;
}
