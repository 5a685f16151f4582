#ifndef VELMO_CALLERWALKQUEUE_H
#define VELMO_CALLERWALKQUEUE_H

#include "CallerFsIdentity.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class QDBusServiceWatcher;

// Reading walks over files that bus callers name (a directory tree to list
// and classify), done off the main thread so that a long walk holds no other
// call. Each walk runs in a thread of its own that has taken on its caller's
// filesystem identity; walks run one at a time, in the order they arrive,
// so a caller can delay another walk but no other call. When the walk ends
// its `done` step runs on the main thread; the answer it starts may go on
// over later turns of the event loop. A caller that leaves the bus before
// its walk ends costs nothing more: a waiting walk is dropped, a running one
// is told to stop, and its `done` step never runs; one that leaves while its
// answer is made is told to the answer.
class CallerWalkQueue : public QObject
{
    Q_OBJECT
public:
    // The walk; `stop` turns true when its caller has left. Runs in the
    // caller's rights, off the main thread: it may read the filesystem and
    // fill its own results, nothing else of the daemon.
    using Walk = std::function<void(const std::atomic<bool> &stop)>;
    // Main thread, after the walk; `walked` is false when the caller's
    // identity could not be taken on (nothing was read). `left` turns true
    // when the caller leaves the bus; the caller is watched for as long as
    // a copy of it is held.
    using Left = std::shared_ptr<const std::atomic<bool>>;
    using Done = std::function<void(bool walked, Left left)>;

    static CallerWalkQueue *instance();

    // Queues `walk` for the bus caller `sender` on the daemon's connection
    // `bus`, with the filesystem identity `id`. Main thread only.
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
    };

    CallerWalkQueue() = default;
    void startNext();
    void finished(const std::shared_ptr<Job> &job);
    void watch(const std::shared_ptr<Job> &job);
    void unwatch(const std::shared_ptr<Job> &job);
    void callerLeft(const QString &connection, const QString &sender);


    std::deque<std::shared_ptr<Job>> m_waiting;
    std::shared_ptr<Job> m_running;
    // Walks whose answer is being made.
    std::vector<std::shared_ptr<Job>> m_answering;
    std::thread m_thread;
    // Departure watchers by connection name, and the walks of each sender.
    QHash<QString, QDBusServiceWatcher *> m_watchers;
    QHash<QString, int> m_pending;
};

#endif
