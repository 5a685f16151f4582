#include "ReplyGate.h"

#include "BusPeerCache.h"
#include "BusQuery.h"
#include "CallRecord.h"
#include "DbusManager.h"
#include "ReplySize.h"
#include "velmo_unit_log.h"

#include <dbus/dbus.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QSet>
#include <QTimer>

#include <QThread>

#include <algorithm>
#include <future>

static const velmo_log_unit log_unit = { VELMO_LOG_SRC_DAEMON, "dbus_mgr", "ReplyGate" };

namespace {

// What may be on its way from the daemon to the bus besides the daemon's
// own queue (the socket between them): a reply sent before a question may
// reach the bus after it. A large reply takes longer: while it is laid out,
// and on its way through Qt's bus thread, it is in no queue that can be
// asked, and the bus reads it, checks it and routes it before it shows in
// its figures: one not yet handed to the connection, or handed within
// kRecent before a question, may not show yet.
constexpr qint64 kInTransit = 1024 * 1024;
constexpr std::chrono::milliseconds kRecent(1000);
// A decision asks the bus again about a connection whose figures are older.
constexpr std::chrono::milliseconds kAskAgain(100);
// How often the connections that hold replies are asked about.
constexpr int kReleaseMs = 150;
// Questions in one round at most (the largest bounds first); the rest wait
// for the next round.
constexpr int kMaxQuestions = 512;
// Connections kept at most: beyond, those with nothing unread or held are
// let go (their departures went unseen).
constexpr int kMaxPeers = 65536;
// How long a uid's answer to whether it may change policy is kept, and how
// long a thread other than the main one waits for it at most.
constexpr std::chrono::seconds kJudgedFresh(2);
constexpr std::chrono::seconds kJudgeWait(2);
// How long a view waits at its turn for the views of its uid answered before
// it to pass the gate.
constexpr std::chrono::seconds kViewWait(2);

QString keyOf(const QDBusConnection &bus, const QString &sender)
{
    return bus.name() + QLatin1Char('\n') + sender;
}

// What the daemon's connection still has to write to the bus.
qint64 queuedOn(const QDBusConnection &bus)
{
    auto *conn = static_cast<DBusConnection *>(bus.internalPointer());
    return conn ? static_cast<qint64>(dbus_connection_get_outgoing_size(conn)) : 0;
}

} // namespace

ReplyGate &ReplyGate::instance()
{
    // Never destroyed: replies are held and sent until the daemon ends.
    static ReplyGate *gate = new ReplyGate;
    return *gate;
}

ReplyGate::ReplyGate()
{
    // Held replies are sent, and departures heard, on the main thread,
    // whichever thread asks first.
    if (QCoreApplication *app = QCoreApplication::instance())
        moveToThread(app->thread());
    connect(BusPeerCache::instance(), &BusPeerCache::peerLeft, this,
            [this](const QString &connection, const QString &name) { forget(connection, name); });
}

bool ReplyGate::working(const QDBusConnection &bus)
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_works != Works::Unknown)
            return m_works == Works::Yes;
    }
    // The first look: what the bus holds of the daemon's own connection.
    const QString self = bus.baseService();
    std::vector<BusQuery::ConnectionStats> stats;
    if (self.isEmpty() || !BusQuery::instance()->connectionStats({self}, stats) || stats.empty() ||
        stats.front().answer == BusQuery::ConnectionStats::Answer::Unanswered)
        return false; // not asked, or no answer (yet): the next reply asks
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_works != Works::Unknown)
        return m_works == Works::Yes;
    if (stats.front().answer == BusQuery::ConnectionStats::Answer::Given) {
        m_works = Works::Yes;
        m_daemonBus = bus;
        m_daemonBase = stats.front().incomingBytes;
        m_daemonSent = 0;
        return true;
    }
    m_works = Works::No;
    VELMO_LOG(VELMO_LOG_WARN, __func__,
              "the bus does not say what its connections have not read (%s): replies are limited by their size alone",
              qUtf8Printable(stats.front().error));
    return false;
}

std::shared_ptr<ReplyGate::Peer> ReplyGate::peerOf(const QDBusConnection &bus, const QString &sender, long uid,
                                                   std::unique_lock<std::mutex> &lock)
{
    if (sender.isEmpty())
        return nullptr;
    const QString key = keyOf(bus, sender);
    if (std::shared_ptr<Peer> found = m_peers.value(key))
        return found;
    if (uid < 0) {
        lock.unlock();
        QDBusConnection asked(bus);
        BusPeer known;
        const bool named = BusPeerCache::instance()->lookup(asked, sender, known);
        lock.lock();
        if (!named)
            return nullptr;
        uid = static_cast<long>(known.uid);
        if (std::shared_ptr<Peer> found = m_peers.value(key))
            return found;
    }
    if (m_peers.size() >= kMaxPeers) {
        for (auto it = m_peers.begin(); it != m_peers.end();) {
            if (it.value()->bound() == 0 && it.value()->held.empty())
                it = m_peers.erase(it);
            else
                ++it;
        }
    }
    auto peer = std::make_shared<Peer>();
    peer->key = key;
    peer->bus = bus;
    peer->sender = sender;
    peer->uid = static_cast<uid_t>(uid);
    m_peers.insert(key, peer);
    (void)m_uids[peer->uid];
    return peer;
}

std::shared_ptr<ReplyGate::Peer> ReplyGate::enter(const QDBusConnection &bus, const QString &sender, long uid,
                                                  std::unique_lock<std::mutex> &lock)
{
    if (sender.isEmpty() || !working(bus))
        return nullptr;
    lock = std::unique_lock<std::mutex>(m_lock);
    return peerOf(bus, sender, uid, lock);
}

qint64 ReplyGate::total() const
{
    return m_daemonBase >= 0 ? std::min(m_total, m_daemonBase + m_daemonSent) : m_total;
}

bool ReplyGate::fits(const Peer &peer, qint64 bytes, bool administrator) const
{
    const qint64 uidAfter = m_uids.value(peer.uid).bound + bytes;
    const qint64 totalAfter = total() + bytes;
    if (administrator)
        return uidAfter <= kUidShare && totalAfter <= kAdminTotal;
    if (bytes <= kSmallReply)
        return uidAfter <= kUidShare && (totalAfter <= kSmallTotal || uidAfter <= kSmallFloor);
    return uidAfter <= kUidShare && totalAfter <= kLargeTotal;
}

void ReplyGate::judgeAdministrators(std::function<bool(uid_t)> mayChangePolicy)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_mayChangePolicy = std::move(mayChangePolicy);
}

bool ReplyGate::administrator(uid_t uid, std::unique_lock<std::mutex> &lock)
{
    {
        const UidState &state = m_uids[uid];
        if (state.administrator >= 0 && Clock::now() - state.judgedAt < kJudgedFresh)
            return state.administrator == 1;
    }
    const std::function<bool(uid_t)> judge = m_mayChangePolicy;
    if (!judge)
        return false;
    lock.unlock();
    bool may = false;
    if (QThread::currentThread() == thread()) {
        may = judge(uid);
    } else {
        // Asked on the main thread, which never waits for this one.
        auto answer = std::make_shared<std::promise<bool>>();
        std::future<bool> answered = answer->get_future();
        QMetaObject::invokeMethod(this, [judge, uid, answer] { answer->set_value(judge(uid)); }, Qt::QueuedConnection);
        may = answered.wait_for(kJudgeWait) == std::future_status::ready && answered.get();
    }
    lock.lock();
    UidState &state = m_uids[uid];
    state.administrator = may ? 1 : 0;
    state.judgedAt = Clock::now();
    return may;
}

bool ReplyGate::fitsFor(const std::shared_ptr<Peer> &peer, qint64 bytes, std::unique_lock<std::mutex> &lock)
{
    if (fits(*peer, bytes))
        return true;
    if (!fits(*peer, bytes, true) || !administrator(peer->uid, lock))
        return false;
    // Asked with the lock released: the figures may have changed meanwhile.
    return m_peers.value(peer->key) == peer && fits(*peer, bytes, true);
}

bool ReplyGate::viewRoom(const UidState &state) const
{
    return state.bound + state.lastView < kUidShare;
}

void ReplyGate::count(Peer &peer, qint64 bytes, bool later)
{
    peer.sent += bytes;
    m_uids[peer.uid].bound += bytes;
    m_total += bytes;
    m_daemonSent += bytes;
    if (bytes > kSmallReply) {
        const Recent sent{Clock::now(), bytes, !later};
        (void)recentBytes(peer.recent, sent.at);
        (void)recentBytes(m_daemonRecent, sent.at);
        peer.recent.push_back(sent);
        m_daemonRecent.push_back(sent);
    }
}

qint64 ReplyGate::recentBytes(std::deque<Recent> &recent, Clock::time_point now)
{
    qint64 bytes = 0;
    for (auto it = recent.begin(); it != recent.end();) {
        if (it->handed && now - it->at > kRecent) {
            it = recent.erase(it);
            continue;
        }
        bytes += it->bytes;
        ++it;
    }
    return bytes;
}

void ReplyGate::stampHanded(std::deque<Recent> &recent, Clock::time_point now)
{
    const auto first = std::find_if(recent.begin(), recent.end(), [](const Recent &r) { return !r.handed; });
    if (first != recent.end()) {
        first->handed = true;
        first->at = now;
    }
}

void ReplyGate::handedOver(const QDBusConnection &bus, const QDBusMessage &call)
{
    const auto now = Clock::now();
    std::lock_guard<std::mutex> hold(m_lock);
    stampHanded(m_daemonRecent, now);
    if (const std::shared_ptr<Peer> peer = m_peers.value(keyOf(bus, call.service())))
        stampHanded(peer->recent, now);
}

void ReplyGate::setBound(Peer &peer, qint64 base, qint64 sent)
{
    const qint64 change = base + sent - peer.bound();
    peer.base = base;
    peer.sent = sent;
    m_uids[peer.uid].bound += change;
    m_total += change;
}

void ReplyGate::refresh(const QList<uid_t> &uids, bool total, Clock::duration fresh,
                        std::unique_lock<std::mutex> &lock)
{
    const auto start = Clock::now();
    const QSet<uid_t> whose(uids.begin(), uids.end());
    std::vector<Question> questions;
    for (const std::shared_ptr<Peer> &peer : qAsConst(m_peers)) {
        if (whose.contains(peer->uid) && peer->bound() > 0 && start - peer->askedAt >= fresh)
            questions.push_back(Question{peer, peer->sender, peer->asks, peer->sent, recentBytes(peer->recent, start)});
    }
    if (questions.size() > size_t(kMaxQuestions)) {
        std::partial_sort(questions.begin(), questions.begin() + kMaxQuestions, questions.end(),
                          [](const Question &a, const Question &b) { return a.peer->bound() > b.peer->bound(); });
        questions.resize(kMaxQuestions);
    }
    if (total && !m_daemonBus.baseService().isEmpty())
        questions.push_back(
            Question{nullptr, m_daemonBus.baseService(), m_daemonAsks, m_daemonSent, recentBytes(m_daemonRecent, start)});
    if (questions.empty())
        return;
    // What was sent before the questions and may still be on its way to the
    // bus (the daemon's queue, the socket, the large replies sent lately):
    // what the bus says plus that bounds what is unread.
    const qint64 inTransit = queuedOn(questions.front().peer ? questions.front().peer->bus : m_daemonBus) + kInTransit;
    QStringList names;
    for (const Question &q : questions)
        names << q.name;
    std::vector<BusQuery::ConnectionStats> stats;
    lock.unlock();
    const bool asked = BusQuery::instance()->connectionStats(names, stats);
    lock.lock();
    if (!asked || stats.size() != questions.size())
        return;
    const auto answered = Clock::now();
    for (size_t i = 0; i < questions.size(); ++i) {
        const Question &q = questions[i];
        const BusQuery::ConnectionStats &said = stats[i];
        if (!q.peer) {
            if (said.answer == BusQuery::ConnectionStats::Answer::Given && m_daemonAsks == q.asks) {
                m_daemonBase = said.incomingBytes + std::min(q.sentAtAsk, inTransit + q.recentAtAsk);
                m_daemonSent -= q.sentAtAsk;
                ++m_daemonAsks;
            }
            continue;
        }
        Peer &peer = *q.peer;
        if (m_peers.value(peer.key) != q.peer)
            continue; // forgotten meanwhile
        if (said.answer == BusQuery::ConnectionStats::Answer::Gone) {
            forgetPeer(q.peer);
            continue;
        }
        if (said.answer != BusQuery::ConnectionStats::Answer::Given || peer.asks != q.asks)
            continue;
        // The bus's figure counts every message queued for the connection,
        // not only the daemon's: what was sent to it bounds it too.
        const qint64 unread =
            std::min(peer.base + q.sentAtAsk, said.outgoingBytes + std::min(q.sentAtAsk, inTransit + q.recentAtAsk));
        setBound(peer, unread, peer.sent - q.sentAtAsk);
        ++peer.asks;
        peer.askedAt = answered;
    }
    // A uid that has read again is no longer refused views.
    for (const uid_t uid : whose) {
        UidState &state = m_uids[uid];
        if (state.bound < kUidShare / 2)
            state.over = false;
    }
}

void ReplyGate::logOnce(Peer &peer, const char *method)
{
    if (peer.logged)
        return;
    peer.logged = true;
    VELMO_LOG(VELMO_LOG_WARN, method,
              "unread replies of connection[%s] of uid [%u]: %lld bytes of the uid's replies (%lld at most) and %lld "
              "of all (%lld at most) not read yet; its large replies are refused and the others held until it reads",
              qUtf8Printable(peer.sender), peer.uid, static_cast<long long>(m_uids.value(peer.uid).bound),
              static_cast<long long>(kUidShare), static_cast<long long>(total()),
              static_cast<long long>(kLargeTotal));
}

bool ReplyGate::hasRoom(const std::shared_ptr<Peer> &peer, qint64 bytes, std::unique_lock<std::mutex> &lock)
{
    // Once a connection holds replies, the later ones wait behind them.
    if (!peer->held.empty())
        return false;
    if (fits(*peer, bytes))
        return true;
    // Decided on the bus's own figures.
    refresh({peer->uid}, total() + bytes > (bytes > kSmallReply ? kLargeTotal : kSmallTotal), kAskAgain, lock);
    if (m_peers.value(peer->key) != peer)
        return true; // the caller has left: the bus drops what is sent to it
    return peer->held.empty() && fitsFor(peer, bytes, lock) && peer->held.empty();
}

bool ReplyGate::mayHold(uid_t uid, qint64 bytes) const
{
    return m_uids.value(uid).held + bytes <= kHeldAllowance;
}

ReplyGate::Verdict ReplyGate::judge(const std::shared_ptr<Peer> &peer, qint64 bytes, bool refusable, bool later,
                                    const char *method, const std::function<QDBusMessage()> &toHold,
                                    std::unique_lock<std::mutex> &lock)
{
    if (hasRoom(peer, bytes, lock)) {
        if (m_peers.value(peer->key) == peer)
            count(*peer, bytes, later);
        return Verdict::Send;
    }
    logOnce(*peer, method);
    if (refusable && (bytes > kSmallReply || !mayHold(peer->uid, bytes))) {
        m_uids[peer->uid].over = true;
        return Verdict::Refuse;
    }
    hold(*peer, toHold(), bytes);
    return Verdict::Held;
}

void ReplyGate::hold(Peer &peer, const QDBusMessage &reply, qint64 bytes)
{
    peer.held.push_back(HeldReply{reply, bytes});
    m_uids[peer.uid].held += bytes;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!m_releaseTimer) {
                m_releaseTimer = new QTimer(this);
                m_releaseTimer->setInterval(kReleaseMs);
                connect(m_releaseTimer, &QTimer::timeout, this, [this] { release(); });
            }
            if (!m_releaseTimer->isActive())
                m_releaseTimer->start();
        },
        Qt::QueuedConnection);
}

bool ReplyGate::admit(const QDBusConnection &bus, const QDBusMessage &call, const char *method,
                      const QVariantList &reply)
{
    std::unique_lock<std::mutex> lock;
    const std::shared_ptr<Peer> peer = enter(bus, call.service(), -1, lock);
    if (!peer)
        return true;
    if (m_countedKey == peer->key && m_countedMethod == QLatin1String(method)) {
        // Counted already by roomFor.
        m_countedKey.clear();
        return true;
    }
    lock.unlock();
    ReplySize size;
    for (const QVariant &value : reply)
        (void)size.add(value);
    lock.lock();
    // A reply held keeps only its reply target, never the call as read:
    // libdbus counts every message read and not let go against what the
    // daemon reads ahead.
    const auto toHold = [&call, &reply] {
        QDBusMessage target = call;
        (void)CallRecord::replyTargetOf(call, target);
        return target.createReply(reply);
    };
    return judge(peer, size.bytes(), false, false, method, toHold, lock) != Verdict::Held;
}

bool ReplyGate::admit(const QDBusConnection &bus, const QDBusMessage &call, const QDBusMessage &reply,
                      qint64 bytes)
{
    const QByteArray method = call.member().toUtf8();
    std::unique_lock<std::mutex> lock;
    const std::shared_ptr<Peer> peer = enter(bus, call.service(), -1, lock);
    if (!peer)
        return true;
    return judge(peer, bytes, false, false, method.constData(), [&reply] { return reply; }, lock) != Verdict::Held;
}

bool ReplyGate::roomFor(const QString &connection, const QString &sender, long uid, const char *method,
                        qint64 bytes)
{
    const QDBusConnection *bus = sender.isEmpty() ? nullptr : DbusManager::instance()->getConnection(connection);
    std::unique_lock<std::mutex> lock;
    const std::shared_ptr<Peer> peer = bus ? enter(*bus, sender, uid, lock) : nullptr;
    if (!peer)
        return true;
    if (bytes <= kSmallReply) {
        // A small list that must wait is held (admit), within its uid's
        // allowance; beyond it, it is refused now.
        if (hasRoom(peer, bytes, lock) || mayHold(peer->uid, bytes))
            return true;
        logOnce(*peer, method);
        m_uids[peer->uid].over = true;
        return false;
    }
    if (judge(peer, bytes, true, false, method, nullptr, lock) != Verdict::Send)
        return false;
    m_countedKey = peer->key;
    m_countedMethod = QLatin1String(method);
    return true;
}

ReplyGate::Verdict ReplyGate::pass(const QDBusConnection &bus, const QDBusMessage &call, const QDBusMessage &reply,
                                   qint64 bytes, bool view)
{
    const QByteArray method = call.member().toUtf8();
    std::unique_lock<std::mutex> lock;
    const std::shared_ptr<Peer> peer = enter(bus, call.service(), -1, lock);
    if (!peer)
        return Verdict::Send;
    if (view)
        m_uids[peer->uid].lastView = bytes;
    return judge(peer, bytes, true, true, method.constData(), [&reply] { return reply; }, lock);
}

bool ReplyGate::refusesView(const QDBusConnection &bus, const QString &sender, const char *method, bool atTurn)
{
    std::unique_lock<std::mutex> lock;
    const std::shared_ptr<Peer> peer = enter(bus, sender, -1, lock);
    if (!peer)
        return false;
    const uid_t uid = peer->uid;
    // At its turn, a view waits (a while at most) until the uid's views
    // answered before it have passed the gate: their sizes are known then.
    if (atTurn) {
        m_viewsPassed.wait_for(lock, kViewWait, [this, uid] { return m_uids.value(uid).views == 0; });
        // ...and for the large replies to its caller's connection handed over
        // lately (its earlier calls are made before it) to show in the bus's
        // figures, which until then count them twice.
        const auto until = Clock::now() + kViewWait;
        for (;;) {
            const Clock::time_point shows = recentShown(*peer);
            const auto now = Clock::now();
            if (shows <= now || now >= until)
                break;
            m_viewsPassed.wait_until(lock, std::min(shows, until));
        }
    }
    if (!m_uids.value(uid).over && viewRoom(m_uids.value(uid)))
        return false;
    refresh({uid}, false, kAskAgain, lock);
    if (!m_uids.value(uid).over && viewRoom(m_uids.value(uid)))
        return false;
    logOnce(*peer, method);
    return true;
}

ReplyGate::Clock::time_point ReplyGate::recentShown(const Peer &peer)
{
    Clock::time_point shows = Clock::time_point::min();
    for (const Recent &sent : peer.recent)
        shows = std::max(shows, sent.handed ? sent.at + kRecent : Clock::time_point::max());
    return shows;
}

std::shared_ptr<void> ReplyGate::viewAnswering(const QDBusConnection &bus, const QString &sender)
{
    std::unique_lock<std::mutex> lock;
    const std::shared_ptr<Peer> peer = enter(bus, sender, -1, lock);
    if (!peer)
        return nullptr;
    const uid_t uid = peer->uid;
    ++m_uids[uid].views;
    return std::shared_ptr<void>(static_cast<void *>(this), [this, uid](void *) {
        std::lock_guard<std::mutex> hold(m_lock);
        --m_uids[uid].views;
        m_viewsPassed.notify_all();
    });
}

void ReplyGate::forgetPeer(const std::shared_ptr<Peer> &peer)
{
    setBound(*peer, 0, 0);
    for (const HeldReply &held : peer->held)
        m_uids[peer->uid].held -= held.bytes;
    peer->held.clear();
    m_peers.remove(peer->key);
}

void ReplyGate::forget(const QString &connection, const QString &sender)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (const std::shared_ptr<Peer> peer = m_peers.value(connection + QLatin1Char('\n') + sender))
        forgetPeer(peer);
}

void ReplyGate::release()
{
    std::unique_lock<std::mutex> lock(m_lock);
    QList<uid_t> holding;
    for (const std::shared_ptr<Peer> &peer : qAsConst(m_peers)) {
        if (!peer->held.empty() && !holding.contains(peer->uid))
            holding << peer->uid;
    }
    if (holding.isEmpty()) {
        m_releaseTimer->stop();
        return;
    }
    refresh(holding, true, std::chrono::milliseconds(kReleaseMs / 2), lock);
    // Sent in order, while the lock keeps later replies behind them.
    const QList<std::shared_ptr<Peer>> peers = m_peers.values();
    for (const std::shared_ptr<Peer> &peer : peers) {
        while (!peer->held.empty() && m_peers.value(peer->key) == peer &&
               fitsFor(peer, peer->held.front().bytes, lock)) {
            const HeldReply &front = peer->held.front();
            count(*peer, front.bytes);
            m_uids[peer->uid].held -= front.bytes;
            peer->bus.send(front.reply);
            peer->held.pop_front();
        }
    }
}
