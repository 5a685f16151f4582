#ifndef VELMO_REPLYSENDER_H
#define VELMO_REPLYSENDER_H

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QVariantList>

#include <chrono>
#include <condition_variable>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

// Sends the replies of answers made after walks from a thread of its own,
// each caller's in the order they are handed in: marshalling a reply of a
// few hundred thousand entries takes a good part of a second, which the main
// thread does not wait for. What `keep` holds (the answer's own data) is let
// go there too. The next reply is handed to the connection only once what it
// holds to send has gone down to a little: the connection is one line to the
// bus for every reply of the daemon, and a short reply of another call must
// not wait behind several large ones. Replies that hold no list of more than
// a few entries (the codes of changes, refusals, single lookups) cost nothing
// to marshal: they go at once from the thread that hands them in.
//
// Every reply with its call passes the reply gate (ReplyGate) first: its
// size is counted (one too large for the bus goes out as kFailedCode), and
// the gate sends it, refuses it the same way (its answer let go at once) or
// holds it. The replies waiting behind one that is on its way to the bus are
// judged meanwhile, so that a reply refused lets go of its answer without
// waiting for the replies before it.
class ReplySender
{
public:
    // The code a reply goes out with when it cannot (too large for the bus,
    // or refused by the gate): the failure of a walk.
    static constexpr int kFailedCode = -4;

    static ReplySender &instance();

    // `view` is the token of a view being answered (ReplyGate), let go once
    // its reply has passed the gate. `record` (the call's record) is let go
    // once the reply has left the line: handed to the connection, held by
    // the gate, or dropped.
    void send(const QDBusConnection &bus, QDBusMessage reply, std::shared_ptr<void> keep,
              QDBusMessage call = QDBusMessage(), std::shared_ptr<void> view = nullptr,
              std::shared_ptr<void> record = nullptr);

private:
    struct Item {
        QDBusConnection bus;
        QDBusMessage reply;
        std::shared_ptr<void> keep;
        QDBusMessage call;
        std::shared_ptr<void> view;
        std::shared_ptr<void> record;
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
    void left(const QString &caller);
    // Whether no list in `args` holds more than a few entries.
    static bool fewEntries(const QVariantList &args);
    // Counts the reply and passes it through the reply gate: false when the
    // gate holds it. A reply refused becomes kFailedCode, its answer let go
    // at once.
    static bool judge(Item &item);
    // Sends a reply judged. A large reply's answer is let go before the
    // reply is laid out, each element as soon as it is written
    // (ReplySize::releaseAsLaidOut), and the memory is given back to the
    // system once it has gone.
    static void send(Item &item);
    void run();
    // Waits (a while at most) until the connection holds little to send,
    // judging the replies that wait meanwhile; one that the gate refuses or
    // holds leaves the line at once.
    void waitForRoom(const QDBusConnection &bus);
    // Judges the first reply waiting that is not judged yet, in its place
    // (only this thread takes items out; others only add at the end); false
    // when there is none. One that is held, or small (refused) with no reply
    // to its caller before it, leaves the line at once.
    bool judgeOneWaiting();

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

#endif
