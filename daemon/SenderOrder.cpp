/*
 * Each sender has a line: a count of replies still owed and a queue of calls not yet made.
 * arrive() queues a call only when that line has one or the other. holdFor() raises the count and
 * hooks the record, so that answered() lowers it later; at zero a posted turn of makeNext() makes
 * the front call. The byte totals are file-wide, so all SenderOrder objects share their limits.
 */
#include "SenderOrder.h"

#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <atomic>

namespace {

// The bytes of arguments of every call waiting in the daemon, and of each
// uid's (main thread).
std::atomic<qint64> g_waitingBytes{0};
std::map<long, qint64> g_uidWaitingBytes;

} // namespace

SenderOrder::SenderOrder(Make make) : m_make(std::move(make)) {}

SenderOrder::Arrival SenderOrder::arrive(const std::shared_ptr<CallRecord> &record,
                                        const std::function<qint64()> &bytesOf, const Caller &caller)
{
    const auto it = m_lines.find(record->sender);
    // A line can outlive its last call while a posted turn is still due; such a line holds nothing
    // back.
    if (it == m_lines.end() || (it->second.open == 0 && it->second.waiting.empty()))
        return Arrival::Now;
    Line &line = it->second;
    if (line.waiting.size() >= kMaxWaiting)
        return Arrival::Refused;
    const qint64 bytes = bytesOf();
    const long uid = caller.uid ? caller.uid() : -1;
    // A total of exactly 512 KiB still passes: with 500 KiB waiting, 12 KiB more is kept and 13
    // KiB refused. Callers of unknown uid share the entry -1, and administrators are held to this
    // limit too.
    if (waitingBytesOf(uid) + bytes > kMaxWaitingBytes)
        return Arrival::Refused;
    if (g_waitingBytes + bytes > kMaxDaemonWaitingBytes && !(caller.administrator && caller.administrator()))
        return Arrival::Refused;
    countWaiting(uid, bytes);
    line.waiting.push_back(Waiting{record, bytes, uid});
    return Arrival::Waits;
}

void SenderOrder::countWaiting(long uid, qint64 bytes)
{
    g_waitingBytes += bytes;
    qint64 &ofUid = g_uidWaitingBytes[uid];
    ofUid += bytes;
    // Removals pass negative bytes, so an entry goes once its uid has nothing left and the map
    // stays small.
    if (ofUid == 0)
        g_uidWaitingBytes.erase(uid);
}

qint64 SenderOrder::waitingBytesOf(long uid)
{
    const auto found = g_uidWaitingBytes.find(uid);
    return found == g_uidWaitingBytes.end() ? 0 : found->second;
}

void SenderOrder::holdFor(CallRecord &record)
{
    // A record counts once however often it is held, since its one hook stands for one reply.
    if (record.deferred)
        return;
    record.deferred = true;
    ++m_lines[record.sender].open;
    // The record may go on another thread (the reply sender's).
    QPointer<SenderOrder> self(this);
    const QString sender = record.sender;
    record.onAnswered = [self, sender] {
        if (self && QThread::currentThread() == self->thread()) {
            self->answered(sender);
            return;
        }
        // The lines are changed only on this object's thread, so a reply that goes elsewhere posts
        // the update.
        if (self)
            QMetaObject::invokeMethod(self.data(), [self, sender] {
                if (self)
                    self->answered(sender);
            }, Qt::QueuedConnection);
    };
}

void SenderOrder::answered(const QString &sender)
{
    const auto it = m_lines.find(sender);
    if (it == m_lines.end())
        return;
    if (it->second.open > 0)
        --it->second.open;
    // With two replies owed, the first answer takes the count from 2 to 1 and starts nothing; the
    // second reaches 0 and posts a turn.
    if (it->second.open == 0 && !it->second.waiting.empty())
        schedule(sender, it->second);
    forgetIfIdle(sender);
}

void SenderOrder::schedule(const QString &sender, Line &line)
{
    if (line.scheduled)
        return;
    line.scheduled = true;
    // One call a turn: other callers are served between a sender's calls.
    QMetaObject::invokeMethod(this, [this, sender] { makeNext(sender); }, Qt::QueuedConnection);
}

void SenderOrder::makeNext(const QString &sender)
{
    const auto it = m_lines.find(sender);
    if (it == m_lines.end())
        return;
    Line &line = it->second;
    line.scheduled = false;
    // senderLeft() may have emptied the queue since this turn was posted. If a reply is owed
    // again, answered() posts the next turn.
    if (line.open > 0 || line.waiting.empty()) {
        forgetIfIdle(sender);
        return;
    }
    // Taken out before the call is made, because m_make can change or erase the line and `line`
    // must not be used after it.
    Waiting next = std::move(line.waiting.front());
    line.waiting.pop_front();
    countWaiting(next.uid, -next.bytes);
    m_make(next.record);
    // Released before the lookup, so that whatever this sets off in the line is seen below.
    next.record.reset();
    // The line may have changed while the call was made.
    const auto again = m_lines.find(sender);
    if (again == m_lines.end())
        return;
    // If the call just made left its reply for later, the count is above 0 and the chain pauses
    // here until answered().
    if (again->second.open == 0 && !again->second.waiting.empty())
        schedule(sender, again->second);
    forgetIfIdle(sender);
}

void SenderOrder::senderLeft(const QString &sender)
{
    const auto it = m_lines.find(sender);
    if (it == m_lines.end())
        return;
    std::deque<Waiting> &waiting = it->second.waiting;
    for (auto w = waiting.begin(); w != waiting.end();) {
        if (w->record->change) {
            ++w;
            continue;
        }
        countWaiting(w->uid, -w->bytes);
        w = waiting.erase(w);
    }
    forgetIfIdle(sender);
}

void SenderOrder::forgetIfIdle(const QString &sender)
{
    const auto it = m_lines.find(sender);
    // A line with a turn still posted stays; a fresh one would have `scheduled` false and could
    // post a second turn beside it.
    if (it != m_lines.end() && it->second.open == 0 && it->second.waiting.empty() && !it->second.scheduled)
        m_lines.erase(it);
}

size_t SenderOrder::waiting() const
{
    size_t n = 0;
    for (const auto &[sender, line] : m_lines)
        n += line.waiting.size();
    return n;
}

qint64 SenderOrder::waitingBytes()
{
    return g_waitingBytes;
}
