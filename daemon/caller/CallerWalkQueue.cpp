#include "CallerWalkQueue.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QMetaObject>

#include <algorithm>
#include <system_error>

namespace {

QString pendingKey(const QString &connection, const QString &sender)
{
    return connection + QLatin1Char('\n') + sender;
}

} // namespace

CallerWalkQueue *CallerWalkQueue::instance()
{
    // Created on the main thread by the first walk; never destroyed.
    static CallerWalkQueue *queue = new CallerWalkQueue();
    return queue;
}

void CallerWalkQueue::enqueue(const QDBusConnection &bus, const QString &sender, const FileAccessIdentity &id,
                              Walk walk, Done done)
{
    auto job = std::make_shared<Job>();
    job->bus = bus;
    job->sender = sender;
    job->id = id;
    job->walk = std::move(walk);
    job->done = std::move(done);
    watch(job);
    m_waiting.push_back(job);
    startNext();
}

void CallerWalkQueue::startNext()
{
    if (m_running || m_waiting.empty())
        return;
    std::shared_ptr<Job> job = m_waiting.front();
    m_waiting.pop_front();
    m_running = job;
    auto report = [this, job] {
        QMetaObject::invokeMethod(this, [this, job] { finished(job); }, Qt::QueuedConnection);
    };
    try {
        // A thread of its own for every walk: the identity it takes on ends
        // with it.
        m_thread = std::thread([job, report] {
            job->walked = takeOnFsIdentityInThisThread(job->id);
            if (job->walked && !job->stop)
                job->walk(job->stop);
            report();
        });
    } catch (const std::system_error &) {
        job->walked = false;
        report();
    }
}

void CallerWalkQueue::finished(const std::shared_ptr<Job> &job)
{
    if (m_thread.joinable())
        m_thread.join();
    m_running.reset();
    // The next walk starts before this one's answer is made.
    startNext();
    if (job->stop) {
        unwatch(job);
        return;
    }
    // The caller stays watched while its answer is made: until the last copy
    // of `left` is dropped. The job keeps neither step, so what the answer
    // holds does not hold the job.
    m_answering.push_back(job);
    const Left left(&job->stop, [this, job](const std::atomic<bool> *) {
        m_answering.erase(std::remove(m_answering.begin(), m_answering.end(), job), m_answering.end());
        unwatch(job);
    });
    job->walk = nullptr;
    const Done done = std::move(job->done);
    job->done = nullptr;
    done(job->walked, left);
}

void CallerWalkQueue::watch(const std::shared_ptr<Job> &job)
{
    const QString name = job->bus.name();
    if (job->sender.isEmpty() || !job->bus.isConnected())
        return;
    int &count = m_pending[pendingKey(name, job->sender)];
    if (count++ > 0)
        return;
    QDBusServiceWatcher *&watcher = m_watchers[name];
    if (!watcher) {
        watcher = new QDBusServiceWatcher(QString(), job->bus, QDBusServiceWatcher::WatchForUnregistration, this);
        connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this,
                [this, name](const QString &sender) { callerLeft(name, sender); });
    }
    watcher->addWatchedService(job->sender);
    // A caller that left before the watch was set up: the bus answers this
    // after the watch is in place.
    const QString bus = QStringLiteral("org.freedesktop.DBus");
    QDBusMessage ask = QDBusMessage::createMethodCall(bus, QStringLiteral("/org/freedesktop/DBus"), bus,
                                                      QStringLiteral("NameHasOwner"));
    ask << job->sender;
    auto *pending = new QDBusPendingCallWatcher(job->bus.asyncCall(ask), this);
    const QString sender = job->sender;
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, pending, name, sender] {
        pending->deleteLater();
        const QDBusMessage reply = pending->reply();
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
            !reply.arguments().first().toBool())
            callerLeft(name, sender);
    });
}

void CallerWalkQueue::unwatch(const std::shared_ptr<Job> &job)
{
    const QString name = job->bus.name();
    const auto it = m_pending.find(pendingKey(name, job->sender));
    if (it == m_pending.end())
        return;
    if (--it.value() > 0)
        return;
    m_pending.erase(it);
    if (QDBusServiceWatcher *watcher = m_watchers.value(name))
        watcher->removeWatchedService(job->sender);
}

void CallerWalkQueue::callerLeft(const QString &connection, const QString &sender)
{
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        if ((*it)->sender == sender && (*it)->bus.name() == connection) {
            (*it)->stop = true;
            unwatch(*it);
            it = m_waiting.erase(it);
        } else {
            ++it;
        }
    }
    const auto same = [&](const std::shared_ptr<Job> &job) {
        return job && job->sender == sender && job->bus.name() == connection;
    };
    if (same(m_running))
        m_running->stop = true;
    for (const std::shared_ptr<Job> &job : m_answering) {
        if (same(job))
            job->stop = true;
    }
}
