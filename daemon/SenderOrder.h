#ifndef VELMO_SENDERORDER_H
#define VELMO_SENDERORDER_H

#include "CallRecord.h"

#include <QObject>
#include <QString>
#include <QtGlobal>

#include <deque>
#include <functional>
#include <map>
#include <memory>

// The calls of each sender to one service, made one after another in the
// order sent: while a call of a sender has its reply left for later (it
// waits for a walk), that sender's later calls to the service wait, and are
// made, in order, once that reply has gone; so a lookup sent after a change
// sees the change and no later one, and the replies leave in the order the
// calls came. Other senders are not held.
//
// A sender has at most kMaxWaiting calls waiting, the calls waiting of each
// uid hold at most kMaxWaitingBytes of arguments, and those of the whole
// daemon kMaxDaemonWaitingBytes, a multiple of it that no uid reaches alone;
// a call beyond any is refused at once (its caller answers it -4) and never
// made ahead of the others. The daemon's total never refuses the call of an
// administrator (a caller who may change policy): what other uids hold does
// not keep it from waiting its turn. A sender that leaves the bus loses its
// waiting views and lookups; its waiting changes are still made, in order.
//
// Main thread only, but for a record's onAnswered, which may run on any
// thread.
class SenderOrder : public QObject
{
public:
    static constexpr size_t kMaxWaiting = 64;
    static constexpr qint64 kMaxWaitingBytes = 512 * 1024;
    static constexpr qint64 kMaxDaemonWaitingBytes = 16 * kMaxWaitingBytes;

    // Makes a call that waited, on a later turn of the event loop.
    using Make = std::function<void(const std::shared_ptr<CallRecord> &record)>;
    explicit SenderOrder(Make make);

    enum class Arrival {
        Now,     // nothing of its sender is pending: make it now
        Waits,   // kept, to be made after its sender's earlier calls
        Refused, // its sender has too many calls waiting, or the daemon too many bytes
    };
    // Who a call that would wait comes from: its uid (-1: not known), and
    // whether it may change policy (asked only where the daemon's total
    // would refuse it).
    struct Caller {
        std::function<long()> uid;
        std::function<bool()> administrator;
    };
    // At a call's arrival, `bytes` being the size of its arguments (asked,
    // like `caller`, only of a call that would wait).
    Arrival arrive(const std::shared_ptr<CallRecord> &record, const std::function<qint64()> &bytes,
                   const Caller &caller);
    Arrival arrive(const std::shared_ptr<CallRecord> &record, qint64 bytes, long uid = -1, bool administrator = false)
    {
        return arrive(record, [bytes] { return bytes; },
                      Caller{[uid] { return uid; }, [administrator] { return administrator; }});
    }

    // The call `record`, being made, leaves its reply for later: its
    // sender's later calls wait until the record goes.
    void holdFor(CallRecord &record);

    // The unique name `sender` left the bus.
    void senderLeft(const QString &sender);

    // Calls waiting (all senders), and their bytes in the whole daemon and
    // of `uid`.
    size_t waiting() const;
    static qint64 waitingBytes();
    static qint64 waitingBytesOf(long uid);

private:
    struct Waiting {
        std::shared_ptr<CallRecord> record;
        qint64 bytes = 0;
        long uid = -1;
    };
    // Counts `bytes` more (or fewer) waiting for `uid`.
    static void countWaiting(long uid, qint64 bytes);
    struct Line {
        // Calls of the sender whose replies are left for later.
        int open = 0;
        std::deque<Waiting> waiting;
        bool scheduled = false;
    };

    void answered(const QString &sender);
    void schedule(const QString &sender, Line &line);
    void makeNext(const QString &sender);
    void forgetIfIdle(const QString &sender);

    Make m_make;
    std::map<QString, Line> m_lines;
};

#endif
