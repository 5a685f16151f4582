#include "WalkAnswers.h"

#include "BaseModel.h"
#include "BaseService.h"
#include "CallerContext.h"
#include "CallerFsIdentity.h"
#include "CallerWalkQueue.h"
#include "HostContext.h"
#include "ReplyGate.h"
#include "ReplySize.h"

#include <QDBusError>
#include <QMetaMethod>
#include <QMetaObject>
#include <QMetaType>
#include <QObject>

#include <dbus/dbus.h>

#include <sys/types.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// The answer to a walk that the walk queue refused or gave up: the view
// could not be made.
constexpr int kWalkRefusedCode = -4;

// How long one slice of an answer runs before other calls are served.
constexpr std::chrono::milliseconds kAnswerSlice(5);

} // namespace

namespace {

// The answers being made, by the uid of their callers: each turn of the
// event loop runs one slice of the first answer of the next uid, so another
// call waits for at most one slice however many answers are pending, and a
// uid's answers are made in the order their walks ended.
class AnswerTurns : public QObject
{
public:
    // One slice of an answer; true when the answer needs no more turns.
    using Slice = std::function<bool()>;

    static AnswerTurns &instance()
    {
        // Created on the main thread by the first answer; never destroyed.
        static AnswerTurns *turns = new AnswerTurns;
        return *turns;
    }

    void add(uid_t uid, Slice slice)
    {
        m_lines[uid].push_back(std::move(slice));
        schedule();
    }

private:
    void schedule()
    {
        if (m_scheduled || m_lines.empty())
            return;
        m_scheduled = true;
        QMetaObject::invokeMethod(this, [this] { turn(); }, Qt::QueuedConnection);
    }

    void turn()
    {
        m_scheduled = false;
        if (m_lines.empty())
            return;
        // The uid after the one served last, round the table.
        auto line = m_lines.upper_bound(m_last);
        if (line == m_lines.end())
            line = m_lines.begin();
        m_last = line->first;
        // The slice may add answers; the line's front is taken out meanwhile.
        Slice slice = std::move(line->second.front());
        line->second.pop_front();
        const bool finished = slice();
        auto same = m_lines.find(m_last);
        if (!finished) {
            m_lines[m_last].push_front(std::move(slice));
        } else if (same != m_lines.end() && same->second.empty()) {
            m_lines.erase(same);
        }
        schedule();
    }

    std::map<uid_t, std::deque<Slice>> m_lines;
    uid_t m_last = 0;
    bool m_scheduled = false;
};

// Sends replies from a thread of its own, each caller's in the order they
// are handed in: marshalling a reply of a few hundred thousand entries takes a good part of
// a second, which the main thread does not wait for. What `keep` holds (the
// answer's own data) is let go there too. The next reply is handed to the
// connection only once what it holds to send has gone down to a little:
// the connection is one line to the bus for every reply of the daemon, and
// a short reply of another call must not wait behind several large ones.
// Replies that hold no list of more than a few entries (the codes of
// changes, refusals, single lookups) cost nothing to marshal: they go at
// once from the thread that hands them in.
//
// Every reply with its call passes the reply gate (ReplyGate) first: its
// size is counted (one too large for the bus goes out as the failure code
// of a walk), and the gate sends it, refuses it the same way (its answer let
// go at once) or holds it. The replies waiting behind one that is on its
// way to the bus are judged meanwhile, so that a reply refused lets go of
// its answer without waiting for the replies before it.
class ReplySender
{
public:
    static ReplySender &instance()
    {
        static ReplySender *sender = new ReplySender;
        return *sender;
    }

    // `view` is the token of a view being answered (ReplyGate), let go once
    // its reply has passed the gate.
    void send(const QDBusConnection &bus, QDBusMessage reply, std::shared_ptr<void> keep,
              QDBusMessage call = QDBusMessage(), std::shared_ptr<void> view = nullptr)
    {
        Item item{bus, std::move(reply), std::move(keep), std::move(call), std::move(view)};
        item.to = item.call.service();
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // At once, unless a reply to the same caller is still on its way
            // here: the replies of one caller leave in order.
            if (fewEntries(item.reply.arguments()) && !m_callers.count(item.to)) {
                lock.unlock();
                // The answer's data is let go on the sender's thread all the
                // same: a walk's results can take a good part of a second to
                // free.
                Item data{item.bus, QDBusMessage(), std::move(item.keep), QDBusMessage(), nullptr};
                if (judge(item))
                    send(item);
                if (!data.keep)
                    return;
                data.judged = true;
                data.dataOnly = true;
                lock.lock();
                m_queue.push_back(std::move(data));
            } else {
                ++m_callers[item.to];
                m_queue.push_back(std::move(item));
            }
            if (!m_thread.joinable()) {
                try {
                    m_thread = std::thread([this] { run(); });
                } catch (const std::system_error &) {
                    // No thread to spare: sent (and let go) here, as before.
                    Item here = std::move(m_queue.back());
                    m_queue.pop_back();
                    if (here.dataOnly)
                        return;
                    left(here.to);
                    lock.unlock();
                    if (judge(here))
                        send(here);
                    return;
                }
            }
        }
        m_ready.notify_one();
    }

private:
    struct Item {
        QDBusConnection bus;
        QDBusMessage reply;
        std::shared_ptr<void> keep;
        QDBusMessage call;
        std::shared_ptr<void> view;
        // The caller it goes to.
        QString to;
        // Judged by the gate: its size as counted then (-1: not counted).
        bool judged = false;
        qint64 bytes = -1;
        // Only an answer's data to let go (its reply has gone).
        bool dataOnly = false;
    };

    // A reply to `caller` has left the line (sent or held). Called with
    // m_mutex held.
    void left(const QString &caller)
    {
        const auto found = m_callers.find(caller);
        if (found != m_callers.end() && --found->second == 0)
            m_callers.erase(found);
    }

    // Whether no list in `args` holds more than a few entries.
    static bool fewEntries(const QVariantList &args)
    {
        for (const QVariant &value : args) {
            if (value.userType() != QMetaType::QString && value.canConvert<QVariantList>() &&
                value.value<QSequentialIterable>().size() > kFewEntries)
                return false;
        }
        return true;
    }

    // Counts the reply and passes it through the reply gate: false when the
    // gate holds it. A reply refused becomes the failure code of a walk, its
    // answer let go at once.
    static bool judge(Item &item)
    {
        item.judged = true;
        if (item.call.type() != QDBusMessage::MethodCallMessage)
            return true;
        item.reply.setArguments(
            fittedReply(item.call, item.bus, item.reply.arguments(), kWalkRefusedCode, &item.bytes));
        ReplyGate &gate = ReplyGate::instance();
        ReplyGate::Verdict verdict = item.bytes < 0 ? ReplyGate::Verdict::Send
                                                    : gate.pass(item.bus, item.call, item.reply, item.bytes,
                                                                bool(item.view));
        item.view.reset();
        if (verdict == ReplyGate::Verdict::Refuse) {
            item.keep.reset();
            item.reply.setArguments(failedReply(item.reply.arguments(), kWalkRefusedCode));
            ReplySize::giveBackMemory();
            ReplySize failed;
            for (const QVariant &value : item.reply.arguments())
                (void)failed.add(value);
            item.bytes = failed.bytes();
            verdict = gate.pass(item.bus, item.call, item.reply, item.bytes, false);
        }
        if (verdict != ReplyGate::Verdict::Held)
            return true;
        item.reply = QDBusMessage();
        item.keep.reset();
        return false;
    }

    // Sends a reply judged. A large reply's answer is let go before the
    // reply is laid out, each element as soon as it is written
    // (ReplySize::releaseAsLaidOut), and the memory is given back to the
    // system once it has gone.
    static void send(Item &item)
    {
        const bool large = item.bytes > ReplyGate::kSmallReply;
        if (large) {
            item.keep.reset();
            QVariantList args = item.reply.arguments();
            item.reply.setArguments({});
            for (QVariant &value : args)
                (void)ReplySize::releaseAsLaidOut(value);
            item.reply.setArguments(args);
        }
        item.bus.send(item.reply);
        item.reply = QDBusMessage();
        item.keep.reset();
        if (large) {
            ReplyGate::instance().handedOver(item.bus, item.call);
            ReplySize::giveBackMemory();
        }
    }

    void run()
    {
        for (;;) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_ready.wait(lock, [this] { return !m_queue.empty(); });
            Item item = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            if (item.dataOnly)
                continue;
            const bool sent = item.judged || judge(item);
            if (sent)
                send(item);
            lock.lock();
            left(item.to);
            lock.unlock();
            if (sent)
                waitForRoom(item.bus);
        }
    }

    // Waits (a while at most) until the connection holds little to send,
    // judging the replies that wait meanwhile; one that the gate refuses or
    // holds leaves the line at once.
    void waitForRoom(const QDBusConnection &bus)
    {
        auto *conn = static_cast<DBusConnection *>(bus.internalPointer());
        if (!conn)
            return;
        const auto end = std::chrono::steady_clock::now() + kRoomWait;
        while (dbus_connection_get_outgoing_size(conn) > kRoom && std::chrono::steady_clock::now() < end) {
            if (!judgeOneWaiting())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Judges the first reply waiting that is not judged yet, in its place
    // (only this thread takes items out; others only add at the end); false
    // when there is none. One that is held, or small (refused) with no reply
    // to its caller before it, leaves the line at once.
    bool judgeOneWaiting()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const auto waiting =
            std::find_if(m_queue.begin(), m_queue.end(), [](const Item &item) { return !item.judged; });
        if (waiting == m_queue.end())
            return false;
        const bool first =
            std::none_of(m_queue.begin(), waiting, [&](const Item &item) { return item.to == waiting->to; });
        lock.unlock();
        Item &item = *waiting;
        const bool kept = judge(item);
        if (kept && (item.bytes > ReplyGate::kSmallReply || !first))
            return true;
        if (kept)
            send(item);
        lock.lock();
        left(item.to);
        m_queue.erase(waiting);
        return true;
    }

    // What the connection may hold to send when the next reply is handed to
    // it, and how long the sender waits for that at most.
    static constexpr long kRoom = 256 * 1024;
    static constexpr std::chrono::seconds kRoomWait{10};
    // The entries a list may hold in a reply sent at once.
    static constexpr int kFewEntries = 64;

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::list<Item> m_queue;
    // The callers of the replies in the line (or being sent from it), with
    // how many each.
    std::map<QString, int> m_callers;
    std::thread m_thread;
};

} // namespace

WalkAnswers::WalkAnswers(BaseService &service) : m_service(service)
{
    service.m_answers = this;
}

struct WalkAnswers::PendingAnswer {
    // A change's answer tells its end, however it ends.
    ~PendingAnswer()
    {
        if (changeOf)
            QMetaObject::invokeMethod(
                &changeOf->m_service, [answers = changeOf, sender = call.service()] { answers->changeEnded(sender); },
                Qt::QueuedConnection);
    }
    WalkAnswers *changeOf = nullptr;
    std::shared_ptr<CallerContext> record;
    BaseModel *model = nullptr;
    std::shared_ptr<SlicedAnswer> answer;
    QDBusMessage call;
    QDBusConnection bus{QString()};
    CallerWalkQueue::Left left;
    FileAccessIdentity id;
    QVariantList refused;
    // A view: whether it was refused at its turn, and its token while it is
    // answered (ReplyGate).
    struct ViewTurn {
        std::atomic<bool> refused{false};
        std::shared_ptr<void> answering;
    };
    bool view = false;
    std::shared_ptr<ViewTurn> turn;
};

bool WalkAnswers::viewRefused(const char *method) const
{
    const QDBusMessage call = currentCall();
    return call.isReplyRequired() && ReplyGate::instance().refusesView(currentBus(), call.service(), method, false);
}

bool WalkAnswers::servesBusCallOf(const char *method) const
{
    return m_service.m_host && m_answeringFor.isEmpty() && inBusCall() &&
           currentCall().type() == QDBusMessage::MethodCallMessage &&
           currentCall().member() == QLatin1String(method);
}

QDBusMessage WalkAnswers::currentCall() const
{
    return m_replaying ? m_replaying->call : m_service.message();
}

QDBusConnection WalkAnswers::currentBus() const
{
    return m_replaying ? m_replaying->bus : m_service.connection();
}

bool WalkAnswers::inBusCall() const
{
    return m_replaying || m_service.calledFromDBus();
}

void WalkAnswers::delayReply()
{
    if (m_replaying)
        m_replaying->delayed = true;
    else
        m_service.setDelayedReply(true);
}

namespace {

// Calls of one sender that may wait behind its changes; beyond them a call
// is made at once.
constexpr size_t kMaxAside = 64;

} // namespace

bool WalkAnswers::waitsBehindChanges(const char *method)
{
    if (!m_answeringFor.isEmpty() || m_replaying || !m_service.calledFromDBus() ||
        m_service.message().member() != QLatin1String(method))
        return false;
    const auto order = m_order.find(m_service.message().service());
    if (order == m_order.end() || order->second.aside.size() >= kMaxAside)
        return false;
    m_service.setDelayedReply(true);
    order->second.aside.emplace_back(m_service.message(), m_service.connection());
    return true;
}

void WalkAnswers::changeEnded(const QString &sender)
{
    const auto order = m_order.find(sender);
    if (order == m_order.end() || --order->second.changes > 0)
        return;
    // The calls put aside, in order, until one of them is a change again.
    while (!order->second.aside.empty() && order->second.changes == 0) {
        const auto [call, bus] = order->second.aside.front();
        order->second.aside.pop_front();
        replay(call, bus);
    }
    if (order->second.changes == 0 && order->second.aside.empty())
        m_order.erase(order);
}

void WalkAnswers::replay(const QDBusMessage &call, const QDBusConnection &bus)
{
    // The service's slot of the method's name, called as the adaptor calls
    // it: the in-arguments by value, each out-argument by reference.
    const QMetaObject *meta = m_service.metaObject();
    const QVariantList in = call.arguments();
    QMetaMethod method;
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod candidate = meta->method(i);
        if (candidate.name() == call.member().toLatin1() && candidate.parameterCount() >= in.size() &&
            candidate.parameterCount() <= 10) {
            method = candidate;
            break;
        }
    }
    if (!method.isValid()) {
        if (call.isReplyRequired())
            bus.send(call.createErrorReply(QDBusError::UnknownMethod, call.member()));
        return;
    }
    const QList<QByteArray> types = method.parameterTypes();
    std::vector<std::pair<int, void *>> outs;
    QGenericArgument args[10];
    for (int i = 0; i < types.size(); ++i) {
        if (i < in.size()) {
            args[i] = QGenericArgument(types[i].constData(), in[i].constData());
            continue;
        }
        QByteArray type = types[i];
        if (type.endsWith('&'))
            type.chop(1);
        const int id = QMetaType::type(type.constData());
        void *value = QMetaType::create(id);
        outs.emplace_back(id, value);
        args[i] = QGenericArgument(types[i].constData(), value);
    }
    int code = 0;
    m_replaying = std::make_unique<Replaying>();
    m_replaying->call = call;
    m_replaying->bus = bus;
    method.invoke(&m_service, Qt::DirectConnection, Q_RETURN_ARG(int, code), args[0], args[1], args[2], args[3],
                  args[4], args[5], args[6], args[7], args[8], args[9]);
    const bool delayed = m_replaying->delayed;
    m_replaying.reset();
    QVariantList reply{code};
    for (const auto &[id, value] : outs) {
        reply << QVariant(id, value);
        QMetaType::destroy(id, value);
    }
    if (!delayed && call.isReplyRequired() &&
        ReplyGate::instance().admit(bus, call, call.member().toLatin1().constData(), reply))
        bus.send(call.createReply(reply));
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

bool WalkAnswers::queueWalk(std::unique_ptr<CallerContext> caller, BaseModel *model, Walk walk,
                            std::shared_ptr<SlicedAnswer> answer, const QVariantList &refused, bool change,
                            bool view)
{
    // Nothing would be sent for a call that wants no reply: no walk either,
    // unless it is a change.
    if (!change && !currentCall().isReplyRequired())
        return true;
    FileAccessIdentity id;
    if (!m_service.callerFsIdentity(caller.get(), id))
        return false;

    auto pending = std::make_shared<PendingAnswer>();
    pending->model = model;
    pending->answer = std::move(answer);
    pending->call = currentCall();
    pending->bus = currentBus();
    pending->id = id;
    pending->refused = refused;
    pending->view = view;
    delayReply();
    if (change) {
        ++m_order[pending->call.service()].changes;
        pending->changeOf = this;
    }
    // While the walk runs, other calls are served: the record must not look
    // like the outer call of theirs.
    pending->record.reset(caller.release());
    if (pending->record && pending->record->host)
        pending->record->host->popCaller(pending->record.get());
    startWalk(pending, std::move(walk), false);
    return true;
}

void WalkAnswers::startWalk(const std::shared_ptr<PendingAnswer> &pending, Walk walk, bool continuation)
{
    if (pending->view && !continuation) {
        // At its turn, a view whose caller's uid has no room left for its
        // reply is not walked: no answer is made for nothing.
        auto turn = std::make_shared<PendingAnswer::ViewTurn>();
        pending->turn = turn;
        walk.step = [step = std::move(walk.step), turn, bus = pending->bus, sender = pending->call.service(),
                     method = pending->call.member().toUtf8()](const std::atomic<bool> &stop) {
            ReplyGate &gate = ReplyGate::instance();
            if (gate.refusesView(bus, sender, method.constData(), true)) {
                turn->refused = true;
                return;
            }
            turn->answering = gate.viewAnswering(bus, sender);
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
            if (pending->call.isReplyRequired())
                ReplySender::instance().send(pending->bus, pending->call.createReply(args), nullptr, pending->call);
            return;
        }
        pending->left = std::move(left);
        AnswerTurns::instance().add(pending->id.uid, [this, pending] { return answerSlice(pending); });
    };
    CallerWalkQueue::Options options;
    options.daemonRights = walk.rights == Rights::Daemon;
    options.progress = walk.progress;
    options.continuation = continuation;
    options.beside = walk.beside;
    options.administrator = walk.administrator;
    CallerWalkQueue::instance()->enqueue(pending->bus, pending->call.service(), pending->id, std::move(walk.step),
                                         done, options);
}

bool WalkAnswers::answerSlice(const std::shared_ptr<PendingAnswer> &pending)
{
    // A caller that has left gets nothing more made.
    if (pending->left && *pending->left)
        return true;

    const QString outerSender = m_answeringFor;
    m_answeringFor = pending->call.service();
    CallerContext *record = pending->record.get();
    HostContext *host = record ? record->host : nullptr;
    if (host) {
        host->pushCaller(record);
        if (pending->model)
            pending->model->setScene(BaseService::sceneTagOf(*record));
    }
    const Next next = runAnswer(*pending->answer, SliceClock::now() + kAnswerSlice);
    if (host)
        host->popCaller(record);
    m_answeringFor = outerSender;

    if (next == Next::More)
        return false;
    if (next == Next::Walk) {
        // The answer leaves the turns until its walk is done; the walk goes
        // before the user's other waiting walks.
        Walk walk = std::move(*pending->answer->asked);
        pending->answer->asked.reset();
        startWalk(pending, std::move(walk), true);
        return true;
    }
    // The reply is marshalled and sent off the main thread; the answer's
    // data goes with it, and is let go there.
    if (pending->call.isReplyRequired()) {
        QDBusMessage reply = pending->call.createReply(pending->answer->replyArguments());
        std::shared_ptr<void> view = pending->turn ? std::move(pending->turn->answering) : nullptr;
        ReplySender::instance().send(pending->bus, std::move(reply), std::move(pending->answer), pending->call,
                                     std::move(view));
    }
    pending->answer.reset();
    pending->record.reset();
    return true;
}
