#ifndef VELMO_CALLERWALKQUEUE_H
#define VELMO_CALLERWALKQUEUE_H

#include "CallerFsIdentity.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <vector>

class BusPeerCache;

// Reading walks over files that bus callers name (a directory tree to list
// and classify), done off the main thread so that a long walk holds no other
// call. Each walk runs in a thread of its own that has taken on its caller's
// filesystem identity. One walk runs at a time, and the users take turns:
// the next walk is the first waiting one of the user whose last walk started
// longest ago (a user with none first), so a walk waits for at most one walk
// of each other user, however many they sent. A user has at most
// kMaxWaitingPerUser walks waiting; a further one is refused at once.
//
// A walk that runs longer than the time limit (kWalkTimeLimitSeconds), or
// that goes on for kStopGraceMs after its caller has left, is given up: its
// caller (if still there) is refused, the walk is told to stop and left to
// end on its own thread, whatever it finds is dropped, and the next walk
// starts. Until it ends, its user's walks are refused at once (they would
// most likely be held the same way), so a user holds at most one walk given
// up. At most kMaxAbandoned users' walks given up are left running; while
// that many run and the running walk is past its limit too, every user's
// walk is refused at once. Root's walks always get a thread: a walk of
// root's past its limit is given up without taking a slot, root's next walks
// are not refused for it, and a walk of root's that arrives while the
// running walk is past its limit with no slot to spare has that walk given
// up all the same (still its user's one).
//
// When a walk ends its `done` step runs on the main thread; the answer it
// starts may go on over later turns of the event loop. A caller that leaves
// the bus before its walk ends costs nothing more: a waiting walk is
// dropped, a running one is told to stop (and given up if it does not), and
// its `done` step never runs; one that leaves while its answer is made is
// told to the answer. Departures are those the peer cache's one watch sees
// (BusPeerCache::peerLeft), so a caller that leaves drops its kept peer and
// its walks together.
class CallerWalkQueue : public QObject
{
    Q_OBJECT
public:
    // The walk; `stop` turns true when its answer is no longer wanted (its
    // caller has left, or the walk ran past the time limit). Runs in the
    // caller's rights, off the main thread: it may read the filesystem and
    // fill its own results, nothing else of the daemon.
    using Walk = std::function<void(const std::atomic<bool> &stop)>;

    enum class Outcome {
        Walked,     // the walk ran to its end
        NoIdentity, // the caller's identity could not be taken on; nothing was read
        Refused,    // the walk was refused or given up (one log line says why)
    };
    // Main thread, once for each walk whose caller is still there. `left`
    // turns true when the caller leaves the bus; the caller is watched for
    // as long as a copy of it is held. It is null for a refused walk.
    using Left = std::shared_ptr<const std::atomic<bool>>;
    using Done = std::function<void(Outcome outcome, Left left)>;

    // Waiting walks one user may have.
    static constexpr int kMaxWaitingPerUser = 32;
    // Seconds a walk may run before it is given up.
    static constexpr int kWalkTimeLimitSeconds = 30;
    // Walks of users other than root given up that may still be running.
    static constexpr int kMaxAbandoned = 4;
    // Milliseconds a running walk whose caller has left may take to stop
    // before it is given up.
    static constexpr int kStopGraceMs = 1000;

    // The daemon's one queue, told of departures by the daemon's peer cache.
    static CallerWalkQueue *instance();

    // A queue told of departing callers by `peers`. Main thread only.
    explicit CallerWalkQueue(BusPeerCache &peers);

    // Queues `walk` for the bus caller `sender` on the daemon's connection
    // `bus`, with the filesystem identity `id`; a refused walk's `done` step
    // runs before this returns. Main thread only.
    void enqueue(const QDBusConnection &bus, const QString &sender, const FileAccessIdentity &id, Walk walk,
                 Done done);

private:
    struct Job {
        QDBusConnection bus{QString()};
        QString sender;
        FileAccessIdentity id;
        Walk walk;
        Done done;
        std::atomic<bool> stop{false};
        bool walked = false;
        bool watched = false;
        bool callerLeft = false;
        bool overLimit = false;
        bool abandoned = false;
        std::uint64_t arrival = 0;
        std::thread thread;
    };
    // The walks of one user: those waiting, in arrival order, and when the
    // user's last walk started (0: none while the user had walks here).
    struct UserLine {
        std::deque<std::shared_ptr<Job>> waiting;
        std::uint64_t lastStart = 0;
    };

    void startNext();
    void finished(const std::shared_ptr<Job> &job);
    void passedLimit();
    void refuse(const std::shared_ptr<Job> &job);
    void refuseWaiting(uid_t uid, UserLine &line, const char *why);
    void forgetIdleLines();
    void watch(const std::shared_ptr<Job> &job);
    void unwatch(const std::shared_ptr<Job> &job);
    void callerLeft(const QString &connection, const QString &sender);

    std::map<uid_t, UserLine> m_lines;
    std::shared_ptr<Job> m_running;
    // Walks whose answer is being made.
    std::vector<std::shared_ptr<Job>> m_answering;
    // The users of the walks given up that are still running.
    std::multiset<uid_t> m_abandonedUsers;
    std::uint64_t m_sequence = 0;
    // The time limit of the running walk (shortened when its caller leaves).
    const int m_limitMs;
    QTimer m_limit;
    // Where departures are watched, and the watched walks of each sender
    // (by connection name and sender).
    BusPeerCache &m_peers;
    QHash<QString, int> m_pending;
};

#endif
