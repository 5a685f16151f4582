#include "CallerWalkQueue.h"

#include "BusPeerCache.h"
#include "velmo_unit_log.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QMetaObject>

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

static const velmo_log_unit log_unit = { VELMO_LOG_SRC_DAEMON, "AppContext", "CallerWalkQueue" };

using Clock = std::chrono::steady_clock;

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
const char kOwnWalksStuck[] = "walks of this administrator that ran past the time limit are still running";

// The names of a walk thread while it walks and while it does not.
const char kWalkingName[] = "velmo-walk";
const char kIdleName[] = "velmo-walk-idle";

void logRefused(const char *func, uid_t uid, const char *why)
{
    VELMO_LOG(VELMO_LOG_ERROR, func, "Walk for uid [%u] refused: %s", static_cast<unsigned>(uid), why);
}

// The rights a walk thread holds for as long as it lives: the daemon's own,
// or one caller's filesystem identity.
struct ThreadIdentity {
    bool daemon = true;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;

    bool operator==(const ThreadIdentity &other) const
    {
        return daemon == other.daemon && uid == other.uid && gid == other.gid && groups == other.groups;
    }
};

ThreadIdentity threadIdentityOf(const FileAccessIdentity &id, bool daemonRights)
{
    ThreadIdentity identity;
    // Root's identity is the daemon's own (takeOnFsIdentityInThisThread
    // keeps it as it is).
    if (daemonRights || id.uid == 0)
        return identity;
    identity.daemon = false;
    identity.uid = id.uid;
    identity.gid = id.gid;
    identity.groups = id.groups;
    return identity;
}

} // namespace

// The walk threads. Each takes on its identity once, when it starts, and
// runs walks of that identity only: after a walk the queue either keeps it
// idle for the next walk of the same identity (for kIdleThreadMs at most,
// kMaxIdleThreads threads in all) or retires it (a walk given up, an
// identity that could not be taken on), and a retired thread ends once its
// walk does. Shared with the threads themselves, so that a walk given up may
// outlive the queue; what a walk reports goes to the queue's thread while
// the queue is there.
class WalkThreads
{
public:
    struct Worker {
        ThreadIdentity identity;
        // The next walk (told whether the thread holds its identity) and
        // what follows it on the queue's thread. Guarded by the lock, as
        // is all below.
        std::function<void(bool held)> walk;
        std::function<void()> report;
        bool idle = false;
        bool retired = false;
        std::condition_variable wake;
    };

    explicit WalkThreads(QObject *owner) : m_owner(owner) {}

    // Runs `walk` on a thread that holds `identity` (the one kept idle the
    // shortest time, or a new one), then `report` on the queue's thread.
    // Null when no thread could be started.
    static std::shared_ptr<Worker> run(const std::shared_ptr<WalkThreads> &self, const ThreadIdentity &identity,
                                       std::function<void(bool)> walk, std::function<void()> report)
    {
        std::unique_lock<std::mutex> lock(self->m_lock);
        for (auto it = self->m_idle.end(); it != self->m_idle.begin();) {
            --it;
            if (!((*it)->identity == identity))
                continue;
            std::shared_ptr<Worker> worker = *it;
            self->m_idle.erase(it);
            worker->idle = false;
            worker->walk = std::move(walk);
            worker->report = std::move(report);
            // Woken once the lock is free, so that it does not wait for it.
            lock.unlock();
            worker->wake.notify_one();
            return worker;
        }
        auto worker = std::make_shared<Worker>();
        worker->identity = identity;
        worker->walk = std::move(walk);
        worker->report = std::move(report);
        try {
            std::thread(&WalkThreads::threadMain, self, worker).detach();
        } catch (const std::system_error &) {
            return nullptr;
        }
        self->m_all.insert(worker);
        return worker;
    }

    // The worker's walk is over and its thread, which waits for its next
    // walk already, may take the next walk of its identity.
    void keep(const std::shared_ptr<Worker> &worker)
    {
        std::shared_ptr<Worker> retired;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (worker->retired || m_closed)
                return;
            worker->idle = true;
            m_idle.push_back(worker);
            if (m_idle.size() > static_cast<size_t>(CallerWalkQueue::kMaxIdleThreads)) {
                retired = m_idle.front();
                retireLocked(retired);
            }
        }
        if (retired)
            retired->wake.notify_one();
    }

    // The worker's thread ends once its walk is over; it runs no other.
    void retire(const std::shared_ptr<Worker> &worker)
    {
        if (!worker)
            return;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            retireLocked(worker);
        }
        worker->wake.notify_one();
    }

    // The queue is going: nothing more is reported, and every thread ends
    // once its walk is over.
    void close()
    {
        std::deque<std::function<void()>> reports;
        {
            std::lock_guard<std::mutex> owner(m_ownerLock);
            m_owner = nullptr;
            reports.swap(m_reports);
        }
        reports.clear();
        std::set<std::shared_ptr<Worker>> all;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_closed = true;
            for (const std::shared_ptr<Worker> &worker : m_idle) {
                worker->idle = false;
                worker->retired = true;
            }
            m_idle.clear();
            all = m_all;
        }
        for (const std::shared_ptr<Worker> &worker : all)
            worker->wake.notify_one();
    }

private:
    void retireLocked(const std::shared_ptr<Worker> &worker)
    {
        worker->retired = true;
        if (worker->idle) {
            worker->idle = false;
            m_idle.erase(std::find(m_idle.begin(), m_idle.end(), worker));
        }
    }

    // Hands `report` to the queue's thread, while there is a queue. The
    // report holds its walk, and through it what the queue's thread owns: it
    // is kept here and run and let go there, and the event that wakes that
    // thread holds nothing (a closure posted with the event would be let go
    // by whichever thread is done with it last).
    void post(std::function<void()> report)
    {
        std::lock_guard<std::mutex> owner(m_ownerLock);
        if (!m_owner)
            return;
        m_reports.push_back(std::move(report));
        if (m_reports.size() > 1)
            return;
        WalkThreads *const self = this;
        QMetaObject::invokeMethod(m_owner, [self] { self->runReports(); }, Qt::QueuedConnection);
    }

    // The queue's thread: runs the reports posted so far, and lets them go.
    void runReports()
    {
        std::deque<std::function<void()>> reports;
        {
            std::lock_guard<std::mutex> owner(m_ownerLock);
            reports.swap(m_reports);
        }
        for (std::function<void()> &report : reports) {
            report();
            report = nullptr;
        }
    }

    static void threadMain(std::shared_ptr<WalkThreads> self, std::shared_ptr<Worker> worker)
    {
        // The identity is taken on once, for the thread's whole life.
        const ThreadIdentity &identity = worker->identity;
        const bool held = identity.daemon ||
                          takeOnFsIdentityInThisThread(FileAccessIdentity{identity.uid, identity.gid, identity.groups});
        std::unique_lock<std::mutex> lock(self->m_lock);
        // Its first walk is there already.
        Clock::time_point idleUntil = Clock::now();
        for (;;) {
            // The thread waits for its next walk from the end of the last
            // one (kept idle by the queue meanwhile, or retired), for
            // kIdleThreadMs at most.
            while (!worker->walk && !worker->retired && !self->m_closed) {
                if (worker->wake.wait_until(lock, idleUntil) == std::cv_status::timeout && !worker->walk)
                    self->retireLocked(worker);
            }
            if (!worker->walk) {
                self->m_all.erase(worker);
                return;
            }
            std::function<void(bool)> walk = std::move(worker->walk);
            std::function<void()> report = std::move(worker->report);
            worker->walk = nullptr;
            worker->report = nullptr;
            // A thread that could not take on its identity may hold part of
            // it: it runs nothing after this walk.
            if (!held)
                worker->retired = true;
            lock.unlock();
            // The thread's name tells a walking thread from an idle one
            // (ps -L, /proc/<pid>/task/<tid>/comm).
            pthread_setname_np(pthread_self(), kWalkingName);
            walk(held);
            walk = nullptr;
            pthread_setname_np(pthread_self(), kIdleName);
            idleUntil = Clock::now() + std::chrono::milliseconds(CallerWalkQueue::kIdleThreadMs);
            self->post(std::move(report));
            lock.lock();
        }
    }

    std::mutex m_lock;
    bool m_closed = false;
    // The threads, and those idle, those idle longest first.
    std::set<std::shared_ptr<Worker>> m_all;
    std::deque<std::shared_ptr<Worker>> m_idle;
    std::mutex m_ownerLock;
    QObject *m_owner;
    // The reports not yet run on the queue's thread; guarded by m_ownerLock.
    std::deque<std::function<void()>> m_reports;
};

struct CallerWalkQueue::Job {
    QDBusConnection bus{QString()};
    QString sender;
    FileAccessIdentity id;
    Walk walk;
    Done done;
    Options options;
    // The progress last seen, and when it last changed.
    std::uint64_t progressSeen = 0;
    Clock::time_point progressAt;
    // The next look at the walk while it runs.
    Clock::time_point checkAt;
    std::atomic<bool> stop{false};
    // Whether the walk's thread held its identity (written by that thread
    // before it reports the walk's end).
    bool walked = false;
    bool watched = false;
    bool callerLeft = false;
    bool overLimit = false;
    // Past its limit and left to end on its own thread; whether it holds
    // one of the users' slots.
    bool abandoned = false;
    bool slot = false;
    // Past its limit and keeping its lane for want of a slot.
    bool stuck = false;
    std::uint64_t arrival = 0;
    std::shared_ptr<WalkThreads::Worker> worker;

    // Whether other uids' walks given up never refuse it: an
    // administrator's walk, which runs in its administrator lane.
    bool exempt() const { return id.uid == 0 || options.administrator; }
    LaneKey lane() const { return LaneKey{id.uid, exempt()}; }
};

CallerWalkQueue *CallerWalkQueue::instance()
{
    // Created on the main thread by the first walk; never destroyed.
    static CallerWalkQueue *queue = new CallerWalkQueue(*BusPeerCache::instance());
    return queue;
}

CallerWalkQueue::CallerWalkQueue(BusPeerCache &peers)
    : m_limitMs(walkTimeLimitSeconds() * 1000), m_threads(std::make_shared<WalkThreads>(this)), m_peers(peers)
{
    m_limit.setSingleShot(true);
    connect(&m_limit, &QTimer::timeout, this, &CallerWalkQueue::passedLimit);
    connect(&m_peers, &BusPeerCache::peerLeft, this, &CallerWalkQueue::callerLeft);
}

CallerWalkQueue::~CallerWalkQueue()
{
    m_threads->close();
    // Nothing is reported after this: the `done` steps of the walks still
    // running are let go here, on the queue's thread.
    for (auto &entry : m_lines) {
        for (const std::shared_ptr<Job> &job : entry.second.running)
            job->done = nullptr;
    }
}

void CallerWalkQueue::enqueue(const QDBusConnection &bus, const QString &sender, const FileAccessIdentity &id,
                              Walk walk, Done done)
{
    enqueue(bus, sender, id, std::move(walk), std::move(done), Options());
}

void CallerWalkQueue::enqueue(const QDBusConnection &bus, const QString &sender, const FileAccessIdentity &id,
                              Walk walk, Done done, const Options &options)
{
    auto job = std::make_shared<Job>();
    job->options = options;
    job->bus = bus;
    job->sender = sender;
    job->id = id;
    job->walk = std::move(walk);
    job->done = std::move(done);
    job->arrival = ++m_sequence;
    const uid_t uid = id.uid;
    const LaneKey key = job->lane();
    const auto own = m_lines.find(key);
    if (own != m_lines.end()) {
        // A user's walk given up (or past its limit, keeping its lane)
        // refuses the user's next walks; an administrator's refuse them
        // only when it holds its bound of them.
        const UserLine &held = own->second;
        const int stuck = static_cast<int>(std::count_if(held.running.begin(), held.running.end(),
                                                         [](const std::shared_ptr<Job> &j) { return j->overLimit; }));
        const int bound = key.administrator ? kMaxAdministratorWalks : 1;
        if (held.abandoned + stuck >= bound) {
            logRefused(__func__, uid, key.administrator ? kOwnWalksStuck : kOwnWalkStuck);
            refuse(job);
            return;
        }
    }
    if (!job->exempt() && m_stuck > 0) {
        // Every slot for a walk given up is held, and a walk past its limit
        // waits for one.
        logRefused(__func__, uid, kTooManyStuck);
        refuse(job);
        return;
    }
    UserLine &line = m_lines[key];
    if (!options.continuation && line.waiting.size() >= static_cast<size_t>(kMaxWaitingPerUser)) {
        logRefused(__func__, uid, "too many walks of this user are waiting");
        refuse(job);
        return;
    }
    // A change is made whether or not its caller stays.
    if (!options.change)
        watch(job);
    if (options.continuation) {
        line.waiting.push_front(job);
    } else if (options.change) {
        const auto views = std::find_if(line.waiting.begin(), line.waiting.end(), [](const std::shared_ptr<Job> &j) {
            return !j->options.continuation && !j->options.change;
        });
        line.waiting.insert(views, job);
    } else {
        line.waiting.push_back(job);
    }
    startNext();
}

void CallerWalkQueue::startNext()
{
    for (;;) {
        // Among the lanes with a walk waiting and room for it, the one whose
        // last walk started longest ago; among equals, the one whose first
        // waiting walk came first.
        auto next = m_lines.end();
        for (auto it = m_lines.begin(); it != m_lines.end(); ++it) {
            const UserLine &line = it->second;
            if (line.waiting.empty() || !hasRoom(it->first, line))
                continue;
            if (next == m_lines.end() ||
                std::make_pair(line.lastStart, line.waiting.front()->arrival) <
                    std::make_pair(next->second.lastStart, next->second.waiting.front()->arrival))
                next = it;
        }
        if (next == m_lines.end())
            return;
        UserLine &line = next->second;
        const std::shared_ptr<Job> job = line.waiting.front();
        line.waiting.pop_front();
        line.lastStart = ++m_sequence;
        if (!start(line, job)) {
            logRefused(__func__, job->id.uid, "no thread could be started for it");
            refuse(job);
        }
    }
}

bool CallerWalkQueue::hasRoom(const LaneKey &key, const UserLine &line) const
{
    if (key.administrator)
        return static_cast<int>(line.running.size()) + line.abandoned < kMaxAdministratorWalks;
    return line.running.empty() && m_userLanes < kMaxLanes;
}

void CallerWalkQueue::leaveLane(const std::shared_ptr<Job> &job)
{
    const LaneKey key = job->lane();
    const auto line = m_lines.find(key);
    if (line == m_lines.end())
        return;
    std::vector<std::shared_ptr<Job>> &running = line->second.running;
    const auto it = std::find(running.begin(), running.end(), job);
    if (it == running.end())
        return;
    running.erase(it);
    if (!key.administrator)
        --m_userLanes;
}

bool CallerWalkQueue::start(UserLine &line, const std::shared_ptr<Job> &job)
{
    const auto now = Clock::now();
    job->progressAt = now;
    // A walk that counts its entries is looked at every second.
    job->checkAt =
        now + std::chrono::milliseconds(job->options.progress ? std::min(kProgressCheckMs, m_limitMs) : m_limitMs);
    job->worker = WalkThreads::run(
        m_threads, threadIdentityOf(job->id, job->options.daemonRights),
        [job](bool held) {
            job->walked = held;
            if (held && !job->stop)
                job->walk(job->stop);
        },
        [this, job] { finished(job); });
    if (!job->worker)
        return false;
    line.running.push_back(job);
    if (!job->exempt())
        ++m_userLanes;
    armLimit(job->checkAt);
    return true;
}

void CallerWalkQueue::finished(const std::shared_ptr<Job> &job)
{
    const std::shared_ptr<WalkThreads::Worker> worker = std::move(job->worker);
    if (job->abandoned) {
        // A thread given up is never used again.
        m_threads->retire(worker);
        const auto line = m_lines.find(job->lane());
        if (line != m_lines.end())
            --line->second.abandoned;
        if (job->slot) {
            --m_slotsHeld;
            // The slot goes to the walk past its limit that waited longest
            // for one.
            std::shared_ptr<Job> first;
            for (const auto &entry : m_lines) {
                for (const std::shared_ptr<Job> &running : entry.second.running) {
                    if (running->stuck && (!first || running->arrival < first->arrival))
                        first = running;
                }
            }
            if (first)
                abandon(first);
        }
        forgetIdleLines();
        return;
    }
    leaveLane(job);
    if (job->stuck) {
        job->stuck = false;
        --m_stuck;
        m_threads->retire(worker);
    } else if (job->walked) {
        m_threads->keep(worker);
    } else {
        m_threads->retire(worker);
    }
    // The next walk starts before this one's answer is made.
    startNext();
    forgetIdleLines();
    if (job->stop) {
        // Its caller has left: its steps, and what they hold, are let go
        // here.
        unwatch(job);
        job->walk = nullptr;
        job->done = nullptr;
        return;
    }
    handOver(job);
}

void CallerWalkQueue::handOver(const std::shared_ptr<Job> &job)
{
    if (job->options.change) {
        job->walk = nullptr;
        const Done done = std::move(job->done);
        job->done = nullptr;
        done(job->walked ? Outcome::Walked : Outcome::NoIdentity, nullptr);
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

void CallerWalkQueue::armLimit(Clock::time_point at)
{
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(at - Clock::now()).count();
    const int wait = static_cast<int>(std::max<decltype(ms)>(0, ms));
    if (!m_limit.isActive() || m_limit.remainingTime() > wait)
        m_limit.start(wait);
}

bool CallerWalkQueue::stillReading(Job &job, Clock::time_point now)
{
    if (!job.options.progress)
        return false;
    const std::uint64_t read = job.options.progress->load();
    if (read != job.progressSeen) {
        job.progressSeen = read;
        job.progressAt = now;
    }
    const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - job.progressAt).count();
    if (idle >= m_limitMs)
        return false;
    job.checkAt = now + std::chrono::milliseconds(std::min<long long>(kProgressCheckMs, m_limitMs - idle));
    return true;
}

void CallerWalkQueue::passedLimit()
{
    const auto now = Clock::now();
    std::vector<std::shared_ptr<Job>> due;
    for (const auto &entry : m_lines) {
        for (const std::shared_ptr<Job> &job : entry.second.running) {
            if (!job->overLimit && job->checkAt <= now)
                due.push_back(job);
        }
    }
    for (const std::shared_ptr<Job> &job : due) {
        // A walk that counts its entries and read some since it was last
        // looked at goes on: only one that makes no progress is given up.
        if (!job->callerLeft && stillReading(*job, now))
            continue;
        const unsigned uid = static_cast<unsigned>(job->id.uid);
        job->overLimit = true;
        if (job->callerLeft)
            VELMO_LOG(VELMO_LOG_ERROR, __func__,
                      "Walk for uid [%u] did not stop when its caller left: given up, the next walk starts", uid);
        else if (job->options.progress)
            VELMO_LOG(VELMO_LOG_ERROR, __func__,
                      "Walk for uid [%u] read nothing for %d s: given up, its caller is refused and the next walk "
                      "starts",
                      uid, m_limitMs / 1000);
        else
            VELMO_LOG(VELMO_LOG_ERROR, __func__,
                      "Walk for uid [%u] ran longer than %d s: given up, its caller is refused and the next walk "
                      "starts",
                      uid, m_limitMs / 1000);
        refuse(job);
        abandon(job);
    }
    // The next look: at the running walk whose time comes first.
    bool any = false;
    Clock::time_point first;
    for (const auto &entry : m_lines) {
        for (const std::shared_ptr<Job> &job : entry.second.running) {
            if (!job->overLimit && (!any || job->checkAt < first)) {
                first = job->checkAt;
                any = true;
            }
        }
    }
    m_limit.stop();
    if (any)
        armLimit(first);
}

bool CallerWalkQueue::abandon(const std::shared_ptr<Job> &job)
{
    if (!job->exempt() && m_slotsHeld >= kMaxAbandoned) {
        if (!job->stuck) {
            // No thread to spare: the walk keeps its lane, and users' walks
            // are refused until a slot frees.
            job->stuck = true;
            ++m_stuck;
            for (auto &entry : m_lines)
                refuseWaiting(entry.second, kTooManyStuck, true);
            forgetIdleLines();
        }
        return false;
    }
    if (job->stuck) {
        job->stuck = false;
        --m_stuck;
    }
    // Left to end on its own thread; what it finds is dropped. A user's
    // other walks would most likely be held the same way; an
    // administrator's are refused only once it holds its bound of walks
    // given up.
    job->abandoned = true;
    job->slot = !job->exempt();
    if (job->slot)
        ++m_slotsHeld;
    leaveLane(job);
    const LaneKey key = job->lane();
    UserLine &line = m_lines[key];
    ++line.abandoned;
    if (!key.administrator)
        refuseWaiting(line, kOwnWalkStuck);
    else if (line.abandoned >= kMaxAdministratorWalks)
        refuseWaiting(line, kOwnWalksStuck);
    startNext();
    forgetIdleLines();
    return true;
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

void CallerWalkQueue::refuseWaiting(UserLine &line, const char *why, bool keepExempt)
{
    std::deque<std::shared_ptr<Job>> waiting;
    waiting.swap(line.waiting);
    for (const std::shared_ptr<Job> &job : waiting) {
        if (keepExempt && job->exempt()) {
            line.waiting.push_back(job);
            continue;
        }
        logRefused(__func__, job->id.uid, why);
        refuse(job);
    }
}

void CallerWalkQueue::forgetIdleLines()
{
    // A user whose lane holds a walk keeps its place in the turns.
    for (auto it = m_lines.begin(); it != m_lines.end();) {
        if (it->second.idle())
            it = m_lines.erase(it);
        else
            ++it;
    }
}

void CallerWalkQueue::watch(const std::shared_ptr<Job> &job)
{
    if (job->sender.isEmpty())
        return;
    const QString name = job->bus.name();
    job->watched = true;
    int &count = m_pending[pendingKey(name, job->sender)];
    if (count++ > 0 || !job->bus.isConnected())
        return;
    // The departure of a caller the peer cache holds comes on the same
    // connection after its call, in order, once the connection's watch is
    // in place: nothing to ask. The bus is asked about a caller the cache
    // does not hold (it may have left before its call was made, as a call
    // put aside and made later), and about every caller until a question
    // asked after the watch was set up has been answered.
    m_peers.watchDepartures(job->bus);
    if (m_confirmed.contains(name) && m_peers.holds(job->bus, job->sender))
        return;
    const QString bus = QStringLiteral("org.freedesktop.DBus");
    QDBusMessage ask = QDBusMessage::createMethodCall(bus, QStringLiteral("/org/freedesktop/DBus"), bus,
                                                      QStringLiteral("NameHasOwner"));
    ask << job->sender;
    auto *pending = new QDBusPendingCallWatcher(job->bus.asyncCall(ask), this);
    const QString sender = job->sender;
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, pending, name, sender] {
        pending->deleteLater();
        const QDBusMessage reply = pending->reply();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return;
        m_confirmed.insert(name);
        if (!reply.arguments().first().toBool())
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
    // Every view and lookup a departure concerns is watched; a change is
    // not, and is made to its end.
    if (!m_pending.contains(pendingKey(connection, sender)))
        return;
    const auto same = [&](const std::shared_ptr<Job> &job) {
        return job && job->watched && job->sender == sender && job->bus.name() == connection;
    };
    for (auto &entry : m_lines) {
        std::deque<std::shared_ptr<Job>> &waiting = entry.second.waiting;
        for (auto it = waiting.begin(); it != waiting.end();) {
            if (same(*it)) {
                (*it)->stop = true;
                unwatch(*it);
                it = waiting.erase(it);
            } else {
                ++it;
            }
        }
    }
    std::vector<std::shared_ptr<Job>> running;
    for (const auto &entry : m_lines)
        running.insert(running.end(), entry.second.running.begin(), entry.second.running.end());
    for (const std::shared_ptr<Job> &job : running) {
        if (!same(job) || job->overLimit)
            continue;
        job->stop = true;
        job->callerLeft = true;
        // A walk told to stop ends at its next entry; one that does not is
        // held in the kernel, for nobody now.
        const Clock::time_point grace = Clock::now() + std::chrono::milliseconds(kStopGraceMs);
        if (job->checkAt > grace)
            job->checkAt = grace;
        armLimit(job->checkAt);
    }
    forgetIdleLines();
    for (const std::shared_ptr<Job> &job : m_answering) {
        if (same(job))
            job->stop = true;
    }
}
