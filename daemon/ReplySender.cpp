/*
 * Sends a reply either at once on the thread that hands it in or through a queue emptied by one
 * background thread, started when first needed. On both ways judge() settles the size and the
 * gate's verdict before the private send() hands the message to the connection. m_mutex guards the
 * queue and m_callers and is released for judging and sending. A queued caller stays counted until
 * left(), so its later small replies queue behind.
 */
#include "ReplySender.h"

#include "ReplyGate.h"
#include "ReplySize.h"

#include <QMetaType>
#include <QSequentialIterable>
#include <QVariant>

#include <dbus/dbus.h>

#include <algorithm>
#include <system_error>

ReplySender &ReplySender::instance()
{
    // Not deleted: run() has no end, and destroying a std::thread that is still joinable would
    // terminate the process.
    static ReplySender *sender = new ReplySender;
    return *sender;
}

void ReplySender::send(const QDBusConnection &bus, QDBusMessage reply, std::shared_ptr<void> keep,
                       QDBusMessage call, std::shared_ptr<void> view, std::shared_ptr<void> record)
{
    Item item{bus, std::move(reply), std::move(keep), std::move(call), std::move(view), std::move(record)};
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
            Item data{item.bus, QDBusMessage(), std::move(item.keep), QDBusMessage(), nullptr, nullptr};
            if (judge(item))
                send(item);
            item.record.reset();
            if (!data.keep)
                return;
            // Marked judged so that judgeOneWaiting() passes over it, and not counted in
            // m_callers, so that later replies to this caller need not wait for the data to be
            // freed.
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
                // No thread to spare: sent (and let go) here.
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

void ReplySender::left(const QString &caller)
{
    const auto found = m_callers.find(caller);
    if (found != m_callers.end() && --found->second == 0)
        m_callers.erase(found);
}

bool ReplySender::fewEntries(const QVariantList &args)
{
    for (const QVariant &value : args) {
        // A string is not taken for a list, however long. A list of 64 entries still passes; one
        // of 65 sends the reply to the queue.
        if (value.userType() != QMetaType::QString && value.canConvert<QVariantList>() &&
            value.value<QSequentialIterable>().size() > kFewEntries)
            return false;
    }
    return true;
}

bool ReplySender::judge(Item &item)
{
    item.judged = true;
    // A reply without its call cannot be charged to a caller: it skips the gate, and its bytes
    // stay -1, which send() treats as small.
    if (item.call.type() != QDBusMessage::MethodCallMessage)
        return true;
    item.reply.setArguments(fittedReply(item.call, item.bus, item.reply.arguments(), kFailedCode, &item.bytes));
    ReplyGate &gate = ReplyGate::instance();
    ReplyGate::Verdict verdict = item.bytes < 0 ? ReplyGate::Verdict::Send
                                                : gate.pass(item.bus, item.call, item.reply, item.bytes,
                                                            bool(item.view));
    item.view.reset();
    if (verdict == ReplyGate::Verdict::Refuse) {
        item.keep.reset();
        item.reply.setArguments(failedReply(item.reply.arguments(), kFailedCode));
        ReplySize::giveBackMemory();
        ReplySize failed;
        for (const QVariant &value : item.reply.arguments())
            (void)failed.add(value);
        item.bytes = failed.bytes();
        // Passed as no view, so that these few bytes do not become the size expected of the uid's
        // next view. Only Held stops the code here: another Refuse would still send it.
        verdict = gate.pass(item.bus, item.call, item.reply, item.bytes, false);
    }
    if (verdict != ReplyGate::Verdict::Held)
        return true;
    // The gate sends it, in its caller's order, once there is room.
    item.reply = QDBusMessage();
    item.keep.reset();
    item.record.reset();
    return false;
}

void ReplySender::send(Item &item)
{
    const bool large = item.bytes > ReplyGate::kSmallReply;
    if (large) {
        item.keep.reset();
        QVariantList args = item.reply.arguments();
        // The message lets go of the list first: while both share it, writing to the elements
        // would detach a copy and leave the old data alive.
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

void ReplySender::run()
{
    for (;;) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_ready.wait(lock, [this] { return !m_queue.empty(); });
        Item item = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        if (item.dataOnly)
            continue;
        // An item already judged was let through, since judgeOneWaiting() takes the held ones out;
        // judging it again would count it twice.
        const bool sent = item.judged || judge(item);
        if (sent)
            send(item);
        item.record.reset();
        lock.lock();
        left(item.to);
        lock.unlock();
        if (sent)
            waitForRoom(item.bus);
    }
}

void ReplySender::waitForRoom(const QDBusConnection &bus)
{
    auto *conn = static_cast<DBusConnection *>(bus.internalPointer());
    if (!conn)
        return;
    const auto end = std::chrono::steady_clock::now() + kRoomWait;
    // With 1 MiB unsent this loops until at most 256 KiB is left; after ten seconds the next reply
    // goes regardless.
    while (dbus_connection_get_outgoing_size(conn) > kRoom && std::chrono::steady_clock::now() < end) {
        if (!judgeOneWaiting())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool ReplySender::judgeOneWaiting()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto waiting =
        std::find_if(m_queue.begin(), m_queue.end(), [](const Item &item) { return !item.judged; });
    if (waiting == m_queue.end())
        return false;
    const bool first =
        std::none_of(m_queue.begin(), waiting, [&](const Item &item) { return item.to == waiting->to; });
    lock.unlock();
    // Stays valid without the lock, as appending to a std::list moves no node.
    Item &item = *waiting;
    const bool kept = judge(item);
    // A large reply waits its turn, as does a small one whose caller has an earlier reply queued:
    // 70000 bytes stay in line, 300 bytes with nothing ahead go now.
    if (kept && (item.bytes > ReplyGate::kSmallReply || !first))
        return true;
    if (kept)
        send(item);
    lock.lock();
    // Done before the erase, which destroys the item that holds this name.
    left(item.to);
    m_queue.erase(waiting);
    return true;
}
