#include "CallerWalkQueue.h"

#include "BusPeerCache.h"
#include "velmo_unit_log.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QMetaObject>

#include <algorithm>
#include <system_error>
#include <utility>

static const velmo_log_unit log_unit = { VELMO_LOG_SRC_DAEMON, "AppContext", "CallerWalkQueue" };

namespace {

QString pendingKey(const QString &connection, const QString &sender)
{
    return connection + QLatin1Char('\n') + sender;
}

// The time limit of a walk. The test world shortens it through
// VELMO_WALK_TIME_LIMIT (whole seconds, read once); it is never raised.
int walkTimeLimitSeconds()
{
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("VELMO_WALK_TIME_LIMIT", &ok);
    return ok && seconds >= 1 && seconds < CallerWalkQueue::kWalkTimeLimitSeconds
               ? seconds
               : CallerWalkQueue::kWalkTimeLimitSeconds;
}

const char kTooManyStuck[] = "too many walks that ran past the time limit are still running";
const char kOwnWalkStuck[] = "a walk of this user that ran past the time limit is still running";

void logRefused(const char *func, uid_t uid, const char *why)
{
    VELMO_LOG(VELMO_LOG_ERROR, func, "Walk for uid [%u] refused: %s", static_cast<unsigned>(uid), why);
}

} // namespace

CallerWalkQueue *CallerWalkQueue::instance()
{
    // Created on the main thread by the first walk; never destroyed.
    static CallerWalkQueue *queue = new CallerWalkQueue(*BusPeerCache::instance());
    return queue;
}

CallerWalkQueue::CallerWalkQueue(BusPeerCache &peers) : m_limitMs(walkTimeLimitSeconds() * 1000), m_peers(peers)
{
    m_limit.setSingleShot(true);
    connect(&m_limit, &QTimer::timeout, this, &CallerWalkQueue::passedLimit);
    connect(&m_peers, &BusPeerCache::peerLeft, this, &CallerWalkQueue::callerLeft);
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
    job->arrival = ++m_sequence;
    // Root's walks always get a thread: they are refused neither for want
    // of a slot nor for a walk of root's own that was given up.
    const bool root = id.uid == 0;
    if (!root && m_running && m_running->overLimit) {
        // Every slot for a walk given up is held, and the running walk is
        // past its limit too.
        logRefused(__func__, id.uid, kTooManyStuck);
        refuse(job);
        return;
    }
    if (!root && m_abandonedUsers.count(id.uid) > 0) {
        logRefused(__func__, id.uid, kOwnWalkStuck);
        refuse(job);
        return;
    }
    UserLine &line = m_lines[id.uid];
    if (line.waiting.size() >= static_cast<size_t>(kMaxWaitingPerUser)) {
        logRefused(__func__, id.uid, "too many walks of this user are waiting");
        refuse(job);
        return;
    }
    watch(job);
    line.waiting.push_back(job);
    if (root && m_running && m_running->overLimit)
        passedLimit(); // gives the running walk up, slot or none
    startNext();
}

void CallerWalkQueue::startNext()
{
    if (m_running)
        return;
    // The user whose last walk started longest ago; among equals, the one
    // whose first waiting walk came first.
    auto next = m_lines.end();
    for (auto it = m_lines.begin(); it != m_lines.end(); ++it) {
        if (it->second.waiting.empty())
            continue;
        if (next == m_lines.end() ||
            std::make_pair(it->second.lastStart, it->second.waiting.front()->arrival) <
                std::make_pair(next->second.lastStart, next->second.waiting.front()->arrival))
            next = it;
    }
    if (next == m_lines.end())
        return;
    std::shared_ptr<Job> job = next->second.waiting.front();
    next->second.waiting.pop_front();
    next->second.lastStart = ++m_sequence;
    m_running = job;
    auto report = [this, job] {
        QMetaObject::invokeMethod(this, [this, job] { finished(job); }, Qt::QueuedConnection);
    };
    try {
        // A thread of its own for every walk: the identity it takes on ends
        // with it.
        job->thread = std::thread([job, report] {
            job->walked = takeOnFsIdentityInThisThread(job->id);
            if (job->walked && !job->stop)
                job->walk(job->stop);
            report();
        });
    } catch (const std::system_error &) {
        m_running.reset();
        logRefused(__func__, job->id.uid, "no thread could be started for it");
        refuse(job);
        forgetIdleLines();
        startNext();
        return;
    }
    m_limit.start(m_limitMs);
}

void CallerWalkQueue::finished(const std::shared_ptr<Job> &job)
{
    if (job->thread.joinable())
        job->thread.join();
    if (job->abandoned) {
        m_abandonedUsers.erase(m_abandonedUsers.find(job->id.uid));
        // Room for the running walk, if it is past its limit as well.
        if (m_running && m_running->overLimit)
            passedLimit();
        return;
    }
    m_limit.stop();
    m_running.reset();
    // The next walk starts before this one's answer is made.
    startNext();
    forgetIdleLines();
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
    done(job->walked ? Outcome::Walked : Outcome::NoIdentity, left);
}

void CallerWalkQueue::passedLimit()
{
    const std::shared_ptr<Job> job = m_running;
    if (!job)
        return;
    const uid_t uid = job->id.uid;
    if (!job->overLimit) {
        job->overLimit = true;
        if (job->callerLeft)
            VELMO_LOG(VELMO_LOG_ERROR, __func__,
                      "Walk for uid [%u] did not stop when its caller left: given up, the next walk starts",
                      static_cast<unsigned>(uid));
        else
            VELMO_LOG(VELMO_LOG_ERROR, __func__,
                      "Walk for uid [%u] ran longer than %d s: given up, its caller is refused and the next walk "
                      "starts",
                      static_cast<unsigned>(uid), m_limitMs / 1000);
        refuse(job);
    }
    // Root's walks need no slot: a walk of root's is given up at once, and
    // so is any walk that root's waiting walk would otherwise wait behind.
    // A user's walk given up beyond the slots is still its user's one.
    const size_t slotsHeld = m_abandonedUsers.size() - m_abandonedUsers.count(0);
    const auto rootLine = m_lines.find(0);
    const bool rootWaits = rootLine != m_lines.end() && !rootLine->second.waiting.empty();
    if (uid != 0 && !rootWaits && slotsHeld >= static_cast<size_t>(kMaxAbandoned)) {
        // No thread to spare: the walk keeps its place, and nothing waits
        // behind it.
        for (auto &[waitingUid, line] : m_lines)
            refuseWaiting(waitingUid, line, kTooManyStuck);
        forgetIdleLines();
        return;
    }
    // The walk is left to end on its own thread; what it finds is dropped.
    // The user's other walks would most likely be held the same way.
    m_abandonedUsers.insert(uid);
    job->abandoned = true;
    m_running.reset();
    const auto line = m_lines.find(uid);
    if (uid != 0 && line != m_lines.end())
        refuseWaiting(uid, line->second, kOwnWalkStuck);
    startNext();
    forgetIdleLines();
}

void CallerWalkQueue::refuse(const std::shared_ptr<Job> &job)
{
    const bool wanted = !job->stop;
    job->stop = true;
    unwatch(job);
    const Done done = std::move(job->done);
    job->done = nullptr;
    if (wanted && done)
        done(Outcome::Refused, nullptr);
}

void CallerWalkQueue::refuseWaiting(uid_t uid, UserLine &line, const char *why)
{
    std::deque<std::shared_ptr<Job>> waiting;
    waiting.swap(line.waiting);
    for (const std::shared_ptr<Job> &job : waiting) {
        logRefused(__func__, uid, why);
        refuse(job);
    }
}

void CallerWalkQueue::forgetIdleLines()
{
    // The running walk's user keeps its place in the turns.
    for (auto it = m_lines.begin(); it != m_lines.end();) {
        if (it->second.waiting.empty() && !(m_running && m_running->id.uid == it->first))
            it = m_lines.erase(it);
        else
            ++it;
    }
}

void CallerWalkQueue::watch(const std::shared_ptr<Job> &job)
{
    const QString name = job->bus.name();
    if (job->sender.isEmpty() || !job->bus.isConnected())
        return;
    job->watched = true;
    int &count = m_pending[pendingKey(name, job->sender)];
    if (count++ > 0)
        return;
    m_peers.watchDepartures(job->bus);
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
    if (!job->watched)
        return;
    job->watched = false;
    const auto it = m_pending.find(pendingKey(job->bus.name(), job->sender));
    if (it != m_pending.end() && --it.value() == 0)
        m_pending.erase(it);
}

void CallerWalkQueue::callerLeft(const QString &connection, const QString &sender)
{
    // Every walk a departure concerns is watched.
    if (!m_pending.contains(pendingKey(connection, sender)))
        return;
    const auto same = [&](const std::shared_ptr<Job> &job) {
        return job && job->sender == sender && job->bus.name() == connection;
    };
    for (auto &[uid, line] : m_lines) {
        for (auto it = line.waiting.begin(); it != line.waiting.end();) {
            if (same(*it)) {
                (*it)->stop = true;
                unwatch(*it);
                it = line.waiting.erase(it);
            } else {
                ++it;
            }
        }
    }
    forgetIdleLines();
    if (same(m_running) && !m_running->overLimit) {
        m_running->stop = true;
        m_running->callerLeft = true;
        // A walk told to stop ends at its next entry; one that does not is
        // held in the kernel, for nobody now.
        if (m_limit.remainingTime() > kStopGraceMs)
            m_limit.start(kStopGraceMs);
    }
    for (const std::shared_ptr<Job> &job : m_answering) {
        if (same(job))
            job->stop = true;
    }
}
