#include "WalkAnswers.h"

#include "BaseModel.h"
#include "BaseService.h"
#include "CallerContext.h"
#include "CallerFsIdentity.h"
#include "CallerWalkQueue.h"
#include "HostContext.h"
#include "ReplySize.h"

#include <QMetaObject>
#include <QObject>

#include <dbus/dbus.h>

#include <sys/types.h>

#include <condition_variable>
#include <deque>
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

// Sends replies from a thread of its own, in the order they are handed in:
// marshalling a reply of a few hundred thousand entries takes a good part of
// a second, which the main thread does not wait for. What `keep` holds (the
// answer's own data) is let go there too. The next reply is handed to the
// connection only once what it holds to send has gone down to a little:
// the connection is one line to the bus for every reply of the daemon, and
// a short reply of another call must not wait behind several large ones.
class ReplySender
{
public:
    static ReplySender &instance()
    {
        static ReplySender *sender = new ReplySender;
        return *sender;
    }

    // With `call`, the reply's size is counted first (see ReplySize): one
    // too large for the bus goes out as the failure code of a walk.
    void send(const QDBusConnection &bus, QDBusMessage reply, std::shared_ptr<void> keep,
              QDBusMessage call = QDBusMessage())
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_queue.push_back(Item{bus, std::move(reply), std::move(keep), std::move(call)});
            if (!m_thread.joinable()) {
                try {
                    m_thread = std::thread([this] { run(); });
                } catch (const std::system_error &) {
                    // No thread to spare: sent here, as before.
                    Item item = std::move(m_queue.back());
                    m_queue.pop_back();
                    fit(item);
                    item.bus.send(item.reply);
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
    };

    static void fit(Item &item)
    {
        if (item.call.type() == QDBusMessage::MethodCallMessage)
            item.reply.setArguments(fittedReply(item.call, item.bus, item.reply.arguments(), kWalkRefusedCode));
    }

    void run()
    {
        for (;;) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_ready.wait(lock, [this] { return !m_queue.empty(); });
            Item item = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            fit(item);
            item.bus.send(item.reply);
            item.reply = QDBusMessage();
            item.keep.reset();
            waitForRoom(item.bus);
        }
    }

    // Waits (a while at most) until the connection holds little to send.
    static void waitForRoom(const QDBusConnection &bus)
    {
        auto *conn = static_cast<DBusConnection *>(bus.internalPointer());
        if (!conn)
            return;
        const auto end = std::chrono::steady_clock::now() + kRoomWait;
        while (dbus_connection_get_outgoing_size(conn) > kRoom && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // What the connection may hold to send when the next reply is handed to
    // it, and how long the sender waits for that at most.
    static constexpr long kRoom = 256 * 1024;
    static constexpr std::chrono::seconds kRoomWait{10};

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<Item> m_queue;
    std::thread m_thread;
};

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
    uid_t uid = 0;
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
    pending->uid = id.uid;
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
                ReplySender::instance().send(pending->bus, pending->call.createReply(args), nullptr);
            return;
        }
        pending->left = std::move(left);
        AnswerTurns::instance().add(pending->uid, [this, pending] { return answerSlice(pending); });
    };
    CallerWalkQueue::instance()->enqueue(pending->bus, pending->call.service(), id, std::move(walk), done);
    return true;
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
    const bool complete = pending->answer->runUntil(SliceClock::now() + kAnswerSlice);
    if (host)
        host->popCaller(record);
    m_answeringFor = outerSender;

    if (!complete)
        return false;
    // The reply is marshalled and sent off the main thread; the answer's
    // data goes with it, and is let go there.
    if (pending->call.isReplyRequired()) {
        QDBusMessage reply = pending->call.createReply(pending->answer->replyArguments());
        ReplySender::instance().send(pending->bus, std::move(reply), std::move(pending->answer), pending->call);
    }
    pending->answer.reset();
    pending->record.reset();
    return true;
}
