#ifndef VELMO_CALLERWALKQUEUE_H
#define VELMO_CALLERWALKQUEUE_H

#include "CallerFsIdentity.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

class BusPeerCache;
class WalkThreads;

// Reading walks over files that bus callers name (a directory tree to list
// and classify, a file to look at, the files of a change), done off the main
// thread so that a long walk holds no other call.
//
// Lanes. The walks of one user run one at a time, in its lane; the lanes
// of different users run side by side, up to kMaxLanes at once. The users
// take turns for a free lane: the next is the first waiting walk of the
// user whose last walk started longest ago (a user with none first), so a
// walk waits for at most one walk of each other user, however many they
// sent, and a caller's lookup waits behind no other uid's walk while a lane
// is free. A caller who may change the exec policy (root always, and a
// walk marked Options::administrator) has a lane of its own beside the
// users' lanes, in which its walks run side by side (its calls on one
// connection are made in the order sent before they get here): at most
// kMaxAdministratorWalks at once, its walks given up that still run
// counted. Within a lane a further walk of an answer already begun
// goes first, then the walks of changes, then the others in arrival order.
// A lane has at most kMaxWaitingPerUser walks waiting; a further one is
// refused at once.
//
// Threads. A walk runs on a walk thread that holds the identity it reads
// with: the daemon's own (for root's walks and for what the daemon looks at
// on a caller's behalf), or one caller's filesystem identity, taken on when
// the thread starts and kept until it ends. A thread is kept idle for
// kIdleThreadMs after its walk for the next walk of the same identity (at
// most kMaxIdleThreads are kept), so a caller's repeated lookups reuse one
// thread and no thread ever goes back from a caller's identity to the
// daemon's. A thread whose walk was given up, or that could not take on its
// identity, ends after its walk and is never reused. A walk thread is named
// "velmo-walk" while it walks and "velmo-walk-idle" otherwise.
//
// Time limit and given-up walks. A walk that runs longer than the time
// limit (kWalkTimeLimitSeconds), or, when it counts its entries
// (Options::progress), reads nothing for that long, or that goes on for
// kStopGraceMs after its caller has left, is given up: its caller (if still
// there) is refused, the walk is told to stop and left to end on its
// thread, whatever it finds is dropped, and its lane goes to the next walk.
// A user holds at most one walk given up: until it ends, the user's walks
// are refused at once (they would most likely be held the same way). At
// most kMaxAbandoned users' walks given up run at once; a user's walk past
// its limit with none of those slots to spare keeps its lane, and while it
// does every user's walk is refused at once. An administrator's walks
// (root's, and those marked Options::administrator) are given up without
// taking a slot and are never refused for walks that others hold; an
// administrator holds up to kMaxAdministratorWalks walks given up (its walk
// into a mount that does not answer refuses none of its later walks
// elsewhere, which run beside it), and only with that many is its next walk
// refused at once. Every walk given up logs one line.
//
// Departures. When a walk ends its `done` step runs on the main thread; the
// answer it starts may go on over later turns of the event loop. A view or
// lookup whose caller leaves the bus before its walk ends costs nothing
// more: a waiting walk is dropped, a running one is told to stop (and given
// up if it does not), and its `done` step never runs; one that leaves while
// its answer is made is told to the answer. The walk of a change is never
// stopped or dropped when its caller leaves: it is made to its end and its
// `done` step runs. Departures are those the peer cache's one watch sees
// (BusPeerCache::peerLeft); the bus is asked whether a caller is still there
// only for a caller the peer cache does not hold, and for the callers of a
// connection whose watch is not yet known to be in place.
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
    // Main thread, once for each walk whose caller is still there (and for
    // every walk of a change). `left` turns true when the caller leaves the
    // bus; the caller is watched for as long as a copy of it is held. It is
    // null for a refused walk and for a change.
    using Left = std::shared_ptr<const std::atomic<bool>>;
    using Done = std::function<void(Outcome outcome, Left left)>;

    // Waiting walks one user may have.
    static constexpr int kMaxWaitingPerUser = 32;
    // Seconds a walk may run (or, counting its entries, read nothing) before
    // it is given up.
    static constexpr int kWalkTimeLimitSeconds = 30;
    // Walks of users given up that may still be running (administrators'
    // aside).
    static constexpr int kMaxAbandoned = 4;
    // Walks of one administrator that run at once: side by side, or given
    // up and still running.
    static constexpr int kMaxAdministratorWalks = 4;
    // Milliseconds a running walk whose caller has left may take to stop
    // before it is given up.
    static constexpr int kStopGraceMs = 1000;
    // Milliseconds between two looks at the progress of a walk that counts
    // its entries.
    static constexpr int kProgressCheckMs = 1000;
    // Lanes of users (administrators aside) that run at once.
    static constexpr int kMaxLanes = 4;
    // Milliseconds an idle walk thread waits for the next walk of its
    // identity before it ends, and how many idle threads are kept at most.
    static constexpr int kIdleThreadMs = 5000;
    static constexpr int kMaxIdleThreads = 8;

    // The daemon's one queue, told of departures by the daemon's peer cache.
    static CallerWalkQueue *instance();

    // A queue told of departing callers by `peers`. Main thread only.
    explicit CallerWalkQueue(BusPeerCache &peers);
    ~CallerWalkQueue() override;

    // How a walk is run, besides its caller's turn.
    struct Options {
        // The walk reads with the daemon's own rights instead of the
        // caller's (files the daemon looks at for the caller); the caller's
        // uid still decides its lane, its bounds and its log lines.
        bool daemonRights = false;
        // The entries the walk has read so far. With it, the walk is given
        // up only when it reads none for the time limit (as in a mount that
        // does not answer), however long it runs in all.
        std::shared_ptr<const std::atomic<std::uint64_t>> progress;
        // The walk goes on with an answer already begun (a further walk of
        // the same call): it goes before the user's other waiting walks,
        // and the bound of waiting walks does not refuse it.
        bool continuation = false;
        // The walk of a change the permission step let through: it goes
        // before its user's waiting views, and it is made whether or not its
        // caller stays (it is never stopped for a departure, and its `left`
        // is null). Otherwise a walk like any other of its uid.
        bool change = false;
        // The caller may change the exec policy (the permission step's
        // verdict): its walk runs in the caller's administrator lane, beside
        // the users' lanes and its own other walks there, is never refused
        // for walks of others given up, and is given up without taking one
        // of the users' slots. Root's walks are always so.
        bool administrator = false;
    };

    // Queues `walk` for the bus caller `sender` on the daemon's connection
    // `bus`, with the filesystem identity `id`; a refused walk's `done` step
    // runs before this returns. Main thread only.
    void enqueue(const QDBusConnection &bus, const QString &sender, const FileAccessIdentity &id, Walk walk,
                 Done done, const Options &options);
    void enqueue(const QDBusConnection &bus, const QString &sender, const FileAccessIdentity &id, Walk walk,
                 Done done);

    // Whether users' walks are refused at once now for walks given up
    // (every slot held, and one more walk past its limit). Main thread
    // only.
    bool refusingForGivenUp() const { return m_stuck > 0; }

private:
    struct Job;
    // A lane: a user's, or an administrator's (root's and those of walks
    // marked Options::administrator).
    struct LaneKey {
        uid_t uid = 0;
        bool administrator = false;
        bool operator<(const LaneKey &other) const
        {
            return std::make_pair(uid, administrator) < std::make_pair(other.uid, other.administrator);
        }
    };
    // The walks of one lane: those waiting, in the order they run, those
    // running in it (one for a user; for an administrator, with those given
    // up, kMaxAdministratorWalks at most), those given up that still run,
    // and when its last walk started (0: none while the lane had walks
    // here).
    struct UserLine {
        std::deque<std::shared_ptr<Job>> waiting;
        std::vector<std::shared_ptr<Job>> running;
        int abandoned = 0;
        std::uint64_t lastStart = 0;
        bool idle() const { return waiting.empty() && running.empty() && abandoned == 0; }
    };

    // Starts waiting walks while lanes are free.
    void startNext();
    // Starts `job` in its user's lane; false when no thread could be had.
    bool start(UserLine &line, const std::shared_ptr<Job> &job);
    // A walk's thread is done with it (main thread).
    void finished(const std::shared_ptr<Job> &job);
    // Hands a walk that ran to its end to its `done` step.
    void handOver(const std::shared_ptr<Job> &job);
    // Looks at the running walks whose time has come.
    void passedLimit();
    // Sets the limit's timer for a look at `at` at the latest.
    void armLimit(std::chrono::steady_clock::time_point at);
    // Whether `job`, which counts its entries, has read some within the
    // time limit; if so its next look is set.
    bool stillReading(Job &job, std::chrono::steady_clock::time_point now);
    // Leaves a walk past its limit to end on its own thread and frees its
    // lane, when a slot allows; false when it keeps its lane for want of one.
    bool abandon(const std::shared_ptr<Job> &job);
    void refuse(const std::shared_ptr<Job> &job);
    // Refuses the lane's waiting walks (but those whose caller is exempt
    // from other uids' slots, with `keepExempt`).
    void refuseWaiting(UserLine &line, const char *why, bool keepExempt = false);
    // Whether the lane may start one more walk now.
    bool hasRoom(const LaneKey &key, const UserLine &line) const;
    // Takes `job` out of its lane's running walks.
    void leaveLane(const std::shared_ptr<Job> &job);
    void forgetIdleLines();
    void watch(const std::shared_ptr<Job> &job);
    void unwatch(const std::shared_ptr<Job> &job);
    void callerLeft(const QString &connection, const QString &sender);

    std::map<LaneKey, UserLine> m_lines;
    // Lanes of users (not administrators) that hold a walk.
    int m_userLanes = 0;
    // Walks whose answer is being made.
    std::vector<std::shared_ptr<Job>> m_answering;
    // How many of the walks given up that are still running hold a slot.
    int m_slotsHeld = 0;
    // Walks past their limit that keep their lanes for want of a slot.
    int m_stuck = 0;
    std::uint64_t m_sequence = 0;
    const int m_limitMs;
    // The next look at the running walks.
    QTimer m_limit;
    std::shared_ptr<WalkThreads> m_threads;
    // Where departures are watched, the watched walks of each sender (by
    // connection name and sender), and the connections whose watch is known
    // to be in place (the bus has answered a question asked after it).
    BusPeerCache &m_peers;
    QHash<QString, int> m_pending;
    QSet<QString> m_confirmed;
};

#endif
